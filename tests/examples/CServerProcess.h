// A server started for an end-to-end test or the benchmark and kept running
// while the caller talks to it through pipes (the plain console; the
// full-screen console is tested with CTerminal). Output is collected as it
// comes; the process is killed when the object goes away.
//
//     CServerProcess server;
//     server.Start(strDirectory, { "./kvx-server", "-n", "-u" });
//     server.WaitForOutput("is up", 10000);
//     server.Write("status\n");
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class CServerProcess
{
public:
    CServerProcess() = default;
    ~CServerProcess();
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;

    // Starts arguments[0] (a path) in strDirectory with that argv; standard
    // input is one pipe, standard output and error share another.
    bool Start(const std::string& strDirectory, const std::vector<std::string>& arguments);
    bool Write(const std::string& strText);
    // Reads output until strText appears after the position of the last
    // successful wait (so the same text can be waited for twice), or the
    // time is up.
    bool WaitForOutput(const std::string& strText, int iTimeoutMs);
    // Everything read so far.
    const std::string& Output() const { return m_strOutput; }
    bool Signal(int iSignal) const;
    // Waits for the end and collects the remaining output; false after the
    // timeout (the process is then killed).
    bool WaitForExit(int iTimeoutMs);
    bool HasExited() const { return m_bExited; }
    int  GetExitStatus() const { return m_iExitStatus; }   // -1 unless it ended through exit()
    int  GetSignal() const { return m_iSignal; }           // the signal that ended it, or 0
    pid_t GetPid() const { return m_Pid; }

private:
    // Reads what is there within iTimeoutMs; false at the end of the output.
    bool ReadSome(int iTimeoutMs);

    pid_t       m_Pid = -1;
    int         m_iInput = -1;    // our end of the child's standard input
    int         m_iOutput = -1;   // our end of its output
    std::string m_strOutput;
    size_t      m_uiSearchFrom = 0;
    bool        m_bExited = false;
    int         m_iExitStatus = -1;
    int         m_iSignal = 0;
};
