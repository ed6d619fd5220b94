// The remote-console protocol's packets as they go over the wire: a
// little-endian size field, then the id, the type, the body and two zero
// bytes. CRconPacketReader takes one connection's bytes as they come and
// never holds more than one packet, so it asks for exactly what the packet
// being read still lacks.
//
//     CRconPacketReader reader;
//     const int iRead = pNet->Receive(iSocket, buffer, static_cast<int>(reader.GetWanted()));
//     if (iRead > 0 && reader.Add(buffer, iRead) == CRconPacketReader::EState::Whole)
//         SRconReceivedPacket packet = reader.Take();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int RCON_MAX_BODY = 4096;                       // the longest body either side sends
constexpr int RCON_MIN_PACKET_SIZE = 10;                  // size field: id, type and two zeros
constexpr int RCON_MAX_PACKET_SIZE = RCON_MAX_BODY + 10;

enum ERconPacketType : int32_t
{
    RCON_RESPONSE_VALUE = 0,
    RCON_EXEC_COMMAND = 2,
    RCON_AUTH_RESPONSE = 2,
    RCON_AUTH = 3,
};

// A packet as the reader took it from a client.
struct SRconReceivedPacket
{
    int32_t     iId = 0;
    int32_t     iType = 0;
    std::string strBody;
};

// A whole packet as it goes over the wire.
std::string MakeRconPacket(int32_t iId, int32_t iType, const std::string& strBody);

class CRconPacketReader
{
public:
    enum class EState
    {
        Partial,        // more bytes are wanted
        Whole,          // Take() has the packet
        BadSize,        // the size field is out of range (GetSize())
        NoTerminator,   // the packet does not end in its two zeros
    };

    // Bytes to receive next: the rest of the size field, or of the packet.
    size_t  GetWanted() const;
    // Takes bytes received, at most GetWanted() of them.
    EState  Add(const char* pBytes, size_t uiLength);
    int32_t GetSize() const;
    // The packet after Whole; the reader starts the next one, with the bytes
    // of this one wiped (a login's carry the password).
    SRconReceivedPacket Take();

private:
    std::string m_Input;
};
