// SHA-1 message digests (FIPS 180-4): an incremental context and a one-shot
// function. The context also carries the two HMAC pads used by
// SharedUtil.Hmac, so one structure serves plain and keyed hashing.
//
//     unsigned char digest[20];
//     SharedUtil::Sha1("abc", 3, digest);
#pragma once

#include <cstdint>

struct Sha1Context
{
    uint32_t      m_uiByteCount[2];   // bytes hashed: low word, high word
    uint32_t      m_uiState[5];
    unsigned char m_ucBuffer[64];     // a partial block waiting for more input
    unsigned char m_ucInnerPad[64];   // HMAC only
    unsigned char m_ucOuterPad[64];   // HMAC only
};

namespace SharedUtil
{
    void Sha1Init(Sha1Context& context);
    void Sha1Update(Sha1Context& context, const void* pData, uint32_t uiLength);
    // Writes 20 bytes to pDigest.
    void Sha1Final(Sha1Context& context, unsigned char* pDigest);

    // One-shot over a context of its own, which is wiped before returning.
    void Sha1(const void* pData, uint32_t uiLength, unsigned char* pDigest);
}
