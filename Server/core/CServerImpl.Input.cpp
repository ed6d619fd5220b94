// The console's input line and command history. Editing overwrites: a typed
// character replaces the one at the cursor and nothing is ever shifted.
// Entry 0 of the history stands for the line being typed; every entry keeps
// the text it was entered with and the text the operator has edited it into
// while browsing, until the next Enter. After every change the input row is
// drawn again from the buffer, so that it always shows what Enter would run.
#include "CServerImpl.h"

#include "CModManagerImpl.h"
#include "Console.h"
#include "ConsoleMode.h"
#include "SharedUtil.Utf8.h"
#include "WString.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace
{
    bool IsFullScreen()
    {
        return IsScreenMode(GetConsoleMode());
    }

    // C0 and C1 control characters and DEL: an Escape that began no key's
    // sequence, Tab, Ctrl-letters. They have no place in a command line and
    // no width on the screen.
    bool IsControlCharacter(uint32_t uiValue)
    {
        return uiValue < 0x20 || (uiValue >= 0x7F && uiValue <= 0x9F);
    }
}

void CServerImpl::HandleInput()
{
    uint32_t          uiValue = 0;
    const EConsoleKey key = ReadConsoleKey(uiValue);
    if (key == EConsoleKey::Resized)
        RedrawInputLine();
    else if (key != EConsoleKey::None)
    {
        HandleKey(key == EConsoleKey::KeyCode, uiValue);
        RedrawInputLine();
    }
}

void CServerImpl::HandleKey(bool bKeyCode, uint32_t uiValue)
{
    enum class EAction
    {
        None,
        Enter,
        Backspace,
        HistoryForward,
        HistoryBack,
        Left,
        Right,
        Type,
    };

    EAction action = EAction::Type;
    if (bKeyCode)
    {
        switch (uiValue)
        {
            case CONSOLE_KEY_ENTER: action = EAction::Enter; break;
            case CONSOLE_KEY_BACKSPACE: action = EAction::Backspace; break;
            case CONSOLE_KEY_DOWN: action = EAction::HistoryForward; break;
            case CONSOLE_KEY_UP: action = EAction::HistoryBack; break;
            case CONSOLE_KEY_LEFT: action = EAction::Left; break;
            case CONSOLE_KEY_RIGHT: action = EAction::Right; break;
            default: action = EAction::None; break;
        }
    }
    else if (uiValue == 0)
        action = EAction::None;
    else if (uiValue == 10 || uiValue == 13)
        action = EAction::Enter;
    else if (uiValue == 127)
        action = EAction::Backspace;
    else if (uiValue > 0x10FFFF || (uiValue >= 0xD800 && uiValue <= 0xDFFF))
        action = EAction::None;   // not a character that converts to UTF-8
    else if (IsControlCharacter(uiValue))
        action = EAction::None;

    const size_t uiHistorySize = m_History.size();
    switch (action)
    {
        case EAction::None:
            break;

        case EAction::Enter:
            ExecuteInputLine();
            break;

        case EAction::Backspace:
            if (m_InputCursor == 0)
                break;
            --m_InputCursor;
            m_InputBuffer[m_InputCursor] = 0;
            break;

        case EAction::HistoryForward:
            if (uiHistorySize <= 1 || m_HistoryPos == 0)
                break;
            SelectHistoryEntry(m_HistoryPos + 1);
            break;

        case EAction::HistoryBack:
            if (uiHistorySize <= 1 || m_HistoryPos == 1)
                break;
            SelectHistoryEntry(m_HistoryPos == 0 ? static_cast<unsigned int>(uiHistorySize - 1) : m_HistoryPos - 1);
            break;

        case EAction::Left:
            if (m_InputCursor == 0 || !IsFullScreen())
                break;
            --m_InputCursor;
            break;

        case EAction::Right:
            if (m_InputCursor == wcslen(m_InputBuffer) || !IsFullScreen())
                break;
            ++m_InputCursor;
            break;

        case EAction::Type:
        {
            if (m_InputCursor == INPUT_MAX_LENGTH)
                break;
            m_InputBuffer[m_InputCursor] = static_cast<wchar_t>(uiValue);
            ++m_InputCursor;
            break;
        }
    }
}

void CServerImpl::ExecuteInputLine()
{
    m_InputBuffer[m_InputCursor] = 0;
    const SString strLine = SharedUtil::WideToUtf8(m_InputBuffer);

    if (IsFullScreen())
        LogAreaPrintLine(strLine.c_str());

    if (m_InputCursor != 0)
    {
        if (wcscasecmp(m_InputBuffer, L"quit") == 0 || wcscasecmp(m_InputBuffer, L"exit") == 0)
            m_bRequestedQuit = true;
        else if (wcscasecmp(m_InputBuffer, L"reset") == 0)
        {
            m_bRequestedQuit = true;
            m_bRequestedReset = true;
        }
        else
        {
            m_pModManager->HandleCommand(strLine.c_str());
            if (m_History.back().strEntered != strLine)
                m_History.push_back({ strLine, strLine });
        }
    }

    for (SHistoryEntry& entry : m_History)
        entry.strWorking = entry.strEntered;

    std::fill(std::begin(m_InputBuffer), std::end(m_InputBuffer), 0);
    m_InputCursor = 0;
    m_HistoryPos = 0;
}

void CServerImpl::SelectHistoryEntry(unsigned int uiIndex)
{
    const unsigned int uiPrevious = m_HistoryPos;
    m_HistoryPos = (uiIndex != 0 && uiIndex < m_History.size()) ? uiIndex : 0;

    m_History[uiPrevious].strWorking = SharedUtil::WideToUtf8(m_InputBuffer);

    ClearInput();

    const SString& strText = m_History[m_HistoryPos].strWorking;
    if (strText.empty())
        return;

    const WString strWide = SharedUtil::Utf8ToWide(strText);
    const size_t  uiLength = std::min<size_t>(strWide.length(), INPUT_MAX_LENGTH);
    std::copy(strWide.begin(), strWide.begin() + uiLength, m_InputBuffer);
    m_InputBuffer[uiLength] = 0;
    m_InputCursor = static_cast<unsigned int>(uiLength);
}

bool CServerImpl::ClearInput()
{
    if (m_InputCursor == 0)
        return false;

    std::fill(std::begin(m_InputBuffer), std::end(m_InputBuffer), 0);
    m_InputCursor = 0;
    RedrawInputLine();
    return true;
}

bool CServerImpl::FlushInput()
{
    if (m_InputCursor == 0)
        return false;

    m_InputBuffer[m_InputCursor] = 0;
    if (IsFullScreen())
        LogAreaPrintLine(SharedUtil::WideToUtf8(m_InputBuffer).c_str());
    ClearInput();
    m_HistoryPos = 0;
    return true;
}

// The part of the buffer around the cursor, up to its last character (a gap
// that Backspace left inside the line included), on the input row.
void CServerImpl::RedrawInputLine()
{
    if (!IsFullScreen())
        return;
    unsigned int uiCells = INPUT_BUFFER_SIZE;
    while (uiCells > 0 && m_InputBuffer[uiCells - 1] == 0)
        --uiCells;
    const SInputLineView view = LayOutInputLine(m_InputBuffer, std::max(uiCells, m_InputCursor), m_InputCursor, ConsoleColumns(),
                                                m_uiInputFirstShown);
    m_uiInputFirstShown = view.uiFirst;
    DrawInputLine(view);
}
