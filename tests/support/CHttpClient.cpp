/*
 * Sends one request over a non-blocking socket and collects the answer until the server closes the
 * connection. HttpRequest() sets a single deadline at the start, and connecting, sending and
 * reading all draw on it through WaitFor(), so a slow step leaves less time for the next.
 * Connect() is shared with OpenTcpConnection(), which hands the open socket to the caller.
 * Failures come back as values: an answer with bComplete false, a descriptor of -1, or port 0.
 */
#include "CHttpClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // The monotonic clock, so that setting the system time moves neither deadlines nor measured
    // times.
    long long NowUs()
    {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }

    // Takes numeric addresses only and looks up no names. The text is tried as IPv6 first, then as
    // IPv4; uiLength is set to the size of the family that matched, as connect and bind expect.
    bool MakeAddress(const std::string& strAddress, uint16_t usPort, sockaddr_storage& address, socklen_t& uiLength)
    {
        address = {};
        sockaddr_in6* pIPv6 = reinterpret_cast<sockaddr_in6*>(&address);
        sockaddr_in*  pIPv4 = reinterpret_cast<sockaddr_in*>(&address);
        if (inet_pton(AF_INET6, strAddress.c_str(), &pIPv6->sin6_addr) == 1)
        {
            pIPv6->sin6_family = AF_INET6;
            pIPv6->sin6_port = htons(usPort);
            uiLength = sizeof(sockaddr_in6);
            return true;
        }
        if (inet_pton(AF_INET, strAddress.c_str(), &pIPv4->sin_addr) == 1)
        {
            pIPv4->sin_family = AF_INET;
            pIPv4->sin_port = htons(usPort);
            uiLength = sizeof(sockaddr_in);
            return true;
        }
        return false;
    }

    // Waits for the events until the deadline; false on time-out.
    bool WaitFor(int iFd, short sEvents, long long llDeadlineUs)
    {
        for (;;)
        {
            const long long llLeftUs = llDeadlineUs - NowUs();
            if (llLeftUs <= 0)
                return false;
            pollfd entry = { iFd, sEvents, 0 };
            // The division rounds down, so one is added: with 300 microseconds left poll waits 1
            // ms instead of 0, which would make this loop spin until the deadline.
            const int iReady = poll(&entry, 1, static_cast<int>(llLeftUs / 1000) + 1);
            // An error or hang-up also counts as ready; the caller's next socket call then reports
            // it.
            if (iReady > 0)
                return true;
            // After a signal the loop works out the remaining time anew, so interruptions do not
            // extend the deadline.
            if (iReady < 0 && errno != EINTR)
                return false;
        }
    }

    // The descriptor returned stays non-blocking and belongs to the caller. On failure nothing is
    // left open.
    int Connect(const std::string& strAddress, uint16_t usPort, long long llDeadlineUs)
    {
        sockaddr_storage address;
        socklen_t        uiLength = 0;
        if (!MakeAddress(strAddress, usPort, address, uiLength))
            return -1;
        const int iFd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (iFd < 0)
            return -1;
        if (connect(iFd, reinterpret_cast<const sockaddr*>(&address), uiLength) != 0)
        {
            int       iError = 0;
            socklen_t uiErrorLength = sizeof(iError);
            // A non-blocking connect normally reports EINPROGRESS. The socket becoming writable
            // only means that the attempt is over; SO_ERROR tells whether it succeeded, for
            // instance ECONNREFUSED when nobody listens on the port.
            if (errno != EINPROGRESS || !WaitFor(iFd, POLLOUT, llDeadlineUs) || getsockopt(iFd, SOL_SOCKET, SO_ERROR, &iError, &uiErrorLength) != 0 ||
                iError != 0)
            {
                close(iFd);
                return -1;
            }
        }
        return iFd;
    }
}

std::string SHttpResponse::Header(const std::string& strName) const
{
    size_t uiStart = 0;
    while (uiStart < strHeaders.size())
    {
        size_t uiEnd = strHeaders.find("\r\n", uiStart);
        // The last header line has no line break of its own, because HttpRequest() cuts the block
        // before the empty line.
        if (uiEnd == std::string::npos)
            uiEnd = strHeaders.size();
        const std::string strLine = strHeaders.substr(uiStart, uiEnd - uiStart);
        const size_t      uiColon = strLine.find(':');
        // The colon has to stand exactly where the name ends, so asking for "Content" does not
        // find "Content-Type". The first matching line wins.
        if (uiColon == strName.size() && strncasecmp(strLine.c_str(), strName.c_str(), strName.size()) == 0)
        {
            size_t uiValue = uiColon + 1;
            while (uiValue < strLine.size() && strLine[uiValue] == ' ')
                ++uiValue;
            return strLine.substr(uiValue);
        }
        uiStart = uiEnd + 2;
    }
    return std::string();
}

