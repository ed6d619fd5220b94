#include "SharedUtil.Sha1.h"

#include "HashTestSupport.h"

using namespace SharedUtil;

namespace
{
    const SDigestFunctions<Sha1Context> g_sha1 = {"SHA-1", Sha1Init, Sha1Update, Sha1Final, 20, EVP_sha1};

    class SharedUtilSha1 : public CBlockPathTest
    {
    };
    KVX_INSTANTIATE_BLOCK_PATHS(SharedUtilSha1);
}

TEST_P(SharedUtilSha1, Fips180Examples)
{
    const struct
    {
        std::string strMessage;
        const char* szDigest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.strMessage.substr(0, 80));
        unsigned char digest[20];
        Sha1(test.strMessage.data(), static_cast<uint32_t>(test.strMessage.size()), digest);
        EXPECT_EQ(LowerHex(digest, sizeof(digest)), test.szDigest);
        EXPECT_EQ(LowerHex(g_sha1.Digest(ToBytes(test.strMessage), 7)), test.szDigest);
    }
}

TEST_P(SharedUtilSha1, FixedDigestsAtThePaddingEdges)
{
    const SFixedDigest cases[] = {
        {55, "8ae2d46729cfe68ff927af5eec9c7d1b66d65ac2"},
        {56, "636e2ec698dac903498e648bd2f3af641d3c88cb"},
        {63, "6d942da0c4392b123528f2905c713a3ce28364bd"},
        {64, "c6138d514ffa2135bfce0ed0b8fac65669917ec7"},
        {111, "bc544e24573d592290fdaff8ecf3f7f2b00cd483"},
        {112, "e4ce142d09a84a8645338dd6535cbfaaf800d320"},
        {119, "41c89d06001bab4ab78736b44efe7ce18ce6ae08"},
        {120, "d3dbd653bd8597b7475321b60a36891278e6a04a"},
    };
    ExpectFixedDigests(g_sha1, cases);
}

TEST_P(SharedUtilSha1, PiecesOfAnySizeGiveTheOneShotDigest)
{
    std::mt19937 rng(1801);
    ExpectPiecesMatchWhole(g_sha1, rng);
}

TEST_P(SharedUtilSha1, MatchesOpenSslOnRandomMessages)
{
    std::mt19937 rng(GetParam() == EBlockPath::Portable ? 11 : 12);
    ExpectMatchesOpenSsl(g_sha1, rng);
}

TEST_P(SharedUtilSha1, LengthFieldCarriesBothCountWords)
{
    // After 2^32 bytes (bit count 2^35) with nothing waiting, the final block
    // is 0x80, zeros and the bit count big-endian.
    Sha1Context context;
    Sha1Init(context);
    context.m_uiByteCount[1] = 1;
    unsigned char digest[20];
    Sha1Final(context, digest);

    unsigned char block[64] = {0x80};
    block[59] = 0x08;
    EXPECT_EQ(LowerHex(digest, 20), LowerHex(g_sha1.StateAfter(block, &Sha1Context::m_uiState, true)));
}

// From 512 MiB on, the bit count no longer fits 32 bits: its high word takes
// the top three bits of the low byte count. A context preset to have hashed
// nearly that much (the state stays the initial one, as the counts alone go
// into the length field) is fed the rest; its digest must be the state after
// the same tail padded by hand with the expected length field.
TEST_P(SharedUtilSha1, LengthFieldTakesTheTopBitsOfTheLowByteCount)
{
    const struct
    {
        const char*   szName;
        uint32_t      uiLow, uiHigh;    // bytes hashed before the tail
        size_t        uiTail;           // CountingBytes fed after them
        unsigned char lengthField[8];
    } cases[] = {
        {"512 MiB", 0x20000000, 0, 0, {0, 0, 0, 0x01, 0, 0, 0, 0}},
        {"fed across 512 MiB", 0x1FFFFFC0, 0, 67, {0, 0, 0, 0x01, 0, 0, 0, 0x18}},
        {"fed across 1 GiB", 0x3FFFFFC0, 0, 69, {0, 0, 0, 0x02, 0, 0, 0, 0x28}},
        {"fed across 4 GiB", 0xFFFFFFC0, 0, 100, {0, 0, 0, 0x08, 0, 0, 0x01, 0x20}},
        {"7.5 GiB", 0xE0000000, 1, 0, {0, 0, 0, 0x0F, 0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const Bytes tail = CountingBytes(c.uiTail);
        Sha1Context context;
        Sha1Init(context);
        context.m_uiByteCount[0] = c.uiLow;
        context.m_uiByteCount[1] = c.uiHigh;
        Sha1Update(context, tail.data(), static_cast<uint32_t>(tail.size()));
        unsigned char digest[20];
        Sha1Final(context, digest);

        Bytes padded = tail;
        padded.push_back(0x80);
        while (padded.size() % 64 != 56)
            padded.push_back(0);
        padded.insert(padded.end(), std::begin(c.lengthField), std::end(c.lengthField));
        Sha1Context expected;
        Sha1Init(expected);
        Sha1Update(expected, padded.data(), static_cast<uint32_t>(padded.size()));
        EXPECT_EQ(LowerHex(digest, 20), LowerHex(StateBytes(expected.m_uiState, true)));
    }
}

TEST(SharedUtilSha1Count, ByteCountCarriesIntoTheHighWord)
{
    Sha1Context context;
    Sha1Init(context);
    context.m_uiByteCount[0] = 0xFFFFFFC0;
    Sha1Update(context, Bytes(100).data(), 100);
    EXPECT_EQ(context.m_uiByteCount[0], 36u);
    EXPECT_EQ(context.m_uiByteCount[1], 1u);
}

TEST(SharedUtilSha1Blocks, AcceleratedAndPortableGiveTheSameStates)
{
    if (!HashBlocks::HasShaExtensions())
        GTEST_SKIP() << "this CPU has no SHA extensions";
    std::mt19937 rng(77);
    ExpectBlockVersionsAgree<uint32_t, 5>(HashBlocks::Sha1Portable, HashBlocks::Sha1Accelerated, 64, rng);
}
