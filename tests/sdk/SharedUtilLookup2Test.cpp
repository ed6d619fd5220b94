#include "SharedUtil.Lookup2.h"

#include "HashTestSupport.h"

using namespace SharedUtil;

namespace
{
    // A second, plain rendering of lookup2 with the initial value 0xabcdef89,
    // written from the algorithm's description rather than from the unit:
    // bytes go into 32-bit words little-endian, twelve at a time; the last
    // 0 to 11 bytes go into a, b and c the same way, except that c's lowest
    // byte holds the length, so c's bytes sit one place higher. bSigned
    // takes each byte as a signed 8-bit value (the unit's way), otherwise
    // as unsigned (published lookup2).
    uint32_t ReferenceLookup2(const Bytes& data, bool bSigned)
    {
        auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
            a -= b; a -= c; a ^= (c >> 13);
            b -= c; b -= a; b ^= (a << 8);
            c -= a; c -= b; c ^= (b >> 13);
            a -= b; a -= c; a ^= (c >> 12);
            b -= c; b -= a; b ^= (a << 16);
            c -= a; c -= b; c ^= (b >> 5);
            a -= b; a -= c; a ^= (c >> 3);
            b -= c; b -= a; b ^= (a << 10);
            c -= a; c -= b; c ^= (b >> 15);
        };
        auto value = [&](size_t i) -> uint32_t {
            return bSigned ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(data[i]))) : data[i];
        };
        uint32_t abc[3] = {0x9e3779b9, 0x9e3779b9, 0xabcdef89};
        size_t   uiAt = 0;
        for (; data.size() - uiAt >= 12; uiAt += 12)
        {
            for (size_t k = 0; k < 12; ++k)
                abc[k / 4] += value(uiAt + k) << (8 * (k % 4));
            mix(abc[0], abc[1], abc[2]);
        }
        abc[2] += static_cast<uint32_t>(data.size());
        for (size_t k = 0; uiAt + k < data.size(); ++k)
            abc[k / 4] += value(uiAt + k) << (8 * (k % 4) + (k >= 8 ? 8 : 0));
        mix(abc[0], abc[1], abc[2]);
        return abc[2];
    }

    uint32_t Hash(const Bytes& data) { return Lookup2Hash(data.data(), static_cast<uint32_t>(data.size())); }
}

TEST(SharedUtilLookup2, EmptyTextMixesOnlyTheInitialValues)
{
    EXPECT_EQ(Lookup2HashString(""), ReferenceLookup2({}, false));
    EXPECT_EQ(Lookup2Hash(nullptr, 0), Lookup2HashString(""));
}

TEST(SharedUtilLookup2, SevenBitTextEqualsPublishedLookup2)
{
    const char* texts[] = {"A", "ab", "abc", "player", "hello world", "exactly12chr", "thirteen char", "a longer text of twenty-five+", "0123456789012345678901234"};
    for (const char* szText : texts)
    {
        SCOPED_TRACE(szText);
        EXPECT_EQ(Lookup2HashString(szText), ReferenceLookup2(ToBytes(szText), false));
    }
}

TEST(SharedUtilLookup2, BytesAbove0x7FAreSignExtended)
{
    const Bytes e9 = {0xE9};
    EXPECT_EQ(Hash(e9), ReferenceLookup2(e9, true));
    EXPECT_NE(Hash(e9), ReferenceLookup2(e9, false));
    // Sign extension also reaches the words of whole 12-byte groups.
    const Bytes group = {'a', 'b', 0x80, 'c', 0xFF, 'd', 'e', 'f', 'g', 0xE9, 'h', 'i', 0x90};
    EXPECT_EQ(Hash(group), ReferenceLookup2(group, true));
    EXPECT_NE(Hash(group), ReferenceLookup2(group, false));
}

TEST(SharedUtilLookup2, EveryLengthMatchesTheReference)
{
    std::mt19937 rng(2);
    for (size_t uiLength = 0; uiLength <= 40; ++uiLength)
    {
        SCOPED_TRACE(uiLength);
        const Bytes data = RandomBytes(rng, uiLength);
        EXPECT_EQ(Hash(data), ReferenceLookup2(data, true));
    }
}
