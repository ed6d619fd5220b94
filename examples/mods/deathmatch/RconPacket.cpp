/*
 * Builds outgoing packets in one string and gathers incoming ones in a buffer until they are
 * whole. A caller receives at most GetWanted() bytes, hands them to Add(), and calls Take() only
 * after Whole, which empties the buffer for the next packet.
 */
#include "RconPacket.h"

#include "LittleEndian.h"

#include <cstring>

namespace
{
    void AppendInt32(std::string& strOut, int32_t iValue)
    {
        uint8_t bytes[4];
        WriteLittleEndian32(static_cast<uint32_t>(iValue), bytes);
        strOut.append(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    }
}

std::string MakeRconPacket(int32_t iId, int32_t iType, const std::string& strBody)
{
    std::string strPacket;
    // The size field does not count itself: a 5-byte body gives a size of 15 and 19 bytes in all.
    strPacket.reserve(strBody.size() + 14);
    AppendInt32(strPacket, static_cast<int32_t>(strBody.size() + 10));
    AppendInt32(strPacket, iId);
    AppendInt32(strPacket, iType);
    strPacket += strBody;
    strPacket.append(2, '\0');
    return strPacket;
}

size_t CRconPacketReader::GetWanted() const
{
    if (m_Input.size() < 4)
        return 4 - m_Input.size();
    return 4 + static_cast<size_t>(GetSize()) - m_Input.size();
}

int32_t CRconPacketReader::GetSize() const
{
    return m_Input.size() >= 4 ? ReadLittleEndianInt32(m_Input.data()) : 0;
}

CRconPacketReader::EState CRconPacketReader::Add(const char* pBytes, size_t uiLength)
{
    m_Input.append(pBytes, uiLength);
    // The size is judged only at exactly four bytes, so input beyond GetWanted() would skip this
    // check.
    if (m_Input.size() == 4)
    {
        const int32_t iSize = GetSize();
        return iSize < RCON_MIN_PACKET_SIZE || iSize > RCON_MAX_PACKET_SIZE ? EState::BadSize : EState::Partial;
    }
    if (m_Input.size() < 4 || GetWanted() > 0)
        return EState::Partial;
    const size_t uiEnd = m_Input.size();
    return m_Input[uiEnd - 2] != 0 || m_Input[uiEnd - 1] != 0 ? EState::NoTerminator : EState::Whole;
}

SRconReceivedPacket CRconPacketReader::Take()
{
    SRconReceivedPacket packet;
    const char* pPacket = m_Input.data() + 4;
    packet.iId = ReadLittleEndianInt32(pPacket);
    packet.iType = ReadLittleEndianInt32(pPacket + 4);
    packet.strBody.assign(pPacket + 8, static_cast<size_t>(GetSize() - RCON_MIN_PACKET_SIZE));
    // Wiped before clear(), which sets the size to zero and would leave nothing to wipe.
    explicit_bzero(&m_Input[0], m_Input.size());
    m_Input.clear();
    return packet;
}
