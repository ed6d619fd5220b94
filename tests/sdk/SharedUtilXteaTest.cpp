/*
 * Tests XTEA encryption on single blocks and on strings. The block functions are first checked
 * against published vectors, and the string format is then rebuilt by hand from XteaEncipherBlock.
 * The remaining tests describe that format from outside: padding to whole words, one closing word,
 * how the key is cut or filled, and output into the input string.
 */
#include "SharedUtil.Xtea.h"

#include <gtest/gtest.h>

using namespace SharedUtil;

namespace
{
    // Reads eight hex digits as one word, most significant digit first: word 1 of
    // "4142434445464748" is 0x45464748.
    uint32_t BigEndianWord(const std::string& strHex, size_t uiWord) { return static_cast<uint32_t>(std::stoul(strHex.substr(uiWord * 8, 8), nullptr, 16)); }

    SString Bytes(std::initializer_list<int> bytes)
    {
        SString strBytes;
        for (int iByte : bytes)
            strBytes += static_cast<char>(iByte);
        return strBytes;
    }
}

// The published vectors give key, plain and cipher text as bytes, read as
// big-endian words.
TEST(XteaBlock, PublishedVectors)
{
    const struct
    {
        // 32 hex digits make the four key words; the plain and cipher texts have 16 digits each,
        // which is one block of two words.
        const char* szKey;
        const char* szPlain;
        const char* szCipher;
    } cases[] = {
        {"000102030405060708090A0B0C0D0E0F", "4142434445464748", "497DF3D072612CB5"},
        {"000102030405060708090A0B0C0D0E0F", "4141414141414141", "E78F2D13744341D8"},
        {"000102030405060708090A0B0C0D0E0F", "5A5B6E278948D77F", "4141414141414141"},
        {"00000000000000000000000000000000", "4142434445464748", "A0390589F8B8EFA5"},
        {"00000000000000000000000000000000", "4141414141414141", "ED23375A821A8C2D"},
        {"00000000000000000000000000000000", "70E1225D6E4E7655", "4141414141414141"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szKey << " " << c.szPlain);
        uint32_t uiKey[4];
        for (size_t i = 0; i < 4; i++)
            uiKey[i] = BigEndianWord(c.szKey, i);
        const uint32_t uiPlain[2] = {BigEndianWord(c.szPlain, 0), BigEndianWord(c.szPlain, 1)};
        const uint32_t uiCipher[2] = {BigEndianWord(c.szCipher, 0), BigEndianWord(c.szCipher, 1)};

        // Enciphering writes to a separate block, while the way back uses one block as both input
        // and output, so both uses are covered.
        uint32_t uiBlock[2] = {0, 0};
        XteaEncipherBlock(uiPlain, uiBlock, uiKey);
        EXPECT_EQ(uiBlock[0], uiCipher[0]);
        EXPECT_EQ(uiBlock[1], uiCipher[1]);

        // In place, backwards.
        XteaDecipherBlock(uiBlock, uiBlock, uiKey);
        EXPECT_EQ(uiBlock[0], uiPlain[0]);
        EXPECT_EQ(uiBlock[1], uiPlain[1]);
    }
}

TEST(XteaString, EncodingChainsLittleEndianWords)
{
    // Worked by hand from the block function: each word is L, the previous
    // block's R is the next one's R, the last R closes the text.
    const SString strKey = Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0});
    // The same key as strKey, whose bytes are read as little-endian words: 1, 0, 0, 0 is the word
    // 1.
    const uint32_t uiKey[4] = {1, 2, 3, 4};
    // Five bytes fill one word and a quarter of the next, so the second word is zero-filled to
    // 0x00000055.
    const SString  strData = Bytes({0x11, 0x22, 0x33, 0x44, 0x55});

    // The first four bytes, lowest first, give 0x44332211. The chain starts with R at zero.
    uint32_t uiFirst[2] = {0x44332211, 0};
    XteaEncipherBlock(uiFirst, uiFirst, uiKey);
    // Uses uiFirst[1] as enciphered above, so the first block must be finished before this one is
    // set up.
    uint32_t uiSecond[2] = {0x55, uiFirst[1]};
    XteaEncipherBlock(uiSecond, uiSecond, uiKey);

    SString strExpected;
    // L of the first block, then L and R of the second: twelve bytes for five bytes of data. Each
    // word is written lowest byte first.
    for (uint32_t uiWord : {uiFirst[0], uiSecond[0], uiSecond[1]})
        for (int i = 0; i < 4; i++)
            strExpected += static_cast<char>(uiWord >> (8 * i));

    SString strEncoded;
    XteaEncodeString(strData, strKey, &strEncoded);
    EXPECT_EQ(strEncoded, strExpected);
}

