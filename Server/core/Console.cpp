#include "Console.h"

#include "CDetachedLog.h"
#include "Options.h"
#include "QuitSignals.h"
#include "SString.h"
#include "SharedUtil.Assert.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// curses and term.h define these as macros; the names below are ours.
#undef lines
#undef columns

WINDOW* g_pInputWindow = nullptr;
WINDOW* g_pStatusWindow = nullptr;

namespace
{
    // Colour pairs of the full-screen console.
    constexpr short PAIR_STATUS = 1;
    constexpr short PAIR_INPUT = 2;
    constexpr short PAIR_MARK_WHITE = 3;
    constexpr short PAIR_MARK_RED = 4;
    constexpr short PAIR_MARK_GREEN = 5;
    constexpr short PAIR_MARK_BLUE = 6;

    constexpr int STATUS_TEXT_SIZE = 80;

    SCREEN* g_pScreen = nullptr;

    CDetachedLog* g_pLogCopy = nullptr;

    // What the handlers of a dying process need to give the terminal and
    // standard input back; written before they are needed, read in handlers.
    volatile sig_atomic_t g_iSavedStdinFlags = -1;
    volatile sig_atomic_t g_bTerminalSaved = 0;
    int                   g_iTerminalDescriptor = -1;
    struct termios        g_SavedTerminal;
    char                  g_szTerminalRestore[256];
    size_t                g_uiTerminalRestoreLength = 0;

    // Plain mode decodes standard input itself, so that a character whose
    // bytes arrive in two reads still comes out whole.
    mbstate_t g_PlainInputState;

    chtype MarkerAttribute(unsigned char ucMarker)
    {
        switch (ucMarker)
        {
            case 0x80: return COLOR_PAIR(PAIR_MARK_WHITE) | A_BOLD;
            case 0x81: return COLOR_PAIR(PAIR_MARK_WHITE);
            case 0x82: return COLOR_PAIR(PAIR_MARK_RED);
            case 0x83: return COLOR_PAIR(PAIR_MARK_GREEN);
            case 0x84: return COLOR_PAIR(PAIR_MARK_BLUE);
            case 0x85: return COLOR_PAIR(PAIR_MARK_RED) | A_BOLD;
            case 0x86: return COLOR_PAIR(PAIR_MARK_GREEN) | A_BOLD;
            default: return COLOR_PAIR(PAIR_MARK_BLUE) | A_BOLD;
        }
    }

    void AppendCapability(const char* szName)
    {
        const char* szValue = tigetstr(szName);
        if (!szValue || szValue == reinterpret_cast<const char*>(-1))
            return;
        const size_t uiLength = strlen(szValue);
        if (g_uiTerminalRestoreLength + uiLength >= sizeof(g_szTerminalRestore))
            return;
        memcpy(g_szTerminalRestore + g_uiTerminalRestoreLength, szValue, uiLength);
        g_uiTerminalRestoreLength += uiLength;
    }

