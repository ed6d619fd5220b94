/*
 * Checks HMAC-SHA1 against the RFC 2202 vectors and against OpenSSL. The tests are parameterised
 * by block path, so each one runs once for every path that is instantiated. Two helpers reduce a
 * one-shot call and the OpenSSL call to lower-case hex, which makes their results directly
 * comparable. The incremental functions are called in the order start, update, finish, with a
 * reset before the context takes another message.
 */
#include "SharedUtil.Hmac.h"

#include "HashTestSupport.h"

#include <openssl/hmac.h>

using namespace SharedUtil;

namespace
{
    // Adds nothing to its base; it gives these tests a suite name of their own, to which the
    // instantiation below attaches the parameters.
    class SharedUtilHmac : public CBlockPathTest
    {
    };
    KVX_INSTANTIATE_BLOCK_PATHS(SharedUtilHmac);

    std::string OneShotHex(const Bytes& key, const Bytes& data)
    {
        unsigned char digest[20];
        Sha1Hmac(key.data(), static_cast<uint32_t>(key.size()), data.data(), static_cast<uint32_t>(data.size()), digest);
        return LowerHex(digest, sizeof(digest));
    }

    std::string OpenSslHex(const Bytes& key, const Bytes& data)
    {
        // Large enough for the digest of any OpenSSL algorithm; HMAC reports the length it used in
        // uiSize, 20 for SHA-1.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int  uiSize = 0;
        EXPECT_NE(HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), digest, &uiSize), nullptr);
        return LowerHex(digest, uiSize);
    }

    Bytes Repeated(unsigned char ucByte, size_t uiCount) { return Bytes(uiCount, ucByte); }
}

TEST_P(SharedUtilHmac, Rfc2202TestCases)
{
    // The key of the fourth case, the bytes 0x01 to 0x19 in rising order.
    Bytes counting;
    for (unsigned char uc = 1; uc <= 25; ++uc)
        counting.push_back(uc);
    const struct
    {
        Bytes       key;
        Bytes       data;
        const char* szDigest;
    } cases[] = {
        {Repeated(0x0b, 20), ToBytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {ToBytes("Jefe"), ToBytes("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Repeated(0xaa, 20), Repeated(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {counting, Repeated(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Repeated(0x0c, 20), ToBytes("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {Repeated(0xaa, 80), ToBytes("Test Using Larger Than Block-Size Key - Hash Key First"), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {Repeated(0xaa, 80), ToBytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        // RFC 2202 numbers its cases from 1, hence i + 1.
        SCOPED_TRACE("test case " + std::to_string(i + 1));
        EXPECT_EQ(OneShotHex(cases[i].key, cases[i].data), cases[i].szDigest);
    }
}

TEST_P(SharedUtilHmac, KeysAroundTheBlockSizeMatchOpenSsl)
{
    // Up to 64 bytes the key is used as it is; from 65 on, its SHA-1 digest.
    std::mt19937 rng(2104);
    const Bytes  data = RandomBytes(rng, 200);
    // The lengths bracket the 64-byte block of SHA-1 on both sides and include the empty key.
    for (size_t uiKeyLength : {0u, 1u, 20u, 63u, 64u, 65u, 100u, 200u})
    {
        SCOPED_TRACE("key of " + std::to_string(uiKeyLength) + " bytes");
        const Bytes key = RandomBytes(rng, uiKeyLength);
        EXPECT_EQ(OneShotHex(key, data), OpenSslHex(key, data));
    }
    // A 65-byte key and its 20-byte digest authenticate alike.
    const Bytes   longKey = RandomBytes(rng, 65);
    unsigned char keyDigest[20];
    Sha1(longKey.data(), 65, keyDigest);
    // Both calls end up with the same key block: the long key is replaced by its 20-byte digest,
    // and HMAC fills a short key with zeros up to 64 bytes.
    EXPECT_EQ(OneShotHex(longKey, data), OneShotHex(Bytes(keyDigest, keyDigest + 20), data));
}

TEST_P(SharedUtilHmac, IncrementalAndResetGiveTheSameCode)
{
    std::mt19937 rng(2202);
    // Exactly one block long, the longest key that is used without being hashed.
    const Bytes  key = RandomBytes(rng, 64);
    const Bytes  data = RandomBytes(rng, 1000);
    const std::string strExpected = OpenSslHex(key, data);

    Sha1Context context;
    Sha1HmacStart(context, key.data(), static_cast<uint32_t>(key.size()));
    // 129 is two blocks plus one byte, so each piece starts one byte further into a block than the
    // piece before. 1000 bytes make seven pieces of 129 and a last one of 97, which std::min keeps
    // from running past the data.
    for (size_t uiAt = 0; uiAt < data.size(); uiAt += 129)
        Sha1HmacUpdate(context, data.data() + uiAt, static_cast<uint32_t>(std::min<size_t>(129, data.size() - uiAt)));
    unsigned char digest[20];
    Sha1HmacFinish(context, digest);
    EXPECT_EQ(LowerHex(digest, 20), strExpected);

    // The same key, a second message, and then the first one again.
    Sha1HmacReset(context);
    // A different message in between shows that the reset drops the previous input but keeps the
    // key, which is not passed again. If anything of "other" stayed behind, the final comparison
    // with strExpected would fail.
    Sha1HmacUpdate(context, "other", 5);
    Sha1HmacFinish(context, digest);
    EXPECT_EQ(LowerHex(digest, 20), OpenSslHex(key, ToBytes("other")));
    Sha1HmacReset(context);
    Sha1HmacUpdate(context, data.data(), static_cast<uint32_t>(data.size()));
    Sha1HmacFinish(context, digest);
    EXPECT_EQ(LowerHex(digest, 20), strExpected);
}

TEST_P(SharedUtilHmac, MatchesOpenSslOnRandomMessages)
{
    // Each path gets its own seed, so the two see different messages. The draws share one
    // generator: changing their order or number changes the messages that follow.
    std::mt19937                          rng(GetParam() == EBlockPath::Portable ? 31 : 32);
    std::uniform_int_distribution<size_t> length(0, 100 * 1024);
    // Up to 150 bytes, so that both keys used directly and keys hashed first occur.
    std::uniform_int_distribution<size_t> keyLength(0, 150);
    for (int i = 0; i < 20; ++i)
    {
        const Bytes key = RandomBytes(rng, keyLength(rng));
        const Bytes data = RandomBytes(rng, length(rng));
        SCOPED_TRACE(std::to_string(data.size()) + " bytes, key of " + std::to_string(key.size()));
        EXPECT_EQ(OneShotHex(key, data), OpenSslHex(key, data));
    }
}