TEST(XteaString, RoundTripKeepsThePadding)
{
    const SString strKey = "a key of sixteen";
    for (size_t uiLength = 0; uiLength <= 40; uiLength++)
    {
        SCOPED_TRACE(uiLength);
        SString strData;
        for (size_t i = 0; i < uiLength; i++)
            strData += static_cast<char>(i * 37 + 200);            // zero bytes and high bytes included
        // Rounds up to whole words: 5 gives 8, 4 stays 4 and 0 stays 0.
        const size_t uiPadded = (uiLength + 3) / 4 * 4;

        SString strEncoded, strDecoded;
        XteaEncodeString(strData, strKey, &strEncoded);
        // The closing word adds four bytes, so 5 bytes of data encode to 12. Empty data gives
        // empty output with no closing word.
        EXPECT_EQ(strEncoded.size(), uiLength == 0 ? 0 : uiPadded + 4);
        XteaDecodeString(strEncoded, strKey, &strDecoded);
        // The encoded text does not record the original length, so the zero padding comes back as
        // part of the data. Callers that need the exact length have to keep it themselves.
        EXPECT_EQ(strDecoded, strData + SString(std::string(uiPadded - uiLength, '\0')));
    }
}

TEST(XteaString, ShortAndRaggedInput)
{
    // Starts with old content so that an empty result shows the output was really cleared.
    SString strOut = "stale";
    XteaEncodeString("", "key", &strOut);
    EXPECT_EQ(strOut, "");
    // The shortest decodable text is two words, one L and the closing R, so anything below 8 bytes
    // gives an empty result.
    for (size_t uiLength = 0; uiLength < 8; uiLength++)
    {
        strOut = "stale";
        XteaDecodeString(SString(std::string(uiLength, 'x')), "key", &strOut);
        EXPECT_EQ(strOut, "") << uiLength;
    }

    SString strEncoded;
    XteaEncodeString("abc", "key", &strEncoded);
    ASSERT_EQ(strEncoded.size(), 8u);
    XteaDecodeString(strEncoded, "key", &strOut);
    // Length 4 takes in the literal's terminating zero, which stands for the one byte of padding.
    EXPECT_EQ(strOut, SString(std::string("abc", 4)));

    // Bytes past the last whole word are ignored.
    XteaEncodeString("12345678", "key", &strEncoded);
    ASSERT_EQ(strEncoded.size(), 12u);
    // Tails of up to three bytes stay short of another word. A fourth byte would complete one and
    // be read as part of the chain.
    for (const char* szTail : {"", "x", "xy", "xyz"})
    {
        XteaDecodeString(strEncoded + szTail, "key", &strOut);
        EXPECT_EQ(strOut, "12345678") << szTail;
    }
}

TEST(XteaString, KeyIsTheFirstSixteenBytesZeroFilled)
{
    SString strReference, strOther;
    XteaEncodeString("some data here", "0123456789abcdef", &strReference);
    // Everything after the sixteenth key byte is ignored, so two keys that begin with the same 16
    // bytes are the same key.
    XteaEncodeString("some data here", "0123456789abcdefANYTHING", &strOther);
    EXPECT_EQ(strOther, strReference);

    XteaEncodeString("some data here", "", &strReference);
    XteaEncodeString("some data here", SString(std::string(16, '\0')), &strOther);
    EXPECT_EQ(strOther, strReference);

    // Five letters and six explicit zeros are 11 bytes, still less than a full key; both forms are
    // filled up to the same 16 bytes.
    XteaEncodeString("some data here", "short", &strReference);
    XteaEncodeString("some data here", SString(std::string("short\0\0\0\0\0\0", 11)), &strOther);
    EXPECT_EQ(strOther, strReference);

    XteaEncodeString("some data here", "shorT", &strOther);
    EXPECT_NE(strOther, strReference);
    SString strDecoded;
    // Decoding with another key reports no error and simply yields different bytes.
    XteaDecodeString(strReference, "shorT", &strDecoded);
    // The comparison is limited to the 14 bytes of the original. The decoded text has 16 with its
    // padding, so comparing all of it would find a difference even with the right key.
    EXPECT_NE(strDecoded.substr(0, 14), "some data here");
}

// The input is read by the time the output is overwritten, even when both are one string. Eight
// characters fill two words exactly, so the text comes back with no padding.
TEST(XteaString, OutputMayBeTheInput)
{
    SString strText = "in place";
    XteaEncodeString(strText, "key", &strText);
    EXPECT_EQ(strText.size(), 12u);
    XteaDecodeString(strText, "key", &strText);
    EXPECT_EQ(strText, "in place");
}