    void SaveTerminal()
    {
        g_bTerminalSaved = 0;
        for (int iDescriptor : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        {
            if (isatty(iDescriptor) && tcgetattr(iDescriptor, &g_SavedTerminal) == 0)
            {
                g_iTerminalDescriptor = iDescriptor;
                return;
            }
        }
        g_iTerminalDescriptor = -1;
    }

    void SetUpPlainInput()
    {
        memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
        const int iFlags = fcntl(STDIN_FILENO, F_GETFL);
        if (iFlags == -1)
            return;
        if (g_iSavedStdinFlags == -1)
            g_iSavedStdinFlags = iFlags;
        fcntl(STDIN_FILENO, F_SETFL, iFlags | O_NONBLOCK);

        // Also when the process ends without closing the console (a mod
        // that calls exit, a failed start in plain mode).
        static const bool bRestoreAtExit = (atexit(RestoreStandardInput), true);
        (void)bRestoreAtExit;
    }

    // The windows for the current LINES and COLS: input line on the last row,
    // the status bar (unless simple) on row 0, the log area's scrolling
    // region between them down to the last row.
    void CreateWindows()
    {
        wsetscrreg(stdscr, g_bSimpleConsole ? 0 : 1, LINES - 1);

        g_pInputWindow = subwin(stdscr, 1, COLS, LINES - 1, 0);
        scrollok(g_pInputWindow, TRUE);
        wbkgd(g_pInputWindow, COLOR_PAIR(PAIR_INPUT));

        if (!g_bSimpleConsole)
            g_pStatusWindow = subwin(stdscr, 1, COLS, 0, 0);
        if (g_pStatusWindow)
            wbkgd(g_pStatusWindow, COLOR_PAIR(PAIR_STATUS));
    }

    void DeleteWindows()
    {
        if (g_pStatusWindow)
        {
            delwin(g_pStatusWindow);
            g_pStatusWindow = nullptr;
        }
        if (g_pInputWindow)
        {
            delwin(g_pInputWindow);
            g_pInputWindow = nullptr;
        }
    }

    // curses keeps terminal descriptions in its own globals for the rest of
    // the process. Were it unloaded together with the core, that memory would
    // stay allocated with nothing pointing at it, so it stays loaded.
    void KeepLoaded(void* pSymbol)
    {
        Dl_info info;
        if (dladdr(pSymbol, &info) && info.dli_fname)
            dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    }

    bool OpenCursesScreen()
    {
        KeepLoaded(reinterpret_cast<void*>(&newterm));
        KeepLoaded(reinterpret_cast<void*>(&tigetstr));
        SaveTerminal();
        g_pScreen = newterm(nullptr, stdout, stdin);
        if (!g_pScreen)
            return false;
        set_term(g_pScreen);

        g_uiTerminalRestoreLength = 0;
        AppendCapability("rmkx");
        AppendCapability("sgr0");
        AppendCapability("cnorm");
        AppendCapability("rmcup");
        g_bTerminalSaved = g_iTerminalDescriptor != -1;

        keypad(stdscr, TRUE);
        nonl();
        cbreak();
        noecho();
        nodelay(stdscr, TRUE);
        idlok(stdscr, FALSE);
        scrollok(stdscr, TRUE);

        if (has_colors())
        {
            start_color();
            init_pair(PAIR_STATUS, COLOR_BLACK, COLOR_WHITE);
            init_pair(PAIR_INPUT, COLOR_BLACK, COLOR_GREEN);
            init_pair(PAIR_MARK_WHITE, COLOR_WHITE, COLOR_WHITE);
            init_pair(PAIR_MARK_RED, COLOR_RED, COLOR_WHITE);
            init_pair(PAIR_MARK_GREEN, COLOR_GREEN, COLOR_WHITE);
            init_pair(PAIR_MARK_BLUE, COLOR_BLUE, COLOR_WHITE);
        }

        CreateWindows();
        wmove(stdscr, g_bSimpleConsole ? 0 : 1, 0);
        refresh();
        return true;
    }

    // The terminal changed size: curses has resized the main screen already;
    // the two rows move to the new first and last rows at the new width.
    void RelayoutWindows()
    {
        int iRow, iColumn;
        getyx(stdscr, iRow, iColumn);
        (void)iColumn;

        // The old input row now lies inside the log area: blank it in the
        // log's colours before its window goes.
        wbkgdset(g_pInputWindow, getbkgd(stdscr));
        werase(g_pInputWindow);
        DeleteWindows();
        CreateWindows();
        werase(g_pInputWindow);
        if (g_pStatusWindow)
            werase(g_pStatusWindow);

        const int iTop = g_bSimpleConsole ? 0 : 1;
        if (iRow < iTop)
            iRow = iTop;
        if (iRow > LINES - 1)
            iRow = LINES - 1;
        wmove(stdscr, iRow, 0);
    }

    EConsoleKey ReadPlainKey(uint32_t& uiValue)
    {
        for (;;)
        {
            // Standard input is non-blocking in plain mode, but not when silent
            // mode left it alone: poll first so that the read never waits.
            pollfd poll_fd = { STDIN_FILENO, POLLIN, 0 };
            if (poll(&poll_fd, 1, 0) <= 0 || !(poll_fd.revents & POLLIN))
                return EConsoleKey::None;

            // One byte at a time, so that what the server does not take stays
            // in the pipe or terminal for whoever reads it next.
            char    cByte;
            ssize_t iRead = read(STDIN_FILENO, &cByte, 1);
            if (iRead <= 0)
                return EConsoleKey::None;

            wchar_t      wcCharacter = 0;
            const size_t uiUsed = mbrtowc(&wcCharacter, &cByte, 1, &g_PlainInputState);
            if (uiUsed == static_cast<size_t>(-2))
                continue;
            if (uiUsed == static_cast<size_t>(-1))
            {
                // Not a character of the locale's encoding: dropped.
                memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
                return EConsoleKey::None;
            }
            uiValue = static_cast<uint32_t>(wcCharacter);
            return EConsoleKey::Character;
        }
    }

    EConsoleKey ReadCursesKey(uint32_t& uiValue)
    {
        wint_t    wcKey = 0;
        const int iResult = wget_wch(stdscr, &wcKey);
        if (iResult == OK)
        {
            uiValue = static_cast<uint32_t>(wcKey);
            return EConsoleKey::Character;
        }
        if (iResult != KEY_CODE_YES)
            return EConsoleKey::None;

        switch (wcKey)
        {
            case KEY_RESIZE:
                RelayoutWindows();
                return EConsoleKey::Resized;
            case KEY_DOWN: uiValue = CONSOLE_KEY_DOWN; break;
            case KEY_UP: uiValue = CONSOLE_KEY_UP; break;
            case KEY_LEFT: uiValue = CONSOLE_KEY_LEFT; break;
            case KEY_RIGHT: uiValue = CONSOLE_KEY_RIGHT; break;
            case KEY_BACKSPACE: uiValue = CONSOLE_KEY_BACKSPACE; break;
            case KEY_ENTER: uiValue = CONSOLE_KEY_ENTER; break;
            default:
                // Home, function keys, mouse events: no action, never typed.
                return EConsoleKey::None;
        }
        return EConsoleKey::KeyCode;
    }

    bool IsFullScreenOpen()
    {
        return !g_bSilentMode && !g_bNoCursesMode && g_pInputWindow;
    }
}

void OpenConsole()
{
    if (g_bSilentMode)
        return;

    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_COLLATE, "C");
    KVX_ASSERT_AT(strcoll("a", "B") > 0, "../Server/core/CServerImpl", __LINE__, "int CServerImpl::Run(int, char**)");

