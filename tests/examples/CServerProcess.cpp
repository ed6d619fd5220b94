/*
 * Runs a server as a child process with pipes on its input and output, and gathers what it prints
 * in m_strOutput. Start comes first and succeeds at most once per object; WaitForOutput and
 * WaitForExit then do the reading through ReadSome, as no thread does it in the background. The
 * destructor kills and reaps a child that has not been seen to exit.
 */
#include "CServerProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    [[noreturn]] void ExecServer(const std::string& strDirectory, const std::vector<std::string>& arguments)
    {
        // The directory changes first, so a relative path in argv[0] is looked up from there.
        // _exit ends a failed child without running the parent's exit handlers.
        if (chdir(strDirectory.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& str : arguments)
            argv.push_back(const_cast<char*>(str.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }

    int64_t NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
}

CServerProcess::~CServerProcess()
{
    if (m_Pid > 0 && !m_bExited)
    {
        kill(m_Pid, SIGKILL);
        int iStatus = 0;
        while (waitpid(m_Pid, &iStatus, 0) < 0 && errno == EINTR)
        {
        }
    }
    if (m_iInput >= 0)
        close(m_iInput);
    if (m_iOutput >= 0)
        close(m_iOutput);
}

bool CServerProcess::Start(const std::string& strDirectory, const std::vector<std::string>& arguments)
{
    if (m_Pid > 0 || arguments.empty())
        return false;
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (pipe2(output, O_CLOEXEC) != 0)
    {
        close(input[0]);
        close(input[1]);
        return false;
    }
    fflush(nullptr);
    m_Pid = fork();
    if (m_Pid == 0)
    {
        // dup2 leaves close-on-exec off on the copies, so they survive the exec while the pipes'
        // own descriptors close.
        dup2(input[0], STDIN_FILENO);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        ExecServer(strDirectory, arguments);
    }
    // The parent drops the child's ends: with output[1] still open here, reading would never see
    // the end of the pipe.
    close(input[0]);
    close(output[1]);
    m_iInput = input[1];
    m_iOutput = output[0];
    if (m_Pid < 0)
        return false;
    fcntl(m_iOutput, F_SETFL, fcntl(m_iOutput, F_GETFL) | O_NONBLOCK);
    return true;
}

bool CServerProcess::Write(const std::string& strText)
{
    size_t uiDone = 0;
    while (uiDone < strText.size())
    {
        const ssize_t iWritten = write(m_iInput, strText.data() + uiDone, strText.size() - uiDone);
        if (iWritten < 0 && errno == EINTR)
            continue;
        if (iWritten <= 0)
            return false;
        uiDone += static_cast<size_t>(iWritten);
    }
    return true;
}

bool CServerProcess::ReadSome(int iTimeoutMs)
{
    pollfd poller = { m_iOutput, POLLIN, 0 };
    // Silence within the timeout is no failure, so the callers keep waiting until their own
    // deadline.
    if (poll(&poller, 1, iTimeoutMs) <= 0)
        return true;
    char          buffer[8192];
    const ssize_t iRead = read(m_iOutput, buffer, sizeof(buffer));
    if (iRead > 0)
    {
        m_strOutput.append(buffer, static_cast<size_t>(iRead));
        return true;
    }
    // False at the end of the pipe.
    return iRead < 0 && (errno == EAGAIN || errno == EINTR);
}

bool CServerProcess::WaitForOutput(const std::string& strText, int iTimeoutMs)
{
    const int64_t llDeadline = NowMs() + iTimeoutMs;
    for (;;)
    {
        const size_t uiAt = m_strOutput.find(strText, m_uiSearchFrom);
        if (uiAt != std::string::npos)
        {
            // Waiting twice for the same text therefore needs it printed twice.
            m_uiSearchFrom = uiAt + strText.size();
            return true;
        }
        const int64_t llLeft = llDeadline - NowMs();
        if (llLeft <= 0 || !ReadSome(static_cast<int>(llLeft < 50 ? llLeft : 50)))
            return m_strOutput.find(strText, m_uiSearchFrom) != std::string::npos;
    }
}

bool CServerProcess::Signal(int iSignal) const
{
    return m_Pid > 0 && !m_bExited && kill(m_Pid, iSignal) == 0;
}

bool CServerProcess::WaitForExit(int iTimeoutMs)
{
    if (m_Pid <= 0)
        return false;
    const int64_t llDeadline = NowMs() + iTimeoutMs;
    while (!m_bExited)
    {
        int         iStatus = 0;
        const pid_t result = waitpid(m_Pid, &iStatus, WNOHANG);
        if (result == m_Pid)
        {
            m_bExited = true;
            // A child ended by a signal gets exit status -1 and its number in m_iSignal; a normal
            // exit leaves that at 0.
            m_iExitStatus = WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1;
            m_iSignal = WIFSIGNALED(iStatus) ? WTERMSIG(iStatus) : 0;
            break;
        }
        if (NowMs() >= llDeadline)
        {
            // The child is not reaped here: m_bExited stays false, so the destructor still waits
            // for it.
            kill(m_Pid, SIGKILL);
            return false;
        }
        // Keeps emptying the pipe; a child blocked on a full one would never exit.
        ReadSome(20);
    }
    // What the process wrote before it ended.
    for (;;)
    {
        pollfd poller = { m_iOutput, POLLIN, 0 };
        if (poll(&poller, 1, 0) <= 0 || !ReadSome(0))
            break;
    }
    return true;
}
