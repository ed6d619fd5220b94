// Helpers shared by the digest tests: hex of bytes, random messages, OpenSSL
// digests to cross-check against, feeding a context in pieces, and a fixture
// that runs a test once on the portable and once on the accelerated block
// functions (skipped where the CPU has no SHA extensions).
#pragma once

#include "internal/SharedUtil.HashBlocks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Lower case, as the standards print their examples.
inline std::string LowerHex(const unsigned char* pData, size_t uiLength)
{
    static const char szDigits[] = "0123456789abcdef";
    std::string       strHex;
    for (size_t i = 0; i < uiLength; ++i)
    {
        strHex += szDigits[pData[i] >> 4];
        strHex += szDigits[pData[i] & 15];
    }
    return strHex;
}
inline std::string LowerHex(const Bytes& data) { return LowerHex(data.data(), data.size()); }

// A state's words as bytes in the given order, the way a finish writes them.
template <typename WORD, size_t WORDS>
Bytes StateBytes(const WORD (&state)[WORDS], bool bBigEndian)
{
    Bytes bytes;
    for (WORD word : state)
        for (size_t j = 0; j < sizeof(WORD); ++j)
            bytes.push_back(static_cast<unsigned char>(word >> (8 * (bBigEndian ? sizeof(WORD) - 1 - j : j))));
    return bytes;
}

inline Bytes ToBytes(const std::string& strText) { return Bytes(strText.begin(), strText.end()); }

// The fixed messages of the padding-edge digests: uiLength bytes 0, 1, 2, ...
// The expected digests beside them were computed with Python's hashlib and
// checked with "openssl dgst".
inline Bytes CountingBytes(size_t uiLength)
{
    Bytes data(uiLength);
    for (size_t i = 0; i < uiLength; ++i)
        data[i] = static_cast<unsigned char>(i);
    return data;
}

struct SFixedDigest
{
    size_t      uiLength;    // of CountingBytes
    const char* szDigest;
};

inline Bytes RandomBytes(std::mt19937& rng, size_t uiLength)
{
    Bytes data(uiLength);
    for (unsigned char& ucByte : data)
        ucByte = static_cast<unsigned char>(rng());
    return data;
}

inline Bytes OpenSslDigest(const EVP_MD* pMethod, const Bytes& message)
{
    Bytes        digest(EVP_MAX_MD_SIZE);
    unsigned int uiSize = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &uiSize, pMethod, nullptr), 1);
    digest.resize(uiSize);
    return digest;
}

// One algorithm's incremental functions, so that the piece-feeding and
// cross-check tests can be written once for every context type.
template <typename CONTEXT>
struct SDigestFunctions
{
    const char* szName;
    void (*pfnInit)(CONTEXT&);
    void (*pfnUpdate)(CONTEXT&, const void*, uint32_t);
    void (*pfnFinal)(CONTEXT&, unsigned char*);
    size_t        uiDigestSize;
    const EVP_MD* (*pfnOpenSsl)();

    Bytes Digest(const Bytes& message, size_t uiPiece) const
    {
        CONTEXT context;
        pfnInit(context);
        for (size_t uiAt = 0; uiAt < message.size(); uiAt += uiPiece)
            pfnUpdate(context, message.data() + uiAt, static_cast<uint32_t>(std::min(uiPiece, message.size() - uiAt)));
        Bytes digest(uiDigestSize);
        pfnFinal(context, digest.data());
        return digest;
    }
    Bytes Digest(const Bytes& message) const { return Digest(message, message.size() ? message.size() : 1); }

    // The state, in digest byte order, of a fresh context fed the block as
    // its first: what a finish must give when its final block is that one.
    template <typename WORD, size_t WORDS, size_t BLOCK>
    Bytes StateAfter(const unsigned char (&block)[BLOCK], WORD (CONTEXT::*pState)[WORDS], bool bBigEndian) const
    {
        CONTEXT context;
        pfnInit(context);
        pfnUpdate(context, block, BLOCK);
        return StateBytes(context.*pState, bBigEndian);
    }
};

// Feeding in pieces of these sizes must give the one-shot digest.
inline const size_t g_uiPieceSizes[] = {1, 3, 63, 64, 65, 127, 128, 129, 1000};

// Around the padding edges: the length field fits, just fits, or forces a
// second block (56 bytes for 64-byte blocks, 112 for 128-byte blocks).
inline const size_t g_uiEdgeLengths[] = {0, 1, 55, 56, 57, 63, 64, 65, 111, 112, 113, 119, 120, 127, 128, 129, 191, 192, 255, 256};

