// The example network module "net.so", loaded as the core loads it and used
// as a mod uses it. Every datagram goes to loopback addresses only.
#include "NetModuleFixture.h"
#include "OpenDescriptors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // A plain socket of the test's own, the peer of the module's socket.
    class CPeerSocket
    {
    public:
        // The socket is not bound, so it has no port until the first SendTo, when the system
        // assigns one. A failed socket call leaves -1, which IsOpen reports.
        explicit CPeerSocket(int iFamily) : m_iFamily(iFamily), m_iSocket(socket(iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
        ~CPeerSocket()
        {
            if (m_iSocket >= 0)
                close(m_iSocket);
        }
        // The destructor closes the descriptor; a copy would close it a second time, perhaps after
        // its number had gone to another socket.
        CPeerSocket(const CPeerSocket&) = delete;
        CPeerSocket& operator=(const CPeerSocket&) = delete;

        // Sends one datagram to the loopback address of the socket's own family. It is true only
        // when all of it was taken; for an empty string 0 equals 0, so an empty datagram counts as
        // sent.
        bool SendTo(uint16_t usPort, const std::string& strData) const
        {
            // Large enough for either family. The length passed on has to be that of the address
            // really filled in, so each branch sets it.
            sockaddr_storage storage = {};
            socklen_t        length;
            if (m_iFamily == AF_INET)
            {
                sockaddr_in& in = reinterpret_cast<sockaddr_in&>(storage);
                in.sin_family = AF_INET;
                in.sin_port = htons(usPort);
                in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                length = sizeof(in);
            }
            else
            {
                sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
                in6.sin6_family = AF_INET6;
                in6.sin6_port = htons(usPort);
                in6.sin6_addr = in6addr_loopback;
                length = sizeof(in6);
            }
            return sendto(m_iSocket, strData.data(), strData.size(), 0, reinterpret_cast<sockaddr*>(&storage), length) ==
                   static_cast<ssize_t>(strData.size());
        }

        // One datagram within iTimeoutMs, empty when none came.
        std::string Receive(int iTimeoutMs = 2000) const
        {
            pollfd poller = { m_iSocket, POLLIN, 0 };
            // A timeout and a poll error both end here. The caller cannot tell them from an empty
            // datagram, so the tests expect only answers that have text.
            if (poll(&poller, 1, iTimeoutMs) <= 0)
                return "";
            char          buffer[2048];
            const ssize_t iLength = recv(m_iSocket, buffer, sizeof(buffer), 0);
            return iLength > 0 ? std::string(buffer, static_cast<size_t>(iLength)) : "";
        }

        // Gives the port in host byte order. It is 0 before the first SendTo, so the tests read it
        // after sending and compare it with the sender's port that the module reports.
        uint16_t LocalPort() const
        {
            sockaddr_storage storage = {};
            socklen_t        length = sizeof(storage);
            getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&storage), &length);
            return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                                      : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
        }

        bool IsOpen() const { return m_iSocket >= 0; }

    private:
        int m_iFamily;
        int m_iSocket;
    };

    class NetModule : public NetModuleFixture
    {
    protected:
        // Waits (bounded) until the module sees a datagram on the socket.
        bool WaitForPending(int iSocket)
        {
            // Up to 2000 looks about a millisecond apart, so roughly two seconds. Each look asks
            // with a wait of 0, so this helper does not rely on the module's timed wait, which has
            // a test of its own.
            for (int i = 0; i < 2000; ++i)
            {
                if (m_pNet->HasPendingData(iSocket, 0))
                    return true;
                usleep(1000);
            }
            return false;
        }
    };

    // The address-family cases of both protocols: what the module's socket
    // is bound to, the family of the test's peer, and how the module writes
    // the peer's address before its port.
    struct SFamilyCase
    {
        const char* szBind;
        int         iPeerFamily;
        const char* szPeerText;
    };
    const SFamilyCase FAMILY_CASES[] = {
        { "127.0.0.1", AF_INET, "127.0.0.1:" },
        { "", AF_INET, "127.0.0.1:" },   // every address: IPv4 peers stay IPv4
        { "::1", AF_INET6, "[::1]:" },
        { "", AF_INET6, "[::1]:" },
    };

    bool IPv6LoopbackAvailable()
    {
        const int iSocket = socket(AF_INET6, SOCK_DGRAM, 0);
        if (iSocket < 0)
            return false;
        sockaddr_in6 in6 = {};
        in6.sin6_family = AF_INET6;
        in6.sin6_addr = in6addr_loopback;
        // Binding to ::1 is the real question: a system can create IPv6 sockets and still have no
        // loopback address for them. Port 0 lets the system choose, so a busy port cannot give a
        // wrong no.
        const bool bOk = bind(iSocket, reinterpret_cast<sockaddr*>(&in6), sizeof(in6)) == 0;
        close(iSocket);
        return bOk;
    }
}

TEST_F(NetModule, SpeaksTheCompatibilityContract)
{
    auto pfnCheck = reinterpret_cast<pfnCheckCompatibility>(m_Library.GetProcedureAddress("CheckCompatibility"));
    ASSERT_NE(pfnCheck, nullptr);
    EXPECT_NE(pfnCheck(KVX_NET_MODULE_VERSION, 1), 0);
    EXPECT_EQ(pfnCheck(0xAA, 1), 0);
    uint32_t uiVersion = 0;
    // With 1 as its first argument the function takes the second as the address of a uint32_t and
    // writes its version there. The variable starts at 0, so the value checked next must have been
    // written by this call.
    EXPECT_EQ(pfnCheck(1, reinterpret_cast<uintptr_t>(&uiVersion)), 0);
    EXPECT_EQ(uiVersion, KVX_NET_MODULE_VERSION);
}

