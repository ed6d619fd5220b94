/*
 * Serves HTTP on a loopback port from a single thread that polls the listening socket and the open
 * connections together. Serve() accepts connections and calls Read() on those with input; Read()
 * gathers bytes until one request is whole, passes it to the handler and sends the answer. The
 * constructor already binds the port, so it is known before Listen() starts the thread. Stop()
 * sets m_bStop and joins that thread. The handler runs on it too, so nothing else is served until
 * the handler returns.
 */
#include "CLoopbackHttpServer.h"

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
#include <vector>

namespace
{
    long long ClockMicroseconds(clockid_t clock)
    {
        timespec now;
        clock_gettime(clock, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }

    std::string HeaderValue(const std::string& strHead, const char* szName)
    {
        // The line break in front ties the name to the start of a line, so neither the request
        // line nor text within a value can match. The outer loop goes from break to break because
        // the comparison ignores case, which find cannot do.
        const std::string strName = std::string("\r\n") + szName + ":";
        for (size_t uiAt = 0; (uiAt = strHead.find("\r\n", uiAt)) != std::string::npos; uiAt += 2)
        {
            if (strncasecmp(strHead.c_str() + uiAt, strName.c_str(), strName.size()) != 0)
                continue;
            size_t       uiStart = uiAt + strName.size();
            // On the last line find gives npos, and the minimum turns that into the end of the
            // head.
            const size_t uiEnd = std::min(strHead.find("\r\n", uiStart), strHead.size());
            while (uiStart < uiEnd && strHead[uiStart] == ' ')
                ++uiStart;
            return strHead.substr(uiStart, uiEnd - uiStart);
        }
        return "";
    }

    // A reset instead of the orderly end: the connection leaves no
    // TIME_WAIT on the machine.
    void CloseWithReset(int iFd)
    {
        // Lingering switched on with a time of zero makes close send the reset and discard data
        // not yet sent. For that reason an answered connection is not closed at once but when the
        // client has closed its side.
        const linger abort = { 1, 0 };
        setsockopt(iFd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        close(iFd);
    }

    // The accepted sockets are blocking, so send waits for room by itself. If the client has gone,
    // the rest is dropped without a report; Serve() notices the closed connection on a later poll.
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

    const char* ReasonPhrase(int iStatus)
    {
        switch (iStatus)
        {
            case 200: return "OK";
            case 400: return "Bad Request";
            case 404: return "Not Found";
            case 413: return "Payload Too Large";
            case 429: return "Too Many Requests";
            case 500: return "Internal Server Error";
            case 503: return "Service Unavailable";
            default: return "Status";
        }
    }
}

std::string SHttpRequest::Header(const char* szName) const
{
    return HeaderValue(strHead, szName);
}

// Binds to a port the kernel chooses but does not listen yet, so clients are refused until
// Listen().
CLoopbackHttpServer::CLoopbackHttpServer(Handler handler) : m_Handler(std::move(handler))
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
    // Set only after both calls have succeeded; Listen() returns false while m_ListenFd is
    // negative.
    m_usPort = ntohs(address.sin_port);
    m_ListenFd = iFd;
}

CLoopbackHttpServer::~CLoopbackHttpServer()
{
    // The thread polls m_ListenFd, so it has to end before the descriptor is closed.
    Stop();
    if (m_ListenFd >= 0)
        close(m_ListenFd);
}

bool CLoopbackHttpServer::Listen()
{
    // A second call while the thread exists returns false; assigning to a std::thread that is
    // still joinable would end the program.
    if (m_ListenFd < 0 || m_Thread.joinable() || listen(m_ListenFd, 16) != 0)
        return false;
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

// May be called repeatedly, as when an owner stops the server before the destructor does. The
// handler must not call it, since the thread would then join itself.
void CLoopbackHttpServer::Stop()
{
    m_bStop = true;
    if (m_Thread.joinable())
        m_Thread.join();
}

void CLoopbackHttpServer::Serve()
{
    std::vector<SConnection> connections;
    while (!m_bStop)
    {
        // Rebuilt each round: entry 0 is the listening socket, and entry i belongs to
        // connections[i - 1].
        std::vector<pollfd> fds = { { m_ListenFd, POLLIN, 0 } };
        for (const SConnection& connection : connections)
            fds.push_back({ connection.iFd, POLLIN, 0 });
        // The 20 ms limit lets the loop see m_bStop even when no client sends anything.
        if (poll(fds.data(), fds.size(), 20) <= 0)
            continue;

        if (fds[0].revents & POLLIN)
        {
            const int iFd = accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (iFd >= 0)
                connections.push_back({ iFd, "", false, false, false });
        }
        // Bounded by fds, not connections: one accepted just above has no poll entry yet and waits
        // for the next round. Finished connections are removed only after this loop, because
        // erasing here would shift the ones that follow against their entries.
        for (size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                connections[i - 1].bDone = Read(connections[i - 1]);

        for (SConnection& connection : connections)
            if (connection.bDone)
                CloseWithReset(connection.iFd);
        connections.erase(std::remove_if(connections.begin(), connections.end(), [](const SConnection& c) { return c.bDone; }),
                          connections.end());
    }
    // Clients still held without an answer when the server stops see a reset.
    for (const SConnection& connection : connections)
        CloseWithReset(connection.iFd);
}

// Returns true when the connection is over and Serve() should close it, false to keep polling it.
bool CLoopbackHttpServer::Read(SConnection& connection)
{
    char          szBuffer[65536];
    // MSG_DONTWAIT because the socket itself is blocking, and one client without data must not
    // stop the others.
    const ssize_t iRead = recv(connection.iFd, szBuffer, sizeof(szBuffer), MSG_DONTWAIT);
    if (iRead <= 0)
        return iRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    // After the request has been handled, input is read only to notice the client closing; its
    // bytes are thrown away.
    if (connection.bHeld)
        return false;
    connection.strInput.append(szBuffer, static_cast<size_t>(iRead));

    // One request per connection: the head up to the empty line, then as
    // many bytes of body as Content-Length says.
    const size_t uiHeadEnd = connection.strInput.find("\r\n\r\n");
    if (uiHeadEnd == std::string::npos)
        return false;
    SHttpRequest request;
    request.strHead = connection.strInput.substr(0, uiHeadEnd);
    // Without a Content-Length the text is empty and strtoul gives 0, so a plain GET is whole at
    // the empty line.
    const size_t uiBodyLength = strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    // A head of 100 bytes with a Content-Length of 50 needs 154 bytes, 4 of them for the empty
    // line.
    if (connection.strInput.size() < uiHeadEnd + 4 + uiBodyLength)
    {
        // A client that sent this header may wait for the go-ahead before it sends its body.
        // bContinued is set the first time the body is found incomplete, so the line goes out at
        // most once.
        if (!connection.bContinued && strcasecmp(request.Header("Expect").c_str(), "100-continue") == 0)
            SendAll(connection.iFd, "HTTP/1.1 100 Continue\r\n\r\n");
        connection.bContinued = true;
        return false;
    }

    // In "POST /a HTTP/1.1" the spaces are at 4 and 7, which gives the method POST and the 2
    // characters /a as the path.
    const size_t uiMethodEnd = request.strHead.find(' ');
    const size_t uiPathEnd = request.strHead.find(' ', uiMethodEnd + 1);
    request.strMethod = request.strHead.substr(0, uiMethodEnd);
    request.strPath = request.strHead.substr(uiMethodEnd + 1, uiPathEnd - uiMethodEnd - 1);
    request.strBody = connection.strInput.substr(uiHeadEnd + 4, uiBodyLength);
    // Both times are taken once the body is complete and before the handler runs, so the handler's
    // own delays do not count.
    request.llAtUs = ClockMicroseconds(CLOCK_MONOTONIC);
    request.llAtRealUs = ClockMicroseconds(CLOCK_REALTIME);
    connection.strInput.clear();

    const SHttpAnswer answer = m_Handler(request);
    if (answer.bHold)
    {
        connection.bHeld = true;
        return false;
    }
    // strExtraHeaders is inserted as it stands, so each line in it has to bring its own line
    // break.
    SendAll(connection.iFd, "HTTP/1.1 " + std::to_string(answer.iStatus) + " " + ReasonPhrase(answer.iStatus) + "\r\nContent-Type: " +
                                answer.strContentType + "\r\nContent-Length: " + std::to_string(answer.strBody.size()) + "\r\n" +
                                answer.strExtraHeaders + "Connection: close\r\n\r\n" + answer.strBody);
    // The client closes first, once it has the answer ("Connection:
    // close"); the connection is closed here after that.
    connection.bHeld = true;
    return false;
}
