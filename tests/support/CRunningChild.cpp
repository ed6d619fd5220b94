/*
 * Starts a child with posix_spawn and keeps its pipes open so that a test can talk to it while it
 * runs. Nothing runs in the background: output is gathered by Pump, which WaitUntil and Wait call
 * between checks on the child. Reap records the end of the child once, and m_bReaped then keeps
 * later calls from signalling or waiting for a process id that may have been reused. Output and
 * end status gather in m_Result, which Wait returns.
 */
#include "CRunningChild.h"

#include "CTempDir.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    // Sets the caller's variable to -1, so closing twice does no harm and the other methods see
    // that the end is gone.
    void CloseFd(int& fd)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }

    // Writes all of strText, waiting for room in the pipe as needed.
    bool WriteAll(int fd, const std::string& strText)
    {
        size_t uiDone = 0;
        while (uiDone < strText.size())
        {
            const ssize_t iWritten = write(fd, strText.data() + uiDone, strText.size() - uiDone);
            if (iWritten < 0 && errno == EINTR)
                continue;
            if (iWritten < 0 && errno == EAGAIN)
            {
                pollfd pfd = { fd, POLLOUT, 0 };
                poll(&pfd, 1, 100);
                continue;
            }
            // Any other error ends the attempt, such as EPIPE when the child has closed its input.
            if (iWritten <= 0)
                return false;
            uiDone += static_cast<size_t>(iWritten);
        }
        return true;
    }
}

