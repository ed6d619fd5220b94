// A child process whose standard output is a pipe that the caller reads at
// a pace of its own: slowly, not at all for a while, then to the end, as a
// slow or stopped reader (a journal, a terminal stopped with Ctrl-S) does.
// Standard input is a pipe the caller may write to; standard error is
// discarded.
//
//     CPacedReaderChild child(options);
//     child.ReadSlowly(20000, [] { return false; }, 3000);   // 20 KB/s for 3 s
//     SChildEnd end;
//     child.ReadToEndAndWait(end, 30000);
#pragma once

#include "CChildProcess.h"

#include <functional>
#include <string>
#include <sys/types.h>

class CPacedReaderChild
{
public:
    explicit CPacedReaderChild(const SChildOptions& options);
    // Kills and reaps a child that is still running.
    ~CPacedReaderChild();
    CPacedReaderChild(const CPacedReaderChild&) = delete;
    CPacedReaderChild& operator=(const CPacedReaderChild&) = delete;

    bool               IsStarted() const { return m_Pid > 0 && m_iOutput >= 0; }
    pid_t              GetPid() const { return m_Pid; }
    const std::string& Output() const { return m_strOutput; }

    // Writes all of it to the child's standard input without waiting; false
    // when the pipe has no room for it (a child that reads no input).
    bool WriteInput(const std::string& strText);
    // Reads about iBytesPerSecond until bDone answers true or iLimitMs have
    // passed; answers bDone's last answer.
    bool ReadSlowly(int iBytesPerSecond, const std::function<bool()>& bDone, int iLimitMs);
    // Reads what comes until the pipe ends and reaps the child; false when
    // that takes longer than iTimeoutMs.
    bool ReadToEndAndWait(SChildEnd& end, int iTimeoutMs);

private:
    // Up to uiMost bytes of what is there now.
    size_t ReadAvailable(size_t uiMost);

    pid_t       m_Pid = -1;
    int         m_iOutput = -1;
    int         m_iInput = -1;
    bool        m_bReaped = false;
    std::string m_strOutput;
};
