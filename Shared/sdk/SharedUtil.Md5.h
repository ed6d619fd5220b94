// MD5 message digests (RFC 1321): an incremental context that is started,
// fed and finished, and a one-shot function over one buffer.
//
//     Md5Context context;
//     unsigned char digest[16];
//     SharedUtil::Md5(context, "abc", 3, digest);
#pragma once

#include <cstdint>

struct Md5Context
{
    uint32_t      m_uiState[4];
    uint32_t      m_uiBitCount[2];    // bits hashed: low word, high word
    unsigned char m_ucBuffer[64];     // a partial block waiting for more input
    unsigned char m_ucDigest[16];     // the digest of the last finish
};

namespace SharedUtil
{
    void Md5Init(Md5Context& context);
    void Md5Update(Md5Context& context, const void* pData, uint32_t uiLength);
    // Writes 16 bytes to pDigest and keeps them in the context as well.
    void Md5Final(Md5Context& context, unsigned char* pDigest);

    // Starts the given context, feeds the data and finishes; always true.
    bool Md5(Md5Context& context, const void* pData, uint32_t uiLength, unsigned char* pDigest);
}
