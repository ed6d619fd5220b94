#include "CSdkServerStandIn.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    long long MonotonicMicroseconds()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }

    // The value of a header in the request's head, or empty.
    std::string HeaderValue(const std::string& strHead, const char* szName)
    {
        const std::string strName = std::string("\r\n") + szName + ":";
        for (size_t uiAt = 0; (uiAt = strHead.find("\r\n", uiAt)) != std::string::npos; uiAt += 2)
        {
            if (strncasecmp(strHead.c_str() + uiAt, strName.c_str(), strName.size()) != 0)
                continue;
            size_t       uiStart = uiAt + strName.size();
            const size_t uiEnd = strHead.find("\r\n", uiStart);
            while (uiStart < uiEnd && strHead[uiStart] == ' ')
                ++uiStart;
            return strHead.substr(uiStart, uiEnd - uiStart);
        }
        return "";
    }

    void SendAll(int iFd, const std::string& strText)
    {
        size_t uiSent = 0;
        while (uiSent < strText.size())
        {
            const ssize_t iSent = send(iFd, strText.data() + uiSent, strText.size() - uiSent, MSG_NOSIGNAL);
            if (iSent <= 0)
                return;
            uiSent += static_cast<size_t>(iSent);
        }
    }
}

CSdkServerStandIn::CSdkServerStandIn(ESdkAnswer eAnswer) : m_eAnswer(eAnswer)
{
    const int iFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uiLength = sizeof(address);
    if (bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &uiLength) != 0)
    {
        close(iFd);
        return;
    }
    m_usPort = ntohs(address.sin_port);
    m_ListenFd = iFd;
}

CSdkServerStandIn::~CSdkServerStandIn()
{
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_ListenFd >= 0)
        close(m_ListenFd);
}

void CSdkServerStandIn::FailFirst(const std::string& strPath, unsigned int uiCount)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_FailFirst[strPath] = uiCount;
}

void CSdkServerStandIn::SetBody(const std::string& strPath, const std::string& strBody)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Bodies[strPath] = strBody;
}

bool CSdkServerStandIn::Listen()
{
    if (m_ListenFd < 0 || m_Thread.joinable() || listen(m_ListenFd, 16) != 0)
        return false;
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

std::vector<CSdkServerStandIn::SRequest> CSdkServerStandIn::Requests() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

size_t CSdkServerStandIn::Count(const std::string& strPath) const
{
    return Times(strPath).size();
}

std::vector<long long> CSdkServerStandIn::Times(const std::string& strPath) const
{
    std::vector<long long> times;
    for (const SRequest& request : Requests())
        if (request.strPath == strPath)
            times.push_back(request.llAtUs);
    return times;
}

void CSdkServerStandIn::Serve()
{
    std::vector<SConnection> connections;
    while (!m_bStop)
    {
        std::vector<pollfd> fds = { { m_ListenFd, POLLIN, 0 } };
        for (const SConnection& connection : connections)
            fds.push_back({ connection.iFd, POLLIN, 0 });
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;

        if (fds[0].revents & POLLIN)
        {
            const int iFd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (iFd >= 0)
                connections.push_back({ iFd, "", false });
        }
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                connections[i - 1].bDone = Read(connections[i - 1]);

        for (SConnection& connection : connections)
            if (connection.bDone)
                close(connection.iFd);
        connections.erase(std::remove_if(connections.begin(), connections.end(), [](const SConnection& c) { return c.bDone; }),
                          connections.end());
    }
    for (const SConnection& connection : connections)
        close(connection.iFd);
}

bool CSdkServerStandIn::Read(SConnection& connection)
{
    char          szBuffer[4096];
    const ssize_t iRead = recv(connection.iFd, szBuffer, sizeof(szBuffer), MSG_DONTWAIT);
    if (iRead <= 0)
        return iRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    connection.strInput.append(szBuffer, static_cast<size_t>(iRead));

    // One request per connection: the head up to the empty line, then as
    // many bytes of body as Content-Length says.
    const size_t uiHeadEnd = connection.strInput.find("\r\n\r\n");
    if (uiHeadEnd == std::string::npos)
        return false;
    const std::string strHead = connection.strInput.substr(0, uiHeadEnd);
    const size_t      uiBodyLength = strtoul(HeaderValue(strHead, "Content-Length").c_str(), nullptr, 10);
    if (connection.strInput.size() < uiHeadEnd + 4 + uiBodyLength)
        return false;

    SRequest     request;
    const size_t uiMethodEnd = strHead.find(' ');
    const size_t uiPathEnd = strHead.find(' ', uiMethodEnd + 1);
    request.strMethod = strHead.substr(0, uiMethodEnd);
    request.strPath = strHead.substr(uiMethodEnd + 1, uiPathEnd - uiMethodEnd - 1);
    request.strContentType = HeaderValue(strHead, "Content-Type");
    request.strBody = connection.strInput.substr(uiHeadEnd + 4, uiBodyLength);
    request.llAtUs = MonotonicMicroseconds();
    connection.strInput.erase(0, uiHeadEnd + 4 + uiBodyLength);
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(request);
    }
    if (m_eAnswer == ESdkAnswer::Never)
        return false;
    Answer(connection, request);
    return true;
}

void CSdkServerStandIn::Answer(SConnection& connection, const SRequest& request)
{
    bool        bFail = false;
    std::string strBody = "{}";
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        auto it = m_FailFirst.find(request.strPath);
        if (it != m_FailFirst.end() && it->second > 0)
        {
            --it->second;
            bFail = true;
        }
        auto itBody = m_Bodies.find(request.strPath);
        if (itBody != m_Bodies.end())
            strBody = itBody->second;
    }
    if (bFail)
        strBody = "{\"error\":\"not now\"}";
    SendAll(connection.iFd, std::string(bFail ? "HTTP/1.1 500 Internal Server Error" : "HTTP/1.1 200 OK") +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(strBody.size()) +
                                "\r\nConnection: close\r\n\r\n" + strBody);
}