TEST_F(NetModule, ReceivesAndAnswersOnEachAddressFamily)
{
    const bool bIPv6 = IPv6LoopbackAvailable();
    for (const SFamilyCase& c : FAMILY_CASES)
    {
        SCOPED_TRACE(std::string("bound to '") + c.szBind + "', peer " + c.szPeerText);
        if (c.iPeerFamily == AF_INET6 && !bIPv6)
        {
            printf("IPv6 case skipped: this system has no IPv6 loopback\n");
            continue;
        }
        char      szError[256] = {};
        // Port 0 asks the system for a free port, so tests running side by side do not collide;
        // the real number is then read back with GetLocalPort.
        const int iSocket = m_pNet->OpenUdpSocket(c.szBind, 0, szError, sizeof(szError));
        ASSERT_GE(iSocket, 0) << szError;
        const uint16_t usPort = m_pNet->GetLocalPort(iSocket);
        ASSERT_NE(usPort, 0);

        SNetAddress from = {};
        char        buffer[64];
        EXPECT_FALSE(m_pNet->HasPendingData(iSocket, 0));
        // -1 stands for "nothing waiting" and 0 for an empty datagram, so a caller that drains a
        // socket has to go on until -1.
        EXPECT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), -1) << "nothing waiting: no blocking";

        CPeerSocket peer(c.iPeerFamily);
        ASSERT_TRUE(peer.IsOpen());
        ASSERT_TRUE(peer.SendTo(usPort, "hello"));
        ASSERT_TRUE(WaitForPending(iSocket));
        ASSERT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        // The module writes the family as 4 or 6, not as AF_INET or AF_INET6, whose values belong
        // to the system.
        EXPECT_EQ(from.ucFamily, c.iPeerFamily == AF_INET ? 4 : 6);
        EXPECT_EQ(from.usPort, peer.LocalPort());
        char szText[KVX_NET_ADDRESS_TEXT_SIZE];
        ASSERT_TRUE(m_pNet->FormatAddress(&from, szText, sizeof(szText)));
        EXPECT_EQ(std::string(szText), c.szPeerText + std::to_string(peer.LocalPort()));
        EXPECT_FALSE(m_pNet->HasPendingData(iSocket, 0));

        // The answer goes to the address just as ReceiveFrom filled it in, so this also shows that
        // a received address can be used for sending without any change.
        ASSERT_TRUE(m_pNet->SendTo(iSocket, "answer", 6, &from));
        EXPECT_EQ(peer.Receive(), "answer");
        m_pNet->CloseSocket(iSocket);
        // After CloseSocket the handle is unknown to the module, which answers port 0 instead of
        // asking the system about a number that may already be in use again.
        EXPECT_EQ(m_pNet->GetLocalPort(iSocket), 0);
    }
}

TEST_F(NetModule, AnOversizedDatagramReportsItsFullLength)
{
    char      szError[256] = {};
    const int iSocket = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iSocket, 0) << szError;
    CPeerSocket peer(AF_INET);
    const std::string strBig(1500, 'x');
    ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iSocket), strBig));
    ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iSocket), ""));
    ASSERT_TRUE(WaitForPending(iSocket));
    char        buffer[16] = {};
    SNetAddress from = {};
    // The return value is the datagram's length, not the count of bytes stored: 1500 against a
    // buffer of 16. A result above the buffer size is how a caller learns that the data was cut;
    // the other 1484 bytes are gone, and the next call gives the next datagram.
    EXPECT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), 1500);
    // All 16 bytes are data with no terminator, so the string is built with its length.
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(16, 'x'));
    // The empty datagram is a datagram of length 0, not "nothing waiting".
    ASSERT_TRUE(WaitForPending(iSocket));
    EXPECT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), 0);
    m_pNet->CloseSocket(iSocket);
}

TEST_F(NetModule, AWaitForDataEndsWithTheDatagram)
{
    char      szError[256] = {};
    const int iSocket = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iSocket, 0) << szError;
    EXPECT_FALSE(m_pNet->HasPendingData(iSocket, 20)) << "nothing came within the wait";
    // Sent while the module waits: without the wait the answer would be false.
    CPeerSocket peer(AF_INET);
    std::thread sender([&] {
        usleep(100 * 1000);
        peer.SendTo(m_pNet->GetLocalPort(iSocket), "late");
    });
    // The 20 seconds are only a ceiling for a busy machine; the wait should end about 100 ms in,
    // when the datagram comes.
    const bool bPending = m_pNet->HasPendingData(iSocket, 20000);
    // Joined before any check that could leave the test: destroying a thread that is still
    // joinable ends the whole program.
    sender.join();
    EXPECT_TRUE(bPending);
    m_pNet->CloseSocket(iSocket);
}

