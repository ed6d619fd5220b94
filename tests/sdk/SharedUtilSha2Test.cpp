/*
 * Checks the four SHA-2 digests against fixed values, against OpenSSL and against themselves when
 * the input arrives in pieces. The parameterised tests run once per block path, and the shared
 * helpers drive an algorithm through a table of its init, update and final functions, called in
 * that order on one context. Two tests write the byte count straight into a context to reach
 * length fields that no real input here could. The last two leave the contexts out and compare the
 * accelerated and portable block functions directly.
 */
#include "SharedUtil.Sha2.h"

#include "HashTestSupport.h"

using namespace SharedUtil;

namespace
{
    // SHA-224 runs on the SHA-256 context and update function; only its init, its final and the
    // 28-byte digest are its own. SHA-384 stands in the same relation to SHA-512, so an error in a
    // shared update shows up in both members of a pair.
    const SDigestFunctions<Sha256Context> g_sha224 = {"SHA-224", Sha224Init, Sha256Update, Sha224Final, 28, EVP_sha224};
    const SDigestFunctions<Sha256Context> g_sha256 = {"SHA-256", Sha256Init, Sha256Update, Sha256Final, 32, EVP_sha256};
    const SDigestFunctions<Sha512Context> g_sha384 = {"SHA-384", Sha384Init, Sha512Update, Sha384Final, 48, EVP_sha384};
    const SDigestFunctions<Sha512Context> g_sha512 = {"SHA-512", Sha512Init, Sha512Update, Sha512Final, 64, EVP_sha512};

    // 56 bytes: with the 0x80 byte and the 8-byte length field that makes 65, one more than a
    // 64-byte block holds, so the padding spills into a second block.
    const std::string g_strTwoBlocks256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // 112 bytes, the same edge for 128-byte blocks: 112 + 1 + 16 = 129.
    const std::string g_strTwoBlocks512 =
        "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
    // A million bytes are exactly 15625 blocks of 64, so SHA-256 ends on a block of padding alone,
    // while SHA-512 has 64 bytes left over after 7812 blocks of 128.
    const std::string g_strMillion(1000000, 'a');

    // The one-shot functions take no output size, so uiDigestSize tells the caller how large a
    // buffer each one needs.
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
        // Either feature is enough, as the suite covers both families and each has its own
        // accelerated code.
        bool HasAcceleration() const override { return HashBlocks::HasShaExtensions() || HashBlocks::HasAvx2Bmi2(); }
    };
    KVX_INSTANTIATE_BLOCK_PATHS(SharedUtilSha2);
}

TEST_P(SharedUtilSha2, Fips180Examples)
{
    // The table below holds references to these four, so they must stay alive as long as it does.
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
        // Cut to 40 characters so that a failure on the million-byte message does not print all of
        // it.
        SCOPED_TRACE(std::string(test.algorithm.szName) + " of " + test.strMessage.substr(0, 40));
        Bytes digest(test.algorithm.uiDigestSize);
        test.algorithm.pfnOneShot(test.strMessage.data(), static_cast<uint32_t>(test.strMessage.size()), digest.data());
        EXPECT_EQ(LowerHex(digest), test.szDigest);
    }
}

