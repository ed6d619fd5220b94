// HMAC-SHA1 message authentication (RFC 2104 over SHA-1) on a Sha1Context.
// Start with the key, feed the message, finish; Reset starts the next
// message with the same key without handling the key again.
//
//     unsigned char mac[20];
//     SharedUtil::Sha1Hmac(key, sizeof(key), message, uiMessageLength, mac);
#pragma once

#include "SharedUtil.Sha1.h"

#include <cstdint>

namespace SharedUtil
{
    void Sha1HmacStart(Sha1Context& context, const void* pKey, uint32_t uiKeyLength);
    void Sha1HmacUpdate(Sha1Context& context, const void* pData, uint32_t uiLength);
    // Writes the 20-byte authentication code.
    void Sha1HmacFinish(Sha1Context& context, unsigned char* pDigest);
    void Sha1HmacReset(Sha1Context& context);

    // One-shot over a context of its own, which is wiped before returning.
    void Sha1Hmac(const void* pKey, uint32_t uiKeyLength, const void* pData, uint32_t uiLength, unsigned char* pDigest);
}