TEST_F(NetModule, TheWaitDescriptorIsReadableWhileAnySocketHoldsData)
{
    const int iWait = m_pNet->GetWaitDescriptor();
    ASSERT_GE(iWait, 0);
    // The descriptor stays the same from call to call, so a program can put it into its own poll
    // set once.
    EXPECT_EQ(m_pNet->GetWaitDescriptor(), iWait);
    auto readable = [&](int iTimeoutMs) {
        pollfd poller = { iWait, POLLIN, 0 };
        return poll(&poller, 1, iTimeoutMs) == 1 && (poller.revents & POLLIN);
    };

    char      szError[256] = {};
    const int iFirst = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    const int iSecond = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iFirst, 0) << szError;
    ASSERT_GE(iSecond, 0) << szError;
    // Both sockets are open and empty, so the descriptor must be quiet; otherwise a loop waiting
    // on it would spin.
    EXPECT_FALSE(readable(0));

    CPeerSocket peer(AF_INET);
    char        buffer[16];
    SNetAddress from = {};
    // The second socket goes first, so the descriptor cannot pass by following only the socket
    // opened first.
    for (int iSocket : { iSecond, iFirst })
    {
        SCOPED_TRACE(iSocket == iFirst ? "first socket" : "second socket");
        ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iSocket), "one"));
        ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iSocket), "two"));
        // Only the wait for arrival has a long timeout. The checks after a ReceiveFrom use 0,
        // because taking a datagram changes the state at once.
        EXPECT_TRUE(readable(20000));
        // Level-triggered: still readable after one of two datagrams.
        EXPECT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), 3);
        EXPECT_TRUE(readable(0));
        EXPECT_EQ(m_pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from), 3);
        EXPECT_FALSE(readable(0));
    }

    // A closed socket leaves the set, with whatever it still held.
    ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iFirst), "left"));
    ASSERT_TRUE(readable(20000));
    m_pNet->CloseSocket(iFirst);
    // The datagram "left" was never read. If closing did not take the socket out of the wait, the
    // descriptor would stay readable with no handle left to drain it.
    EXPECT_FALSE(readable(0));

    // A datagram that comes during the wait ends it.
    std::thread sender([&] {
        usleep(100 * 1000);
        peer.SendTo(m_pNet->GetLocalPort(iSecond), "late");
    });
    EXPECT_TRUE(readable(20000));
    sender.join();
    m_pNet->CloseSocket(iSecond);
    EXPECT_FALSE(readable(0));
}

TEST_F(NetModule, RefusalsComeWithAReason)
{
    char      szError[256] = {};
    const int iFirst = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iFirst, 0) << szError;
    const uint16_t usPort = m_pNet->GetLocalPort(iFirst);

    struct SCase
    {
        const char* szAddress;
        uint16_t    usPort;
        const char* szReason;
    };
    const SCase cases[] = {
        { "127.0.0.1", usPort, "Address already in use" },
        { "", usPort, "Address already in use" },
        { "not-an-address", 0, "is not an IPv4 or IPv6 address" },
        { "127.0.0.256", 0, "is not an IPv4 or IPv6 address" },
        { "192.0.2.1", 0, "Cannot assign requested address" },   // not an address of this machine
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szAddress);
        // Cleared for each row, so that a reason left by the row before cannot satisfy the check.
        szError[0] = 0;
        EXPECT_EQ(m_pNet->OpenUdpSocket(c.szAddress, c.usPort, szError, sizeof(szError)), -1);
        EXPECT_NE(std::string(szError).find(c.szReason), std::string::npos) << szError;
    }
    m_pNet->CloseSocket(iFirst);

    // Handles the module did not hand out are refused everywhere.
    const int   iForeign = socket(AF_INET, SOCK_DGRAM, 0);
    // A well-formed address, so that the sends below are refused for their handle and not for
    // their target.
    SNetAddress to = { 4, 0, 9, { 127, 0, 0, 1 } };
    char        buffer[8];
    // Three kinds: a descriptor opened by the test, no descriptor at all, and one the module has
    // closed. The system gives out the lowest free number, so iForeign can carry the number iFirst
    // had; the module has to go by its own record, not by whether the number is open.
    for (int iHandle : { iForeign, -1, iFirst })
    {
        SCOPED_TRACE(iHandle);
        EXPECT_EQ(m_pNet->ReceiveFrom(iHandle, buffer, sizeof(buffer), nullptr), -1);
        EXPECT_FALSE(m_pNet->SendTo(iHandle, "x", 1, &to));
        EXPECT_FALSE(m_pNet->HasPendingData(iHandle, 0));
        EXPECT_EQ(m_pNet->GetLocalPort(iHandle), 0);
        m_pNet->CloseSocket(iHandle);
    }
    // F_GETFD gives the descriptor's flags, 0 here because it was made without SOCK_CLOEXEC, and
    // -1 once it is closed. CloseSocket was called with this number in the loop, so 0 proves that
    // it left the descriptor alone.
    EXPECT_EQ(fcntl(iForeign, F_GETFD), 0) << "a foreign descriptor is never closed";
    close(iForeign);

    SNetAddress bad = {};
    char        szText[KVX_NET_ADDRESS_TEXT_SIZE];
    // A zeroed address has family 0, neither 4 nor 6, so there is no form to write it in.
    EXPECT_FALSE(m_pNet->FormatAddress(&bad, szText, sizeof(szText)));
    EXPECT_FALSE(m_pNet->FormatAddress(nullptr, szText, sizeof(szText)));
    EXPECT_FALSE(m_pNet->FormatAddress(&to, szText, 4)) << "too small a buffer";
}

