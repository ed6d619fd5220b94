// A small remote-console client for the tests and the benchmark, written
// from the protocol alone: it logs in, runs commands and reads their
// packets, and can also send what real clients never send (raw bytes,
// broken size fields, half packets) and see how the server took it.
//
//     CRconClient client;
//     std::string strOutput;
//     if (client.Connect("127.0.0.1", usPort) && client.Login("secret") && client.Command("status", strOutput))
//         printf("%s", strOutput.c_str());
#pragma once

#include <cstdint>
#include <string>

struct SRconPacket
{
    int32_t     iId = 0;
    int32_t     iType = 0;
    std::string strBody;
};

namespace RconPackets
{
    constexpr int32_t RESPONSE_VALUE = 0, EXEC_COMMAND = 2, AUTH_RESPONSE = 2, AUTH = 3;
    // The packet's bytes: size field, id, type, body and two zeros.
    std::string Make(int32_t iId, int32_t iType, const std::string& strBody);
    // A size field alone, little-endian.
    std::string SizeField(int32_t iSize);
}

// A port number on 127.0.0.1 that was free for UDP and for a TCP listener
// when asked (0 if none was found): the game port of a server whose remote
// console listens on the same number.
uint16_t FreeLoopbackUdpAndTcpPort();

class CRconClient
{
public:
    // iTimeoutMs bounds every wait for the server.
    explicit CRconClient(int iTimeoutMs = 5000);
    ~CRconClient();
    CRconClient(const CRconClient&) = delete;
    CRconClient& operator=(const CRconClient&) = delete;

    // A connection to szAddress:usPort (IPv4), from szFrom when given (for
    // example 127.0.0.2, another loopback address).
    bool Connect(const char* szAddress, uint16_t usPort, const char* szFrom = nullptr);
    // Ends the connection with a reset, so that it leaves no TIME_WAIT.
    void Close();
    // Ends the client's sending side only (the server sees the end of its input).
    void ShutdownSending();
    bool IsConnected() const { return m_iSocket >= 0; }

    bool SendRaw(const std::string& strBytes);
    bool SendPacket(int32_t iId, int32_t iType, const std::string& strBody);
    // The next whole packet; false on a timeout, the end of the stream or a
    // size field outside 10..4106.
    bool ReadPacket(SRconPacket& packet, int iTimeoutMs = -1);
    // What one recv gives as soon as anything is there (empty on a timeout).
    std::string ReadAvailable(int iTimeoutMs = -1);
    // True when the server ends the stream within the timeout (after
    // dropping whatever else it sent first).
    bool WaitForServerClose(int iTimeoutMs = -1);

    // The auth exchange; true when the server took the password.
    bool Login(const std::string& strPassword);
    // Runs a command and collects its output; a full 4096-byte packet is
    // followed by an empty probe command, whose answer ends the output.
    bool Command(const std::string& strCommand, std::string& strOutput);

    uint16_t GetLocalPort() const;

private:
    bool ReadExactly(std::string& strOut, size_t uiCount, int iTimeoutMs);

    int     m_iSocket = -1;
    int     m_iTimeoutMs;
    int32_t m_iNextId = 1;
};