CRunningChild::CRunningChild(const SChildOptions& options, EChildInput eInput) : m_iDefaultTimeoutMs(options.iTimeoutMs)
{
    // Close-on-exec keeps the original pipe ends out of the child; the copies made by the dup2
    // actions below stay open in it.
    int input[2] = { -1, -1 }, output[2] = { -1, -1 }, error[2] = { -1, -1 };
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0)
    {
        for (int* pFds : { input, output, error })
            for (int i = 0; i < 2; ++i)
                CloseFd(pFds[i]);
        return;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (eInput == EChildInput::Closed)
        posix_spawn_file_actions_addclose(&actions, STDIN_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    // File actions run in the order they were added and before the program is executed, so a
    // relative strProgram is looked up from this directory.
    if (!options.strWorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.strWorkingDirectory.c_str());

    std::vector<char*> argv = ChildArgv(options);
    std::vector<char*> envp = ChildEnvironment(options);

    // The child starts with the signals a shell would give it, whatever the
    // test runner ignores or blocks (a background job ignores SIGINT).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    for (int iSignal : { SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGPIPE })
        sigaddset(&defaults, iSignal);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &mask);
    // Without these flags posix_spawn would ignore the signal set and mask stored above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    fflush(nullptr);
    // The value -1 makes IsStarted false and keeps Signal and the destructor from calling kill,
    // where -1 would address every process the test may signal.
    if (posix_spawn(&m_Pid, options.strProgram.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0)
        m_Pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    // The parent lets go of the child's ends; otherwise its reads would never reach end of file,
    // nor its writes fail once the child is gone.
    CloseFd(input[0]);
    CloseFd(output[1]);
    CloseFd(error[1]);
    m_InputFd = input[1];
    m_OutputFd = output[0];
    m_ErrorFd = error[0];
    // Pump reads until EAGAIN and WriteAll waits on it, so a blocking descriptor would hang Pump
    // as soon as the pipe ran empty.
    for (int fd : { m_InputFd, m_OutputFd, m_ErrorFd })
        fcntl(fd, F_SETFL, O_NONBLOCK);

    if (eInput != EChildInput::Pipe)
        CloseInput();
    else if (options.stdinText)
        WriteInput(*options.stdinText);
}

CRunningChild::~CRunningChild()
{
    if (m_Pid > 0 && !m_bReaped)
    {
        kill(m_Pid, SIGKILL);
        Reap(true);
    }
    CloseFd(m_InputFd);
    CloseFd(m_OutputFd);
    CloseFd(m_ErrorFd);
}

bool CRunningChild::WriteInput(const std::string& strText)
{
    if (m_InputFd < 0)
        return false;
    // Writing into a pipe whose reader has gone must fail, not end the test;
    // the test's own disposition is restored so later children inherit it.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool bWritten = WriteAll(m_InputFd, strText);
    sigaction(SIGPIPE, &previous, nullptr);
    return bWritten;
}

void CRunningChild::CloseInput()
{
    CloseFd(m_InputFd);
}

// False also when the child never started or was already reaped.
bool CRunningChild::Signal(int iSignal)
{
    return m_Pid > 0 && !m_bReaped && kill(m_Pid, iSignal) == 0;
}

// Waits up to iWaitMs for output, then takes all that is there; 0 means take what is waiting and
// return.
void CRunningChild::Pump(int iWaitMs)
{
    pollfd fds[2];
    int    iCount = 0;
    for (int fd : { m_OutputFd, m_ErrorFd })
        if (fd >= 0)
            fds[iCount++] = { fd, POLLIN, 0 };
    if (iCount == 0)
    {
        // With both outputs closed there is nothing to poll, and the sleep keeps the callers'
        // loops from spinning.
        if (iWaitMs > 0)
            usleep(static_cast<useconds_t>(iWaitMs) * 1000);
        return;
    }
    if (poll(fds, static_cast<nfds_t>(iCount), iWaitMs) <= 0)
        return;
    for (int i = 0; i < iCount; ++i)
    {
        if (!fds[i].revents)
            continue;
        const bool bOutput = fds[i].fd == m_OutputFd;
        char       buffer[4096];
        ssize_t    iRead;
        while ((iRead = read(fds[i].fd, buffer, sizeof(buffer))) > 0)
            (bOutput ? m_Result.strStdout : m_Result.strStderr).append(buffer, static_cast<size_t>(iRead));
        // Zero is end of file. EAGAIN means the pipe is empty for now, so it stays open for the
        // next call.
        if (iRead == 0 || (iRead < 0 && errno != EAGAIN && errno != EINTR))
            CloseFd(bOutput ? m_OutputFd : m_ErrorFd);
    }
}

// True once the child's end has been recorded, by this call or an earlier one; with WNOHANG,
// waitpid answers 0 while the child still runs.
bool CRunningChild::Reap(bool bBlock)
{
    if (m_Pid <= 0 || m_bReaped)
        return m_bReaped;
    int         iStatus = 0;
    const pid_t iDone = waitpid(m_Pid, &iStatus, bBlock ? 0 : WNOHANG);
    if (iDone != m_Pid)
        return false;
    m_bReaped = true;
    m_Result.SetFromWaitStatus(iStatus);
    return true;
}

bool CRunningChild::WaitUntil(const std::function<bool()>& bCondition, int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (true)
    {
        if (bCondition())
            return true;
        // The condition is asked once more because the child may have fulfilled it between the
        // check above and its end.
        if (Reap(false) || std::chrono::steady_clock::now() >= deadline)
            return bCondition();
        Pump(5);
    }
}

bool CRunningChild::WaitForFileLine(const std::string& strPath, const std::string& strLine, size_t uiCount, int iTimeoutMs)
{
    return WaitUntil([&] { return CountLines(ReadFileText(strPath), strLine) >= uiCount; }, iTimeoutMs);
}

// A child that never started gives the untouched result: not exited, no signal, no time-out. After
// the child has been reaped, another call does not wait again and returns the stored result.
SChildResult CRunningChild::Wait(int iTimeoutMs)
{
    if (m_Pid <= 0)
        return m_Result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs < 0 ? m_iDefaultTimeoutMs : iTimeoutMs);
    while (!Reap(false))
    {
        if (std::chrono::steady_clock::now() >= deadline)
        {
            m_Result.bTimedOut = true;
            kill(m_Pid, SIGKILL);
            // The blocking wait follows SIGKILL, so the result holds how the child really ended as
            // well as bTimedOut.
            Reap(true);
            break;
        }
        Pump(5);
    }
    // What the child wrote before it ended; a descendant that kept the pipes
    // open is not waited for.
    Pump(0);
    return m_Result;
}

// For "a" the text "a\nb\na" gives 2: the last line counts without its newline. A newline at the
// very end does not open another, empty line, and empty text has no lines.
size_t CountLines(const std::string& strText, const std::string& strLine)
{
    size_t uiCount = 0;
    size_t uiStart = 0;
    while (uiStart < strText.size())
    {
        size_t uiEnd = strText.find('\n', uiStart);
        if (uiEnd == std::string::npos)
            uiEnd = strText.size();
        if (strText.compare(uiStart, uiEnd - uiStart, strLine) == 0)
            ++uiCount;
        uiStart = uiEnd + 1;
    }
    return uiCount;
}

// The file is checked before the deadline, so it is read at least once even with a timeout of 0,
// and a uiCount of 0 succeeds at once.
bool WaitForLineInFile(const std::string& strPath, const std::string& strLine, size_t uiCount, int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (CountLines(ReadFileText(strPath), strLine) < uiCount)
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        usleep(5000);
    }
    return true;
}
