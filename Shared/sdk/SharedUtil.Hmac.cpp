/*
 * Computes HMAC-SHA1 over a message given in pieces or at once. Sha1HmacStart derives two pads
 * from the key and feeds the inner one; updates add the message, and Sha1HmacFinish hashes the
 * outer pad with the inner digest. The pads live in the context beside the running hash, so
 * Sha1Init and Sha1Final must leave them alone. Start comes first; Sha1HmacReset begins another
 * message under the same key.
 */
#include "SharedUtil.Hmac.h"

#include <cstring>

namespace SharedUtil
{
    void Sha1HmacStart(Sha1Context& context, const void* pKey, uint32_t uiKeyLength)
    {
        // A key longer than a block is replaced by its digest.
        unsigned char keyDigest[20];
        if (uiKeyLength > 64)
        {
            Sha1(pKey, uiKeyLength, keyDigest);
            pKey = keyDigest;
            uiKeyLength = sizeof(keyDigest);
        }
        // Bytes past the key's end keep these constants, which equals padding the key with zeros.
        // A key byte 0x0b gives 0x3d inside and 0x57 outside.
        memset(context.m_ucInnerPad, 0x36, sizeof(context.m_ucInnerPad));
        memset(context.m_ucOuterPad, 0x5c, sizeof(context.m_ucOuterPad));
        const unsigned char* pKeyBytes = static_cast<const unsigned char*>(pKey);
        for (uint32_t i = 0; i < uiKeyLength; ++i)
        {
            context.m_ucInnerPad[i] ^= pKeyBytes[i];
            context.m_ucOuterPad[i] ^= pKeyBytes[i];
        }
        Sha1Init(context);
        Sha1Update(context, context.m_ucInnerPad, sizeof(context.m_ucInnerPad));
        explicit_bzero(keyDigest, sizeof(keyDigest));
    }

    void Sha1HmacUpdate(Sha1Context& context, const void* pData, uint32_t uiLength) { Sha1Update(context, pData, uiLength); }

    void Sha1HmacFinish(Sha1Context& context, unsigned char* pDigest)
    {
        unsigned char innerDigest[20];
        // The inner digest must be taken out before Sha1Init restarts the same context for the
        // outer hash.
        Sha1Final(context, innerDigest);
        Sha1Init(context);
        Sha1Update(context, context.m_ucOuterPad, sizeof(context.m_ucOuterPad));
        Sha1Update(context, innerDigest, sizeof(innerDigest));
        Sha1Final(context, pDigest);
        explicit_bzero(innerDigest, sizeof(innerDigest));
    }

    // Drops any message in progress and works after Sha1HmacFinish too, without needing the key
    // again.
    void Sha1HmacReset(Sha1Context& context)
    {
        Sha1Init(context);
        Sha1Update(context, context.m_ucInnerPad, sizeof(context.m_ucInnerPad));
    }

    void Sha1Hmac(const void* pKey, uint32_t uiKeyLength, const void* pData, uint32_t uiLength, unsigned char* pDigest)
    {
        Sha1Context context;
        memset(&context, 0, sizeof(context));
        Sha1HmacStart(context, pKey, uiKeyLength);
        Sha1HmacUpdate(context, pData, uiLength);
        Sha1HmacFinish(context, pDigest);
        // The pads reveal the key by a simple XOR, so they are wiped along with the hash state.
        explicit_bzero(&context, sizeof(context));
    }
}
