// The full-screen console's screen: curses set up and torn down, the
// windows (the status bar on row 0 unless simple, the input row on the last
// row, the log area's scrolling region between them), the terminal's size
// changes, and the drawing of the status bar, the input row and the log.
#include "Console.h"

#include "CModServer.h"
#include "ConsoleMode.h"
#include "SString.h"
#include "internal/ConsoleParts.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>

#include <csignal>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

    bool HasStatusBar()
    {
        return GetConsoleMode() == EConsoleMode::Full;
    }

    int LogTop()
    {
        return HasStatusBar() ? 1 : 0;
    }

    // The last row of the log: the one above the input line.
    int LogBottom()
    {
        return LINES - 2 > LogTop() ? LINES - 2 : LogTop();
    }

    bool IsScreenOpen()
    {
        return IsScreenMode(GetConsoleMode()) && g_pInputWindow;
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

        if (HasStatusBar())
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

    // A smaller screen keeps its top rows, so the log is first scrolled up
    // until its last line sits on the new log's last row: the newest lines
    // stay, the oldest go, as on any terminal.
    void FollowTerminalSize()
    {
        g_bTerminalResized = 0;
        struct winsize size = {};
        const int      iDescriptor = SavedTerminalDescriptor() != -1 ? SavedTerminalDescriptor() : STDOUT_FILENO;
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
    RecordTerminalRestore();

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

void CloseCursesScreen()
{
    if (!g_pInputWindow)
        return;

    DeleteWindows();
    endwin();
    ForgetSavedTerminal();
    if (g_pScreen)
    {
        delscreen(g_pScreen);
        g_pScreen = nullptr;
    }
}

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

bool FollowTerminalResize()
{
    if (!g_bTerminalResized)
        return false;
    FollowTerminalSize();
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

void RefreshConsoleWindows()
{
    if (!IsScreenOpen())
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
    if (!HasStatusBar() || !g_pStatusWindow)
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

void DrawInputLine(const SInputLineView& view)
{
    if (!IsScreenOpen())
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
    if (!IsScreenOpen())
        return;
    const SString strLine = SString(szUtf8) + "\n";
    WriteLog(strLine.c_str(), strLine.size());
}

int ConsoleColumns()
{
    return IsScreenOpen() ? COLS : 0;
}
