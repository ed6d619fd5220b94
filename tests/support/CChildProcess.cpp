/*
 * Runs a program to its end through fork and execve, feeding its input and gathering both outputs
 * in one poll loop, so a full pipe on one stream does not stall the others. RunChild makes three
 * pipes; the forked side puts them on descriptors 0 to 2 and executes the program, while the
 * parent loops until both outputs close or the deadline passes. After the loop the child is reaped
 * and its wait status decoded into the result. The argv and envp builders hand out pointers into
 * the options, which must outlive them.
 */
#include "CChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
    // Owns both ends of a pipe; -1 marks an end that is not open, so an early return from RunChild
    // closes exactly what was opened.
    struct SPipe
    {
        int fd[2] = { -1, -1 };
        ~SPipe()
        {
            for (int& f : fd)
                if (f >= 0)
                    close(f);
        }
        void CloseEnd(int i)
        {
            if (fd[i] >= 0)
                close(fd[i]);
            fd[i] = -1;
        }
    };

    [[noreturn]] void ExecChild(const SChildOptions& options, SPipe& in, SPipe& out, SPipe& err)
    {
        // A test started with a standard descriptor closed gets pipe ends
        // numbered 0 to 2; copies above them survive closing the originals.
        const int iIn = fcntl(in.fd[0], F_DUPFD, 3);
        const int iOut = fcntl(out.fd[1], F_DUPFD, 3);
        const int iErr = fcntl(err.fd[1], F_DUPFD, 3);
        for (SPipe* p : { &in, &out, &err })
        {
            close(p->fd[0]);
            close(p->fd[1]);
        }
        // The copies are numbered 3 or higher, so each dup2 makes a new descriptor without the
        // close-on-exec flag and the program keeps it.
        dup2(iIn, STDIN_FILENO);
        dup2(iOut, STDOUT_FILENO);
        dup2(iErr, STDERR_FILENO);
        for (int fd : { iIn, iOut, iErr })
            close(fd);
        // The directory changes before execve, so a relative strProgram is looked up from the new
        // directory. Status 126 means chdir failed, 127 that execve did.
        if (!options.strWorkingDirectory.empty() && chdir(options.strWorkingDirectory.c_str()) != 0)
            _exit(126);

        std::vector<char*> argv = ChildArgv(options);
        std::vector<char*> envp = ChildEnvironment(options);
        execve(options.strProgram.c_str(), argv.data(), envp.data());
        _exit(127);
    }
}

std::vector<char*> ChildArgv(const SChildOptions& options)
{
    std::vector<char*> argv;
    for (const std::string& str : options.arguments)
        argv.push_back(const_cast<char*>(str.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::vector<char*> ChildEnvironment(const SChildOptions& options)
{
    std::vector<char*> envp;
    // An extra entry does not replace an inherited one of the same name: both are passed, the
    // inherited one first.
    for (char** p = environ; *p; ++p)
        envp.push_back(*p);
    for (const std::string& str : options.extraEnvironment)
        envp.push_back(const_cast<char*>(str.c_str()));
    envp.push_back(nullptr);
    return envp;
}

SChildResult RunChild(const SChildOptions& options)
{
    SChildResult result;
    SPipe        in, out, err;
    if (pipe2(in.fd, O_CLOEXEC) != 0 || pipe2(out.fd, O_CLOEXEC) != 0 || pipe2(err.fd, O_CLOEXEC) != 0)
        return result;

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0)
        ExecChild(options, in, out, err);

    // While the parent held a write end of the output pipes, its reads would never see end of
    // file.
    in.CloseEnd(0);
    out.CloseEnd(1);
    err.CloseEnd(1);

    const std::string strInput = options.stdinText.value_or("");
    size_t            uiWritten = 0;
    if (strInput.empty())
        in.CloseEnd(1);
    else
        fcntl(in.fd[1], F_SETFL, O_NONBLOCK);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.iTimeoutMs);
    // The loop follows the pipes, not the child: a descendant that inherited an output keeps it
    // running until the deadline.
    while (out.fd[0] >= 0 || err.fd[0] >= 0)
    {
        pollfd fds[3];
        int    iCount = 0;
        for (int fd : { out.fd[0], err.fd[0] })
            if (fd >= 0)
                fds[iCount++] = { fd, POLLIN, 0 };
        if (in.fd[1] >= 0)
            fds[iCount++] = { in.fd[1], POLLOUT, 0 };

        // Whole milliseconds: with 0.4 ms left this is 0 and already counts as timed out.
        const auto iLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (iLeft <= 0)
        {
            result.bTimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, iCount, static_cast<int>(iLeft)) < 0 && errno != EINTR)
            break;

        for (int i = 0; i < iCount; ++i)
        {
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in.fd[1])
            {
                const ssize_t iDone = write(in.fd[1], strInput.data() + uiWritten, strInput.size() - uiWritten);
                if (iDone > 0)
                    uiWritten += static_cast<size_t>(iDone);
                // A write may take just part of the text, and uiWritten remembers where to go on.
                // Closing the end tells the child that its input is complete.
                if (iDone < 0 || uiWritten == strInput.size())
                    in.CloseEnd(1);
                continue;
            }
            char          buffer[4096];
            const ssize_t iRead = read(fds[i].fd, buffer, sizeof(buffer));
            const bool    bStdout = fds[i].fd == out.fd[0];
            if (iRead > 0)
                (bStdout ? result.strStdout : result.strStderr).append(buffer, static_cast<size_t>(iRead));
            else
                (bStdout ? out : err).CloseEnd(0);
        }
    }

    int iStatus = 0;
    // Also collects a child killed at the deadline, so a time-out normally shows SIGKILL in
    // iSignal.
    while (waitpid(pid, &iStatus, 0) < 0 && errno == EINTR)
    {
    }
    result.SetFromWaitStatus(iStatus);
    return result;
}

// Exit status 3 gives bExited true and iExitStatus 3; death by SIGKILL leaves bExited false and
// iExitStatus -1 and sets iSignal.
void SChildEnd::SetFromWaitStatus(int iWaitStatus)
{
    if (WIFEXITED(iWaitStatus))
    {
        bExited = true;
        iExitStatus = WEXITSTATUS(iWaitStatus);
    }
    else if (WIFSIGNALED(iWaitStatus))
        iSignal = WTERMSIG(iWaitStatus);
}

std::string RunAndRead(const std::vector<std::string>& arguments)
{
    SChildOptions options;
    options.strProgram = arguments.empty() ? "" : arguments[0];
    options.arguments = arguments;
    // Search the usual places for a bare tool name.
    if (options.strProgram.find('/') == std::string::npos)
        for (const char* szDir : { "/usr/bin/", "/bin/", "/usr/local/bin/" })
            if (access((szDir + options.strProgram).c_str(), X_OK) == 0)
            {
                options.strProgram = szDir + options.strProgram;
                break;
            }
    return RunChild(options).strStdout;
}
