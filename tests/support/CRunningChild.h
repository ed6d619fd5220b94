// A child process that the test talks to while it runs: it can be fed
// standard input piece by piece, sent signals and watched through the files
// it writes, and is then waited for. Standard output and standard error are
// collected all along, so the child never blocks on a full pipe.
//
//     CRunningChild child(options, EChildInput::Pipe);
//     ASSERT_TRUE(child.WaitForFileLine(strRecord, "Pulse 1"));
//     child.Signal(SIGTERM);
//     SChildResult result = child.Wait();
#pragma once

#include "CChildProcess.h"

#include <functional>
#include <string>
#include <sys/types.h>

enum class EChildInput
{
    Pipe,        // a pipe the test writes to with WriteInput until CloseInput
    EndOfFile,   // a pipe closed at once: reads see the end of the file
    Closed,      // descriptor 0 is not open in the child at all
};

class CRunningChild
{
public:
    // Starts options.strProgram; options.stdinText, if set, is written first
    // (EChildInput::Pipe only). options.iTimeoutMs is the default for Wait.
    CRunningChild(const SChildOptions& options, EChildInput eInput);
    // Kills and reaps a child that is still running.
    ~CRunningChild();
    CRunningChild(const CRunningChild&) = delete;
    CRunningChild& operator=(const CRunningChild&) = delete;

    bool  IsStarted() const { return m_Pid > 0; }
    pid_t GetPid() const { return m_Pid; }

    bool WriteInput(const std::string& strText);
    void CloseInput();
    bool Signal(int iSignal);

    // Polls (collecting output meanwhile) until bCondition answers true, the
    // child has ended or iTimeoutMs have passed; answers bCondition's last answer.
    bool WaitUntil(const std::function<bool()>& bCondition, int iTimeoutMs = 20000);
    // The file contains at least uiCount lines equal to strLine.
    bool WaitForFileLine(const std::string& strPath, const std::string& strLine, size_t uiCount = 1, int iTimeoutMs = 20000);

    // Waits for the end of the child (killing it after iTimeoutMs, or the
    // options' timeout when negative) and answers how it ended and what it
    // printed in all.
    SChildResult Wait(int iTimeoutMs = -1);

    const std::string& GetStdout() const { return m_Result.strStdout; }

private:
    void Pump(int iWaitMs);
    bool Reap(bool bBlock);

    pid_t        m_Pid = -1;
    int          m_InputFd = -1;
    int          m_OutputFd = -1;
    int          m_ErrorFd = -1;
    bool         m_bReaped = false;
    int          m_iDefaultTimeoutMs;
    SChildResult m_Result;
};

// How many lines of the text equal strLine.
size_t CountLines(const std::string& strText, const std::string& strLine);

// For files written by a process the test has no handle on (a daemon): polls
// until the file has uiCount lines equal to strLine or iTimeoutMs have passed.
bool WaitForLineInFile(const std::string& strPath, const std::string& strLine, size_t uiCount = 1, int iTimeoutMs = 20000);
