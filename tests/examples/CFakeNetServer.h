// A network module without a network, for the remote console's tests and
// its fuzz target: clients are queued connections whose bytes the test
// hands over, and every call the console makes is checked against what a
// real module allows. It records what it catches as faults:
//  - a send, receive or close on a handle that is closed (or never was);
//  - a receive that asks for more than the rest of the client's current
//    packet (the console must never read into the next one);
//  - bytes sent that are not whole, well-formed packets of the protocol.
// Handles are never reused, so a late call on a closed one is seen.
//
//     CFakeNetServer net;
//     const int iClient = net.Connect(CFakeNetServer::Address4(127, 0, 0, 3));
//     net.ClientSends(iClient, bytes);
//     console.Pulse(ullNowMs);
//     const std::vector<SRconWirePacket> packets = net.TakePackets(iClient);
#pragma once

#include "CNetServerInterface.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

struct SRconWirePacket
{
    int32_t     iId = 0;
    int32_t     iType = 0;
    std::string strBody;
};

class CFakeNetServer : public CNetServerInterface
{
public:
    static SNetAddress Address4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t usPort = 40000);
    static SNetAddress Address6(const uint8_t (&ucAddress)[16], uint16_t usPort = 40000);

    // A client that connects (it waits to be accepted): its number.
    int  Connect(const SNetAddress& peer);
    void ClientSends(int iClient, const std::string& strBytes);
    // The client's end of input: once its bytes are read, a receive gives -1.
    void ClientCloses(int iClient);
    // At most this many bytes per send (0: the system's buffer is full);
    // -1 for no limit.
    void SetSendBudget(int iBytes) { m_iSendBudget = iBytes; }

    // The packets the server sent the client since the last call.
    std::vector<SRconWirePacket> TakePackets(int iClient);
    bool IsClosedByServer(int iClient) const;
    int  GetOpenConnectionCount() const;
    const std::vector<std::string>& GetFaults() const { return m_Faults; }

    // CNetServerInterface, as the remote console uses it.
    int      OpenUdpSocket(const char*, uint16_t, char*, int) override { return -1; }
    void     CloseSocket(int iSocket) override;
    uint16_t GetLocalPort(int iSocket) override { return iSocket == LISTENER ? 22500 : 0; }
    int      ReceiveFrom(int, void*, int, SNetAddress*) override { return -1; }
    bool     SendTo(int, const void*, int, const SNetAddress*) override { return false; }
    bool     HasPendingData(int, int) override { return false; }
    bool     FormatAddress(const SNetAddress* pAddress, char* szText, int iTextSize) override;
    int      GetWaitDescriptor() override { return -1; }
    int      OpenTcpListener(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize) override;
    int      AcceptConnection(int iListener, SNetAddress* pPeer) override;
    int      Receive(int iConnection, void* pBuffer, int iBufferSize) override;
    int      Send(int iConnection, const void* pData, int iSize) override;
    bool     GetPeerAddress(int iConnection, SNetAddress* pPeer) override;
    bool     HasPendingDataOnAny(const int* piSockets, int iCount, int iWaitMs) override;
    int      TakeReport(char*, int) override { return 0; }

private:
    static constexpr int LISTENER = 7;
    static constexpr int FIRST_CONNECTION = 100;

    struct SClient
    {
        SNetAddress peer = {};
        int         iHandle = -1;        // -1 until accepted
        bool        bServerClosed = false;
        std::string strInput;            // sent by the client, not yet read
        size_t      uiInputRead = 0;     // bytes of the client's stream read so far
        std::string strHeader;           // the current packet's size field, as read
        size_t      uiPacketLeft = 0;    // bytes of the current packet after its size field
        bool        bInputEnded = false;
        std::string strOutput;           // sent by the server, not yet split into packets
        std::vector<SRconWirePacket> packets;
    };

    SClient* FindHandle(int iHandle, const char* szCall);
    void     Fault(const std::string& strFault) { m_Faults.push_back(strFault); }
    void     SplitOutput(SClient& client);

    bool                     m_bListening = false;
    std::vector<SClient>     m_Clients;
    std::deque<int>          m_Waiting;   // clients not yet accepted
    int                      m_iSendBudget = -1;
    std::vector<std::string> m_Faults;
};
