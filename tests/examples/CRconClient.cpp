#include "CRconClient.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    // The largest size field accepted: id 4, type 4, a full body of 4096 and two closing zeros
    // make 4106.
    constexpr size_t MAX_SIZE = 4106;
    constexpr size_t FULL_BODY = 4096;

    void AppendInt32(std::string& strOut, int32_t iValue)
    {
        uint32_t uiValue;
        memcpy(&uiValue, &iValue, sizeof(uiValue));
        for (int i = 0; i < 4; ++i)
            strOut += static_cast<char>((uiValue >> (8 * i)) & 0xFF);
    }

    // Needs four bytes from uiAt on, which the callers ensure. It goes from the highest byte down:
    // 10 00 00 00 gives 16.
    int32_t Int32At(const std::string& strBytes, size_t uiAt)
    {
        uint32_t uiValue = 0;
        for (int i = 3; i >= 0; --i)
            uiValue = uiValue << 8 | static_cast<unsigned char>(strBytes[uiAt + static_cast<size_t>(i)]);
        int32_t iValue;
        memcpy(&iValue, &uiValue, sizeof(iValue));
        return iValue;
    }

    bool MakeAddress(const char* szAddress, uint16_t usPort, sockaddr_in& in)
    {
        in = {};
        in.sin_family = AF_INET;
        in.sin_port = htons(usPort);
        return inet_pton(AF_INET, szAddress, &in.sin_addr) == 1;
    }
}

