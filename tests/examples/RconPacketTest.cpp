// The remote console's packets on the wire: what MakeRconPacket writes the
// reader takes back whole, in any pieces, never asking past the packet; and
// a size out of range or a missing terminator is told apart.
#include "RconPacket.h"

#include "LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{
    std::string SizeField(int32_t iSize)
    {
        uint8_t bytes[4];
        WriteLittleEndian32(static_cast<uint32_t>(iSize), bytes);
        return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    }

    // Feeds the bytes in pieces of at most uiPiece, each no longer than the
    // reader wants; answers the last state and how many bytes it took.
    CRconPacketReader::EState Feed(CRconPacketReader& reader, const std::string& strBytes, size_t uiPiece, size_t& uiTaken)
    {
        CRconPacketReader::EState state = CRconPacketReader::EState::Partial;
        uiTaken = 0;
        while (uiTaken < strBytes.size() && state == CRconPacketReader::EState::Partial)
        {
            size_t uiLength = std::min(uiPiece, reader.GetWanted());
            uiLength = std::min(uiLength, strBytes.size() - uiTaken);
            state = reader.Add(strBytes.data() + uiTaken, uiLength);
            uiTaken += uiLength;
        }
        return state;
    }
}

TEST(RconPacket, ReaderTakesBackWhatWasMadeInAnyPieces)
{
    const std::string strBody = "status";
    const std::string strPacket = MakeRconPacket(7, RCON_EXEC_COMMAND, strBody);
    ASSERT_EQ(strPacket.size(), 4u + 10u + strBody.size());
    // Two packets back to back: the reader asks only for the first one.
    const std::string strTwo = strPacket + MakeRconPacket(8, RCON_AUTH, "secret");
    for (size_t uiPiece : { 1, 3, 4, 5, 64 })
    {
        SCOPED_TRACE(uiPiece);
        CRconPacketReader reader;
        size_t            uiTaken = 0;
        ASSERT_EQ(Feed(reader, strTwo, uiPiece, uiTaken), CRconPacketReader::EState::Whole);
        EXPECT_EQ(uiTaken, strPacket.size());
        const SRconReceivedPacket packet = reader.Take();
        EXPECT_EQ(packet.iId, 7);
        EXPECT_EQ(packet.iType, RCON_EXEC_COMMAND);
        EXPECT_EQ(packet.strBody, strBody);

        // The next one starts afresh.
        EXPECT_EQ(reader.GetWanted(), 4u);
        ASSERT_EQ(Feed(reader, strTwo.substr(uiTaken), uiPiece, uiTaken), CRconPacketReader::EState::Whole);
        EXPECT_EQ(reader.Take().strBody, "secret");
    }
}

TEST(RconPacket, BrokenPacketsAreToldApart)
{
    const struct
    {
        const char*               szName;
        std::string               strBytes;
        CRconPacketReader::EState expected;
    } cases[] = {
        { "the smallest packet", SizeField(10) + std::string(10, '\0'), CRconPacketReader::EState::Whole },
        { "the largest packet", SizeField(RCON_MAX_PACKET_SIZE) + std::string(RCON_MAX_PACKET_SIZE, '\0'), CRconPacketReader::EState::Whole },
        { "size below the smallest", SizeField(9), CRconPacketReader::EState::BadSize },
        { "size above the largest", SizeField(RCON_MAX_PACKET_SIZE + 1), CRconPacketReader::EState::BadSize },
        { "a negative size", SizeField(-1), CRconPacketReader::EState::BadSize },
        { "no terminator", SizeField(10) + std::string(8, '\0') + "x" + std::string(1, '\0'), CRconPacketReader::EState::NoTerminator },
        { "half a terminator", SizeField(10) + std::string(9, '\0') + "x", CRconPacketReader::EState::NoTerminator },
        { "not whole yet", SizeField(20) + std::string(10, '\0'), CRconPacketReader::EState::Partial },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CRconPacketReader reader;
        size_t            uiTaken = 0;
        EXPECT_EQ(Feed(reader, c.strBytes, 4096, uiTaken), c.expected);
    }
    CRconPacketReader reader;
    size_t            uiTaken = 0;
    ASSERT_EQ(Feed(reader, SizeField(5000), 4, uiTaken), CRconPacketReader::EState::BadSize);
    EXPECT_EQ(reader.GetSize(), 5000);
}
