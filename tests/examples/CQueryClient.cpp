/*
 * Builds request datagrams, sends them over one UDP socket and parses the answers field by field.
 * Ask drives an exchange: Request makes the bytes, Send and Receive carry them, and ReadChallenge
 * decides whether the answer is final or only supplies the challenge for a second try. That
 * challenge stays in the client, so later requests start with it. SetTarget has to come before
 * Send, Ask or QueryInfo, which fail without a target.
 */
#include "CQueryClient.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    const char INFO_TEXT[] = "Source Engine Query";

    // A forward-only cursor over one answer. A read past the end fails, so reads chained with &&
    // stop at the first missing field. The string is held by reference and has to outlive the
    // reader.
    class CReader
    {
    public:
        explicit CReader(const std::string& str) : m_str(str) {}
        bool Byte(int& i)
        {
            if (m_uiPos + 1 > m_str.size())
                return m_bOk = false;
            i = static_cast<uint8_t>(m_str[m_uiPos++]);
            return true;
        }
        bool Short(int& i)
        {
            // Two bytes, low first, taken as signed: 40 9C gives 0x9C40, which comes out as -25536
            // rather than 40000.
            int iLow = 0, iHigh = 0;
            if (!Byte(iLow) || !Byte(iHigh))
                return false;
            i = static_cast<int16_t>(iLow | iHigh << 8);
            return true;
        }
        bool Long(int32_t& i)
        {
            if (m_uiPos + 4 > m_str.size())
                return m_bOk = false;
            uint32_t ui = 0;
            for (int k = 0; k < 4; ++k)
                ui |= static_cast<uint32_t>(static_cast<uint8_t>(m_str[m_uiPos + k])) << (8 * k);
            m_uiPos += 4;
            i = static_cast<int32_t>(ui);
            return true;
        }
        bool String(std::string& str)
        {
            // Without a closing zero the read fails and the cursor stays put; an empty string
            // moves it by one.
            const size_t uiEnd = m_str.find('\0', m_uiPos);
            if (uiEnd == std::string::npos)
                return m_bOk = false;
            str = m_str.substr(m_uiPos, uiEnd - m_uiPos);
            m_uiPos = uiEnd + 1;
            return true;
        }
        bool Header(int iType)
        {
            int32_t iHeader = 0;
            int     iGot = 0;
            return Long(iHeader) && iHeader == -1 && Byte(iGot) && iGot == iType;
        }
        bool AtEnd() const { return m_bOk && m_uiPos == m_str.size(); }

    private:
        const std::string& m_str;
        size_t             m_uiPos = 0;
        bool               m_bOk = true;
    };

    void AppendLong(std::string& str, int32_t i)
    {
        const uint32_t ui = static_cast<uint32_t>(i);
        for (int k = 0; k < 4; ++k)
            str += static_cast<char>((ui >> (8 * k)) & 0xFF);
    }
}

std::string QueryPackets::Request(uint8_t ucType, int32_t iChallenge, bool bWithChallenge)
{
    std::string str("\xFF\xFF\xFF\xFF", 4);
    str += static_cast<char>(ucType);
    // sizeof counts the closing zero, which is sent too: 4 + 1 + 20 makes a 25-byte info request,
    // or 29 with a challenge.
    if (ucType == INFO)
        str.append(INFO_TEXT, sizeof(INFO_TEXT));
    if (bWithChallenge)
        AppendLong(str, iChallenge);
    return str;
}

bool QueryPackets::ReadChallenge(const std::string& strAnswer, int32_t& iChallenge)
{
    CReader reader(strAnswer);
    return reader.Header(0x41) && reader.Long(iChallenge) && reader.AtEnd();
}

bool QueryPackets::ReadInfo(const std::string& strAnswer, SQueryInfoAnswer& info)
{
    CReader reader(strAnswer);
    int     iType = 0, iEnvironment = 0;
    bool    bOk = reader.Header(0x49) && reader.Byte(info.iProtocol) && reader.String(info.strName) && reader.String(info.strMap) &&
               reader.String(info.strFolder) && reader.String(info.strGame) && reader.Short(info.iAppId) && reader.Byte(info.iPlayers) &&
               reader.Byte(info.iMaxPlayers) && reader.Byte(info.iBots) && reader.Byte(iType) && reader.Byte(iEnvironment) &&
               reader.Byte(info.iVisibility) && reader.Byte(info.iSecure) && reader.String(info.strVersion) && reader.Byte(info.iExtraFlags);
    info.cServerType = static_cast<char>(iType);
    info.cEnvironment = static_cast<char>(iEnvironment);
    // Bit 0x80 says that a port follows. Short yields it signed, so the mask turns -25536 back
    // into 40000. Bytes that follow for other flag bits are not read and fail at AtEnd.
    if (bOk && (info.iExtraFlags & 0x80))
    {
        bOk = reader.Short(info.iGamePort);
        info.iGamePort &= 0xFFFF;
    }
    return bOk && reader.AtEnd();
}

