#include "QuitSignals.h"

#include "Console.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int QUIT_SIGNALS[] = { SIGINT, SIGTERM, SIGHUP };

    volatile sig_atomic_t g_iQuitSignalCount = 0;
    // The quit descriptor's pipe; made once, before the first handler is
    // installed, and kept for the life of the process.
    int g_iQuitPipeRead = -1;
    int g_iQuitPipeWrite = -1;

    // A descriptor above the standard streams, which the daemon mode and a
    // process started with them closed would otherwise hand out or close.
    int AboveStandardStreams(int iDescriptor)
    {
        if (iDescriptor > STDERR_FILENO)
            return iDescriptor;
        const int iMoved = fcntl(iDescriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(iDescriptor);
        return iMoved;
    }

    void MakeQuitPipe()
    {
        if (g_iQuitPipeRead >= 0)
            return;
        // Non-blocking, so that the handler's write never waits.
        int iPipe[2];
        if (pipe2(iPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        const int iRead = AboveStandardStreams(iPipe[0]);
        const int iWrite = AboveStandardStreams(iPipe[1]);
        if (iRead < 0 || iWrite < 0)
        {
            if (iRead >= 0)
                close(iRead);
            if (iWrite >= 0)
                close(iWrite);
            return;
        }
        g_iQuitPipeRead = iRead;
        g_iQuitPipeWrite = iWrite;
    }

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
            if (g_iQuitPipeWrite >= 0)
            {
                const int iSavedErrno = errno;
                const char cByte = 'q';
                // Nothing to do when it fails: the flag is set.
                (void)!write(g_iQuitPipeWrite, &cByte, 1);
                errno = iSavedErrno;
            }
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
    MakeQuitPipe();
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

int GetQuitSignalDescriptor()
{
    return g_iQuitPipeRead;
}