// Whole and in pieces of 1 and of 7 bytes, so that the final padding meets
// the waiting bytes from both feeding paths.
template <typename CONTEXT, size_t CASES>
void ExpectFixedDigests(const SDigestFunctions<CONTEXT>& functions, const SFixedDigest (&cases)[CASES])
{
    for (const SFixedDigest& c : cases)
    {
        SCOPED_TRACE(std::string(functions.szName) + " of " + std::to_string(c.uiLength) + " counting bytes");
        const Bytes message = CountingBytes(c.uiLength);
        EXPECT_EQ(LowerHex(functions.Digest(message)), c.szDigest);
        EXPECT_EQ(LowerHex(functions.Digest(message, 1)), c.szDigest);
        EXPECT_EQ(LowerHex(functions.Digest(message, 7)), c.szDigest);
    }
}

template <typename CONTEXT>
void ExpectPiecesMatchWhole(const SDigestFunctions<CONTEXT>& functions, std::mt19937& rng)
{
    const Bytes message = RandomBytes(rng, 3000);
    const Bytes whole = functions.Digest(message);
    for (size_t uiPiece : g_uiPieceSizes)
    {
        SCOPED_TRACE(std::string(functions.szName) + " in pieces of " + std::to_string(uiPiece));
        EXPECT_EQ(LowerHex(functions.Digest(message, uiPiece)), LowerHex(whole));
    }
}

template <typename CONTEXT>
void ExpectMatchesOpenSsl(const SDigestFunctions<CONTEXT>& functions, std::mt19937& rng)
{
    for (size_t uiLength : g_uiEdgeLengths)
    {
        SCOPED_TRACE(std::string(functions.szName) + " of " + std::to_string(uiLength) + " bytes");
        const Bytes message = RandomBytes(rng, uiLength);
        EXPECT_EQ(LowerHex(functions.Digest(message)), LowerHex(OpenSslDigest(functions.pfnOpenSsl(), message)));
    }
    std::uniform_int_distribution<size_t> length(0, 100 * 1024);
    std::uniform_int_distribution<size_t> piece(1, 5000);
    for (int i = 0; i < 30; ++i)
    {
        const Bytes  message = RandomBytes(rng, length(rng));
        const size_t uiPiece = piece(rng);
        SCOPED_TRACE(std::string(functions.szName) + " of " + std::to_string(message.size()) + " random bytes in pieces of " +
                     std::to_string(uiPiece));
        const std::string strExpected = LowerHex(OpenSslDigest(functions.pfnOpenSsl(), message));
        EXPECT_EQ(LowerHex(functions.Digest(message)), strExpected);
        EXPECT_EQ(LowerHex(functions.Digest(message, uiPiece)), strExpected);
    }
}

// The portable and the accelerated block function of one digest must leave
// the same state from the same random start, over a few block counts.
template <typename WORD, size_t STATEWORDS>
void ExpectBlockVersionsAgree(void (*pfnPortable)(WORD*, const unsigned char*, size_t), void (*pfnAccelerated)(WORD*, const unsigned char*, size_t),
                              size_t uiBlockSize, std::mt19937& rng)
{
    for (size_t uiBlocks : {1u, 2u, 3u, 17u})
    {
        SCOPED_TRACE(std::to_string(uiBlocks) + " blocks");
        const Bytes data = RandomBytes(rng, uiBlockSize * uiBlocks);
        WORD        portable[STATEWORDS], accelerated[STATEWORDS];
        for (size_t i = 0; i < STATEWORDS; ++i)
            portable[i] = accelerated[i] = static_cast<WORD>(uint64_t(rng()) << 32 | rng());
        pfnPortable(portable, data.data(), uiBlocks);
        pfnAccelerated(accelerated, data.data(), uiBlocks);
        EXPECT_EQ(LowerHex(reinterpret_cast<unsigned char*>(portable), sizeof(portable)),
                  LowerHex(reinterpret_cast<unsigned char*>(accelerated), sizeof(accelerated)));
    }
}

enum class EBlockPath
{
    Portable,
    Accelerated,
};

class CBlockPathTest : public ::testing::TestWithParam<EBlockPath>
{
protected:
    // Whether the CPU has what the suite's accelerated block functions need.
    virtual bool HasAcceleration() const { return SharedUtil::HashBlocks::HasShaExtensions(); }

    void SetUp() override
    {
        if (GetParam() == EBlockPath::Accelerated && !HasAcceleration())
            GTEST_SKIP() << "this CPU lacks the instructions of the accelerated block functions";
        m_bPrevious = SharedUtil::HashBlocks::SetPortableOnly(GetParam() == EBlockPath::Portable);
    }
    void TearDown() override { SharedUtil::HashBlocks::SetPortableOnly(m_bPrevious); }

private:
    bool m_bPrevious = false;
};

#define KVX_INSTANTIATE_BLOCK_PATHS(fixture)                                                                  \
    INSTANTIATE_TEST_SUITE_P(Paths, fixture, ::testing::Values(EBlockPath::Portable, EBlockPath::Accelerated), \
                             [](const ::testing::TestParamInfo<EBlockPath>& info) {                            \
                                 return info.param == EBlockPath::Portable ? "Portable" : "Accelerated";       \
                             })
