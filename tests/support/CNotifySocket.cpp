/*
 * Binds a non-blocking Unix datagram socket and empties it from two sides: the reader thread, and
 * whichever thread calls Collect. Both go through ReceiveWaiting while holding m_Mutex, and it
 * appends to m_Messages. Count and Times filter the copy Collect returns, so they also pick up
 * what is still queued. When a setup step fails, m_Fd stays -1 and no thread starts.
 */
#include "CNotifySocket.h"

#include "TestClock.h"

#include <cstring>
#include <poll.h>
#include <ctime>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

bool HasMessageLine(const std::string& strMessage, const std::string& strLine)
{
    // Whole lines are compared: "READY=1" is found in "READY=1\nSTATUS=up" but not in "READY=12".
    // A last line without a newline counts too.
    std::istringstream lines(strMessage);
    for (std::string strEach; std::getline(lines, strEach);)
        if (strEach == strLine)
            return true;
    return false;
}

CNotifySocket::CNotifySocket(const std::string& strDirectory, ENotifyName eName)
{
    const int iFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (iFd < 0)
        return;

    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    socklen_t uiLength = 0;
    if (eName == ENotifyName::Abstract)
    {
        // A name unique to this process and object.
        const std::string strName = "kvx-notify-" + std::to_string(getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this));
        // An abstract name starts with a zero byte and has no terminator, so the length passed to
        // bind must end exactly at the name; trailing zeros would become part of it.
        memcpy(address.sun_path + 1, strName.data(), strName.size());
        uiLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strName.size());
        m_strAddress = "@" + strName;
    }
    else
    {
        m_strFile = strDirectory + "/notify.sock";
        // Using >= keeps one byte for the terminating zero.
        if (m_strFile.size() >= sizeof(address.sun_path))
        {
            close(iFd);
            return;
        }
        memcpy(address.sun_path, m_strFile.c_str(), m_strFile.size() + 1);
        uiLength = static_cast<socklen_t>(sizeof(address));
        m_strAddress = m_strFile;
    }
    if (bind(iFd, reinterpret_cast<sockaddr*>(&address), uiLength) != 0)
    {
        close(iFd);
        return;
    }
    m_Fd = iFd;
    m_Reader = std::thread([this] { Read(); });
}

CNotifySocket::~CNotifySocket()
{
    // The thread uses m_Fd until it is joined, so the close has to come last.
    m_bStop = true;
    if (m_Reader.joinable())
        m_Reader.join();
    if (m_Fd >= 0)
        close(m_Fd);
    if (!m_strFile.empty())
        unlink(m_strFile.c_str());
}

void CNotifySocket::Read()
{
    while (!m_bStop)
    {
        pollfd poll_fd = { m_Fd, POLLIN, 0 };
        if (m_bStopReading)
        {
            usleep(20000);
            continue;
        }
        if (poll(&poll_fd, 1, 20) <= 0)
            continue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        ReceiveWaiting();
    }
}

// Under m_Mutex, so that messages keep the order in which they came.
void CNotifySocket::ReceiveWaiting() const
{
    char szBuffer[4096];
    for (;;)
    {
        // Each recv takes one datagram. An empty one gives 0 and is kept; only an error, normally
        // an empty queue, ends the loop.
        const ssize_t iRead = recv(m_Fd, szBuffer, sizeof(szBuffer), MSG_DONTWAIT);
        if (iRead < 0)
            return;
        m_Messages.push_back({ std::string(szBuffer, static_cast<size_t>(iRead)), MonotonicMicroseconds() });
    }
}

std::vector<CNotifySocket::SMessage> CNotifySocket::Collect() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // What a process that has just ended sent last may not have been read yet.
    if (m_Fd >= 0 && !m_bStopReading)
        ReceiveWaiting();
    return m_Messages;
}

size_t CNotifySocket::Count(const std::string& strLine) const
{
    return Times(strLine).size();
}

std::vector<long long> CNotifySocket::Times(const std::string& strLine) const
{
    std::vector<long long> times;
    for (const SMessage& message : Collect())
        if (HasMessageLine(message.strText, strLine))
            times.push_back(message.llReadAtUs);
    return times;
}
