/*
 * Runs non-blocking UDP sockets, TCP listeners and TCP connections whose handles are the
 * descriptors themselves, each call first looking its handle up in m_Sockets and refusing an
 * unknown one or one of the wrong kind. Open and AcceptConnection both end in Keep, which enters a
 * descriptor in the shared epoll set and the list; CloseSocket undoes both. Waits on several
 * handles use cached epoll sets, which have to go whenever a socket closes. A listener that runs
 * out of descriptors is taken out of the waits, and a timer in the shared set wakes the caller
 * when it may come back. Nothing here locks, so the calls must not overlap.
 */
#include "CNetServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
    // Calls again while the call is interrupted by a signal before it did
    // anything (-1 with EINTR); answers the last call's result.
    template <typename TCall>
    auto RetryAfterSignal(TCall call) -> decltype(call())
    {
        // The result type follows the call, so the same loop serves the int of accept4 and the
        // ssize_t of recv and send. errno still belongs to the last attempt when the caller reads
        // it.
        decltype(call()) result;
        do
            result = call();
        while (result < 0 && errno == EINTR);
        return result;
    }

    // Needs the errno value handed in, as later calls may overwrite errno itself. A null or
    // zero-sized buffer means the caller wants no text; a short one gets a cut but terminated
    // message.
    void SetError(char* szError, int iErrorSize, int iErrno)
    {
        if (szError && iErrorSize > 0)
            snprintf(szError, static_cast<size_t>(iErrorSize), "%s", strerror(iErrno));
    }

    // A sockaddr in the form the socket needs: IPv4 peers of an IPv6 socket
    // become IPv4-mapped IPv6 addresses.
    socklen_t ToSockaddr(const SNetAddress& address, bool bIPv6Socket, sockaddr_storage& storage)
    {
        // The zeros matter below: the mapped IPv6 form relies on bytes 0 to 9 of the address being
        // 0 already, and flow info and scope id stay 0.
        memset(&storage, 0, sizeof(storage));
        if (address.ucFamily == 4 && !bIPv6Socket)
        {
            sockaddr_in& in = reinterpret_cast<sockaddr_in&>(storage);
            in.sin_family = AF_INET;
            in.sin_port = htons(address.usPort);
            memcpy(&in.sin_addr, address.ucAddress, 4);
            return sizeof(in);
        }
        // What remains must go out through an IPv6 socket. An IPv6 peer on an IPv4 socket, or an
        // unknown family, yields length 0, which SendTo takes as a refusal.
        if (!bIPv6Socket || (address.ucFamily != 4 && address.ucFamily != 6))
            return 0;
        sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(address.usPort);
        if (address.ucFamily == 6)
            memcpy(&in6.sin6_addr, address.ucAddress, 16);
        else
        {
            // The IPv4-mapped layout: ten zero bytes, two of 0xFF, then the four IPv4 bytes at 12
            // to 15. A dual-stack socket sends such a packet as plain IPv4.
            in6.sin6_addr.s6_addr[10] = 0xFF;
            in6.sin6_addr.s6_addr[11] = 0xFF;
            memcpy(&in6.sin6_addr.s6_addr[12], address.ucAddress, 4);
        }
        return sizeof(in6);
    }

    // The reverse of ToSockaddr. A family other than the two handled leaves the result all zero,
    // so ucFamily 0 means no address, and FormatAddress refuses it.
    SNetAddress FromSockaddr(const sockaddr_storage& storage)
    {
        SNetAddress address = {};
        if (storage.ss_family == AF_INET)
        {
            const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(storage);
            address.ucFamily = 4;
            address.usPort = ntohs(in.sin_port);
            memcpy(address.ucAddress, &in.sin_addr, 4);
        }
        else if (storage.ss_family == AF_INET6)
        {
            const sockaddr_in6& in6 = reinterpret_cast<const sockaddr_in6&>(storage);
            address.usPort = ntohs(in6.sin6_port);
            // IPv4 peers of a dual-stack socket arrive in mapped form. Folding them back to family
            // 4 gives a peer the same SNetAddress whichever kind of socket it reached, so callers
            // can compare addresses.
            if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr))
            {
                address.ucFamily = 4;
                memcpy(address.ucAddress, &in6.sin6_addr.s6_addr[12], 4);
            }
            else
            {
                address.ucFamily = 6;
                memcpy(address.ucAddress, &in6.sin6_addr, 16);
            }
        }
        return address;
    }

    // Connections that may wait for an accept.
    constexpr int LISTEN_BACKLOG = 128;
    // Sets of handles waited on together that keep their epoll descriptor.
    constexpr size_t MAX_WAIT_SETS = 4;

    // A bound non-blocking socket (listening, for SOCK_STREAM), or -1 with
    // errno set.
    int OpenBound(int iType, int iFamily, const sockaddr* pAddress, socklen_t addressLength, bool bDualStack)
    {
        const int iDescriptor = socket(iFamily, iType | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (iDescriptor < 0)
            return -1;
        // Has to be set before bind. Set to 1, an IPv6 socket leaves the same port free for a
        // separate IPv4 one; set to 0, it takes both families.
        if (iFamily == AF_INET6)
        {
            const int iV6Only = bDualStack ? 0 : 1;
            setsockopt(iDescriptor, IPPROTO_IPV6, IPV6_V6ONLY, &iV6Only, sizeof(iV6Only));
        }
        if (iType == SOCK_STREAM)
        {
            // A restarted server binds again while the old connections of
            // the port linger in TIME_WAIT.
            const int iReuse = 1;
            setsockopt(iDescriptor, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
        }
        if (bind(iDescriptor, pAddress, addressLength) != 0 || (iType == SOCK_STREAM && listen(iDescriptor, LISTEN_BACKLOG) != 0))
        {
            // close may change errno, and Open both chooses its IPv4 fallback and words its error
            // from the value bind or listen left.
            const int iErrno = errno;
            close(iDescriptor);
            errno = iErrno;
            return -1;
        }
        return iDescriptor;
    }
}

namespace
{
    // A steady clock, so setting the system time neither stretches nor cuts short a listener's
    // pause or the interval between reports.
    uint64_t NowMs()
    {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
    }
}

// Either descriptor may be -1 if the system refuses it, and the sockets still work. The epoll set
// is created first, because the timer is entered into it here.
CNetServer::CNetServer()
    : m_iWaitDescriptor(epoll_create1(EPOLL_CLOEXEC)), m_iPauseTimer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC))
{
    if (m_iPauseTimer >= 0)
        SetWaitedOn(m_iPauseTimer, true);
}