    if (g_bNoCursesMode)
    {
        SetUpPlainInput();
        return;
    }

    if (!OpenCursesScreen())
    {
        // No usable terminal description (TERM unset or unknown): the server
        // still runs, with plain output.
        g_bNoCursesMode = true;
        g_bSimpleConsole = true;
        PrintMessage("WARNING: Cannot open the full-screen console (TERM=%s); using plain output\n",
                     getenv("TERM") ? getenv("TERM") : "");
        SetUpPlainInput();
    }
}

void CloseConsole()
{
    RestoreStandardInput();

    if (g_bSilentMode || g_bNoCursesMode)
        return;
    if (!g_pInputWindow)
        return;

    DeleteWindows();
    endwin();
    g_bTerminalSaved = 0;
    if (g_pScreen)
    {
        delscreen(g_pScreen);
        g_pScreen = nullptr;
    }
}

void PrintMessage(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.FormatV(szFormat, vl);
    va_end(vl);

    if (g_pInputWindow)
        printw("%s", strText.c_str());
    else
        printf("%s", strText.c_str());
    if (g_pLogCopy)
        g_pLogCopy->Write(strText.c_str());
}

void SetConsoleLogCopy(CDetachedLog* pLog)
{
    g_pLogCopy = pLog;
}

void ConsolePrintV(const char* szFormat, va_list vaArgs)
{
    if (g_bSilentMode)
        return;

    if (g_pLogCopy)
    {
        va_list vaCopy;
        va_copy(vaCopy, vaArgs);
        SString strText;
        strText.FormatV(szFormat, vaCopy);
        va_end(vaCopy);
        g_pLogCopy->Write(strText.c_str());
    }

    if (g_pInputWindow)
        vw_printw(stdscr, szFormat, vaArgs);
    else
        vprintf(szFormat, vaArgs);
}

