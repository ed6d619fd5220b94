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
