// A stand-in for the service manager's notification socket: a datagram
// socket, named by a file in a directory or in the abstract namespace, that
// keeps every message it receives with the moment it was read. A test
// passes GetAddress() to the server as NOTIFY_SOCKET and calls Collect while
// it waits.
//
//     CNotifySocket socket(dir.GetPath(), ENotifyName::File);
//     options.extraEnvironment.push_back("NOTIFY_SOCKET=" + socket.GetAddress());
//     child.WaitUntil([&] { return socket.Count("READY=1") > 0; });
#pragma once

#include <string>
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
        long long   llReadAtUs;   // monotonic clock
    };

    CNotifySocket(const std::string& strDirectory, ENotifyName eName);
    ~CNotifySocket();
    CNotifySocket(const CNotifySocket&) = delete;
    CNotifySocket& operator=(const CNotifySocket&) = delete;

    bool               IsReady() const { return m_Fd >= 0; }
    const std::string& GetAddress() const { return m_strAddress; }

    // Reads what has arrived, without waiting, and answers every message so far.
    const std::vector<SMessage>& Collect();
    // Messages, so far, that have strLine as one of their lines.
    size_t Count(const std::string& strLine);
    // The read times of those messages.
    std::vector<long long> Times(const std::string& strLine);
    // The first line of each message, in order.
    std::vector<std::string> FirstLines();

private:
    int                   m_Fd = -1;
    std::string           m_strAddress;
    std::string           m_strFile;
    std::vector<SMessage> m_Messages;
};

// Whether strLine is one of the newline-separated lines of strMessage.
bool HasMessageLine(const std::string& strMessage, const std::string& strLine);