namespace
{
    // A reset instead of the orderly end, for a socket of the test's own or
    // a connection handle of the module (a descriptor) before CloseSocket:
    // the tests leave no TIME_WAIT on the machine.
    void CloseWithReset(int iDescriptor, bool bClose = true)
    {
        // Lingering switched on with a time of 0 makes close send a reset and drop unsent data.
        // With bClose false only the option is set, and the module's own CloseSocket then ends the
        // connection that way, so the module still closes its own handle.
        const linger abort = { 1, 0 };
        setsockopt(iDescriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        if (bClose)
            close(iDescriptor);
    }

    // A blocking TCP client of the test's own, connected to a loopback port.
    class CPeerStream
    {
    public:
        CPeerStream(int iFamily, uint16_t usPort) : m_iSocket(socket(iFamily, SOCK_STREAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_storage storage = {};
            socklen_t        length = sizeof(sockaddr_in);
            if (iFamily == AF_INET)
            {
                sockaddr_in& in = reinterpret_cast<sockaddr_in&>(storage);
                in.sin_family = AF_INET;
                in.sin_port = htons(usPort);
                in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            }
            else
            {
                sockaddr_in6& in6 = reinterpret_cast<sockaddr_in6&>(storage);
                in6.sin6_family = AF_INET6;
                in6.sin6_port = htons(usPort);
                in6.sin6_addr = in6addr_loopback;
                length = sizeof(in6);
            }
            // connect returns once the system has put the connection into the listener's queue,
            // before anyone accepts it. That is why a test can connect and then call
            // AcceptConnection in the same thread.
            m_bConnected = m_iSocket >= 0 && connect(m_iSocket, reinterpret_cast<sockaddr*>(&storage), length) == 0;
        }
        ~CPeerStream() { Reset(); }
        CPeerStream(const CPeerStream&) = delete;
        CPeerStream& operator=(const CPeerStream&) = delete;

        bool IsConnected() const { return m_bConnected; }
        bool Write(const std::string& strData) const
        {
            // MSG_NOSIGNAL turns a write to a closed connection into a false result; without it
            // SIGPIPE could end the whole test program.
            return send(m_iSocket, strData.data(), strData.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strData.size());
        }
        // Exactly uiCount bytes, or what came before iTimeoutMs passed.
        std::string Read(size_t uiCount, int iTimeoutMs = 5000) const
        {
            std::string strData;
            char        buffer[4096];
            // TCP keeps no message borders, so one send may arrive in pieces. iTimeoutMs applies
            // to each wait for the next piece and starts again after it, so the whole call may
            // take longer.
            while (strData.size() < uiCount)
            {
                pollfd poller = { m_iSocket, POLLIN, 0 };
                if (poll(&poller, 1, iTimeoutMs) <= 0)
                    break;
                // Asks for no more than is still missing, so later bytes stay in the socket for
                // the next Read.
                const ssize_t iLength = recv(m_iSocket, buffer, std::min(sizeof(buffer), uiCount - strData.size()), 0);
                if (iLength <= 0)
                    break;
                strData.append(buffer, static_cast<size_t>(iLength));
            }
            return strData;
        }
        uint16_t LocalPort() const
        {
            sockaddr_storage storage = {};
            socklen_t        length = sizeof(storage);
            getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&storage), &length);
            return ntohs(storage.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                                      : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
        }
        // The orderly end of the stream, as a client's close sends it.
        void EndWriting() const { shutdown(m_iSocket, SHUT_WR); }
        // Ends the connection with a reset, which leaves no TIME_WAIT on
        // the machine.
        void Reset()
        {
            // May be called more than once: the descriptor is set to -1 after the close, so the
            // destructor does nothing when a test has already reset the connection.
            if (m_iSocket >= 0)
            {
                CloseWithReset(m_iSocket);
                m_iSocket = -1;
            }
        }

    private:
        int  m_iSocket;
        bool m_bConnected = false;
    };
}

TEST_F(NetModule, AcceptsReadsWritesAndSeesTheEndOfATcpConnection)
{
    const bool bIPv6 = IPv6LoopbackAvailable();
    for (const SFamilyCase& c : FAMILY_CASES)
    {
        SCOPED_TRACE(std::string("listening on '") + c.szBind + "', peer " + c.szPeerText);
        if (c.iPeerFamily == AF_INET6 && !bIPv6)
        {
            printf("IPv6 case skipped: this system has no IPv6 loopback\n");
            continue;
        }
        char      szError[256] = {};
        const int iListener = m_pNet->OpenTcpListener(c.szBind, 0, szError, sizeof(szError));
        ASSERT_GE(iListener, 0) << szError;
        const uint16_t usPort = m_pNet->GetLocalPort(iListener);
        ASSERT_NE(usPort, 0);
        SNetAddress peerAddress = {};
        EXPECT_EQ(m_pNet->AcceptConnection(iListener, &peerAddress), -1) << "nobody waiting: no blocking";

        CPeerStream peer(c.iPeerFamily, usPort);
        ASSERT_TRUE(peer.IsConnected());
        // Waiting here first means that the AcceptConnection below, which does not block, finds
        // the connection.
        ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iListener, 1, 5000)) << "a waiting connection wakes the wait";
        pollfd waiter = { m_pNet->GetWaitDescriptor(), POLLIN, 0 };
        EXPECT_EQ(poll(&waiter, 1, 5000), 1) << "the module's wait descriptor sees it too";
        const int iConnection = m_pNet->AcceptConnection(iListener, &peerAddress);
        ASSERT_GE(iConnection, 0);
        char szText[KVX_NET_ADDRESS_TEXT_SIZE];
        ASSERT_TRUE(m_pNet->FormatAddress(&peerAddress, szText, sizeof(szText)));
        EXPECT_EQ(std::string(szText), c.szPeerText + std::to_string(peer.LocalPort()));
        SNetAddress asked = {};
        ASSERT_TRUE(m_pNet->GetPeerAddress(iConnection, &asked));
        // Compares the whole structure, including bytes that an IPv4 address does not use. Both
        // were zeroed beforehand, so the two calls have to fill it in the same way.
        EXPECT_EQ(memcmp(&asked, &peerAddress, sizeof(asked)), 0);
        int       iNoDelay = 0;
        socklen_t length = sizeof(iNoDelay);
        // The connection handle is a real descriptor, so the system can be asked about it
        // directly. TCP_NODELAY sends small answers at once instead of holding them back to join
        // them with later data.
        ASSERT_EQ(getsockopt(iConnection, IPPROTO_TCP, TCP_NODELAY, &iNoDelay, &length), 0);
        EXPECT_NE(iNoDelay, 0);

