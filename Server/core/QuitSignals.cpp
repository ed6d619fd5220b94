#include "QuitSignals.h"

#include "Console.h"

#include <csignal>

namespace
{
    constexpr int QUIT_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP };

    volatile sig_atomic_t g_iQuitSignalCount = 0;

    bool IsIgnored(int iSignal, struct sigaction& current)
    {
        if (sigaction(iSignal, nullptr, &current) != 0)
            return true;
        return !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN;
    }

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
        signal(iSignal, SIG_DFL);
        raise(iSignal);
    }

    void InstallOne(int iSignal)
    {
        struct sigaction current = {};
        // A signal the process was started with ignored (a background job,
        // nohup) stays ignored.
        if (IsIgnored(iSignal, current))
            return;

        struct sigaction action = {};
        action.sa_handler = OnQuitSignal;
        sigemptyset(&action.sa_mask);
        for (int iQuitSignal : QUIT_SIGNALS)
            sigaddset(&action.sa_mask, iQuitSignal);
        action.sa_flags = SA_RESTART;
        sigaction(iSignal, &action, nullptr);
    }
}

void InstallQuitSignalHandlers()
{
    for (int iSignal : QUIT_SIGNALS)
        InstallOne(iSignal);

    // Only the default action is replaced: a handler of the program that
    // loaded the core is its own business.
    struct sigaction current = {};
    if (!IsIgnored(SIGPIPE, current) && !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
}

bool IsQuitSignalled()
{
    return g_iQuitSignalCount != 0;
}
