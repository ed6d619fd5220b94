#include "CFakeNetServer.h"

#include "LittleEndian.h"
#include "RconPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

SNetAddress CFakeNetServer::Address4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t usPort)
{
    SNetAddress peer = {};
    peer.ucFamily = 4;
    peer.usPort = usPort;
    peer.ucAddress[0] = a;
    peer.ucAddress[1] = b;
    peer.ucAddress[2] = c;
    peer.ucAddress[3] = d;
    return peer;
}

SNetAddress CFakeNetServer::Address6(const uint8_t (&ucAddress)[16], uint16_t usPort)
{
    SNetAddress peer = {};
    peer.ucFamily = 6;
    peer.usPort = usPort;
    memcpy(peer.ucAddress, ucAddress, sizeof(ucAddress));
    return peer;
}

int CFakeNetServer::Connect(const SNetAddress& peer)
{
    SClient client;
    client.peer = peer;
    m_Clients.push_back(client);
    m_Waiting.push_back(static_cast<int>(m_Clients.size() - 1));
    return static_cast<int>(m_Clients.size() - 1);
}

void CFakeNetServer::ClientSends(int iClient, const std::string& strBytes)
{
    m_Clients[static_cast<size_t>(iClient)].strInput += strBytes;
}

void CFakeNetServer::ClientCloses(int iClient)
{
    m_Clients[static_cast<size_t>(iClient)].bInputEnded = true;
}

std::vector<SRconWirePacket> CFakeNetServer::TakePackets(int iClient)
{
    std::vector<SRconWirePacket> packets;
    packets.swap(m_Clients[static_cast<size_t>(iClient)].packets);
    return packets;
}

bool CFakeNetServer::IsClosedByServer(int iClient) const
{
    return m_Clients[static_cast<size_t>(iClient)].bServerClosed;
}

int CFakeNetServer::GetOpenConnectionCount() const
{
    return static_cast<int>(std::count_if(m_Clients.begin(), m_Clients.end(),
                                          [](const SClient& client) { return client.iHandle >= 0 && !client.bServerClosed; }));
}

CFakeNetServer::SClient* CFakeNetServer::FindHandle(int iHandle, const char* szCall)
{
    const int iIndex = iHandle - FIRST_CONNECTION;
    if (iIndex < 0 || iIndex >= static_cast<int>(m_Clients.size()) || m_Clients[static_cast<size_t>(iIndex)].iHandle != iHandle)
    {
        Fault(std::string(szCall) + " on handle " + std::to_string(iHandle) + ", which never was a connection");
        return nullptr;
    }
    SClient& client = m_Clients[static_cast<size_t>(iIndex)];
    if (client.bServerClosed)
    {
        Fault(std::string(szCall) + " on handle " + std::to_string(iHandle) + " after it was closed");
        return nullptr;
    }
    return &client;
}

void CFakeNetServer::CloseSocket(int iSocket)
{
    if (iSocket == LISTENER)
    {
        if (!m_bListening)
            Fault("the listener was closed twice");
        m_bListening = false;
        return;
    }
    if (SClient* pClient = FindHandle(iSocket, "CloseSocket"))
        pClient->bServerClosed = true;
}

bool CFakeNetServer::FormatAddress(const SNetAddress* pAddress, char* szText, int iTextSize)
{
    if (pAddress->ucFamily == 4)
        snprintf(szText, static_cast<size_t>(iTextSize), "%u.%u.%u.%u:%u", pAddress->ucAddress[0], pAddress->ucAddress[1], pAddress->ucAddress[2],
                 pAddress->ucAddress[3], pAddress->usPort);
    else
        snprintf(szText, static_cast<size_t>(iTextSize), "[%02x%02x:%02x%02x:..]:%u", pAddress->ucAddress[0], pAddress->ucAddress[1],
                 pAddress->ucAddress[2], pAddress->ucAddress[3], pAddress->usPort);
    return true;
}

int CFakeNetServer::OpenTcpListener(const char*, uint16_t, char*, int)
{
    m_bListening = true;
    return LISTENER;
}

int CFakeNetServer::AcceptConnection(int iListener, SNetAddress* pPeer)
{
    if (iListener != LISTENER || !m_bListening)
    {
        Fault("AcceptConnection on a handle that is not the open listener");
        return -1;
    }
    if (m_Waiting.empty())
        return -1;
    const int iIndex = m_Waiting.front();
    m_Waiting.pop_front();
    SClient& client = m_Clients[static_cast<size_t>(iIndex)];
    client.iHandle = FIRST_CONNECTION + iIndex;
    *pPeer = client.peer;
    return client.iHandle;
}

