/*
 * Computes SHA-1 digests, in pieces or in one call. A context goes through Sha1Init, any number of
 * Sha1Update calls and one Sha1Final; input is gathered into 64-byte blocks, and each block is
 * folded into the five state words. Sha1Portable does that folding in plain C++, with its 80
 * rounds unrolled at compile time.
 */
#include "SharedUtil.Sha1.h"

#include "internal/SharedUtil.HashBlocks.h"

#include <cstring>
#include <utility>

namespace SharedUtil
{
    namespace
    {
        using HashBlocks::LoadBe32;

        // iBits must lie in 1 to 31, because a shift by 32 is undefined for a 32-bit word.
        inline uint32_t Rotl(uint32_t uiValue, int iBits) { return (uiValue << iBits) | (uiValue >> (32 - iBits)); }

        // One round of 80. The five working variables rotate through v
        // instead of being moved: at round R, a is v[(5 - R % 5) % 5].
        template <int R>
        KVX_HASH_ALWAYS_INLINE void Round(uint32_t (&v)[5], uint32_t (&w)[16])
        {
            // Round 0 has e in v[4], and round 1 finds its a there. As 80 is a multiple of 5, a
            // ends in v[0] again and v lines up with the state.
            uint32_t& a = v[(5 - R % 5) % 5];
            uint32_t& b = v[(6 - R % 5) % 5];
            uint32_t& c = v[(7 - R % 5) % 5];
            uint32_t& d = v[(8 - R % 5) % 5];
            uint32_t& e = v[(9 - R % 5) % 5];
            // The slot being replaced still holds word R - 16; round 16 mixes slots 13, 8, 2 and
            // 0. This must precede the sum below that reads the slot.
            if constexpr (R >= 16)
                w[R & 15] = Rotl(w[(R - 3) & 15] ^ w[(R - 8) & 15] ^ w[(R - 14) & 15] ^ w[R & 15], 1);
            if constexpr (R < 20)
                e += (d ^ (b & (c ^ d))) + 0x5a827999;
            else if constexpr (R < 40)
                e += (b ^ c ^ d) + 0x6ed9eba1;
            else if constexpr (R < 60)
                e += ((b & c) | (d & (b | c))) + 0x8f1bbcdc;
            else
                e += (b ^ c ^ d) + 0xca62c1d6;
            e += Rotl(a, 5) + w[R & 15];
            // Rotated last, since the mixing above needs the old b; the next round sees this value
            // as c.
            b = Rotl(b, 30);
        }

        template <int... R>
        KVX_HASH_ALWAYS_INLINE void Rounds(uint32_t (&v)[5], uint32_t (&w)[16], std::integer_sequence<int, R...>)
        {
            (Round<R>(v, w), ...);
        }
    }

    void HashBlocks::Sha1Portable(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        for (; uiBlocks; --uiBlocks, pData += 64)
        {
            uint32_t w[16];
            for (int i = 0; i < 16; ++i)
                w[i] = LoadBe32(pData + 4 * i);
            uint32_t v[5] = {puiState[0], puiState[1], puiState[2], puiState[3], puiState[4]};
            Rounds(v, w, std::make_integer_sequence<int, 80>());
            for (int i = 0; i < 5; ++i)
                puiState[i] += v[i];
        }
    }

    void Sha1Init(Sha1Context& context)
    {
        context.m_uiByteCount[0] = context.m_uiByteCount[1] = 0;
        context.m_uiState[0] = 0x67452301;
        context.m_uiState[1] = 0xefcdab89;
        context.m_uiState[2] = 0x98badcfe;
        context.m_uiState[3] = 0x10325476;
        context.m_uiState[4] = 0xc3d2e1f0;
    }

    void Sha1Update(Sha1Context& context, const void* pData, uint32_t uiLength)
    {
        // Taken before the count moves: after 70 bytes, 6 are waiting. 64 divides 2^32, so a wrap
        // of the low word does not disturb it.
        const size_t uiWaiting = context.m_uiByteCount[0] & 63;
        context.m_uiByteCount[0] += uiLength;
        // An unsigned sum smaller than its addend has wrapped: 0xfffffff0 + 0x20 gives 0x10, so
        // one is carried.
        if (context.m_uiByteCount[0] < uiLength)
            ++context.m_uiByteCount[1];
        HashBlocks::Feed<64>(context.m_ucBuffer, uiWaiting, static_cast<const unsigned char*>(pData), uiLength,
                             [&context](const unsigned char* pBlocks, size_t uiBlocks) { HashBlocks::Sha1(context.m_uiState, pBlocks, uiBlocks); });
    }

    void Sha1Final(Sha1Context& context, unsigned char* pDigest)
    {
        unsigned char lengthField[8];
        // The length field counts bits, so the top three bits of the low word move into the high
        // one: 0x20000000 bytes give high 1, low 0.
        HashBlocks::StoreBe32(lengthField, context.m_uiByteCount[1] << 3 | context.m_uiByteCount[0] >> 29);
        HashBlocks::StoreBe32(lengthField + 4, context.m_uiByteCount[0] << 3);
        HashBlocks::Pad<64, 8>(context.m_ucBuffer, context.m_uiByteCount[0] & 63, lengthField,
                               [&context](const unsigned char* pBlocks, size_t uiBlocks) { HashBlocks::Sha1(context.m_uiState, pBlocks, uiBlocks); });
        for (int i = 0; i < 5; ++i)
            HashBlocks::StoreBe32(pDigest + 4 * i, context.m_uiState[i]);
    }

    void Sha1(const void* pData, uint32_t uiLength, unsigned char* pDigest)
    {
        Sha1Context context;
        Sha1Init(context);
        Sha1Update(context, pData, uiLength);
        Sha1Final(context, pDigest);
        // A plain memset of a context about to go out of scope could be optimised away.
        explicit_bzero(&context, sizeof(context));
    }
}
