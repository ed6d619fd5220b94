/*
 * Checks the MD5 functions against the RFC 1321 suite, fixed digests and OpenSSL. One table of
 * function pointers lets shared helpers drive the init, update and final steps, while Md5Hex
 * covers the one-shot call. The last two tests write the bit count in a context directly, which
 * reaches message lengths of 2^29 bytes and more without hashing that much data.
 */
#include "SharedUtil.Md5.h"

#include "HashTestSupport.h"

#include <cstring>

using namespace SharedUtil;

namespace
{
    // The digest size in bytes and the OpenSSL algorithm to compare with follow the three
    // functions.
    const SDigestFunctions<Md5Context> g_md5 = {"MD5", Md5Init, Md5Update, Md5Final, 16, EVP_md5};

    std::string Md5Hex(const std::string& strMessage)
    {
        Md5Context    context;
        unsigned char digest[16];
        EXPECT_TRUE(Md5(context, strMessage.data(), static_cast<uint32_t>(strMessage.size()), digest));
        return LowerHex(digest, sizeof(digest));
    }
}

TEST(SharedUtilMd5, Rfc1321TestSuite)
{
    const struct
    {
        // A std::string, because the last message is built at run time from a million letters.
        std::string strMessage;
        const char* szDigest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", "57edf4a22be3c955ac49da2e2107b67a"},
        {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
    };
    for (const auto& test : cases)
    {
        // Cut to 80 characters, so that a failure does not print the million-letter message.
        SCOPED_TRACE(test.strMessage.substr(0, 80));
        EXPECT_EQ(Md5Hex(test.strMessage), test.szDigest);
    }
}

TEST(SharedUtilMd5, NullDataWithLengthZeroIsTheEmptyMessage)
{
    Md5Context    context;
    unsigned char digest[16];
    EXPECT_TRUE(Md5(context, nullptr, 0, digest));
    EXPECT_EQ(LowerHex(digest, sizeof(digest)), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(SharedUtilMd5, OneShotRestartsAUsedContext)
{
    Md5Context context;
    Md5Init(context);
    // Leaves nine bytes waiting in the context. If the one-shot call did not start afresh, they
    // would be hashed in front of "abc".
    Md5Update(context, "left over", 9);
    unsigned char digest[16];
    EXPECT_TRUE(Md5(context, "abc", 3, digest));
    EXPECT_EQ(LowerHex(digest, sizeof(digest)), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(SharedUtilMd5, FinishKeepsTheDigestAndClearsTheInputBuffer)
{
    Md5Context context;
    Md5Init(context);
    Md5Update(context, "message digest", 14);
    unsigned char digest[16];
    Md5Final(context, digest);
    EXPECT_EQ(LowerHex(context.m_ucDigest, sizeof(context.m_ucDigest)), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(memcmp(context.m_ucDigest, digest, sizeof(digest)), 0);
    // Sized from the context's own buffer, so the comparison covers all of it and not just the 14
    // bytes that were used.
    const unsigned char zeros[sizeof(context.m_ucBuffer)] = {};
    EXPECT_EQ(memcmp(context.m_ucBuffer, zeros, sizeof(zeros)), 0);
}

// Around the padding edges of 64-byte blocks, and of 128-byte ones for
// comparison with SHA-512.
TEST(SharedUtilMd5, FixedDigestsAtThePaddingEdges)
{
    // Padding needs one byte 0x80 and eight bytes of length. 55 + 9 = 64 still fits one block,
    // while 56 bytes need a second; 119 and 120 repeat this one block later. For SHA-512, with 16
    // length bytes, the edge lies at 111 + 17 = 128.
    const SFixedDigest cases[] = {
        {55, "6912ee65fff2d9f9ce2508cddf8bcda0"},
        {56, "51fdd1acda72405dfdfa03fcb85896d7"},
        {63, "48a6295221902e8e0938f773a7185e72"},
        {64, "b2d3f56bc197fd985d5965079b5e7148"},
        {111, "4fad3ab7d8546851ec1bb63ea7e6f5a8"},
        {112, "d1fec2ac3715e791ca5f489f300381b3"},
        {119, "1c772251899a7ff007400b888d6b2042"},
        {120, "b7ba1efc6022e9ed272f00b8831e26e6"},
    };
    ExpectFixedDigests(g_md5, cases);
}

TEST(SharedUtilMd5, PiecesOfAnySizeGiveTheOneShotDigest)
{
    std::mt19937 rng(1321);
    ExpectPiecesMatchWhole(g_md5, rng);
}

TEST(SharedUtilMd5, MatchesOpenSslOnRandomMessages)
{
    std::mt19937 rng(5);
    ExpectMatchesOpenSsl(g_md5, rng);
}

TEST(SharedUtilMd5, BitCountCarriesIntoTheHighWord)
{
    // 2^29 - 128 bytes hashed so far: 1600 more bits overflow the low word.
    Md5Context context;
    Md5Init(context);
    // The value is 2^32 - 1024 bits. Adding 200 * 8 = 1600 gives 2^32 + 576, which leaves 576 =
    // 0x240 in the low word and carries 1. The count is a multiple of 512 bits, so it agrees with
    // the empty input buffer of a fresh context.
    context.m_uiBitCount[0] = 0xFFFFFC00;
    Md5Update(context, Bytes(200).data(), 200);
    EXPECT_EQ(context.m_uiBitCount[0], 0x240u);
    EXPECT_EQ(context.m_uiBitCount[1], 1u);
}

TEST(SharedUtilMd5, LengthFieldCarriesBothCountWords)
{
    // A context that has hashed 2^32 bytes (bit count 2^35) and nothing
    // waiting finishes with one block: 0x80, zeros, the count little-endian.
    Md5Context context;
    Md5Init(context);
    context.m_uiBitCount[0] = 0;
    // The high word counts units of 2^32 bits, so 8 stands for 2^35 bits.
    context.m_uiBitCount[1] = 8;
    unsigned char digest[16];
    Md5Final(context, digest);

    unsigned char block[64] = {0x80};
    // The length field fills bytes 56 to 63, low word first. The high word therefore starts at
    // byte 60, and its lowest byte, 8, comes first.
    block[60] = 8;
    // The expected digest is the state after this single hand-built block, so a padding that put
    // the length elsewhere or dropped the high word would not match.
    EXPECT_EQ(LowerHex(digest, 16), LowerHex(g_md5.StateAfter(block, &Md5Context::m_uiState, false)));
}
