/*
 * Runs a program on a pseudo-terminal and keeps a libvterm screen of what it writes. Output is
 * read from the master side and passed by Feed() to both the raw log and the emulator. Keys and
 * the emulator's replies collect in m_strAnswers and go out through SendAnswers() and Type().
 * There is no reader thread, so the screen changes only while a method pumps, which is why the
 * waiting methods read in their loops. IsRunning() also reaps the program, after which its process
 * id is no longer used.
 */
#include "CTerminal.h"

#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    using CClock = std::chrono::steady_clock;

    // Never negative, because poll would take a negative time as "wait without limit". Less than a
    // whole millisecond counts as 0, which callers treat as time up.
    int MsLeft(CClock::time_point deadline)
    {
        const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - CClock::now()).count();
        return iLeft > 0 ? static_cast<int>(iLeft) : 0;
    }

    bool IsReplacedVariable(const char* szEntry)
    {
        // The "=" limits a match to the exact name, so TERMINFO= is kept, while "LC_" has none and
        // takes out the whole group.
        for (const char* szName : { "TERM=", "LANG=", "LINES=", "COLUMNS=", "LC_" })
            if (strncmp(szEntry, szName, strlen(szName)) == 0)
                return true;
        return false;
    }

    // The high bits go into the lead byte and six bits into each following one: U+00E9 becomes C3
    // A9, and U+20AC becomes E2 82 AC.
    void AppendUtf8(std::string& strOut, uint32_t uiCode)
    {
        if (uiCode < 0x80)
            strOut += static_cast<char>(uiCode);
        else if (uiCode < 0x800)
        {
            strOut += static_cast<char>(0xC0 | (uiCode >> 6));
            strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
        else if (uiCode < 0x10000)
        {
            strOut += static_cast<char>(0xE0 | (uiCode >> 12));
            strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
        else
        {
            strOut += static_cast<char>(0xF0 | ((uiCode >> 18) & 0x07));
            strOut += static_cast<char>(0x80 | ((uiCode >> 12) & 0x3F));
            strOut += static_cast<char>(0x80 | ((uiCode >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (uiCode & 0x3F));
        }
    }

    STerminalColour ToColour(const VTermColor& colour, bool bForeground)
    {
        STerminalColour result;
        // The default flag is separate from the kind of value: a default colour still fills in an
        // index or RGB below, so bDefault has to be looked at first.
        result.bDefault = bForeground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour);
        if (VTERM_COLOR_IS_INDEXED(&colour))
        {
            result.bIndexed = true;
            result.iIndex = colour.indexed.idx;
        }
        else
        {
            result.ucRed = colour.rgb.red;
            result.ucGreen = colour.rgb.green;
            result.ucBlue = colour.rgb.blue;
        }
        return result;
    }

    // Runs in the forked child before exec: only async-signal-safe calls.
    [[noreturn]] void ExecInTerminal(int iSlave, const char* szDirectory, const char* szProgram, char* const* argv,
                                     char* const* envp)
    {
        // Only a session leader without a controlling terminal can take one, so setsid comes
        // before TIOCSCTTY. With it, control characters such as Ctrl-C raise signals in the
        // program.
        setsid();
        ioctl(iSlave, TIOCSCTTY, 0);
        // The copies made by dup2 do not carry the close-on-exec flag, so these three stay open
        // while the original descriptor closes at exec.
        for (int fd = 0; fd < 3; ++fd)
            dup2(iSlave, fd);
        // Blocked and ignored signals are both inherited across exec, so the mask is emptied and
        // the usual signals are set back to their defaults.
        sigset_t all;
        sigemptyset(&all);
        sigprocmask(SIG_SETMASK, &all, nullptr);
        for (int iSignal : { SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGWINCH, SIGCHLD })
            signal(iSignal, SIG_DFL);
        // The exit status tells a bad directory (126) from a program that could not be executed
        // (127). _exit skips the exit handlers copied from the test process.
        if (szDirectory[0] && chdir(szDirectory) != 0)
            _exit(126);
        execve(szProgram, argv, envp);
        _exit(127);
    }
}

// The emulator's callbacks; friends of CTerminal.
struct STerminalCallbacks
{
    static int OnSetTermProp(VTermProp prop, VTermValue* pValue, void* pUser)
    {
        CTerminal* pTerminal = static_cast<CTerminal*>(pUser);
        if (prop == VTERM_PROP_CURSORVISIBLE)
            pTerminal->m_bCursorVisible = pValue->boolean != 0;
        else if (prop == VTERM_PROP_ALTSCREEN)
            pTerminal->m_bAlternateScreen = pValue->boolean != 0;
        return 1;
    }

    static void OnOutput(const char* pBytes, size_t uiLength, void* pUser)
    {
        // Only collected here, as this can be called from within vterm_input_write. Writing at
        // once could read more output and enter the emulator a second time.
        static_cast<CTerminal*>(pUser)->m_strAnswers.append(pBytes, uiLength);
    }
};

CTerminal::CTerminal(const STerminalOptions& options)
    : m_iRows(options.iRows), m_iColumns(options.iColumns), m_strBackspaceKey(options.strBackspaceKey)
{
    m_pVTerm = vterm_new(m_iRows, m_iColumns);
    vterm_set_utf8(m_pVTerm, 1);
    vterm_output_set_callback(m_pVTerm, &STerminalCallbacks::OnOutput, this);
    m_pScreen = vterm_obtain_screen(m_pVTerm);
    // libvterm keeps the pointer to this table, so it must outlive the constructor. Slots left
    // null are events that are not followed.
    static const VTermScreenCallbacks callbacks = { nullptr, nullptr, nullptr, &STerminalCallbacks::OnSetTermProp,
                                                    nullptr, nullptr, nullptr, nullptr };
    vterm_screen_set_callbacks(m_pScreen, &callbacks, this);
    // Without this libvterm has no second buffer, and a program's switch to the alternate screen
    // would not take effect.
    vterm_screen_enable_altscreen(m_pScreen, 1);
    vterm_screen_reset(m_pScreen, 1);

    // O_NOCTTY keeps the test process from gaining a controlling terminal, and O_CLOEXEC keeps the
    // master out of the program.
    m_iMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_iMaster < 0)
        return;
    char szSlaveName[128];
    if (grantpt(m_iMaster) != 0 || unlockpt(m_iMaster) != 0 || ptsname_r(m_iMaster, szSlaveName, sizeof(szSlaveName)) != 0)
        return;
    // Kept open here for the object's whole life. On Linux, reading the master fails with EIO once
    // no terminal end is open; this way it just reports that nothing is there.
    m_iSlave = open(szSlaveName, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_iSlave < 0)
        return;

    // Set before fork, so the program finds the right size the first time it asks.
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(m_iRows);
    size.ws_col = static_cast<unsigned short>(m_iColumns);
    ioctl(m_iMaster, TIOCSWINSZ, &size);
    // A UTF-8 terminal: the line discipline erases whole characters.
    termios settings = {};
    if (tcgetattr(m_iSlave, &settings) == 0)
    {
        settings.c_iflag |= IUTF8;
        tcsetattr(m_iSlave, TCSANOW, &settings);
    }
    // Taken after IUTF8 is set and before the program exists, so the later comparison sees only
    // what the program changed.
    tcgetattr(m_iSlave, &m_InitialTermios);
    // Non-blocking, so that reading can go on until nothing is left and a full input queue cannot
    // hang Type().
    fcntl(m_iMaster, F_SETFL, fcntl(m_iMaster, F_GETFL) | O_NONBLOCK);

    // Everything the child needs is built before fork.
    std::vector<char*> argv;
    // The pointers lead into the caller's strings. That is enough, as the child has its own copy
    // of the memory until exec.
    for (const std::string& str : options.arguments)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> ourVariables = { "TERM=" + options.strTerm, "LANG=" + options.strLocale,
                                              "LC_ALL=" + options.strLocale };
    std::vector<char*> envp;
    for (char** p = environ; *p; ++p)
        if (!IsReplacedVariable(*p))
            envp.push_back(*p);
    // The cast gives both pointers the same type, which the braced list needs.
    for (const std::vector<std::string>* pList : { &static_cast<const std::vector<std::string>&>(ourVariables), &options.extraEnvironment })
        for (const std::string& str : *pList)
            envp.push_back(const_cast<char*>(str.c_str()));
    envp.push_back(nullptr);

    // Text still in stdio buffers would otherwise be copied into the child as well.
    fflush(nullptr);
    // A failed fork leaves -1, which IsRunning() reports as not running. A failed exec shows only
    // later, as exit status 127.
    m_Pid = fork();
    if (m_Pid == 0)
        ExecInTerminal(m_iSlave, options.strWorkingDirectory.c_str(), options.strProgram.c_str(), argv.data(),
                       envp.data());
}

CTerminal::~CTerminal()
{
    // A reaped process id may already belong to another process, so it is neither killed nor
    // waited for again.
    if (m_Pid > 0 && !m_bReaped)
    {
        kill(m_Pid, SIGKILL);
        while (waitpid(m_Pid, &m_iWaitStatus, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (m_iSlave >= 0)
        close(m_iSlave);
    if (m_iMaster >= 0)
        close(m_iMaster);
    if (m_pVTerm)
        vterm_free(m_pVTerm);
}

bool CTerminal::IsRunning()
{
    if (m_Pid <= 0 || m_bReaped)
        return false;
    // The status can be collected only once, so it is kept in m_iWaitStatus for WaitForExit().
    if (waitpid(m_Pid, &m_iWaitStatus, WNOHANG) == m_Pid)
    {
        m_bReaped = true;
        ReadAvailable();
        return false;
    }
    return true;
}

void CTerminal::Feed(const char* pData, size_t uiLength)
{
    m_strOutput.append(pData, uiLength);
    // The emulator remembers an unfinished escape sequence or character, so the data may be split
    // at any byte.
    vterm_input_write(m_pVTerm, pData, uiLength);
    vterm_screen_flush_damage(m_pScreen);
}

bool CTerminal::ReadAvailable()
{
    bool bAny = false;
    char buffer[8192];
    for (;;)
    {
        const ssize_t iRead = read(m_iMaster, buffer, sizeof(buffer));
        if (iRead > 0)
        {
            Feed(buffer, static_cast<size_t>(iRead));
            bAny = true;
            continue;
        }
        if (iRead < 0 && errno == EINTR)
            continue;
        // Nothing to read, a read error and a master that was never opened all end the loop in the
        // same way.
        break;
    }
    // Replies to the program's queries go back at once, as a terminal's would.
    if (!m_strAnswers.empty())
        SendAnswers(1000);
    return bAny;
}

bool CTerminal::SendAnswers(int iTimeoutMs)
{
    std::string strBytes;
    // Emptied before sending, because Type() may feed more output to the emulator, whose new
    // replies then wait for the next call. What cannot be sent in time is dropped.
    strBytes.swap(m_strAnswers);
    return Type(strBytes, iTimeoutMs);
}

bool CTerminal::Type(const std::string& strBytes, int iTimeoutMs)
{
    if (m_iMaster < 0)
        return false;
    const auto deadline = CClock::now() + std::chrono::milliseconds(iTimeoutMs);
    size_t     uiDone = 0;
    while (uiDone < strBytes.size())
    {
        // A write may take only part of the bytes: if 10 of 25 go out, the next round starts at
        // offset 10.
        const ssize_t iWritten = write(m_iMaster, strBytes.data() + uiDone, strBytes.size() - uiDone);
        if (iWritten > 0)
        {
            uiDone += static_cast<size_t>(iWritten);
            continue;
        }
        if (iWritten < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const int iLeft = MsLeft(deadline);
        if (iLeft == 0)
            return false;
        // The program is not reading: keep its output flowing so that it can.
        pollfd fd = { m_iMaster, POLLIN | POLLOUT, 0 };
        poll(&fd, 1, iLeft < 20 ? iLeft : 20);
        if (fd.revents & POLLIN)
        {
            char          buffer[8192];
            // Reads directly and not through ReadAvailable(), which would send replies and so call
            // this method again in the middle of its bytes.
            const ssize_t iRead = read(m_iMaster, buffer, sizeof(buffer));
            if (iRead > 0)
                Feed(buffer, static_cast<size_t>(iRead));
        }
    }
    return true;
}

bool CTerminal::Key(ETerminalKey key)
{
    VTermKey vkey = VTERM_KEY_NONE;
    switch (key)
    {
        case ETerminalKey::Up: vkey = VTERM_KEY_UP; break;
        case ETerminalKey::Down: vkey = VTERM_KEY_DOWN; break;
        case ETerminalKey::Left: vkey = VTERM_KEY_LEFT; break;
        case ETerminalKey::Right: vkey = VTERM_KEY_RIGHT; break;
        case ETerminalKey::Enter: vkey = VTERM_KEY_ENTER; break;
        // Bypasses the emulator, since the bytes for this key are chosen in the options.
        case ETerminalKey::Backspace: return Type(m_strBackspaceKey);
        case ETerminalKey::Home: vkey = VTERM_KEY_HOME; break;
        case ETerminalKey::End: vkey = VTERM_KEY_END; break;
        case ETerminalKey::Delete: vkey = VTERM_KEY_DEL; break;
        case ETerminalKey::F1: vkey = static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)); break;
        case ETerminalKey::F5: vkey = static_cast<VTermKey>(VTERM_KEY_FUNCTION(5)); break;
        case ETerminalKey::Escape: vkey = VTERM_KEY_ESCAPE; break;
        case ETerminalKey::Tab: vkey = VTERM_KEY_TAB; break;
    }
    // The emulator turns the key into bytes and hands them to OnOutput(), so they are in
    // m_strAnswers when SendAnswers() runs.
    vterm_keyboard_key(m_pVTerm, vkey, VTERM_MOD_NONE);
    return SendAnswers(5000);
}

bool CTerminal::TypeCharacter(uint32_t uiCodePoint)
{
    vterm_keyboard_unichar(m_pVTerm, uiCodePoint, VTERM_MOD_NONE);
    return SendAnswers(5000);
}

void CTerminal::Pump(int iMs)
{
    const auto deadline = CClock::now() + std::chrono::milliseconds(iMs);
    ReadAvailable();
    // With iMs at 0 only the read above happens. The check of m_iMaster matters because poll
    // ignores a negative descriptor and would merely sleep.
    for (int iLeft = iMs; iLeft > 0 && m_iMaster >= 0; iLeft = MsLeft(deadline))
    {
        pollfd fd = { m_iMaster, POLLIN, 0 };
        if (poll(&fd, 1, iLeft) > 0)
            ReadAvailable();
    }
}

bool CTerminal::WaitFor(const std::function<bool(const CTerminal&)>& predicate, int iTimeoutMs)
{
    const auto deadline = CClock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;)
    {
        ReadAvailable();
        // Tested before the time, so even a limit of 0 gets one look at freshly read output.
        if (predicate(*this))
            return true;
        const int iLeft = MsLeft(deadline);
        if (iLeft == 0 || m_iMaster < 0)
            return false;
        // Once the program has ended and its output is read, nothing changes.
        if (!IsRunning())
        {
            ReadAvailable();
            return predicate(*this);
        }
        pollfd fd = { m_iMaster, POLLIN, 0 };
        // The terminal end held open here keeps the master from reporting a hang-up, so a silent
        // exit is noticed only on the next round, at most 50 ms later.
        poll(&fd, 1, iLeft < 50 ? iLeft : 50);
    }
}

bool CTerminal::WaitForText(int iRow, int iColumn, const std::string& strText, int iTimeoutMs)
{
    return WaitFor(
        [&](const CTerminal& terminal) { return terminal.GetText(iRow, iColumn).compare(0, strText.size(), strText) == 0; },
        iTimeoutMs);
}

bool CTerminal::WaitForScreenText(const std::string& strText, int iTimeoutMs)
{
    return WaitFor(
        [&](const CTerminal& terminal) {
            // Each row is searched by itself, so text that wraps onto the next row is not found.
            for (int iRow = 0; iRow < terminal.GetRows(); ++iRow)
                if (terminal.GetText(iRow).find(strText) != std::string::npos)
                    return true;
            return false;
        },
        iTimeoutMs);
}

void CTerminal::Resize(int iRows, int iColumns)
{
    // What was written for the old size is laid out before the emulator changes.
    ReadAvailable();
    m_iRows = iRows;
    m_iColumns = iColumns;
    vterm_set_size(m_pVTerm, iRows, iColumns);
    vterm_screen_flush_damage(m_pScreen);
    winsize size = {};
    size.ws_row = static_cast<unsigned short>(iRows);
    size.ws_col = static_cast<unsigned short>(iColumns);
    // Comes last, so the redraw that SIGWINCH brings about meets an emulator that already has the
    // new size.
    ioctl(m_iMaster, TIOCSWINSZ, &size);
}

bool CTerminal::Signal(int iSignal)
{
    // The check for a positive id matters: kill with -1 would signal every process the test may
    // reach.
    return m_Pid > 0 && !m_bReaped && kill(m_Pid, iSignal) == 0;
}

STerminalExit CTerminal::WaitForExit(int iTimeoutMs)
{
    STerminalExit result;
    const auto    deadline = CClock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (IsRunning())
    {
        const int iLeft = MsLeft(deadline);
        if (iLeft == 0)
        {
            // The program is left running, so a test can signal it and wait again; otherwise the
            // destructor ends it.
            result.bTimedOut = true;
            return result;
        }
        pollfd fd = { m_iMaster, POLLIN, 0 };
        if (poll(&fd, 1, iLeft < 20 ? iLeft : 20) > 0)
            ReadAvailable();
    }
    // A program that never started gives the default result, with bTimedOut false.
    if (m_Pid <= 0)
        return result;
    ReadAvailable();
    result.SetFromWaitStatus(m_iWaitStatus);
    return result;
}

STerminalCell CTerminal::GetCell(int iRow, int iColumn) const
{
    STerminalCell   result;
    VTermScreenCell cell = {};
    const VTermPos  pos = { iRow, iColumn };
    // A position off the screen reads as a blank in default colours, so callers need no range
    // check.
    if (iRow < 0 || iRow >= m_iRows || iColumn < 0 || iColumn >= m_iColumns || !vterm_screen_get_cell(m_pScreen, pos, &cell))
    {
        result.strText = " ";
        return result;
    }
    // A cell can hold a base character and combining marks: "e" with U+0301 gives three bytes of
    // UTF-8.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] && cell.chars[i] != static_cast<uint32_t>(-1); ++i)
        AppendUtf8(result.strText, cell.chars[i]);
    // The right half of a double-width character holds no text of its own.
    const bool bContinuation = cell.chars[0] == static_cast<uint32_t>(-1);
    if (result.strText.empty() && !bContinuation)
        result.strText = " ";
    result.foreground = ToColour(cell.fg, true);
    result.background = ToColour(cell.bg, false);
    result.bBold = cell.attrs.bold;
    result.bReverse = cell.attrs.reverse;
    // A double-width character counts 2 in its left cell and 0 in its right one, so the widths
    // still add up to the columns covered.
    result.iWidth = bContinuation ? 0 : cell.width;
    return result;
}

std::string CTerminal::GetText(int iRow, int iColumn, int iCount) const
{
    // Cut at the right edge: 10 cells from column 75 of 80 give the last 5.
    const int   iEnd = iCount < 0 ? m_iColumns : std::min(m_iColumns, iColumn + iCount);
    std::string strText;
    for (int i = iColumn; i < iEnd; ++i)
        strText += GetCell(iRow, i).strText;
    return strText;
}

std::string CTerminal::DumpScreen() const
{
    std::string strScreen;
    for (int iRow = 0; iRow < m_iRows; ++iRow)
    {
        std::string strRow = GetText(iRow);
        // In a blank row nothing is found, and npos + 1 wraps to 0, so the whole row is erased.
        strRow.erase(strRow.find_last_not_of(' ') + 1);
        strScreen += strRow + "\n";
    }
    return strScreen;
}

void CTerminal::GetCursor(int& iRow, int& iColumn) const
{
    VTermPos pos = {};
    vterm_state_get_cursorpos(vterm_obtain_state(m_pVTerm), &pos);
    iRow = pos.row;
    iColumn = pos.col;
}

bool CTerminal::GetTermios(termios& settings) const
{
    // Asks the terminal end held by this object, so it works after the program has exited.
    return m_iSlave >= 0 && tcgetattr(m_iSlave, &settings) == 0;
}

bool CTerminal::AreModesRestored() const
{
    termios now = {};
    if (!GetTermios(now))
        return false;
    // Compared field by field, which leaves the line speeds and any padding of the structure out
    // of it.
    return now.c_iflag == m_InitialTermios.c_iflag && now.c_oflag == m_InitialTermios.c_oflag &&
           now.c_cflag == m_InitialTermios.c_cflag && now.c_lflag == m_InitialTermios.c_lflag &&
           memcmp(now.c_cc, m_InitialTermios.c_cc, sizeof(now.c_cc)) == 0;
}