void RefreshConsoleWindows()
{
    if (g_bSilentMode || g_bNoCursesMode || !g_pInputWindow)
        return;

    if (g_pStatusWindow)
        wnoutrefresh(g_pStatusWindow);
    wnoutrefresh(g_pInputWindow);
    doupdate();

    // Log text that scrolled through the last row left cells of the main
    // screen's colour there; the whole row gets the input colour back, and
    // keeps its characters and cursor.
    wbkgd(g_pInputWindow, COLOR_PAIR(PAIR_INPUT));
    int iRow, iColumn;
    getyx(g_pInputWindow, iRow, iColumn);
    mvwchgat(g_pInputWindow, 0, 0, -1, A_NORMAL, PAIR_INPUT, nullptr);
    wmove(g_pInputWindow, iRow, iColumn);
}

void DrawStatusBar(const char* szText)
{
    if (g_bSilentMode || g_bSimpleConsole || g_bNoCursesMode || !g_pStatusWindow)
        return;

    wmove(g_pStatusWindow, 0, 0);
    chtype attribute = COLOR_PAIR(PAIR_STATUS);
    // Markers use up byte positions of the limit but no column.
    for (int i = 0; i < COLS && i < STATUS_TEXT_SIZE; ++i)
    {
        const unsigned char ucByte = static_cast<unsigned char>(szText[i]);
        if (ucByte == 0)
            break;
        if (ucByte >= 0x80 && ucByte <= 0x87)
        {
            attribute = MarkerAttribute(ucByte);
            continue;
        }
        waddch(g_pStatusWindow, ucByte | attribute);
        attribute = COLOR_PAIR(PAIR_STATUS);
    }
}

void WaitForKey(int iKey)
{
    if (g_bSilentMode || g_bNoCursesMode)
        return;

    for (;;)
    {
        refresh();
        // A quit signal ends the wait as the key would. The byte is read
        // without the stream's buffer, so that waiting for input can be
        // bounded and nothing typed is held back where poll cannot see it.
        if (IsQuitSignalled())
            return;
        pollfd poll_fd = { STDIN_FILENO, POLLIN, 0 };
        if (poll(&poll_fd, 1, 100) == 0)
            continue;
        unsigned char ucByte = 0;
        if ((poll_fd.revents & POLLIN) && read(STDIN_FILENO, &ucByte, 1) == 1 && ucByte == iKey)
            return;
        // Also at the end of input: a terminal may deliver more later.
        usleep(10 * 1000);
    }
}

// Runs in signal handlers too: only async-signal-safe calls.
void RestoreStandardInput()
{
    const int iFlags = g_iSavedStdinFlags;
    if (iFlags == -1)
        return;
    fcntl(STDIN_FILENO, F_SETFL, iFlags);
    g_iSavedStdinFlags = -1;
}

// Runs in signal handlers: only async-signal-safe calls.
void RestoreTerminalInHandler()
{
    if (!g_bTerminalSaved)
        return;
    g_bTerminalSaved = 0;
    if (g_uiTerminalRestoreLength != 0)
    {
        ssize_t iIgnored = write(STDOUT_FILENO, g_szTerminalRestore, g_uiTerminalRestoreLength);
        (void)iIgnored;
    }
    tcsetattr(g_iTerminalDescriptor, TCSANOW, &g_SavedTerminal);
}

EConsoleKey ReadConsoleKey(uint32_t& uiValue)
{
    if (g_bNoCursesMode)
        return ReadPlainKey(uiValue);
    if (g_bSilentMode || !g_pInputWindow)
        return EConsoleKey::None;
    return ReadCursesKey(uiValue);
}

void InputWindowPrint(const char* szUtf8)
{
    if (IsFullScreenOpen())
        wprintw(g_pInputWindow, "%s", szUtf8);
}

void InputWindowBackspace()
{
    if (IsFullScreenOpen())
        wprintw(g_pInputWindow, "%c %c", 8, 8);
}

void InputWindowMoveCursor(unsigned int uiColumn)
{
    if (IsFullScreenOpen())
        wmove(g_pInputWindow, 0, static_cast<int>(uiColumn));
}

void InputWindowClear()
{
    if (IsFullScreenOpen())
        wclear(g_pInputWindow);
}

void LogAreaPrintLine(const char* szUtf8)
{
    if (IsFullScreenOpen())
        printw("%s\n", szUtf8);
}

int ConsoleColumns()
{
    return IsFullScreenOpen() ? COLS : 0;
}
