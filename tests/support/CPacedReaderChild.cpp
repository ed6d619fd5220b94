/*
 * Forks a program with its standard input and output on pipes and gathers the output in
 * m_strOutput. ReadSlowly and ReadToEndAndWait append to that same string, so slow and fast phases
 * can follow each other; ReadToEndAndWait belongs last, since it reaps the child. The parent's
 * input end stays open until the destructor.
 */
#include "CPacedReaderChild.h"

#include "TransferAll.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
    using Clock = std::chrono::steady_clock;
}

CPacedReaderChild::CPacedReaderChild(const SChildOptions& options)
{
    int outputEnds[2], inputEnds[2];
    if (pipe2(outputEnds, O_CLOEXEC) != 0)
        return;
    if (pipe2(inputEnds, O_CLOEXEC) != 0)
    {
        close(outputEnds[0]);
        close(outputEnds[1]);
        return;
    }
    // Built before the fork, because allocating in the child could deadlock if another thread held
    // the heap lock at that moment.
    const std::vector<char*> argv = ChildArgv(options);
    const std::vector<char*> envp = ChildEnvironment(options);
    m_Pid = fork();
    if (m_Pid == 0)
    {
        const int iNull = open("/dev/null", O_WRONLY);
        // Copies made by dup2 lose the close-on-exec flag, so the standard streams survive execve
        // while the original pipe ends close.
        dup2(inputEnds[0], STDIN_FILENO);
        dup2(outputEnds[1], STDOUT_FILENO);
        dup2(iNull, STDERR_FILENO);
        if (!options.strWorkingDirectory.empty() && chdir(options.strWorkingDirectory.c_str()) != 0)
            _exit(126);
        execve(options.strProgram.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // While the parent kept this write end open, reading the output would never report the end of
    // the pipe.
    close(outputEnds[1]);
    close(inputEnds[0]);
    m_iOutput = outputEnds[0];
    m_iInput = inputEnds[1];
    fcntl(m_iOutput, F_SETFL, fcntl(m_iOutput, F_GETFL) | O_NONBLOCK);
    fcntl(m_iInput, F_SETFL, fcntl(m_iInput, F_GETFL) | O_NONBLOCK);
}

CPacedReaderChild::~CPacedReaderChild()
{
    // A reaped process id may be reused by the system, so it must not be signalled again.
    if (m_Pid > 0 && !m_bReaped)
    {
        kill(m_Pid, SIGKILL);
        waitpid(m_Pid, nullptr, 0);
    }
    if (m_iOutput >= 0)
        close(m_iOutput);
    if (m_iInput >= 0)
        close(m_iInput);
}

bool CPacedReaderChild::WriteInput(const std::string& strText)
{
    return SysIo::WriteAll(m_iInput, strText.data(), strText.size());
}

bool CPacedReaderChild::ReadSlowly(int iBytesPerSecond, const std::function<bool()>& bDone, int iLimitMs)
{
    const Clock::time_point start = Clock::now();
    size_t                  uiRead = 0;
    while (!bDone())
    {
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (dSeconds * 1000 > iLimitMs)
            return false;
        // The allowance covers the whole time since the start: at 20000 bytes per second, 0.5 s
        // allows 10000 bytes, and with 9800 already read the next read takes at most 200.
        // Allowance left unused while the child was silent is caught up later.
        const size_t uiAllowed = static_cast<size_t>(dSeconds * iBytesPerSecond);
        if (uiAllowed > uiRead)
            uiRead += ReadAvailable(uiAllowed - uiRead);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

size_t CPacedReaderChild::ReadAvailable(size_t uiMost)
{
    char          buffer[65536];
    const ssize_t iRead = read(m_iOutput, buffer, std::min(uiMost, sizeof(buffer)));
    // Nothing there yet, end of the pipe and errors all count as 0 bytes, so ReadSlowly simply
    // goes on pacing.
    if (iRead <= 0)
        return 0;
    m_strOutput.append(buffer, static_cast<size_t>(iRead));
    return static_cast<size_t>(iRead);
}

bool CPacedReaderChild::ReadToEndAndWait(SChildEnd& end, int iTimeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;)
    {
        struct pollfd descriptor = { m_iOutput, POLLIN, 0 };
        if (poll(&descriptor, 1, 50) > 0)
        {
            char          buffer[65536];
            const ssize_t iRead = read(m_iOutput, buffer, sizeof(buffer));
            if (iRead == 0)
                break;
            if (iRead > 0)
                m_strOutput.append(buffer, static_cast<size_t>(iRead));
        }
        // Checked on every round, even when data came, so a child that prints endlessly still runs
        // into the limit.
        if (Clock::now() > deadline)
            return false;
    }
    int iStatus = 0;
    while (waitpid(m_Pid, &iStatus, 0) == -1 && errno == EINTR)
    {
    }
    m_bReaped = true;
    end.SetFromWaitStatus(iStatus);
    return true;
}
