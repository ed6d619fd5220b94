#include "Console.h"

#include "BoundedWrite.h"
#include "CDetachedLog.h"
#include "CModServer.h"
#include "Options.h"
#include "QuitSignals.h"
#include "SString.h"
#include "StartupReport.h"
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
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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

    // How long curses waits for the rest of a key's sequence after an
    // Escape; no frame runs meanwhile.
    constexpr int ESCAPE_DELAY_MS = 25;

    SCREEN* g_pScreen = nullptr;

    CDetachedLog* g_pLogCopy = nullptr;

    // What the handlers of a dying process need to give the terminal back;
    // written before they are needed, read in handlers.
    volatile sig_atomic_t g_bTerminalSaved = 0;
    int                   g_iTerminalDescriptor = -1;
    constexpr int         TERMINAL_RESTORE_LIMIT_MS = 100;
    struct termios        g_SavedTerminal;
    char                  g_szTerminalRestore[256];
    size_t                g_uiTerminalRestoreLength = 0;

    // Plain mode decodes standard input itself, so that a character whose
    // bytes arrive in two reads still comes out whole.
    mbstate_t g_PlainInputState;

    // The log's last line stays on the log's last row: a newline that ends
    // a print is held back until more text comes, so that it does not
    // scroll an empty row into view.
    bool g_bLogNewlinePending = false;

    // Set by the SIGWINCH handler, read by the keyboard poll.
    volatile sig_atomic_t g_bTerminalResized = 0;

    // Runs inside the signal handler: only sets the flag.
    void OnTerminalResized(int)
    {
        g_bTerminalResized = 1;
    }

    // Installed before curses sets up, so that curses leaves the size change
    // to us: the log must be scrolled before the screen shrinks.
    void CatchResize()
    {
        struct sigaction current = {};
        if (sigaction(SIGWINCH, nullptr, &current) != 0)
            return;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler != SIG_DFL && current.sa_handler != OnTerminalResized)
            return;
        struct sigaction action = {};
        action.sa_handler = OnTerminalResized;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, nullptr);
    }

    // The log area's text, into the main screen.
    void WriteLog(const char* pText, size_t uiLength)
    {
        if (uiLength == 0)
            return;
        if (g_bLogNewlinePending)
            waddch(stdscr, '\n');
        g_bLogNewlinePending = pText[uiLength - 1] == '\n';
        if (g_bLogNewlinePending)
            --uiLength;
        waddnstr(stdscr, pText, static_cast<int>(uiLength));
    }

    int LogTop()
    {
        return g_bSimpleConsole ? 0 : 1;
    }

    // The last row of the log: the one above the input line.
    int LogBottom()
    {
        return LINES - 2 > LogTop() ? LINES - 2 : LogTop();
    }

    // Standard input as the idle sleep may wait on it for keys (-1: not at
    // all), and whether the last read took a key: curses may then hold more
    // than the descriptor shows, and a file or an ended pipe, which cannot be
    // waited on, may hold more as well.
    int  g_iKeyWaitDescriptor = -1;
    bool g_bKeyReadAhead = false;

    // Terminals, pipes and sockets are readable only when input comes;
    // files and /dev/null always are, and waiting on them would end every
    // sleep at once.
    int WaitableStandardInput()
    {
        struct stat info;
        if (fstat(STDIN_FILENO, &info) != 0)
            return -1;
        if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || (S_ISCHR(info.st_mode) && isatty(STDIN_FILENO)))
            return STDIN_FILENO;
        return -1;
    }

    chtype MarkerAttribute(unsigned char ucMarker)
    {
        switch (ucMarker)
        {
            case KVX_STATUS_MARK_WHITE_BOLD: return COLOR_PAIR(PAIR_MARK_WHITE) | A_BOLD;
            case KVX_STATUS_MARK_WHITE: return COLOR_PAIR(PAIR_MARK_WHITE);
            case KVX_STATUS_MARK_RED: return COLOR_PAIR(PAIR_MARK_RED);
            case KVX_STATUS_MARK_GREEN: return COLOR_PAIR(PAIR_MARK_GREEN);
            case KVX_STATUS_MARK_BLUE: return COLOR_PAIR(PAIR_MARK_BLUE);
            case KVX_STATUS_MARK_RED_BOLD: return COLOR_PAIR(PAIR_MARK_RED) | A_BOLD;
            case KVX_STATUS_MARK_GREEN_BOLD: return COLOR_PAIR(PAIR_MARK_GREEN) | A_BOLD;
            default: return COLOR_PAIR(PAIR_MARK_BLUE) | A_BOLD;   // KVX_STATUS_MARK_BLUE_BOLD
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

    // Standard input stays blocking: on a terminal it shares its open file
    // with standard output, whose writes would otherwise fail and lose lines
    // whenever the terminal falls behind. The reads follow a poll instead.
    void SetUpPlainInput()
    {
        memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
    }

    // The windows for the current LINES and COLS: input line on the last row,
    // the status bar (unless simple) on row 0, the log area's scrolling
    // region between them. The input row is outside the region, so that the
    // log never scrolls what the operator is typing.
    void CreateWindows()
    {
        wsetscrreg(stdscr, LogTop(), LogBottom());

        g_pInputWindow = subwin(stdscr, 1, COLS, LINES - 1, 0);
        scrollok(g_pInputWindow, FALSE);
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
        CatchResize();
        g_pScreen = newterm(nullptr, stdout, stdin);
        if (!g_pScreen)
            return false;
        set_term(g_pScreen);
        set_escdelay(ESCAPE_DELAY_MS);
        g_bLogNewlinePending = false;
        g_bTerminalResized = 0;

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
        wmove(stdscr, LogTop(), 0);
        refresh();
        return true;
    }

    // The terminal changed size: curses has resized the main screen already;
    // the two rows move to the new first and last rows at the new width.
    void RelayoutWindows()
    {
        int iRow, iColumn;
        getyx(stdscr, iRow, iColumn);

        // The old input row now lies inside the log area: blank it in the
        // log's colours before its window goes.
        wbkgdset(g_pInputWindow, getbkgd(stdscr));
        werase(g_pInputWindow);
        DeleteWindows();
        CreateWindows();
        werase(g_pInputWindow);
        if (g_pStatusWindow)
            werase(g_pStatusWindow);

        if (iRow < LogTop())
            iRow = LogTop();
        if (iRow > LogBottom())
            iRow = LogBottom();
        if (iColumn > COLS - 1)
            iColumn = COLS - 1;
        wmove(stdscr, iRow, iColumn);
    }

    // A smaller screen keeps its top rows, so the log is first scrolled up
    // until its last line sits on the new log's last row: the newest lines
    // stay, the oldest go, as on any terminal.
    void FollowTerminalSize()
    {
        g_bTerminalResized = 0;
        struct winsize size = {};
        const int      iDescriptor = g_iTerminalDescriptor != -1 ? g_iTerminalDescriptor : STDOUT_FILENO;
        if (ioctl(iDescriptor, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
            return;

        int iRow, iColumn;
        getyx(stdscr, iRow, iColumn);
        const int iNewBottom = size.ws_row - 2 > LogTop() ? size.ws_row - 2 : LogTop();
        if (iRow > iNewBottom)
        {
            wscrl(stdscr, iRow - iNewBottom);
            wmove(stdscr, iNewBottom, iColumn);
        }
        resizeterm(size.ws_row, size.ws_col);
        RelayoutWindows();
    }

    EConsoleKey ReadPlainKey(uint32_t& uiValue)
    {
        for (;;)
        {
            // Only what poll reports ready is read, so that the read never
            // waits.
            pollfd poll_fd = { STDIN_FILENO, POLLIN, 0 };
            if (poll(&poll_fd, 1, 0) <= 0 || !(poll_fd.revents & POLLIN))
            {
                g_bKeyReadAhead = false;
                return EConsoleKey::None;
            }

            // One byte at a time, so that what the server does not take stays
            // in the pipe or terminal for whoever reads it next.
            char    cByte;
            ssize_t iRead = read(STDIN_FILENO, &cByte, 1);
            g_bKeyReadAhead = iRead > 0;
            if (iRead <= 0)
                return EConsoleKey::None;

            wchar_t      wcCharacter = 0;
            const bool   bInSequence = !mbsinit(&g_PlainInputState);
            size_t       uiUsed = mbrtowc(&wcCharacter, &cByte, 1, &g_PlainInputState);
            if (uiUsed == static_cast<size_t>(-1) && bInSequence)
            {
                // The unfinished character is dropped, but the byte that broke
                // it off may begin one of its own (a newline must still end
                // the line).
                memset(&g_PlainInputState, 0, sizeof(g_PlainInputState));
                uiUsed = mbrtowc(&wcCharacter, &cByte, 1, &g_PlainInputState);
            }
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
        if (g_bTerminalResized)
        {
            FollowTerminalSize();
            return EConsoleKey::Resized;
        }

        wint_t    wcKey = 0;
        const int iResult = wget_wch(stdscr, &wcKey);
        g_bKeyReadAhead = iResult != ERR;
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
    BeginStartupTranscript();
    g_iKeyWaitDescriptor = WaitableStandardInput();
    g_bKeyReadAhead = false;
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
    g_iKeyWaitDescriptor = -1;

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

namespace
{
    void PrintText(const SString& strText)
    {
        if (g_pInputWindow)
            WriteLog(strText.c_str(), strlen(strText.c_str()));
        else
            printf("%s", strText.c_str());
    }
}

void PrintMessage(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.FormatV(szFormat, vl);
    va_end(vl);

    RecordStartupText(strText.data(), strText.size());
    PrintText(strText);
    if (g_pLogCopy)
        g_pLogCopy->Write(strText.c_str());
}

void SetConsoleLogCopy(CDetachedLog* pLog)
{
    g_pLogCopy = pLog;
}

void PrintPrompt(const char* szText)
{
    PrintText(szText);
    if (g_pLogCopy)
        g_pLogCopy->Write(szText);
}

void ConsolePrintV(const char* szFormat, va_list vaArgs)
{
    if (g_bSilentMode)
        return;

    SString strText;
    strText.FormatV(szFormat, vaArgs);
    RecordStartupText(strText.data(), strText.size());
    if (g_pLogCopy)
        g_pLogCopy->Write(strText.c_str());
    if (g_pInputWindow)
        WriteLog(strText.c_str(), strlen(strText.c_str()));
    else
        fwrite(strText.data(), 1, strText.size(), stdout);
}

void PrintStartupTranscript()
{
    const SString& strText = GetStartupTranscript();
    fwrite(strText.data(), 1, strText.size(), stdout);
    fflush(stdout);
}

void RefreshConsoleWindows()
{
    if (g_bSilentMode || g_bNoCursesMode || !g_pInputWindow)
        return;

    // The log first, then the two rows over it: the input row is drawn
    // again whenever the log wrote, and the terminal's cursor ends on it.
    if (is_wintouched(stdscr))
    {
        wnoutrefresh(stdscr);
        touchwin(g_pInputWindow);
    }
    if (g_pStatusWindow)
        wnoutrefresh(g_pStatusWindow);
    wnoutrefresh(g_pInputWindow);
    doupdate();
}

void DrawStatusBar(const char* szText)
{
    if (g_bSilentMode || g_bSimpleConsole || g_bNoCursesMode || !g_pStatusWindow)
        return;

    wmove(g_pStatusWindow, 0, 0);
    chtype attribute = COLOR_PAIR(PAIR_STATUS);
    // Markers use up byte positions of the limit but no column.
    for (int i = 0; i < COLS && i < KVX_STATUS_TEXT_SIZE; ++i)
    {
        const unsigned char ucByte = static_cast<unsigned char>(szText[i]);
        if (ucByte == 0)
            break;
        if (IsStatusMarker(ucByte))
        {
            attribute = MarkerAttribute(ucByte);
            continue;
        }
        waddch(g_pStatusWindow, ucByte | attribute);
        attribute = COLOR_PAIR(PAIR_STATUS);
    }
}

bool CanWaitForKey()
{
    return !g_bSilentMode && !g_bNoCursesMode && isatty(STDIN_FILENO);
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

// Runs in signal handlers: only async-signal-safe calls.
void RestoreTerminalInHandler()
{
    if (!g_bTerminalSaved)
        return;
    g_bTerminalSaved = 0;
    // A terminal whose output is stopped takes nothing: the sequences are
    // given up after a while rather than keeping the process alive.
    if (g_uiTerminalRestoreLength != 0)
        CrashDump::WriteWithinTime(STDOUT_FILENO, g_szTerminalRestore, g_uiTerminalRestoreLength, TERMINAL_RESTORE_LIMIT_MS);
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

int GetKeyWaitDescriptor(bool& bKeyWaiting)
{
    // The same modes in which ReadConsoleKey reads keys.
    bKeyWaiting = false;
    if (!g_bNoCursesMode && (g_bSilentMode || !g_pInputWindow))
        return -1;
    bKeyWaiting = g_bKeyReadAhead;
    return g_iKeyWaitDescriptor;
}

void NoteKeyWaitEvents(short sEvents)
{
    // Hung up, failed or closed: poll would report it at once in every sleep.
    if (sEvents & (POLLHUP | POLLERR | POLLNVAL))
        g_iKeyWaitDescriptor = -1;
}

void DrawInputLine(const SInputLineView& view)
{
    if (!IsFullScreenOpen())
        return;

    werase(g_pInputWindow);
    if (view.bMoreLeft)
        mvwaddch(g_pInputWindow, 0, 0, '<');
    mvwaddnwstr(g_pInputWindow, 0, view.bMoreLeft ? 1 : 0, view.strText.c_str(), -1);
    if (view.bMoreRight)
        mvwaddch(g_pInputWindow, 0, COLS - 1, '>');
    wmove(g_pInputWindow, 0, view.iCursorColumn);
}

void LogAreaPrintLine(const char* szUtf8)
{
    if (!IsFullScreenOpen())
        return;
    const SString strLine = SString(szUtf8) + "\n";
    WriteLog(strLine.c_str(), strLine.size());
}

int ConsoleColumns()
{
    return IsFullScreenOpen() ? COLS : 0;
}
