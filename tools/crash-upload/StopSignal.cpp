/*
 * Turns a signal into a flag and a readable pipe. Nothing here reads the byte back, so the
 * descriptor stays readable and every later poll on it returns at once.
 */
#include "StopSignal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
    std::atomic<bool> g_bStopRequested{ false };
    int               g_StopPipe[2] = { -1, -1 };

    // Runs in the signal handler: a flag and one write, nothing else.
    void OnStopSignal(int)
    {
        // The interrupted code may be about to read errno, which write can change.
        const int iSavedErrno = errno;
        g_bStopRequested = true;
        const char cByte = 1;
        [[maybe_unused]] const ssize_t iWritten = write(g_StopPipe[1], &cByte, 1);
        errno = iSavedErrno;
    }
}

bool InstallStopSignal()
{
    // The pipe is made before the handlers that write to it, and only once. Being non-blocking, it
    // cannot hang the handler when full.
    if (g_StopPipe[0] < 0 && pipe2(g_StopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    return true;
}

bool IsStopRequested()
{
    return g_bStopRequested;
}

int GetStopDescriptor()
{
    return g_StopPipe[0];
}

bool SleepUnlessStopped(int iMilliseconds)
{
    if (IsStopRequested())
        return false;
    pollfd stop = { GetStopDescriptor(), POLLIN, 0 };
    // poll without a descriptor (before installation) is a plain sleep.
    const int iReady = poll(&stop, stop.fd >= 0 ? 1 : 0, iMilliseconds);
    // A signal can interrupt poll, which then returns -1; the flag still tells of the stop.
    return !(iReady > 0 || IsStopRequested());
}
