/*
 * Checks the functions that turn memory, streams and files into hex digests, and the conversions
 * between bytes and hex text. The in-memory functions are pinned to fixed digests first. The
 * stream and file tests then take their expected values mostly from those in-memory functions, run
 * over the same bytes. Tests that need a file share a fixture that writes one patterned file into
 * a temporary directory. The functions under test return upper-case digits, so lower-case literals
 * and LowerHex results pass through Upper before they are compared.
 */
#include "SharedUtil.Hash.h"

#include "CTempDir.h"
#include "HashTestSupport.h"

#include <cctype>
#include <cstring>

using namespace SharedUtil;

namespace
{
    // The digests of zero bytes. MissingFile expects them too, because some of the file functions
    // treat a file that cannot be opened as an empty message.
    const char g_szEmptyMd5[] = "D41D8CD98F00B204E9800998ECF8427E";
    const char g_szEmptySha256[] = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

    std::string Upper(std::string str)
    {
        // The cast to unsigned char matters: toupper is undefined for negative values other than
        // EOF, which a signed char above 0x7F would give.
        for (char& c : str)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return str;
    }

    // A temporary file of 100000 bytes with a different value at most places.
    class CHashFileTest : public ::testing::Test
    {
    protected:
        // GoogleTest runs this before each test of the fixture, and a fatal failure here skips the
        // test body.
        void SetUp() override
        {
            // The i / 256 term makes neighbouring 256-byte stretches differ: place 0 holds 0,
            // place 256 holds (1792 + 1) & 0xFF = 1. Without it the content would repeat every 256
            // bytes, and reading from an offset wrong by a multiple of 256 would give the same
            // digest.
            for (size_t i = 0; i < 100000; ++i)
                m_strContent += static_cast<char>((i * 7 + i / 256) & 0xFF);
            m_strPath = m_tempDir.Path("data.bin");
            ASSERT_TRUE(m_tempDir.WriteFile("data.bin", m_strContent));
        }

        CTempDir    m_tempDir;
        std::string m_strContent;
        std::string m_strPath;
    };
}