int CFakeNetServer::Receive(int iConnection, void* pBuffer, int iBufferSize)
{
    SClient* pClient = FindHandle(iConnection, "Receive");
    if (!pClient)
        return -1;
    SClient& client = *pClient;
    if (client.strInput.empty())
        return client.bInputEnded ? -1 : 0;
    // What is left of the packet the client's stream is in: the rest of its
    // size field, or of the packet once the size is known.
    const size_t uiAllowed = client.strHeader.size() < 4 ? 4 - client.strHeader.size() : client.uiPacketLeft;
    if (iBufferSize <= 0 || static_cast<size_t>(iBufferSize) > uiAllowed)
        Fault("Receive of " + std::to_string(iBufferSize) + " bytes where the current packet has " + std::to_string(uiAllowed) + " left");
    const size_t uiCount = std::min({ static_cast<size_t>(std::max(iBufferSize, 0)), client.strInput.size(), uiAllowed });
    memcpy(pBuffer, client.strInput.data(), uiCount);
    for (size_t i = 0; i < uiCount; ++i)
        if (client.strHeader.size() < 4)
        {
            client.strHeader += client.strInput[i];
            if (client.strHeader.size() == 4)
                client.uiPacketLeft = static_cast<size_t>(std::max(0, ReadLittleEndianInt32(client.strHeader.data())));
        }
        else if (--client.uiPacketLeft == 0)
            client.strHeader.clear();
    client.strInput.erase(0, uiCount);
    client.uiInputRead += uiCount;
    return static_cast<int>(uiCount);
}

int CFakeNetServer::Send(int iConnection, const void* pData, int iSize)
{
    SClient* pClient = FindHandle(iConnection, "Send");
    if (!pClient)
        return -1;
    if (iSize <= 0)
        Fault("Send of " + std::to_string(iSize) + " bytes");
    const int iTaken = m_iSendBudget < 0 ? iSize : std::min(iSize, m_iSendBudget);
    if (iTaken <= 0)
        return 0;
    pClient->strOutput.append(static_cast<const char*>(pData), static_cast<size_t>(iTaken));
    SplitOutput(*pClient);
    return iTaken;
}

void CFakeNetServer::SplitOutput(SClient& client)
{
    while (client.strOutput.size() >= 4)
    {
        const int32_t iSize = ReadLittleEndianInt32(client.strOutput.data());
        if (iSize < RCON_MIN_PACKET_SIZE || iSize > RCON_MAX_PACKET_SIZE)
        {
            Fault("the server sent a size field of " + std::to_string(iSize));
            client.strOutput.clear();
            return;
        }
        if (client.strOutput.size() < 4 + static_cast<size_t>(iSize))
            return;
        SRconWirePacket packet;
        packet.iId = ReadLittleEndianInt32(client.strOutput.data() + 4);
        packet.iType = ReadLittleEndianInt32(client.strOutput.data() + 8);
        packet.strBody = client.strOutput.substr(12, static_cast<size_t>(iSize) - 10);
        const char* pEnd = client.strOutput.data() + 4 + iSize;
        if (pEnd[-1] != 0 || pEnd[-2] != 0)
            Fault("a packet without its two zeros");
        if (packet.iType != RCON_RESPONSE_VALUE && packet.iType != RCON_AUTH_RESPONSE)
            Fault("a packet of type " + std::to_string(packet.iType));
        if (packet.strBody.find('\0') != std::string::npos && packet.strBody != std::string("\x00\x00\x00\x01", 4))
            Fault("a body with a zero in it");
        client.packets.push_back(packet);
        client.strOutput.erase(0, 4 + static_cast<size_t>(iSize));
    }
}

bool CFakeNetServer::GetPeerAddress(int iConnection, SNetAddress* pPeer)
{
    SClient* pClient = FindHandle(iConnection, "GetPeerAddress");
    if (pClient)
        *pPeer = pClient->peer;
    return pClient != nullptr;
}

bool CFakeNetServer::HasPendingDataOnAny(const int* piSockets, int iCount, int)
{
    for (int i = 0; i < iCount; ++i)
    {
        if (piSockets[i] == LISTENER)
        {
            if (m_bListening && !m_Waiting.empty())
                return true;
            continue;
        }
        const int iIndex = piSockets[i] - FIRST_CONNECTION;
        if (iIndex < 0 || iIndex >= static_cast<int>(m_Clients.size()))
            continue;
        const SClient& client = m_Clients[static_cast<size_t>(iIndex)];
        if (client.iHandle == piSockets[i] && !client.bServerClosed && (!client.strInput.empty() || client.bInputEnded))
            return true;
    }
    return false;
}