bool QueryPackets::ReadPlayers(const std::string& strAnswer, int& iCount)
{
    CReader reader(strAnswer);
    if (!reader.Header(0x44) || !reader.Byte(iCount))
        return false;
    // The entries are only stepped over: a count of 2 with one entry behind it fails in the second
    // round, and leftover bytes fail at AtEnd.
    for (int i = 0; i < iCount; ++i)
    {
        int         iIndex = 0;
        std::string strName;
        int32_t     iScore = 0, iSeconds = 0;
        if (!reader.Byte(iIndex) || !reader.String(strName) || !reader.Long(iScore) || !reader.Long(iSeconds))
            return false;
    }
    return reader.AtEnd();
}

bool QueryPackets::ReadRules(const std::string& strAnswer, std::vector<std::pair<std::string, std::string>>& rules)
{
    CReader reader(strAnswer);
    int     iCount = 0;
    if (!reader.Header(0x45) || !reader.Short(iCount))
        return false;
    // Old contents go only once header and count are read. When a pair is cut short, the pairs
    // before it stay although the result is false.
    rules.clear();
    for (int i = 0; i < iCount; ++i)
    {
        std::string strName, strValue;
        if (!reader.String(strName) || !reader.String(strValue))
            return false;
        rules.emplace_back(strName, strValue);
    }
    return reader.AtEnd();
}

uint16_t FreeLoopbackUdpPort()
{
    const int iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (iSocket < 0)
        return 0;
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(in);
    uint16_t  usPort = 0;
    // Port 0 in the address makes the kernel pick a free one, and getsockname reads back which it
    // was.
    if (bind(iSocket, reinterpret_cast<sockaddr*>(&in), sizeof(in)) == 0 &&
        getsockname(iSocket, reinterpret_cast<sockaddr*>(&in), &length) == 0)
        usPort = ntohs(in.sin_port);
    close(iSocket);
    return usPort;
}

CQueryClient::CQueryClient(int iTimeoutMs) : m_iSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), m_iTimeoutMs(iTimeoutMs)
{
}

CQueryClient::~CQueryClient()
{
    if (m_iSocket >= 0)
        close(m_iSocket);
}

void CQueryClient::SetTarget(const char* szAddress, uint16_t usPort)
{
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(usPort);
    inet_pton(AF_INET, szAddress, &in.sin_addr);
    m_Target.assign(reinterpret_cast<uint8_t*>(&in), reinterpret_cast<uint8_t*>(&in) + sizeof(in));
}

bool CQueryClient::Send(const std::string& strData)
{
    if (m_iSocket < 0 || m_Target.empty())
        return false;
    return sendto(m_iSocket, strData.data(), strData.size(), 0, reinterpret_cast<const sockaddr*>(m_Target.data()),
                  static_cast<socklen_t>(m_Target.size())) == static_cast<ssize_t>(strData.size());
}

bool CQueryClient::Receive(std::string& strAnswer, int iTimeoutMs)
{
    pollfd poller = { m_iSocket, POLLIN, 0 };
    // A negative timeout stands for the constructor's one, while 0 only looks at what has already
    // arrived, as Drain needs.
    if (m_iSocket < 0 || poll(&poller, 1, iTimeoutMs < 0 ? m_iTimeoutMs : iTimeoutMs) <= 0)
        return false;
    char          buffer[65536];
    const ssize_t iLength = recv(m_iSocket, buffer, sizeof(buffer), 0);
    if (iLength < 0)
        return false;
    strAnswer.assign(buffer, static_cast<size_t>(iLength));
    return true;
}

void CQueryClient::Drain()
{
    std::string strIgnored;
    while (Receive(strIgnored, 0))
    {
    }
}

bool CQueryClient::Ask(uint8_t ucType, std::string& strAnswer)
{
    // A remembered challenge is tried first; a fresh one is asked for when
    // the server answers with a challenge instead.
    for (int iAttempt = 0; iAttempt < 2; ++iAttempt)
    {
        const bool bWithChallenge = ucType != QueryPackets::INFO || m_iChallenge != -1;
        if (!Send(QueryPackets::Request(ucType, m_iChallenge, bWithChallenge)) || !Receive(strAnswer))
            return false;
        // Anything but a challenge is final, its type unchecked here; ReadInfo does that. Players
        // on a new client: -1 is sent, the answer fills m_iChallenge, and the second round sends
        // that value. A second challenge gives false but is kept for the next call.
        if (!QueryPackets::ReadChallenge(strAnswer, m_iChallenge))
            return true;
    }
    return false;
}

bool CQueryClient::QueryInfo(SQueryInfoAnswer& info)
{
    std::string strAnswer;
    return Ask(QueryPackets::INFO, strAnswer) && QueryPackets::ReadInfo(strAnswer, info);
}
