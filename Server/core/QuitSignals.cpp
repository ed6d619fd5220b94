#include "QuitSignals.h"

#include "Console.h"

#include <csignal>

namespace
{
    volatile sig_atomic_t g_iQuitSignalCount = 0;

    // Runs inside the signal handler: only async-signal-safe calls.
    void OnQuitSignal(int iSignal)
    {
        if (g_iQuitSignalCount == 0)
        {
            g_iQuitSignalCount = 1;
            return;
        }

        // The second request: the shutdown is taking too long for the
        // operator. End now, by the signal, with the terminal usable.
        RestoreTerminalInHandler();
        RestoreStandardInput();
        signal(iSignal, SIG_DFL);
        raise(iSignal);
    }

    void InstallOne(int iSignal)
    {
        struct sigaction previous = {};
        if (sigaction(iSignal, nullptr, &previous) != 0)
            return;
        // A signal the process was started with ignored (a background job,
        // nohup) stays ignored.
        if (!(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_IGN)
            return;

        struct sigaction action = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESTART;
        sigaction(iSignal, &action, nullptr);
    }
}

void InstallQuitSignalHandlers()
{
    InstallOne(SIGINT);
    InstallOne(SIGTERM);
}

bool IsQuitSignalled()
{
    return g_iQuitSignalCount != 0;
}
