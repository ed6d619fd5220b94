// SHA-224, SHA-256, SHA-384 and SHA-512 message digests (FIPS 180-4).
// SHA-224 shares the SHA-256 context and feeding, SHA-384 the SHA-512 ones;
// they differ only in their initial values and in how much of the state
// they give out.
//
//     unsigned char digest[32];
//     SharedUtil::Sha256("abc", 3, digest);
#pragma once

#include <cstdint>

struct Sha256Context
{
    uint64_t      m_ullBlockBytes;    // bytes in whole blocks processed so far
    uint32_t      m_uiWaiting;        // bytes waiting in m_ucBlock
    unsigned char m_ucBlock[128];     // two blocks: the final padding may need both
    uint32_t      m_uiState[8];
};

struct Sha512Context
{
    uint64_t      m_ullBlockBytes;    // bytes in whole blocks processed so far
    uint32_t      m_uiWaiting;        // bytes waiting in m_ucBlock
    unsigned char m_ucBlock[256];     // two blocks: the final padding may need both
    uint64_t      m_ullState[8];
};

namespace SharedUtil
{
    void Sha224Init(Sha256Context& context);
    void Sha256Init(Sha256Context& context);
    // Feeds SHA-224 and SHA-256 alike.
    void Sha256Update(Sha256Context& context, const void* pData, uint32_t uiLength);
    void Sha224Final(Sha256Context& context, unsigned char* pDigest);    // 28 bytes
    void Sha256Final(Sha256Context& context, unsigned char* pDigest);    // 32 bytes

    void Sha384Init(Sha512Context& context);
    void Sha512Init(Sha512Context& context);
    // Feeds SHA-384 and SHA-512 alike.
    void Sha512Update(Sha512Context& context, const void* pData, uint32_t uiLength);
    void Sha384Final(Sha512Context& context, unsigned char* pDigest);    // 48 bytes
    void Sha512Final(Sha512Context& context, unsigned char* pDigest);    // 64 bytes

    void Sha224(const void* pData, uint32_t uiLength, unsigned char* pDigest);
    void Sha256(const void* pData, uint32_t uiLength, unsigned char* pDigest);
    void Sha384(const void* pData, uint32_t uiLength, unsigned char* pDigest);
    void Sha512(const void* pData, uint32_t uiLength, unsigned char* pDigest);
}