uint16_t FreeLoopbackUdpAndTcpPort()
{
    for (int iTry = 0; iTry < 50; ++iTry)
    {
        const int iTcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int iUdp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // As the server's listener does, so that connections of a moment
        // ago that linger on a port do not count against it.
        const int iReuse = 1;
        setsockopt(iTcp, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
        sockaddr_in in;
        MakeAddress("127.0.0.1", 0, in);
        socklen_t length = sizeof(in);
        uint16_t  usPort = 0;
        // The order matters: TCP gets a port from the kernel, getsockname writes it into the
        // address, and the UDP bind asks for that same number. If UDP is taken there, the next try
        // starts afresh.
        if (iTcp >= 0 && iUdp >= 0 && bind(iTcp, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0 &&
            getsockname(iTcp, reinterpret_cast<sockaddr*>(&in), &length) == 0 && bind(iUdp, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0)
            usPort = ntohs(in.sin_port);
        if (iTcp >= 0)
            close(iTcp);
        if (iUdp >= 0)
            close(iUdp);
        if (usPort != 0)
            return usPort;
    }
    return 0;
}

std::string RconPackets::Make(int32_t iId, int32_t iType, const std::string& strBody)
{
    // The size leaves out its own four bytes: "status" has 6, so the field says 16 and the packet
    // is 20 bytes long.
    std::string strPacket = SizeField(static_cast<int32_t>(strBody.size() + 10));
    AppendInt32(strPacket, iId);
    AppendInt32(strPacket, iType);
    return strPacket + strBody + std::string(2, '\0');
}

std::string RconPackets::SizeField(int32_t iSize)
{
    std::string strField;
    AppendInt32(strField, iSize);
    return strField;
}

CRconClient::CRconClient(int iTimeoutMs) : m_iTimeoutMs(iTimeoutMs) {}

CRconClient::~CRconClient()
{
    Close();
}

bool CRconClient::Connect(const char* szAddress, uint16_t usPort, const char* szFrom)
{
    Close();
    sockaddr_in to;
    if (!MakeAddress(szAddress, usPort, to))
        return false;
    m_iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iSocket < 0)
        return false;
    const int iNoDelay = 1;
    setsockopt(m_iSocket, IPPROTO_TCP, TCP_NODELAY, &iNoDelay, sizeof(iNoDelay));
    sockaddr_in from;
    if (szFrom && (!MakeAddress(szFrom, 0, from) || bind(m_iSocket, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0))
    {
        Close();
        return false;
    }
    if (connect(m_iSocket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
    {
        Close();
        return false;
    }
    return true;
}

void CRconClient::ShutdownSending()
{
    if (m_iSocket >= 0)
        shutdown(m_iSocket, SHUT_WR);
}

void CRconClient::Close()
{
    if (m_iSocket >= 0)
    {
        // Ends the connection with a reset: whichever side closed first,
        // nothing is left in TIME_WAIT on the machine (a thousand tests'
        // connections would otherwise hold as many ports for a minute).
        const linger abort = { 1, 0 };
        setsockopt(m_iSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
        close(m_iSocket);
    }
    m_iSocket = -1;
}

bool CRconClient::SendRaw(const std::string& strBytes)
{
    if (m_iSocket < 0)
        return false;
    size_t uiSent = 0;
    while (uiSent < strBytes.size())
    {
        // One send may take only part, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // connection into an error instead of a SIGPIPE that would end the process.
        const ssize_t iSent = send(m_iSocket, strBytes.data() + uiSent, strBytes.size() - uiSent, MSG_NOSIGNAL);
        if (iSent < 0 && errno == EINTR)
            continue;
        if (iSent <= 0)
            return false;
        uiSent += static_cast<size_t>(iSent);
    }
    return true;
}

bool CRconClient::SendPacket(int32_t iId, int32_t iType, const std::string& strBody)
{
    return SendRaw(RconPackets::Make(iId, iType, strBody));
}

bool CRconClient::ReadExactly(std::string& strOut, size_t uiCount, int iTimeoutMs)
{
    // One deadline covers all rounds, so a server that trickles bytes cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    strOut.clear();
    char buffer[4096];
    while (strOut.size() < uiCount)
    {
        const int iLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd    poller = { m_iSocket, POLLIN, 0 };
        if (iLeft <= 0 || poll(&poller, 1, iLeft) <= 0)
            return false;
        // Never asks for more than is missing, so the start of the next packet stays in the
        // socket.
        const ssize_t iRead = recv(m_iSocket, buffer, std::min(sizeof(buffer), uiCount - strOut.size()), 0);
        if (iRead < 0 && errno == EINTR)
            continue;
        if (iRead <= 0)
            return false;
        strOut.append(buffer, static_cast<size_t>(iRead));
    }
    return true;
}

bool CRconClient::ReadPacket(SRconPacket& packet, int iTimeoutMs)
{
    if (m_iSocket < 0)
        return false;
    const int   iWait = iTimeoutMs < 0 ? m_iTimeoutMs : iTimeoutMs;
    std::string strBytes;
    if (!ReadExactly(strBytes, 4, iWait))
        return false;
    const int32_t iSize = Int32At(strBytes, 0);
    // The lower bound comes first, so a negative size never reaches the cast. After a refused size
    // or a timeout halfway, the stream is no longer at a packet border.
    if (iSize < 10 || static_cast<size_t>(iSize) > MAX_SIZE || !ReadExactly(strBytes, static_cast<size_t>(iSize), iWait))
        return false;
    packet.iId = Int32At(strBytes, 0);
    packet.iType = Int32At(strBytes, 4);
    // For size 16 the body is the 6 bytes from offset 8, and the zeros sit at 14 and 15. The
    // packet is filled even if those are not zero and the result is false.
    packet.strBody = strBytes.substr(8, static_cast<size_t>(iSize) - 10);
    return strBytes[static_cast<size_t>(iSize) - 2] == 0 && strBytes[static_cast<size_t>(iSize) - 1] == 0;
}

std::string CRconClient::ReadAvailable(int iTimeoutMs)
{
    pollfd poller = { m_iSocket, POLLIN, 0 };
    if (m_iSocket < 0 || poll(&poller, 1, iTimeoutMs < 0 ? m_iTimeoutMs : iTimeoutMs) <= 0)
        return "";
    char          buffer[65536];
    const ssize_t iRead = recv(m_iSocket, buffer, sizeof(buffer), 0);
    return iRead > 0 ? std::string(buffer, static_cast<size_t>(iRead)) : "";
}

bool CRconClient::WaitForServerClose(int iTimeoutMs)
{
    if (m_iSocket < 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs < 0 ? m_iTimeoutMs : iTimeoutMs);
    char       buffer[4096];
    for (;;)
    {
        const int iLeft = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd    poller = { m_iSocket, POLLIN, 0 };
        if (iLeft <= 0 || poll(&poller, 1, iLeft) <= 0)
            return false;
        const ssize_t iRead = recv(m_iSocket, buffer, sizeof(buffer), 0);
        // 0 is an orderly end and ECONNRESET an abrupt one; both count. Data and EINTR go round
        // again under the same deadline.
        if (iRead == 0 || (iRead < 0 && errno == ECONNRESET))
            return true;
        if (iRead < 0 && errno != EINTR)
            return false;
    }
}

bool CRconClient::Login(const std::string& strPassword)
{
    const int32_t iId = m_iNextId++;
    SRconPacket   first, second;
    // Two packets are expected in this order, both with the login's id; a verdict under another
    // id, a timeout or a broken packet all give false.
    if (!SendPacket(iId, RconPackets::AUTH, strPassword) || !ReadPacket(first) || !ReadPacket(second))
        return false;
    return first.iType == RconPackets::RESPONSE_VALUE && first.iId == iId && second.iType == RconPackets::AUTH_RESPONSE && second.iId == iId;
}

bool CRconClient::Command(const std::string& strCommand, std::string& strOutput)
{
    const int32_t iId = m_iNextId++;
    strOutput.clear();
    if (!SendPacket(iId, RconPackets::EXEC_COMMAND, strCommand))
        return false;
    int32_t iProbe = 0;
    for (;;)
    {
        SRconPacket packet;
        if (!ReadPacket(packet) || packet.iType != RconPackets::RESPONSE_VALUE)
            return false;
        if (iProbe != 0 && packet.iId == iProbe)
            return true;
        if (packet.iId != iId)
            return false;
        strOutput += packet.strBody;
        // A short first packet ends the output at once. With 5000 bytes the first body is full, so
        // the probe goes out; the 904 that follow are added, and the packet with the probe's id
        // ends the loop. After the probe a short body must not return, or the probe's answer would
        // be left for the next command.
        if (packet.strBody.size() < FULL_BODY && iProbe == 0)
            return true;
        if (iProbe == 0)
        {
            iProbe = m_iNextId++;
            if (!SendPacket(iProbe, RconPackets::EXEC_COMMAND, ""))
                return false;
        }
    }
}

uint16_t CRconClient::GetLocalPort() const
{
    sockaddr_in in = {};
    socklen_t   length = sizeof(in);
    if (m_iSocket < 0 || getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&in), &length) != 0)
        return 0;
    return ntohs(in.sin_port);
}