        char buffer[64];
        // Here 0 means "nothing yet" and -1 the end or an error, unlike recv, where 0 is the end
        // of the stream. A caller that closed the connection on 0 would drop a peer that is merely
        // quiet.
        EXPECT_EQ(m_pNet->Receive(iConnection, buffer, sizeof(buffer)), 0) << "nothing yet: no blocking";
        EXPECT_FALSE(m_pNet->HasPendingDataOnAny(&iConnection, 1, 0));
        ASSERT_TRUE(peer.Write("hello"));
        // The listener has nothing; the connection in the same set wakes it.
        const int both[] = { iListener, iConnection };
        ASSERT_TRUE(m_pNet->HasPendingDataOnAny(both, 2, 5000));
        waiter.revents = 0;
        EXPECT_EQ(poll(&waiter, 1, 5000), 1) << "bytes on a connection wake the wait descriptor";
        ASSERT_EQ(m_pNet->Receive(iConnection, buffer, sizeof(buffer)), 5);
        EXPECT_EQ(std::string(buffer, 5), "hello");
        ASSERT_EQ(m_pNet->Send(iConnection, "answer", 6), 6);
        EXPECT_EQ(peer.Read(6), "answer");

        // Only the peer's sending side ends. The wait has to wake for that although no byte came;
        // otherwise a mod would never learn that the client has left.
        peer.EndWriting();
        ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iConnection, 1, 5000)) << "the end is something to read";
        EXPECT_EQ(m_pNet->Receive(iConnection, buffer, sizeof(buffer)), -1);
        CloseWithReset(iConnection, false);
        m_pNet->CloseSocket(iConnection);
        EXPECT_FALSE(m_pNet->GetPeerAddress(iConnection, &asked));
        m_pNet->CloseSocket(iListener);
        EXPECT_EQ(m_pNet->GetLocalPort(iListener), 0);
    }
}