// Closes the sockets directly instead of through CloseSocket, which would erase from m_Sockets
// while the loop walks it.
CNetServer::~CNetServer()
{
    DropWaitSets();
    for (const SSocket& socket : m_Sockets)
        close(socket.iDescriptor);
    if (m_iPauseTimer >= 0)
        close(m_iPauseTimer);
    if (m_iWaitDescriptor >= 0)
        close(m_iWaitDescriptor);
}

int CNetServer::OpenUdpSocket(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize)
{
    return Open(EKind::Udp, szAddress, usPort, szError, iErrorSize);
}

int CNetServer::OpenTcpListener(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize)
{
    return Open(EKind::Listener, szAddress, usPort, szError, iErrorSize);
}

// Answers the handle, or -1 with a message in szError. A null or empty szAddress binds every
// address; otherwise it must be a numeric address, since inet_pton looks up no host names and
// "localhost" is refused.
int CNetServer::Open(EKind eKind, const char* szAddress, uint16_t usPort, char* szError, int iErrorSize)
{
    const int iType = eKind == EKind::Udp ? SOCK_DGRAM : SOCK_STREAM;
    int  iDescriptor = -1;
    bool bIPv6 = false;
    if (!szAddress || !*szAddress)
    {
        // Every address: a dual-stack IPv6 socket, or plain IPv4 on systems
        // without IPv6.
        sockaddr_in6 any6 = {};
        any6.sin6_family = AF_INET6;
        any6.sin6_port = htons(usPort);
        any6.sin6_addr = in6addr_any;
        iDescriptor = OpenBound(iType, AF_INET6, reinterpret_cast<sockaddr*>(&any6), sizeof(any6), true);
        bIPv6 = iDescriptor >= 0;
        // Only a system that lacks IPv6 leads to the IPv4 attempt. Any other failure, such as a
        // port already in use, is reported as it is rather than hidden behind an IPv4-only socket.
        if (iDescriptor < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        {
            sockaddr_in any4 = {};
            any4.sin_family = AF_INET;
            any4.sin_port = htons(usPort);
            any4.sin_addr.s_addr = htonl(INADDR_ANY);
            iDescriptor = OpenBound(iType, AF_INET, reinterpret_cast<sockaddr*>(&any4), sizeof(any4), false);
        }
    }
    else
    {
        sockaddr_in  in4 = {};
        sockaddr_in6 in6 = {};
        if (inet_pton(AF_INET, szAddress, &in4.sin_addr) == 1)
        {
            in4.sin_family = AF_INET;
            in4.sin_port = htons(usPort);
            iDescriptor = OpenBound(iType, AF_INET, reinterpret_cast<sockaddr*>(&in4), sizeof(in4), false);
        }
        else if (inet_pton(AF_INET6, szAddress, &in6.sin6_addr) == 1)
        {
            in6.sin6_family = AF_INET6;
            in6.sin6_port = htons(usPort);
            iDescriptor = OpenBound(iType, AF_INET6, reinterpret_cast<sockaddr*>(&in6), sizeof(in6), false);
            bIPv6 = true;
        }
        else
        {
            if (szError && iErrorSize > 0)
                snprintf(szError, static_cast<size_t>(iErrorSize), "'%s' is not an IPv4 or IPv6 address", szAddress);
            return -1;
        }
    }
    if (iDescriptor < 0)
    {
        SetError(szError, iErrorSize, errno);
        return -1;
    }
    const int iHandle = Keep(iDescriptor, bIPv6, eKind);
    if (iHandle < 0)
        SetError(szError, iErrorSize, errno);
    return iHandle;
}

// Takes ownership of the descriptor in either case: on success it is listed until CloseSocket or
// the destructor, on failure it is closed here, and the caller must not close it again. errno is
// saved across close because Open turns it into text.
int CNetServer::Keep(int iDescriptor, bool bIPv6, EKind eKind)
{
    // A socket the wait descriptor would not see could hold data while
    // the server sleeps: refused as a whole.
    if (!SetWaitedOn(iDescriptor, true))
    {
        const int iErrno = errno;
        close(iDescriptor);
        errno = iErrno;
        return -1;
    }
    m_Sockets.push_back({ iDescriptor, bIPv6, eKind });
    return iDescriptor;
}

// Answers a new connection's handle, or -1 both when nobody is waiting and when the accept failed.
// It never blocks, so a caller can repeat it until -1 to empty the queue.
int CNetServer::AcceptConnection(int iListener, SNetAddress* pPeer)
{
    if (!Find(iListener, EKind::Listener))
        return -1;
    // Ended pauses are lifted first, so a listener whose time is up is tried in this very call.
    // One still paused is not tried at all, which also keeps a listener from being entered in
    // m_Paused twice.
    ResumeListeners();
    if (IsPaused(iListener))
        return -1;
    sockaddr_storage storage = {};
    socklen_t        length = sizeof(storage);
    // The flags have to be given again: on Linux an accepted socket does not inherit the
    // listener's non-blocking mode.
    const int iDescriptor =
        RetryAfterSignal([&] { return accept4(iListener, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_NONBLOCK | SOCK_CLOEXEC); });
    if (iDescriptor < 0)
    {
        // The connection stays waiting, and the listener readable: without
        // a pause every wait would end at once and fail again.
        if (errno == EMFILE || errno == ENFILE)
            PauseListener(iListener, errno);
        return -1;
    }
    // Small answers go out at once instead of waiting to be joined.
    const int iNoDelay = 1;
    setsockopt(iDescriptor, IPPROTO_TCP, TCP_NODELAY, &iNoDelay, sizeof(iNoDelay));
    if (pPeer)
        *pPeer = FromSockaddr(storage);
    return Keep(iDescriptor, storage.ss_family == AF_INET6, EKind::Connection);
}

// A positive result is the number of bytes read, 0 means nothing has arrived yet, and -1 means the
// stream has ended or failed. A buffer size of 0 is refused because recv would then answer 0,
// which would look like the peer's end.
int CNetServer::Receive(int iConnection, void* pBuffer, int iBufferSize)
{
    if (!Find(iConnection, EKind::Connection) || iBufferSize <= 0 || !pBuffer)
        return -1;
    const ssize_t iLength = RetryAfterSignal([&] { return recv(iConnection, pBuffer, static_cast<size_t>(iBufferSize), MSG_DONTWAIT); });
    if (iLength < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    // 0 from recv is the peer's end of the stream.
    return iLength == 0 ? -1 : static_cast<int>(iLength);
}

// May take only part of the data: if 1000 bytes are offered and 600 is returned, the caller must
// offer the last 400 again. 0 means the send buffer is full for now, -1 that the connection
// failed.
int CNetServer::Send(int iConnection, const void* pData, int iSize)
{
    if (!Find(iConnection, EKind::Connection) || iSize < 0 || (iSize > 0 && !pData))
        return -1;
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error result;
    // otherwise SIGPIPE would by default end the whole process.
    const ssize_t iSent = RetryAfterSignal([&] { return send(iConnection, pData, static_cast<size_t>(iSize), MSG_DONTWAIT | MSG_NOSIGNAL); });
    if (iSent < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(iSent);
}

bool CNetServer::GetPeerAddress(int iConnection, SNetAddress* pPeer)
{
    if (!Find(iConnection, EKind::Connection) || !pPeer)
        return false;
    sockaddr_storage storage = {};
    socklen_t        length = sizeof(storage);
    if (getpeername(iConnection, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return false;
    *pPeer = FromSockaddr(storage);
    return true;
}

// Reached only from AcceptConnection, for a listener that is not paused yet. The cached wait sets
// are dropped because one of them may hold this listener and would keep waking for it.
void CNetServer::PauseListener(int iListener, int iErrno)
{
    const uint64_t ullNowMs = NowMs();
    DropWaitSets();
    SetWaitedOn(iListener, false);
    m_Paused.push_back({ iListener, ullNowMs + ACCEPT_PAUSE_MS });
    if (m_iPauseTimer >= 0)
    {
        // Fires once, as the interval stays 0. 100 ms become 100000000 ns; tv_nsec must stay below
        // 1000000000, so a pause of a second or more would need tv_sec too. Another pause
        // meanwhile restarts the timer, so it fires after the latest one.
        itimerspec timer = {};
        timer.it_value.tv_nsec = static_cast<long>(ACCEPT_PAUSE_MS) * 1000000L;
        timerfd_settime(m_iPauseTimer, 0, &timer, nullptr);
    }

    // Counted before the check, so a report includes the refusal that triggers it. With the first
    // report at 5000 ms, refusals are only counted until 65000 ms; the next one from then on
    // writes a line and starts the count at 0.
    ++m_ullAcceptRefusals;
    if (m_bReported && ullNowMs < m_ullReportedAtMs + REPORT_INTERVAL_MS)
        return;
    const unsigned int uiPort = GetLocalPort(iListener);
    char               szLine[256];
    if (!m_bReported)
        snprintf(szLine, sizeof(szLine), "net: TCP port %u cannot accept connections: %s; it waits %u ms each time", uiPort, strerror(iErrno),
                 static_cast<unsigned int>(ACCEPT_PAUSE_MS));
    else
        snprintf(szLine, sizeof(szLine), "net: TCP port %u could not accept connections %llu times in the last minute: %s", uiPort,
                 static_cast<unsigned long long>(m_ullAcceptRefusals), strerror(iErrno));
    m_strReport = szLine;
    m_bReported = true;
    m_ullReportedAtMs = ullNowMs;
    m_ullAcceptRefusals = 0;
}

// Called at the start of AcceptConnection, HasPendingDataOnAny and TakeReport, so whichever of
// them runs next after the timer's wake puts the listener back. A pause begun at 5000 ms holds at
// 5099 and ends at 5100.
void CNetServer::ResumeListeners()
{
    if (m_Paused.empty())
        return;
    const uint64_t ullNowMs = NowMs();
    for (auto it = m_Paused.begin(); it != m_Paused.end();)
    {
        if (ullNowMs < it->ullUntilMs)
        {
            ++it;
            continue;
        }
        SetWaitedOn(it->iHandle, true);
        it = m_Paused.erase(it);
    }
    // The timer is shared, so it is silenced only when no listener is paused any longer. The read
    // cannot block, as the timer was made with TFD_NONBLOCK; the zero setting stops a timer that
    // has not fired yet from causing a needless wake.
    if (m_Paused.empty() && m_iPauseTimer >= 0)
    {
        // Readable no more.
        uint64_t ullExpiries = 0;
        (void)!read(m_iPauseTimer, &ullExpiries, sizeof(ullExpiries));
        const itimerspec off = {};
        timerfd_settime(m_iPauseTimer, 0, &off, nullptr);
    }
}

bool CNetServer::IsPaused(int iHandle) const
{
    for (const SPausedListener& paused : m_Paused)
        if (paused.iHandle == iHandle)
            return true;
    return false;
}

// Hands out a waiting line once and answers its length, or 0 when there is none. The line leaves
// m_strReport before the size check, so one that does not fit is not offered again; a 90-byte line
// needs iTextSize 91 for the closing zero.
int CNetServer::TakeReport(char* szText, int iTextSize)
{
    ResumeListeners();
    if (m_strReport.empty())
        return 0;
    std::string strReport;
    strReport.swap(m_strReport);
    if (!szText || iTextSize <= static_cast<int>(strReport.size()))
        return 0;
    memcpy(szText, strReport.c_str(), strReport.size() + 1);
    return static_cast<int>(strReport.size());
}

// An unknown or already closed handle is ignored. The number must leave the wait sets, the shared
// set and m_Paused before close, since the system may give it to the next socket at once.
void CNetServer::CloseSocket(int iSocket)
{
    for (auto it = m_Sockets.begin(); it != m_Sockets.end(); ++it)
        if (it->iDescriptor == iSocket)
        {
            // A later socket may get the same number: no set may keep it.
            DropWaitSets();
            // A paused listener was already taken out of the shared set by PauseListener.
            if (!IsPaused(it->iDescriptor))
                SetWaitedOn(it->iDescriptor, false);
            for (auto paused = m_Paused.begin(); paused != m_Paused.end(); ++paused)
                if (paused->iHandle == iSocket)
                {
                    m_Paused.erase(paused);
                    break;
                }
            close(it->iDescriptor);
            m_Sockets.erase(it);
            return;
        }
}

// Asks the system rather than remembering the requested port, so a socket opened with port 0
// answers the number it was really given. 0 stands for an unknown handle or a failure.
uint16_t CNetServer::GetLocalPort(int iSocket)
{
    if (!Find(iSocket))
        return 0;
    sockaddr_storage storage = {};
    socklen_t        length = sizeof(storage);
    if (getsockname(iSocket, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return 0;
    return FromSockaddr(storage).usPort;
}

// Answers the datagram's length, and -1 when none is waiting or the call failed. Unlike in
// Receive, 0 is a real result: an empty datagram. A 1500-byte datagram read into 1200 bytes
// answers 1500 with only the first 1200 stored, so compare the result with iBufferSize before
// using the data.
int CNetServer::ReceiveFrom(int iSocket, void* pBuffer, int iBufferSize, SNetAddress* pFrom)
{
    if (!Find(iSocket, EKind::Udp) || iBufferSize < 0 || (iBufferSize > 0 && !pBuffer))
        return -1;
    sockaddr_storage storage = {};
    iovec            vector = { pBuffer, static_cast<size_t>(iBufferSize) };
    msghdr           message = {};
    message.msg_name = &storage;
    message.msg_namelen = sizeof(storage);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // MSG_TRUNC makes the result the datagram's real length, so a caller
    // can tell an oversized datagram from one that just fitted.
    const ssize_t iLength = RetryAfterSignal([&] { return recvmsg(iSocket, &message, MSG_DONTWAIT | MSG_TRUNC); });
    if (iLength < 0)
        return -1;
    if (pFrom)
        *pFrom = FromSockaddr(storage);
    return iLength > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(iLength);
}

// Does not wait for room: a full send buffer gives false and the datagram is not sent. True means
// the system took it, not that it arrived.
bool CNetServer::SendTo(int iSocket, const void* pData, int iSize, const SNetAddress* pTo)
{
    const SSocket* pSocket = Find(iSocket, EKind::Udp);
    if (!pSocket || !pTo || iSize < 0 || (iSize > 0 && !pData))
        return false;
    sockaddr_storage storage;
    const socklen_t  length = ToSockaddr(*pTo, pSocket->bIPv6, storage);
    if (length == 0)
        return false;
    const ssize_t iSent = RetryAfterSignal([&] {
        return sendto(iSocket, pData, static_cast<size_t>(iSize), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&storage), length);
    });
    return iSent == iSize;
}

bool CNetServer::HasPendingData(int iSocket, int iWaitMs)
{
    return HasPendingDataOnAny(&iSocket, 1, iWaitMs);
}

// True when at least one handle has something to read or accept; it does not say which. Unknown
// and paused handles are left out, and if none remain it returns false at once without sleeping
// for iWaitMs.
bool CNetServer::HasPendingDataOnAny(const int* piSockets, int iCount, int iWaitMs)
{
    if (!piSockets || iCount <= 0)
        return false;
    ResumeListeners();
    m_Asked.clear();
    for (int i = 0; i < iCount; ++i)
        if (Find(piSockets[i]) && !IsPaused(piSockets[i]))
            m_Asked.push_back(piSockets[i]);
    if (m_Asked.empty())
        return false;
    // A signal ends the wait early; the caller looks again in its next frame.
    // A connection's end or failure is something to read as well (epoll
    // always reports those).
    const int iWait = iWaitMs > 0 ? iWaitMs : 0;
    // A single handle goes straight to poll, which needs no set of its own. Poll also steps in
    // when no epoll set could be made.
    const int iEpoll = m_Asked.size() > 1 ? WaitSetFor(m_Asked) : -1;
    if (iEpoll >= 0)
    {
        epoll_event event = {};
        return epoll_wait(iEpoll, &event, 1, iWait) > 0;
    }
    std::vector<pollfd> pollers;
    for (int iHandle : m_Asked)
        pollers.push_back({ iHandle, POLLIN, 0 });
    if (poll(pollers.data(), pollers.size(), iWait) <= 0)
        return false;
    for (const pollfd& poller : pollers)
        if (poller.revents & (POLLIN | POLLHUP | POLLERR))
            return true;
    return false;
}

// Sets are matched by the exact list, so handles 5, 7 and 7, 5 make two sets; callers do best to
// keep their order steady. Answers -1 when the system refuses, and the caller then uses poll.
int CNetServer::WaitSetFor(const std::vector<int>& handles)
{
    // A mod waits on the same few sets frame after frame; an epoll set costs
    // the same whatever the number of its idle handles, where poll looks at
    // each one on every call.
    for (const SWaitSet& set : m_WaitSets)
        if (set.handles == handles)
            return set.iEpoll;
    const int iEpoll = epoll_create1(EPOLL_CLOEXEC);
    if (iEpoll < 0)
        return -1;
    for (int iHandle : handles)
    {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = iHandle;
        // EEXIST only means the caller listed a handle twice; the set already watches it.
        if (epoll_ctl(iEpoll, EPOLL_CTL_ADD, iHandle, &event) != 0 && errno != EEXIST)
        {
            close(iEpoll);
            return -1;
        }
    }
    // The set made first gives way, however recently it was used. Rotating among more than four
    // lists would therefore rebuild a set on nearly each wait.
    if (m_WaitSets.size() >= MAX_WAIT_SETS)
    {
        close(m_WaitSets.front().iEpoll);
        m_WaitSets.erase(m_WaitSets.begin());
    }
    m_WaitSets.push_back({ handles, iEpoll });
    return iEpoll;
}

void CNetServer::DropWaitSets()
{
    for (const SWaitSet& set : m_WaitSets)
        close(set.iEpoll);
    m_WaitSets.clear();
}

// Writes IPv6 hosts in brackets, so that their colons stay apart from the one before the port.
// False also means the text was cut; the longest IPv4 form has 15 + 1 + 5 = 21 characters and
// needs 22 bytes.
bool CNetServer::FormatAddress(const SNetAddress* pAddress, char* szText, int iTextSize)
{
    if (!szText || iTextSize <= 0)
        return false;
    szText[0] = 0;
    if (!pAddress || (pAddress->ucFamily != 4 && pAddress->ucFamily != 6))
        return false;
    char szHost[INET6_ADDRSTRLEN] = {};
    if (!inet_ntop(pAddress->ucFamily == 4 ? AF_INET : AF_INET6, pAddress->ucAddress, szHost, sizeof(szHost)))
        return false;
    const int iWritten = snprintf(szText, static_cast<size_t>(iTextSize), pAddress->ucFamily == 4 ? "%s:%u" : "[%s]:%u", szHost,
                                  static_cast<unsigned int>(pAddress->usPort));
    return iWritten > 0 && iWritten < iTextSize;
}

// The pointer leads into m_Sockets and holds only until a socket is added or closed.
const CNetServer::SSocket* CNetServer::Find(int iSocket) const
{
    for (const SSocket& socket : m_Sockets)
        if (socket.iDescriptor == iSocket)
            return &socket;
    return nullptr;
}

const CNetServer::SSocket* CNetServer::Find(int iSocket, EKind eKind) const
{
    const SSocket* pSocket = Find(iSocket);
    return pSocket && pSocket->eKind == eKind ? pSocket : nullptr;
}

bool CNetServer::SetWaitedOn(int iDescriptor, bool bWaitedOn)
{
    // Without a wait set (the system refused one) sockets work as before and
    // GetWaitDescriptor answers -1.
    if (m_iWaitDescriptor < 0)
        return true;
    // Without EPOLLET the set is level-triggered: a socket with unread data keeps the wait
    // descriptor readable, so a caller that reads only part of it is woken again.
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.fd = iDescriptor;
    return epoll_ctl(m_iWaitDescriptor, bWaitedOn ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, iDescriptor, &event) == 0;
}