TEST_P(SharedUtilSha2, FixedDigestsAtThePaddingEdges)
{
    // The lengths sit on both sides of the point where padding needs another block. For 64-byte
    // blocks, 55 + 1 + 8 = 64 still fits and 56 does not; 119 and 120 repeat that edge one block
    // later. 63 and 64 are the last partial and the first full block.
    const SFixedDigest sha256[] = {
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {56, "da2ae4d6b36748f2a318f23e7ab1dfdf45acdc9d049bd80e59de82a60895f562"},
        {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {111, "60780e9451bdc43cf4530ffc95cbb0c4eb24dae2c39f55f334d679e076c08065"},
        {112, "09373f127d34e61dbbaa8bc4499c87074f2ddb10e1b465f506d7d70a15011979"},
        {119, "da18797ed7c3a777f0847f429724a2d8cd5138e6ed2895c3fa1a6d39d18f7ec6"},
        {120, "f52b23db1fbb6ded89ef42a23ce0c8922c45f25c50b568a93bf1c075420bbb7c"},
    };
    ExpectFixedDigests(g_sha256, sha256);

    // The same lengths with 128-byte blocks and a 16-byte length field: 111 + 1 + 16 = 128 is the
    // last to fit in one block and 112 the first to need two.
    const SFixedDigest sha512[] = {
        {55, "6856647f269c2ee3d8128f0b25427659d880641ef343300dd3cd4679168f58d6527fda70b4ebc854e2065e172b7d58c1536992c0810599259ba84a2b40c65414"},
        {56, "8b12b2f6fe400a51d29656e2b8c42a1bbfe6fcf3e425da430db05d1a2dda14790dee20fa8b22d8762afffe4988a5c98a4430d22a17e41e23d90fa61ab75671a9"},
        {63, "9dc9c5598e55dc42955695320839788e353f1d7f6ba74df74c80a8a52f463c0697f57f68835d1418f4ce9b6530cd79bd0f4c6f7e13c93feb1218c0b65c2c0561"},
        {64, "ee4320ebaf3fdb4f2c832b137200c08e235e0fa7bbd0eb1740c7063ba8a0d151da77e003398e1714a955d475b05e3e950b639503b452ec185de4229bc4873949"},
        {111, "a1a111449b198d9b1f538bad7f3fc1022b3a5b1a5e90a0bc860de8512746cbc31599e6c834de3a3235327af0b51ff57bf7acf1974a73014d9c3953812edc7c8d"},
        {112, "c5fbd731d19d2ae1180f001be72c2c1aaba1d7b094b3748880e24593b8e117a750e11c1bd867cc2f96dace8c8b74abd2d5c4f236be444e77d30d1916174070b9"},
        {119, "43e497279c2ce805903a33b54b746ea92d607f7c4807986c849823b81097a9099b5896ac7cc66df3a93edc8a91b6f3971d6c7f5688daf635737760bd080e27b3"},
        {120, "9636708964c5ff6600510319e07bf3fcfcb1f4058fec278efb677964ba1e140c1632505452f802e99bcf09da3d456dc3868d149a0788a730e49d239ce7415145"},
    };
    ExpectFixedDigests(g_sha512, sha512);
}

TEST_P(SharedUtilSha2, PiecesOfAnySizeGiveTheOneShotDigest)
{
    // The fixed seed gives the same random sequence on every run, so a failure can be repeated.
    std::mt19937 rng(1804);
    ExpectPiecesMatchWhole(g_sha224, rng);
    ExpectPiecesMatchWhole(g_sha256, rng);
    ExpectPiecesMatchWhole(g_sha384, rng);
    ExpectPiecesMatchWhole(g_sha512, rng);
}

TEST_P(SharedUtilSha2, MatchesOpenSslOnRandomMessages)
{
    // Each block path gets its own seed, so the two runs together try more messages than one seed
    // would.
    std::mt19937 rng(GetParam() == EBlockPath::Portable ? 21 : 22);
    ExpectMatchesOpenSsl(g_sha224, rng);
    ExpectMatchesOpenSsl(g_sha256, rng);
    ExpectMatchesOpenSsl(g_sha384, rng);
    ExpectMatchesOpenSsl(g_sha512, rng);
}

TEST_P(SharedUtilSha2, CountsBytesInWholeBlocksAndWaitingBytes)
{
    // 100 bytes are one block of 64 with 36 waiting. The next 30 bring the waiting bytes to 66,
    // which completes a second block and leaves 2.
    Sha256Context context;
    Sha256Init(context);
    Sha256Update(context, Bytes(100).data(), 100);
    EXPECT_EQ(context.m_ullBlockBytes, 64u);
    EXPECT_EQ(context.m_uiWaiting, 36u);
    Sha256Update(context, Bytes(30).data(), 30);
    EXPECT_EQ(context.m_ullBlockBytes, 128u);
    EXPECT_EQ(context.m_uiWaiting, 2u);

    // 300 bytes are two blocks of 128 with 44 waiting.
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
    // Only the count is preset, so the state is still the initial one and no bytes wait; the final
    // block is then padding alone. The length field fills bytes 56 to 63 big-endian, which puts
    // bit 35 in byte 59 as 0x08.
    context.m_ullBlockBytes = 0x100000000ull;
    unsigned char digest[32];
    Sha256Final(context, digest);
    unsigned char block[64] = {0x80};
    block[59] = 0x08;
    EXPECT_EQ(LowerHex(digest, 32), LowerHex(g_sha256.StateAfter(block, &Sha256Context::m_uiState, true)));

    // 2^61 bytes hashed: the bit count needs the upper half of the 128-bit field.
    Sha512Context context512;
    Sha512Init(context512);
    // 2^61 bytes are 2^64 bits, one more than 64 bits can hold. The field fills bytes 112 to 127
    // with its lower half from byte 120 on, so bit 64 is the lowest bit of byte 119. A count
    // multiplied by 8 in 64 bits would leave that byte 0.
    context512.m_ullBlockBytes = 0x2000000000000000ull;
    unsigned char digest512[64];
    Sha512Final(context512, digest512);
    unsigned char block512[128] = {0x80};
    block512[119] = 0x01;
    EXPECT_EQ(LowerHex(digest512, 64), LowerHex(g_sha512.StateAfter(block512, &Sha512Context::m_ullState, true)));
}

TEST(SharedUtilSha2Blocks, Sha256AcceleratedAndPortableGiveTheSameStates)
{
    // Executing these instructions on a CPU without them would end the test program, so the check
    // has to come before the comparison.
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
    // SHA-512 keeps eight 64-bit words and takes 128-byte blocks, against eight 32-bit words and
    // 64 bytes in the test above.
    ExpectBlockVersionsAgree<uint64_t, 8>(HashBlocks::Sha512Portable, HashBlocks::Sha512Accelerated, 128, rng);
}