TEST_F(NetModule, ABurstOfConnectsIsTakenWithoutWaitingForAnAccept)
{
    // Connections that arrive together wait for the mod's next frame in
    // the listener's queue; one the queue has no room for is answered only
    // when the client sends its SYN again, a second or more later.
    char      szError[256] = {};
    const int iListener = m_pNet->OpenTcpListener("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iListener, 0) << szError;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_pNet->GetLocalPort(iListener));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

    constexpr int BURST = 8;
    // Well above what loopback takes (well under a millisecond), well below
    // the second of a SYN sent again.
    constexpr long long BOUND_MS = 200;
    std::vector<pollfd> clients;
    const auto          start = std::chrono::steady_clock::now();
    for (int i = 0; i < BURST; ++i)
    {
        // Non-blocking, so that all the connects are under way together; blocking ones would go
        // one after another and never form a burst.
        const int iClient = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(iClient, 0);
        const int iResult = connect(iClient, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        // errno is looked at only when connect did not give 0. EINPROGRESS means that the connect
        // goes on in the background and shows later as POLLOUT.
        EXPECT_TRUE(iResult == 0 || errno == EINPROGRESS) << strerror(errno);
        clients.push_back({ iClient, POLLOUT, 0 });
    }
    // Nothing is accepted meanwhile. The wait outlasts a SYN sent again,
    // so that a slow burst shows its time.
    size_t uiConnected = 0;
    while (uiConnected < clients.size() && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    {
        poll(clients.data(), clients.size(), 10);
        // poll rewrites revents for every client on each round, so the count is made anew and not
        // added up. As poll returns at once when one client is ready, the loop also has its own
        // limit of 3 seconds.
        uiConnected = static_cast<size_t>(std::count_if(clients.begin(), clients.end(), [](const pollfd& client) { return client.revents & POLLOUT; }));
    }
    const long long llTakenMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(uiConnected, clients.size());
    EXPECT_LT(llTakenMs, BOUND_MS) << "ms for " << BURST << " connects";
    for (const pollfd& client : clients)
    {
        // POLLOUT is also set for a connect that failed, so SO_ERROR has to confirm success.
        // iError starts at -1, so a value that was never filled in is not taken for 0.
        int       iError = -1;
        socklen_t length = sizeof(iError);
        EXPECT_EQ(getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &iError, &length), 0);
        EXPECT_EQ(iError, 0) << strerror(iError);
    }
    // Accepts only as many as were seen to connect; all of them must still be in the queue, as
    // nothing was taken from it during the burst.
    for (size_t i = 0; i < uiConnected; ++i)
    {
        const int iConnection = m_pNet->AcceptConnection(iListener, nullptr);
        EXPECT_GE(iConnection, 0) << i;
        CloseWithReset(iConnection, false);
        m_pNet->CloseSocket(iConnection);
    }
    for (const pollfd& client : clients)
        CloseWithReset(client.fd);
    m_pNet->CloseSocket(iListener);
}

TEST_F(NetModule, ASendToAResetConnectionFailsWithoutASignal)
{
    // A program that loads the module need not ignore SIGPIPE: a send to a
    // peer that is gone answers -1. It runs in a child of its own with
    // SIGPIPE at its default, where the signal would end it.
    char      szError[256] = {};
    const int iListener = m_pNet->OpenTcpListener("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iListener, 0) << szError;
    CPeerStream peer(AF_INET, m_pNet->GetLocalPort(iListener));
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iListener, 1, 5000));
    const int iConnection = m_pNet->AcceptConnection(iListener, nullptr);
    ASSERT_GE(iConnection, 0);
    peer.Reset();
    // Makes sure that the reset has arrived before the sends begin. Without this wait the first
    // send could still be accepted by the system, and the child would count only four failures.
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iConnection, 1, 5000)) << "the reset is something to read";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // An ignored signal stays ignored across fork, and that would hide the very thing being
        // tested, so the default is set again in the child.
        signal(SIGPIPE, SIG_DFL);
        // The first send after a reset reports it; the ones after it are
        // those that raise SIGPIPE without MSG_NOSIGNAL.
        int iFailed = 0;
        // All five sends must answer -1. The first meets the reset itself and the later ones a
        // connection that is already closed, and the module has to treat both alike.
        for (int i = 0; i < 5; ++i)
            iFailed += m_pNet->Send(iConnection, "after", 5) == -1 ? 1 : 0;
        // _exit leaves without destructors or exit handlers, so the child does not run the
        // parent's clean-up or print test results a second time. The count travels back as the
        // exit status.
        _exit(iFailed == 5 ? 0 : 1);
    }
    int iStatus = 0;
    ASSERT_EQ(waitpid(child, &iStatus, 0), child);
    // Being killed and returning a wrong count are kept apart, so a failure says which of them
    // happened.
    const bool bSignalled = WIFSIGNALED(iStatus), bEveryOneFailed = WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0;
    EXPECT_FALSE(bSignalled) << "ended by signal " << WTERMSIG(iStatus) << " (" << strsignal(WTERMSIG(iStatus)) << ")";
    EXPECT_TRUE(bEveryOneFailed) << "every send answers -1";
    m_pNet->CloseSocket(iConnection);
    m_pNet->CloseSocket(iListener);
}

TEST_F(NetModule, AFullTcpSendBufferTakesNothingInsteadOfBlocking)
{
    char      szError[256] = {};
    const int iListener = m_pNet->OpenTcpListener("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iListener, 0) << szError;
    CPeerStream peer(AF_INET, m_pNet->GetLocalPort(iListener));
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iListener, 1, 5000));
    const int iConnection = m_pNet->AcceptConnection(iListener, nullptr);
    ASSERT_GE(iConnection, 0);

    // The peer reads nothing, so the buffers fill up; a bound keeps a
    // broken module from looping for ever.
    const std::string strBlock(65536, 'x');
    long long         llTaken = 0;
    int               iLast = 1;
    // A send may take only part of the block, so the loop goes on for any positive result and adds
    // up what was taken. The bound of 10000 blocks is about 655 MB, far more than the socket
    // buffers hold. A result of -1 also stops the loop, but then fails the check for 0.
    for (int i = 0; i < 10000 && iLast > 0; ++i)
    {
        iLast = m_pNet->Send(iConnection, strBlock.data(), static_cast<int>(strBlock.size()));
        llTaken += iLast > 0 ? iLast : 0;
    }
    EXPECT_EQ(iLast, 0);
    EXPECT_GT(llTaken, 0);
    // A full buffer is a pause and not an error: the connection lives on, and what was taken
    // reaches the peer.
    EXPECT_EQ(peer.Read(4), "xxxx");
    m_pNet->CloseSocket(iConnection);
    m_pNet->CloseSocket(iListener);
}

