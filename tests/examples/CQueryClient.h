// A small client of the server query protocol for the tests and the
// benchmark: builds the info, players and rules requests, runs the challenge
// exchange over a UDP socket of its own on a loopback address, and reads the
// answers' fields back.
//
//     CQueryClient client;
//     SQueryInfoAnswer info;
//     if (client.QueryInfo("127.0.0.1", usPort, info))
//         printf("%s on %s\n", info.strName.c_str(), info.strMap.c_str());
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SQueryInfoAnswer
{
    int         iProtocol = -1;
    std::string strName, strMap, strFolder, strGame, strVersion;
    int         iAppId = -1, iPlayers = -1, iMaxPlayers = -1, iBots = -1;
    char        cServerType = 0, cEnvironment = 0;
    int         iVisibility = -1, iSecure = -1, iExtraFlags = -1, iGamePort = -1;
};

namespace QueryPackets
{
    constexpr uint8_t INFO = 0x54, PLAYERS = 0x55, RULES = 0x56;
    // The request of a type carrying iChallenge (-1 asks for one; for info,
    // bWithChallenge false leaves the challenge out altogether).
    std::string Request(uint8_t ucType, int32_t iChallenge, bool bWithChallenge = true);
    // The challenge of a 9-byte 0x41 answer.
    bool ReadChallenge(const std::string& strAnswer, int32_t& iChallenge);
    // Full parses; false when the answer is cut short or of another type.
    bool ReadInfo(const std::string& strAnswer, SQueryInfoAnswer& info);
    bool ReadPlayers(const std::string& strAnswer, int& iCount);
    bool ReadRules(const std::string& strAnswer, std::vector<std::pair<std::string, std::string>>& rules);
}

// A UDP port on 127.0.0.1 that nobody held when asked (0 if none was found),
// for a server started by a test or the benchmark.
uint16_t FreeLoopbackUdpPort();

class CQueryClient
{
public:
    // An IPv4 socket; iTimeoutMs bounds each wait for an answer.
    explicit CQueryClient(int iTimeoutMs = 2000);
    ~CQueryClient();
    CQueryClient(const CQueryClient&) = delete;
    CQueryClient& operator=(const CQueryClient&) = delete;

    void SetTarget(const char* szAddress, uint16_t usPort);
    bool Send(const std::string& strData);
    // The next datagram, or false after the timeout.
    bool Receive(std::string& strAnswer, int iTimeoutMs = -1);
    // Drops datagrams still waiting.
    void Drain();

    // The request of ucType with the challenge exchange; the final answer.
    bool Ask(uint8_t ucType, std::string& strAnswer);
    bool QueryInfo(SQueryInfoAnswer& info);

    int32_t GetLastChallenge() const { return m_iChallenge; }

private:
    int     m_iSocket = -1;
    int     m_iTimeoutMs;
    int32_t m_iChallenge = -1;
    std::vector<uint8_t> m_Target;   // sockaddr_in bytes
};
