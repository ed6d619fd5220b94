#include "CNotifySocket.h"

#include <cstring>
#include <ctime>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{
    long long MonotonicMicroseconds()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }
}

bool HasMessageLine(const std::string& strMessage, const std::string& strLine)
{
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
        memcpy(address.sun_path + 1, strName.data(), strName.size());
        uiLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + strName.size());
        m_strAddress = "@" + strName;
    }
    else
    {
        m_strFile = strDirectory + "/notify.sock";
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
}

CNotifySocket::~CNotifySocket()
{
    if (m_Fd >= 0)
        close(m_Fd);
    if (!m_strFile.empty())
        unlink(m_strFile.c_str());
}

const std::vector<CNotifySocket::SMessage>& CNotifySocket::Collect()
{
    if (m_Fd < 0)
        return m_Messages;
    char szBuffer[4096];
    for (;;)
    {
        const ssize_t iRead = recv(m_Fd, szBuffer, sizeof(szBuffer), 0);
        if (iRead < 0)
            break;
        m_Messages.push_back({ std::string(szBuffer, static_cast<size_t>(iRead)), MonotonicMicroseconds() });
    }
    return m_Messages;
}

size_t CNotifySocket::Count(const std::string& strLine)
{
    return Times(strLine).size();
}

std::vector<long long> CNotifySocket::Times(const std::string& strLine)
{
    std::vector<long long> times;
    for (const SMessage& message : Collect())
        if (HasMessageLine(message.strText, strLine))
            times.push_back(message.llReadAtUs);
    return times;
}

std::vector<std::string> CNotifySocket::FirstLines()
{
    std::vector<std::string> lines;
    for (const SMessage& message : Collect())
        lines.push_back(message.strText.substr(0, message.strText.find('\n')));
    return lines;
}
