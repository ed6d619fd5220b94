/*
 * Checks the little-endian helpers against byte sequences written out by hand, so a reader and a
 * writer that share the same wrong order cannot pass by agreeing with each other.
 */
#include "LittleEndian.h"

#include <gtest/gtest.h>

#include <string>

TEST(LittleEndian, ThirtyTwoBitsReadBackFromTheirBytes)
{
    const struct
    {
        int32_t iValue;
        uint8_t bytes[4];
    } cases[] = {
        { 0, { 0x00, 0x00, 0x00, 0x00 } },
        { 0x01020304, { 0x04, 0x03, 0x02, 0x01 } },
        { -1, { 0xFF, 0xFF, 0xFF, 0xFF } },
        { -2, { 0xFE, 0xFF, 0xFF, 0xFF } },
        { INT32_MIN, { 0x00, 0x00, 0x00, 0x80 } },
        { INT32_MAX, { 0xFF, 0xFF, 0xFF, 0x7F } },
        { 4106, { 0x0A, 0x10, 0x00, 0x00 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.iValue));
        EXPECT_EQ(ReadLittleEndianInt32(c.bytes), c.iValue);
        uint8_t written[4] = {};
        WriteLittleEndian32(static_cast<uint32_t>(c.iValue), written);
        // Strings built from a pointer range compare all four bytes, zeros included; 4106 is
        // 0x100A, hence 0A 10 00 00.
        EXPECT_EQ(std::string(written, written + 4), std::string(c.bytes, c.bytes + 4));
    }
}

TEST(LittleEndian, ReadsAtAnyAlignment)
{
    // Reading one byte off would pull 0xAA or 0xBB into the value.
    const uint8_t bytes[] = { 0xAA, 0x78, 0x56, 0x34, 0x12, 0xBB };
    EXPECT_EQ(ReadLittleEndianInt32(bytes + 1), 0x12345678);
}

TEST(LittleEndian, SixteenAndSixtyFourBitsWriteLowByteFirstAndNoMore)
{
    uint8_t buffer[10];
    // The 0xCC filler on both sides of the written bytes shows a write that strays outside its
    // width.
    memset(buffer, 0xCC, sizeof(buffer));
    WriteLittleEndian16(0xBEEF, buffer + 1);
    EXPECT_EQ(std::string(buffer, buffer + 4), std::string("\xCC\xEF\xBE\xCC", 4));

    memset(buffer, 0xCC, sizeof(buffer));
    WriteLittleEndian64(0x0102030405060708ull, buffer + 1);
    EXPECT_EQ(std::string(buffer, buffer + 10), std::string("\xCC\x08\x07\x06\x05\x04\x03\x02\x01\xCC", 10));
}