TEST(SharedUtilHash, SelectorGivesUpperCaseDigestsOfAbc)
{
    // Numbers 0 to 5 select an algorithm. The neighbours 6 and -1 and the largest int32_t must
    // give an empty text instead of a digest.
    const struct
    {
        int32_t     iAlgorithm;
        const char* szDigest;
    } cases[] = {
        {0, "900150983cd24fb0d6963f7d28e17f72"},
        {1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {2, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {3, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {4, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {5, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {6, ""},
        {-1, ""},
        {0x7fffffff, ""},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.iAlgorithm);
        const HashAlgorithm algorithm = static_cast<HashAlgorithm>(test.iAlgorithm);
        EXPECT_EQ(HashToHex(algorithm, "abc", 3), Upper(test.szDigest));
        EXPECT_EQ(HashToHex(algorithm, SString("abc")), Upper(test.szDigest));
    }
}

TEST(SharedUtilHash, EmptyMessageAndTextLengths)
{
    // A null pointer is allowed as long as the length is 0.
    EXPECT_EQ(HashToHex(HASH_SHA256, nullptr, 0), g_szEmptySha256);
    EXPECT_EQ(HashToHex(HASH_MD5, SString()), g_szEmptyMd5);
    // Two digits for each digest byte, indexed by the algorithm number: MD5 has 16 bytes and so 32
    // digits, SHA-512 has 64 and so 128.
    const size_t uiLengths[] = {32, 40, 56, 64, 96, 128};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(HashToHex(static_cast<HashAlgorithm>(i), "x", 1).length(), uiLengths[i]) << i;
}

TEST(SharedUtilHash, ShorthandsAgreeWithTheSelector)
{
    const SString strText("The quick brown fox jumps over the lazy dog");
    const uint32_t uiLength = static_cast<uint32_t>(strText.length());
    EXPECT_EQ(Sha256ToHex(strText), "D7A8FBB307D7809469CA9ABCB0082E4F8D5651E46D3CDB762D02D0BF37C9E592");
    EXPECT_EQ(Sha256ToHex(strText.data(), uiLength), Sha256ToHex(strText));
    EXPECT_EQ(Md5ToHex(strText.data(), uiLength), "9E107D9D372BB6826BD81D3542A419D6");

    Md5Context    context;
    unsigned char digest[16];
    ASSERT_TRUE(Md5(context, strText.data(), uiLength, digest));
    // Room for 32 digits, the terminating zero at index 32 and one guard byte at 33. The fill with
    // 'z' shows both that the zero is really written and that nothing is written after it.
    char szHex[34];
    memset(szHex, 'z', sizeof(szHex));
    Md5DigestToHex(digest, szHex);
    EXPECT_STREQ(szHex, "9E107D9D372BB6826BD81D3542A419D6");
    EXPECT_EQ(szHex[33], 'z');
}

TEST_F(CHashFileTest, Md5FileHashesTheWholeFile)
{
    Md5Context    context;
    unsigned char digest[16];
    ASSERT_TRUE(Md5File(context, m_strPath, digest));
    EXPECT_EQ(Upper(LowerHex(digest, 16)), Md5ToHex(m_strContent.data(), 100000));
    // The digest is left in the context as well as in the caller's array.
    EXPECT_EQ(memcmp(context.m_ucDigest, digest, 16), 0);
    EXPECT_EQ(Md5FileToHex(m_strPath), Md5ToHex(m_strContent.data(), 100000));
}

// Two different contracts for a file that cannot be opened: the Md5File functions report failure
// or an empty text, while HashFileToHex and Sha256FileToHex return the digest of the empty
// message.
TEST_F(CHashFileTest, MissingFile)
{
    const SString strMissing = m_tempDir.Path("missing.bin");
    Md5Context    context;
    // The fill pattern makes a write visible: m_uiState[0] must still hold it after the failed
    // call, so the context was not even initialised.
    memset(&context, 0x5A, sizeof(context));
    unsigned char digest[16] = {};
    EXPECT_FALSE(Md5File(context, strMissing, digest));
    EXPECT_EQ(context.m_uiState[0], 0x5A5A5A5Au);
    EXPECT_EQ(Md5FileToHex(strMissing), "");

    EXPECT_EQ(HashFileToHex(HASH_MD5, strMissing, 100, 0), g_szEmptyMd5);
    EXPECT_EQ(HashFileToHex(HASH_SHA512, strMissing, 100, 0), HashToHex(HASH_SHA512, nullptr, 0));
    // An unknown algorithm gives an empty text even where a known one would give the empty digest.
    EXPECT_EQ(HashFileToHex(static_cast<HashAlgorithm>(9), strMissing, 100, 0), "");
    EXPECT_EQ(Sha256FileToHex(strMissing), g_szEmptySha256);
}

TEST_F(CHashFileTest, StreamOffsetsAndMaximumLengths)
{
    // uiFrom and uiCount name the slice of m_strContent that the call must hash. A maximum of 0
    // means no bytes, not "no limit". For offset 200000 uiFrom stays at 100000, so that the
    // pointer built from it does not leave the string.
    const struct
    {
        int32_t  iOffset;
        uint32_t uiMax;
        size_t   uiFrom;
        size_t   uiCount;
    } cases[] = {
        {10, 5, 10, 5},
        {10, 0, 10, 0},
        {0, 0x7fffffff, 0, 100000},
        {0, 0xffffffff, 0, 100000},
        {1000, 70000, 1000, 70000},      // spans three reads of 32768 bytes
        {99990, 100, 99990, 10},         // stops at the end of the file
        {100000, 100, 100000, 0},
        {200000, 100, 100000, 0},        // beyond the end: nothing to read
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE("offset " + std::to_string(test.iOffset) + ", maximum " + std::to_string(test.uiMax));
        for (int iAlgorithm : {0, 3, 5})
        {
            const HashAlgorithm algorithm = static_cast<HashAlgorithm>(iAlgorithm);
            const SString       strExpected = HashToHex(algorithm, m_strContent.data() + test.uiFrom, static_cast<uint32_t>(test.uiCount));
            FILE*               pStream = fopen(m_strPath.c_str(), "rb");
            ASSERT_NE(pStream, nullptr);
            EXPECT_EQ(HashStreamToHex(algorithm, pStream, test.uiMax, test.iOffset), strExpected);
            // For offset 200000 this is 200000 + 0: seeking beyond the end is allowed and the
            // position stays there. For offset 99990 it is 99990 + 10 = 100000.
            EXPECT_EQ(ftell(pStream), static_cast<long>(test.iOffset + test.uiCount)) << "left where reading stopped";
            fclose(pStream);
            EXPECT_EQ(HashFileToHex(algorithm, m_strPath, test.uiMax, test.iOffset), strExpected);
        }
    }
    EXPECT_EQ(Sha256FileToHex(m_strPath), Sha256ToHex(m_strContent.data(), 100000));
}

TEST_F(CHashFileTest, StreamWithUnknownAlgorithmIsMovedButNotRead)
{
    FILE* pStream = fopen(m_strPath.c_str(), "rb");
    ASSERT_NE(pStream, nullptr);
    // The seek to 40 comes before the algorithm is rejected. Had the 100 bytes been read, the
    // position would be 140.
    EXPECT_EQ(HashStreamToHex(static_cast<HashAlgorithm>(6), pStream, 100, 40), "");
    EXPECT_EQ(ftell(pStream), 40);
    fclose(pStream);
}

TEST(SharedUtilHash, BytesToHex)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF, 0x10, 0x9c};
    EXPECT_EQ(BytesToHex(bytes, 3), "00ABFF");
    EXPECT_EQ(BytesToHex(bytes, 5), "00ABFF109C");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(nullptr, 0), "");
}

TEST(SharedUtilHash, HexToBytes)
{
    // Digits pair up by their place in the text, and a character that is no digit counts as 0 in
    // its place. Output beyond the end of the text is filled with zeros: "A" with size 2 gives A0
    // 00.
    const struct
    {
        const char* szHex;
        uint32_t    uiSize;
        Bytes       expected;
    } cases[] = {
        {"00abFF", 3, {0x00, 0xAB, 0xFF}},
        {"ABCDEF", 2, {0xAB, 0xCD}},       // the rest of the text is not read
        {"A", 2, {0xA0, 0x00}},
        {"G1", 1, {0x01}},                  // the G is skipped, the 1 keeps its odd place
        {"1G", 1, {0x10}},
        {"", 2, {0x00, 0x00}},
        {"zz12", 2, {0x00, 0x12}},
        {"0123456789abcdefABCDEF", 11, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xAB, 0xCD, 0xEF}},
        {"\xC1\xE9", 1, {0x00}},            // bytes above 0x7F are no digits
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.szHex);
        // One byte more than the function may write. The fill 0x77 is neither the expected zero
        // padding nor the value of a skipped digit, so bytes left unwritten show up as well.
        Bytes out(test.uiSize + 1, 0x77);
        HexToBytes(test.szHex, out.data(), test.uiSize);
        EXPECT_EQ(LowerHex(out.data(), test.uiSize), LowerHex(test.expected));
        EXPECT_EQ(out[test.uiSize], 0x77) << "wrote past the buffer";
    }
    // With size 0 the null pointer must not be written to; the check is that the call returns.
    HexToBytes("ABCD", nullptr, 0);
}

TEST(SharedUtilHash, HexRoundTrip)
{
    std::mt19937 rng(9);
    const Bytes  data = RandomBytes(rng, 256);
    Bytes        back(256);
    HexToBytes(BytesToHex(data.data(), 256), back.data(), 256);
    EXPECT_EQ(back, data);
}