SHttpResponse HttpRequest(const std::string& strAddress, uint16_t usPort, const std::string& strMethod, const std::string& strPath, int iTimeoutMs)
{
    SHttpResponse     answer;
    const long long llStartUs = NowUs();
    const long long llDeadlineUs = llStartUs + static_cast<long long>(iTimeoutMs) * 1000;
    const int       iFd = Connect(strAddress, usPort, llDeadlineUs);
    if (iFd < 0)
        return answer;

    // An IPv6 address needs brackets to keep its colons apart from the port's: ::1 with port 8080
    // becomes [::1]:8080.
    const std::string strHost = strAddress.find(':') != std::string::npos ? "[" + strAddress + "]" : strAddress;
    // HTTP/1.0 without keep-alive makes the server close after its answer, which is how the read
    // loop below knows the end.
    const std::string strRequest = strMethod + " " + strPath + " HTTP/1.0\r\nHost: " + strHost + ":" + std::to_string(usPort) + "\r\n\r\n";
    size_t            uiSent = 0;
    while (uiSent < strRequest.size())
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the test program.
        const ssize_t iSent = send(iFd, strRequest.data() + uiSent, strRequest.size() - uiSent, MSG_NOSIGNAL);
        if (iSent > 0)
            uiSent += static_cast<size_t>(iSent);
        else if ((iSent < 0 && errno != EAGAIN && errno != EINTR) || !WaitFor(iFd, POLLOUT, llDeadlineUs))
        {
            close(iFd);
            return answer;
        }
    }

    std::string strAll;
    char        buffer[16384];
    for (;;)
    {
        const ssize_t iRead = recv(iFd, buffer, sizeof(buffer), 0);
        if (iRead > 0)
        {
            strAll.append(buffer, static_cast<size_t>(iRead));
            continue;
        }
        if (iRead == 0)
            break;
        // A reset or a time-out drops what was read so far, and the caller gets an answer with
        // bComplete false.
        if ((errno != EAGAIN && errno != EINTR) || !WaitFor(iFd, POLLIN, llDeadlineUs))
        {
            close(iFd);
            return answer;
        }
    }
    close(iFd);
    answer.llMicroseconds = NowUs() - llStartUs;

    const size_t uiHeaderEnd = strAll.find("\r\n\r\n");
    const size_t uiStatusEnd = strAll.find("\r\n");
    // Bytes that are not an HTTP answer leave bComplete false, though llMicroseconds is already
    // set.
    if (uiHeaderEnd == std::string::npos || strAll.compare(0, 5, "HTTP/") != 0)
        return answer;
    const size_t uiSpace = strAll.find(' ');
    // In "HTTP/1.0 200 OK" the space is at 8 and atoi reads 200 up to the next one. A status line
    // without a space gives 0 rather than a number from a later line.
    answer.iStatus = uiSpace < uiStatusEnd ? atoi(strAll.c_str() + uiSpace + 1) : 0;
    // Without header lines the first line break is also the start of the empty line, so both
    // positions are equal and the block is empty.
    answer.strHeaders = uiStatusEnd < uiHeaderEnd ? strAll.substr(uiStatusEnd + 2, uiHeaderEnd - uiStatusEnd - 2) : std::string();
    answer.strBody = strAll.substr(uiHeaderEnd + 4);
    answer.bComplete = true;
    return answer;
}

uint16_t FreeLoopbackTcpPort(bool bIPv6)
{
    sockaddr_storage address;
    socklen_t        uiLength = 0;
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back.
    MakeAddress(bIPv6 ? "::1" : "127.0.0.1", 0, address, uiLength);
    const int iFd = socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (iFd < 0)
        return 0;
    uint16_t usPort = 0;
    if (bind(iFd, reinterpret_cast<const sockaddr*>(&address), uiLength) == 0 &&
        getsockname(iFd, reinterpret_cast<sockaddr*>(&address), &uiLength) == 0)
        usPort = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    // Closing releases the port, so nothing reserves it until the caller's program binds it.
    close(iFd);
    return usPort;
}

int OpenTcpConnection(const std::string& strAddress, uint16_t usPort, int iTimeoutMs)
{
    // The caller has to close the descriptor.
    return Connect(strAddress, usPort, NowUs() + static_cast<long long>(iTimeoutMs) * 1000);
}

std::string UrlEncode(const std::string& strText)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string       strOut;
    // Unsigned, because a byte above 127 in a signed char would give a negative index into HEX.
    // The slash, 0x2F, becomes %2F: 2 from the upper four bits, 15 from the lower.
    for (unsigned char c : strText)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            strOut += static_cast<char>(c);
        else
        {
            strOut += '%';
            strOut += HEX[c >> 4];
            strOut += HEX[c & 15];
        }
    }
    return strOut;
}
