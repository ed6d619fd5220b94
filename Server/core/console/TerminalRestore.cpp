// The terminal as it was before curses took it, kept so that a process that
// ends in a signal handler (a crash, a second quit signal) without
// CloseConsole still gives the terminal back.
#include "Console.h"

#include "BoundedWrite.h"
#include "internal/ConsoleParts.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>

#include <csignal>
#include <cstring>
#include <termios.h>
#include <unistd.h>

// curses and term.h define these as macros; the names below are ours.
#undef lines
#undef columns

namespace
{
    // Written before the handlers need them, read in handlers.
    volatile sig_atomic_t g_bTerminalSaved = 0;
    int                   g_iTerminalDescriptor = -1;
    constexpr int         TERMINAL_RESTORE_LIMIT_MS = 100;
    struct termios        g_SavedTerminal;
    char                  g_szTerminalRestore[256];
    size_t                g_uiTerminalRestoreLength = 0;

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

void RecordTerminalRestore()
{
    g_uiTerminalRestoreLength = 0;
    AppendCapability("rmkx");
    AppendCapability("sgr0");
    AppendCapability("cnorm");
    AppendCapability("rmcup");
    g_bTerminalSaved = g_iTerminalDescriptor != -1;
}

void ForgetSavedTerminal()
{
    g_bTerminalSaved = 0;
}

int SavedTerminalDescriptor()
{
    return g_iTerminalDescriptor;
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
        SysIo::WriteWithinTime(STDOUT_FILENO, g_szTerminalRestore, g_uiTerminalRestoreLength, TERMINAL_RESTORE_LIMIT_MS);
    tcsetattr(g_iTerminalDescriptor, TCSANOW, &g_SavedTerminal);
}
