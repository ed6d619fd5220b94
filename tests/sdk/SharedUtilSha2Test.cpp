#include "SharedUtil.Sha2.h"

#include "HashTestSupport.h"

using namespace SharedUtil;

namespace
{
    const SDigestFunctions<Sha256Context> g_sha224 = {"SHA-224", Sha224Init, Sha256Update, Sha224Final, 28, EVP_sha224};
    const SDigestFunctions<Sha256Context> g_sha256 = {"SHA-256", Sha256Init, Sha256Update, Sha256Final, 32, EVP_sha256};
    const SDigestFunctions<Sha512Context> g_sha384 = {"SHA-384", Sha384Init, Sha512Update, Sha384Final, 48, EVP_sha384};
    const SDigestFunctions<Sha512Context> g_sha512 = {"SHA-512", Sha512Init, Sha512Update, Sha512Final, 64, EVP_sha512};

    const std::string g_strTwoBlocks256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const std::string g_strTwoBlocks512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    const std::string g_strMillion(1000000, 'a');

    struct SOneShot
    {
        const char* szName;
        void (*pfnOneShot)(const void*, uint32_t, unsigned char*);
        size_t uiDigestSize;
    };

    // The accelerated path is the SHA extensions for SHA-224 and SHA-256,
    // AVX2 and BMI2 for SHA-384 and SHA-512; each runs where the CPU has it.
    class SharedUtilSha2 : public CBlockPathTest
    {
    protected:
        bool HasAcceleration() const override { return HashBlocks::HasShaExtensions() || HashBlocks::HasAvx2Bmi2(); }
    };
    KVX_INSTANTIATE_BLOCK_PATHS(SharedUtilSha2);
}

TEST_P(SharedUtilSha2, Fips180Examples)
{
    const SOneShot sha224 = {"SHA-224", Sha224, 28}, sha256 = {"SHA-256", Sha256, 32};
    const SOneShot sha384 = {"SHA-384", Sha384, 48}, sha512 = {"SHA-512", Sha512, 64};
    const struct
    {
        const SOneShot&    algorithm;
        std::string        strMessage;
        const char*        szDigest;
    } cases[] = {
        {sha224, "", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {sha224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {sha224, g_strTwoBlocks256, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
        {sha224, g_strMillion, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
        {sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {sha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {sha256, g_strTwoBlocks256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {sha256, g_strMillion, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {sha384, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {sha384, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {sha384, g_strTwoBlocks512, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {sha384, g_strMillion, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
        {sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
        {sha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {sha512, g_strTwoBlocks512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {sha512, g_strMillion,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(std::string(test.algorithm.szName) + " of " + test.strMessage.substr(0, 40));
        Bytes digest(test.algorithm.uiDigestSize);
        test.algorithm.pfnOneShot(test.strMessage.data(), static_cast<uint32_t>(test.strMessage.size()), digest.data());
        EXPECT_EQ(LowerHex(digest), test.szDigest);
    }
}

TEST_P(SharedUtilSha2, PiecesOfAnySizeGiveTheOneShotDigest)
{
    std::mt19937 rng(1804);
    ExpectPiecesMatchWhole(g_sha224, rng);
    ExpectPiecesMatchWhole(g_sha256, rng);
    ExpectPiecesMatchWhole(g_sha384, rng);
    ExpectPiecesMatchWhole(g_sha512, rng);
}

TEST_P(SharedUtilSha2, MatchesOpenSslOnRandomMessages)
{
    std::mt19937 rng(GetParam() == EBlockPath::Portable ? 21 : 22);
    ExpectMatchesOpenSsl(g_sha224, rng);
    ExpectMatchesOpenSsl(g_sha256, rng);
    ExpectMatchesOpenSsl(g_sha384, rng);
    ExpectMatchesOpenSsl(g_sha512, rng);
}

TEST_P(SharedUtilSha2, CountsBytesInWholeBlocksAndWaitingBytes)
{
    Sha256Context context;
    Sha256Init(context);
    Sha256Update(context, Bytes(100).data(), 100);
    EXPECT_EQ(context.m_ullBlockBytes, 64u);
    EXPECT_EQ(context.m_uiWaiting, 36u);
    Sha256Update(context, Bytes(30).data(), 30);
    EXPECT_EQ(context.m_ullBlockBytes, 128u);
    EXPECT_EQ(context.m_uiWaiting, 2u);

    Sha512Context context512;
    Sha512Init(context512);
    Sha512Update(context512, Bytes(300).data(), 300);
    EXPECT_EQ(context512.m_ullBlockBytes, 256u);
    EXPECT_EQ(context512.m_uiWaiting, 44u);
}

TEST_P(SharedUtilSha2, LengthFieldHoldsCountsBeyond32Bits)
{
    // 2^32 bytes hashed: the 64-bit bit count is 2^35.
    Sha256Context context;
    Sha256Init(context);
    context.m_ullBlockBytes = 0x100000000ull;
    unsigned char digest[32];
    Sha256Final(context, digest);
    unsigned char block[64] = {0x80};
    block[59] = 0x08;
    EXPECT_EQ(LowerHex(digest, 32), LowerHex(g_sha256.StateAfter(block, &Sha256Context::m_uiState, true)));

    // 2^61 bytes hashed: the bit count needs the upper half of the 128-bit field.
    Sha512Context context512;
    Sha512Init(context512);
    context512.m_ullBlockBytes = 0x2000000000000000ull;
    unsigned char digest512[64];
    Sha512Final(context512, digest512);
    unsigned char block512[128] = {0x80};
    block512[119] = 0x01;
    EXPECT_EQ(LowerHex(digest512, 64), LowerHex(g_sha512.StateAfter(block512, &Sha512Context::m_ullState, true)));
}

TEST(SharedUtilSha2Blocks, Sha256AcceleratedAndPortableGiveTheSameStates)
{
    if (!HashBlocks::HasShaExtensions())
        GTEST_SKIP() << "this CPU has no SHA extensions";
    std::mt19937 rng(78);
    ExpectBlockVersionsAgree<uint32_t, 8>(HashBlocks::Sha256Portable, HashBlocks::Sha256Accelerated, 64, rng);
}

TEST(SharedUtilSha2Blocks, Sha512AcceleratedAndPortableGiveTheSameStates)
{
    if (!HashBlocks::HasAvx2Bmi2())
        GTEST_SKIP() << "this CPU has no AVX2 and BMI2";
    std::mt19937 rng(79);
    ExpectBlockVersionsAgree<uint64_t, 8>(HashBlocks::Sha512Portable, HashBlocks::Sha512Accelerated, 128, rng);
}