TEST_F(NetModule, TcpRefusalsAndHandlesOfTheWrongKind)
{
    char      szError[256] = {};
    const int iListener = m_pNet->OpenTcpListener("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iListener, 0) << szError;
    const uint16_t usPort = m_pNet->GetLocalPort(iListener);
    // Opened on the listener's own port number, to show that the module does not treat the two
    // protocols as one set of ports.
    const int      iUdp = m_pNet->OpenUdpSocket("127.0.0.1", usPort, szError, sizeof(szError));
    ASSERT_GE(iUdp, 0) << "UDP and TCP ports are apart: " << szError;

    struct SCase
    {
        const char* szAddress;
        uint16_t    usPort;
        const char* szReason;
    };
    const SCase cases[] = {
        { "127.0.0.1", usPort, "Address already in use" },
        { "", usPort, "Address already in use" },
        { "not-an-address", 0, "is not an IPv4 or IPv6 address" },
        { "192.0.2.1", 0, "Cannot assign requested address" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szAddress);
        szError[0] = 0;
        EXPECT_EQ(m_pNet->OpenTcpListener(c.szAddress, c.usPort, szError, sizeof(szError)), -1);
        EXPECT_NE(std::string(szError).find(c.szReason), std::string::npos) << szError;
    }

    CPeerStream peer(AF_INET, usPort);
    ASSERT_TRUE(peer.IsConnected());
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iListener, 1, 5000));
    const int iConnection = m_pNet->AcceptConnection(iListener, nullptr);
    ASSERT_GE(iConnection, 0);
    // These four bytes lie unread while the calls of the wrong kind are made, and the last Receive
    // shows that none of those calls took them.
    ASSERT_TRUE(peer.Write("data"));
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iConnection, 1, 5000));

    // Each operation takes only the kind of handle it is for.
    char        buffer[8];
    SNetAddress to = { 4, 0, 9, { 127, 0, 0, 1 } };
    const int   iForeign = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(m_pNet->ReceiveFrom(iConnection, buffer, sizeof(buffer), nullptr), -1);
    EXPECT_FALSE(m_pNet->SendTo(iListener, "x", 1, &to));
    // None of these four is a connection of the module: a datagram socket, a listener, a
    // descriptor the module never gave out, and no descriptor. The answer has to be -1, as 0 would
    // mean a live connection with nothing to read.
    for (int iHandle : { iUdp, iListener, iForeign, -1 })
    {
        SCOPED_TRACE(iHandle);
        EXPECT_EQ(m_pNet->Receive(iHandle, buffer, sizeof(buffer)), -1);
        EXPECT_EQ(m_pNet->Send(iHandle, "x", 1), -1);
        EXPECT_FALSE(m_pNet->GetPeerAddress(iHandle, &to));
    }
    for (int iHandle : { iUdp, iConnection, iForeign })
        EXPECT_EQ(m_pNet->AcceptConnection(iHandle, nullptr), -1) << iHandle;
    EXPECT_FALSE(m_pNet->HasPendingDataOnAny(&iForeign, 1, 0));
    // A null list is refused even with a count of 1, so the module must look at the pointer before
    // it reads a handle.
    EXPECT_FALSE(m_pNet->HasPendingDataOnAny(nullptr, 1, 0));
    EXPECT_EQ(m_pNet->Receive(iConnection, buffer, sizeof(buffer)), 4) << "the data is still there";
    close(iForeign);
    m_pNet->CloseSocket(iConnection);
    m_pNet->CloseSocket(iUdp);
    m_pNet->CloseSocket(iListener);
}

TEST_F(NetModule, AWaitOnSeveralHandlesSeesAHandleNumberUsedAgain)
{
    char      szError[256] = {};
    const int iFirst = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    const int iSecond = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iFirst, 0) << szError;
    ASSERT_GE(iSecond, 0) << szError;
    const int pair[] = { iFirst, iSecond };
    // This first wait matters: it lets the module prepare for these two numbers. Without it there
    // would be nothing stale to meet when one of them is used again.
    EXPECT_FALSE(m_pNet->HasPendingDataOnAny(pair, 2, 0));

    // The system gives the next socket the number just freed; a wait on
    // the same numbers must watch the new socket, not the old one.
    m_pNet->CloseSocket(iSecond);
    const int iThird = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    // Fatal, because with a different number the wait below would name a closed handle and show
    // nothing about reuse.
    ASSERT_EQ(iThird, iSecond) << "the case needs the number again";
    CPeerSocket peer(AF_INET);
    ASSERT_TRUE(peer.SendTo(m_pNet->GetLocalPort(iThird), "again"));
    EXPECT_TRUE(m_pNet->HasPendingDataOnAny(pair, 2, 5000));
    m_pNet->CloseSocket(iThird);
    m_pNet->CloseSocket(iFirst);
}

TEST_F(NetModule, RefusedAndClosedSocketsLeaveNoDescriptorOpen)
{
    char      szError[256] = {};
    const int iHeld = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iHeld, 0) << szError;
    const uint16_t usHeld = m_pNet->GetLocalPort(iHeld);

    struct SCase
    {
        const char* szName;
        const char* szAddress;
        uint16_t    usPort;
    };
    // Each is refused by bind, after the socket was made.
    const SCase cases[] = {
        { "IPv4 port in use", "127.0.0.1", usHeld },
        { "every address, port in use", "", usHeld },
        { "not an address of this machine", "192.0.2.1", 0 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Counted anew for each row, so a leak in one row is not blamed on the next. A hundred
        // refusals make even one descriptor lost in each call stand out as a difference of 100.
        const int iBefore = CountOpenDescriptors(getpid());
        ASSERT_GT(iBefore, 0);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(m_pNet->OpenUdpSocket(c.szAddress, c.usPort, szError, sizeof(szError)), -1);
        EXPECT_EQ(CountOpenDescriptors(getpid()), iBefore);
    }

    // The count includes iHeld, which stays open until the end; the checks below compare with this
    // number.
    const int iBefore = CountOpenDescriptors(getpid());
    for (int i = 0; i < 100; ++i)
    {
        const int iSocket = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
        ASSERT_GE(iSocket, 0) << szError;
        m_pNet->CloseSocket(iSocket);
    }
    EXPECT_EQ(CountOpenDescriptors(getpid()), iBefore);

    // Waits on many different sets of open sockets (more than the module
    // keeps ready), as a mod does while connections come and go: once the
    // sockets are closed, nothing the waits made is left open.
    int sockets[4];
    for (int& iSocket : sockets)
    {
        iSocket = m_pNet->OpenUdpSocket("127.0.0.1", 0, szError, sizeof(szError));
        ASSERT_GE(iSocket, 0) << szError;
    }
    // Four sockets give six pairs, and with the set of all four that makes seven different sets to
    // wait on.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
        {
            const int pair[] = { sockets[i], sockets[j] };
            EXPECT_FALSE(m_pNet->HasPendingDataOnAny(pair, 2, 0));
        }
    EXPECT_FALSE(m_pNet->HasPendingDataOnAny(sockets, 4, 0));
    for (int iSocket : sockets)
        m_pNet->CloseSocket(iSocket);
    EXPECT_EQ(CountOpenDescriptors(getpid()), iBefore);

    m_pNet->CloseSocket(iHeld);
    // Exactly one fewer: closing iHeld gives back its own descriptor and no other, so nothing else
    // had been waiting for that close.
    EXPECT_EQ(CountOpenDescriptors(getpid()), iBefore - 1);
}

