/*
 * Hands SIGUSR1 to the polling caller through one flag, set in the handler and cleared when taken.
 */
#include "LogReopenSignal.h"

#include <csignal>

namespace
{
    volatile sig_atomic_t g_iReopenRequested = 0;

    // Runs inside the signal handler: sets the flag, nothing else.
    void OnReopenSignal(int)
    {
        g_iReopenRequested = 1;
    }
}

void InstallLogReopenSignal()
{
    struct sigaction current = {};
    if (sigaction(SIGUSR1, nullptr, &current) != 0)
        return;
    // sa_handler is meaningful only while SA_SIGINFO is unset.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = OnReopenSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

bool TakeLogReopenRequest()
{
    if (!g_iReopenRequested)
        return false;
    // Cleared before the caller acts, so a signal arriving meanwhile counts as a new request.
    g_iReopenRequested = 0;
    return true;
}
