// A stand-in for the service manager's notification socket: a datagram
// socket, named by a file in a directory or in the abstract namespace, read
// by a thread of its own as the manager would (a socket nobody reads fills
// after a few messages and then holds up the sender), keeping every message
// with the moment it arrived. A test passes GetAddress() to the server as
// NOTIFY_SOCKET.
//
//     CNotifySocket socket(dir.GetPath(), ENotifyName::File);
//     options.extraEnvironment.push_back("NOTIFY_SOCKET=" + socket.GetAddress());
//     child.WaitUntil([&] { return socket.Count("READY=1") > 0; });
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

enum class ENotifyName
{
    File,       // a socket file in the directory
    Abstract,   // "@..." in the abstract namespace
};

class CNotifySocket
{
public:
    struct SMessage
    {
        std::string strText;
        long long   llReadAtUs;   // monotonic clock, when it arrived
    };

    CNotifySocket(const std::string& strDirectory, ENotifyName eName);
    ~CNotifySocket();
    CNotifySocket(const CNotifySocket&) = delete;
    CNotifySocket& operator=(const CNotifySocket&) = delete;

    bool               IsReady() const { return m_Fd >= 0; }
    const std::string& GetAddress() const { return m_strAddress; }

    // From now on nothing is read, as from a manager that hangs: the
    // socket's queue fills and further messages find it full.
    void StopReading() { m_bStopReading = true; }

    // Every message so far.
    std::vector<SMessage> Collect() const;
    // Messages, so far, that have strLine as one of their lines.
    size_t Count(const std::string& strLine) const;
    // The arrival times of those messages.
    std::vector<long long> Times(const std::string& strLine) const;

private:
    void Read();
    void ReceiveWaiting() const;

    int                   m_Fd = -1;
    std::string           m_strAddress;
    std::string           m_strFile;
    mutable std::mutex    m_Mutex;
    mutable std::vector<SMessage> m_Messages;
    std::atomic<bool>     m_bStop{ false };
    std::atomic<bool>     m_bStopReading{ false };
    std::thread           m_Reader;
};

// Whether strLine is one of the newline-separated lines of strMessage.
bool HasMessageLine(const std::string& strMessage, const std::string& strLine);