TEST_F(NetModule, AListenerOutOfDescriptorsLeavesTheWaitsForAPauseAndIsReportedOnce)
{
    char      szError[256] = {};
    const int iListener = m_pNet->OpenTcpListener("127.0.0.1", 0, szError, sizeof(szError));
    ASSERT_GE(iListener, 0) << szError;
    const uint16_t usPort = m_pNet->GetLocalPort(iListener);
    sockaddr_in    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(usPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int iClient = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(iClient, 0);
    ASSERT_EQ(connect(iClient, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << strerror(errno);
    const auto isWaitReadable = [&](int iWaitMs) {
        pollfd waiter = { m_pNet->GetWaitDescriptor(), POLLIN, 0 };
        return poll(&waiter, 1, iWaitMs) > 0;
    };
    ASSERT_TRUE(m_pNet->HasPendingDataOnAny(&iListener, 1, 1000));
    // Both kinds of wait see the connection before the limit is lowered, so their silence
    // afterwards can only come from the refused accept.
    ASSERT_TRUE(isWaitReadable(0));

    // No descriptor left for the process: the lowest free one is the limit.
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, which is all that is wanted here, so the copy is closed
    // at once.
    const int iLowestFree = dup(0);
    ASSERT_GE(iLowestFree, 0);
    close(iLowestFree);
    rlimit lowered = saved;
    // The limit is one above the highest number allowed. If 12 is the lowest free one, a limit of
    // 12 leaves 0 to 11, all in use, and the next descriptor is refused.
    lowered.rlim_cur = static_cast<rlim_t>(iLowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    // From here until the limit is restored, results are only stored and not checked. A fatal
    // check would leave the test with the limit still lowered, and the tests after it in the same
    // process would fail for lack of descriptors.
    const int  iRefused = m_pNet->AcceptConnection(iListener, nullptr);
    const bool bListenerWaited = m_pNet->HasPendingDataOnAny(&iListener, 1, 0);
    const bool bWaitReadable = isWaitReadable(0);
    char       szReport[256] = {};
    const int  iReport = m_pNet->TakeReport(szReport, sizeof(szReport));
    char       szSecond[256] = {};
    const int  iSecond = m_pNet->TakeReport(szSecond, sizeof(szSecond));
    // Later refusals, each after a pause, are not reported again within the minute.
    int iLaterReports = 0;
    for (int i = 0; i < 3; ++i)
    {
        // Longer than the 100 ms pause, so each of the three accepts is a new refusal and not just
        // an answer given within the pause.
        usleep(120000);
        (void)m_pNet->AcceptConnection(iListener, nullptr);
        iLaterReports += m_pNet->TakeReport(szSecond, sizeof(szSecond)) > 0;
    }
    // Once the pause is over the wait descriptor wakes its waiter.
    const bool bWokeAfterThePause = isWaitReadable(500);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(iRefused, -1);
    EXPECT_FALSE(bListenerWaited) << "the waiting connection must not end every wait";
    EXPECT_FALSE(bWaitReadable);
    // The text is built from the length that TakeReport returns; with nothing to report it is
    // empty, and the comparison shows that instead of old buffer contents.
    EXPECT_EQ(std::string(szReport, iReport > 0 ? iReport : 0),
              "net: TCP port " + std::to_string(usPort) + " cannot accept connections: Too many open files; it waits 100 ms each time");
    EXPECT_EQ(iSecond, 0);
    EXPECT_EQ(iLaterReports, 0);
    EXPECT_TRUE(bWokeAfterThePause);

    // With descriptors again the connection is taken once the pause is over.
    int iConnection = -1;
    // Up to 100 tries 10 ms apart, about a second, against a pause of 100 ms. The last refusal may
    // have begun a new pause, so the first tries can still answer -1 although descriptors are free
    // again.
    for (int i = 0; i < 100 && iConnection < 0; ++i)
    {
        iConnection = m_pNet->AcceptConnection(iListener, nullptr);
        if (iConnection < 0)
            usleep(10000);
    }
    EXPECT_GE(iConnection, 0);
    // The only waiting connection has been taken, so the descriptor must be quiet again; the end
    // of a pause must not leave it readable for good.
    EXPECT_FALSE(isWaitReadable(0));
    m_pNet->CloseSocket(iConnection);
    close(iClient);
    m_pNet->CloseSocket(iListener);
}
