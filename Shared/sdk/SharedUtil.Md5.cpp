/*
 * Reduces input of any length to 16 bytes by running each 64-byte block through 64 steps that
 * update a four-word state. Md5Init sets the state and clears the bit count, Md5Update may then be
 * called repeatedly with consecutive pieces, and Md5Final pads the rest and writes the digest. The
 * bit count also tells how many bytes wait in the context's buffer, so the two must advance
 * together. Md5Final does not restore the starting state, so a context needs Md5Init before its
 * next message.
 */
#include "SharedUtil.Md5.h"

#include "internal/SharedUtil.HashBlocks.h"

#include <cstring>

namespace SharedUtil
{
    namespace
    {
        using HashBlocks::LoadLe32;

        // iBits must lie between 1 and 31, because a shift by 0 would make the other one a shift
        // by 32, which is undefined. The steps below use 4 to 23.
        inline uint32_t Rotl(uint32_t uiValue, int iBits) { return (uiValue << iBits) | (uiValue >> (32 - iBits)); }

        // The four rounds' functions, written with fewer operations than in
        // RFC 1321 but with the same results.
        template <int BITS>
        KVX_HASH_ALWAYS_INLINE void StepF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
        {
            // Bitwise choice: where b has a 1 the result takes c's bit, where it has a 0 it takes
            // d's. With b = 1 the term is d ^ c ^ d = c.
            a = Rotl(a + (d ^ (b & (c ^ d))) + x + t, BITS) + b;
        }
        template <int BITS>
        KVX_HASH_ALWAYS_INLINE void StepG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
        {
            // The same choice with d as the selector: b's bit where d is 1, c's where it is 0.
            a = Rotl(a + (c ^ (d & (b ^ c))) + x + t, BITS) + b;
        }
        template <int BITS>
        KVX_HASH_ALWAYS_INLINE void StepH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
        {
            // Parity of the three words: a result bit is 1 when an odd number of the inputs have
            // it set.
            a = Rotl(a + (b ^ c ^ d) + x + t, BITS) + b;
        }
        template <int BITS>
        KVX_HASH_ALWAYS_INLINE void StepI(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, uint32_t t)
        {
            // Inverts c's bit except where b is 0 and d is 1, the one case in which b | ~d is 0.
            a = Rotl(a + (c ^ (b | ~d)) + x + t, BITS) + b;
        }

        // Advances the four state words over uiBlocks consecutive 64-byte blocks; with 0 blocks
        // the state stays as it is. Input is read straight from pData, which must hold 64 *
        // uiBlocks bytes.
        void ProcessBlocks(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
        {
            for (; uiBlocks; --uiBlocks, pData += 64)
            {
                // The block as sixteen little-endian words, decoded once because each of the four
                // rounds uses all of them in its own order.
                uint32_t x[16];
                for (int i = 0; i < 16; ++i)
                    x[i] = LoadLe32(pData + 4 * i);

                // Work on copies: the state from before the block is needed again after the last
                // step.
                uint32_t a = puiState[0], b = puiState[1], c = puiState[2], d = puiState[3];
            // The values stay in their variables and the argument order rotates instead: a, d, c
            // and b are updated in turn, so after every four steps the roles are back where they
            // began. Swapping two lines changes the digest, as each step reads the result of the
            // one before.
            StepF< 7>(a, b, c, d, x[ 0], 0xd76aa478);
            StepF<12>(d, a, b, c, x[ 1], 0xe8c7b756);
            StepF<17>(c, d, a, b, x[ 2], 0x242070db);
            StepF<22>(b, c, d, a, x[ 3], 0xc1bdceee);
            StepF< 7>(a, b, c, d, x[ 4], 0xf57c0faf);
            StepF<12>(d, a, b, c, x[ 5], 0x4787c62a);
            StepF<17>(c, d, a, b, x[ 6], 0xa8304613);
            StepF<22>(b, c, d, a, x[ 7], 0xfd469501);
            StepF< 7>(a, b, c, d, x[ 8], 0x698098d8);
            StepF<12>(d, a, b, c, x[ 9], 0x8b44f7af);
            StepF<17>(c, d, a, b, x[10], 0xffff5bb1);
            StepF<22>(b, c, d, a, x[11], 0x895cd7be);
            StepF< 7>(a, b, c, d, x[12], 0x6b901122);
            StepF<12>(d, a, b, c, x[13], 0xfd987193);
            StepF<17>(c, d, a, b, x[14], 0xa679438e);
            StepF<22>(b, c, d, a, x[15], 0x49b40821);

            // The second round takes word (5 * i + 1) mod 16 at its step i, counted from 0: 1, 6,
            // 11, then 16 mod 16 = 0.
            StepG< 5>(a, b, c, d, x[ 1], 0xf61e2562);
            StepG< 9>(d, a, b, c, x[ 6], 0xc040b340);
            StepG<14>(c, d, a, b, x[11], 0x265e5a51);
            StepG<20>(b, c, d, a, x[ 0], 0xe9b6c7aa);
            StepG< 5>(a, b, c, d, x[ 5], 0xd62f105d);
            StepG< 9>(d, a, b, c, x[10], 0x02441453);
            StepG<14>(c, d, a, b, x[15], 0xd8a1e681);
            StepG<20>(b, c, d, a, x[ 4], 0xe7d3fbc8);
            StepG< 5>(a, b, c, d, x[ 9], 0x21e1cde6);
            StepG< 9>(d, a, b, c, x[14], 0xc33707d6);
            StepG<14>(c, d, a, b, x[ 3], 0xf4d50d87);
            StepG<20>(b, c, d, a, x[ 8], 0x455a14ed);
            StepG< 5>(a, b, c, d, x[13], 0xa9e3e905);
            StepG< 9>(d, a, b, c, x[ 2], 0xfcefa3f8);
            StepG<14>(c, d, a, b, x[ 7], 0x676f02d9);
            StepG<20>(b, c, d, a, x[12], 0x8d2a4c8a);

            // Here the word index is (3 * i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
            StepH< 4>(a, b, c, d, x[ 5], 0xfffa3942);
            StepH<11>(d, a, b, c, x[ 8], 0x8771f681);
            StepH<16>(c, d, a, b, x[11], 0x6d9d6122);
            StepH<23>(b, c, d, a, x[14], 0xfde5380c);
            StepH< 4>(a, b, c, d, x[ 1], 0xa4beea44);
            StepH<11>(d, a, b, c, x[ 4], 0x4bdecfa9);
            StepH<16>(c, d, a, b, x[ 7], 0xf6bb4b60);
            StepH<23>(b, c, d, a, x[10], 0xbebfbc70);
            StepH< 4>(a, b, c, d, x[13], 0x289b7ec6);
            StepH<11>(d, a, b, c, x[ 0], 0xeaa127fa);
            StepH<16>(c, d, a, b, x[ 3], 0xd4ef3085);
            StepH<23>(b, c, d, a, x[ 6], 0x04881d05);
            StepH< 4>(a, b, c, d, x[ 9], 0xd9d4d039);
            StepH<11>(d, a, b, c, x[12], 0xe6db99e5);
            StepH<16>(c, d, a, b, x[15], 0x1fa27cf8);
            StepH<23>(b, c, d, a, x[ 2], 0xc4ac5665);

            // The last round uses index 7 * i mod 16: 0, 7, 14, then 21 mod 16 = 5.
            StepI< 6>(a, b, c, d, x[ 0], 0xf4292244);
            StepI<10>(d, a, b, c, x[ 7], 0x432aff97);
            StepI<15>(c, d, a, b, x[14], 0xab9423a7);
            StepI<21>(b, c, d, a, x[ 5], 0xfc93a039);
            StepI< 6>(a, b, c, d, x[12], 0x655b59c3);
            StepI<10>(d, a, b, c, x[ 3], 0x8f0ccc92);
            StepI<15>(c, d, a, b, x[10], 0xffeff47d);
            StepI<21>(b, c, d, a, x[ 1], 0x85845dd1);
            StepI< 6>(a, b, c, d, x[ 8], 0x6fa87e4f);
            StepI<10>(d, a, b, c, x[15], 0xfe2ce6e0);
            StepI<15>(c, d, a, b, x[ 6], 0xa3014314);
            StepI<21>(b, c, d, a, x[13], 0x4e0811a1);
            StepI< 6>(a, b, c, d, x[ 4], 0xf7537e82);
            StepI<10>(d, a, b, c, x[11], 0xbd3af235);
            StepI<15>(c, d, a, b, x[ 2], 0x2ad7d2bb);
            StepI<21>(b, c, d, a, x[ 9], 0xeb86d391);

                // Adding to the earlier state, modulo 2^32, chains the blocks: each result depends
                // on all blocks before it.
                puiState[0] += a;
                puiState[1] += b;
                puiState[2] += c;
                puiState[3] += d;
            }
        }
    }

    void Md5Init(Md5Context& context)
    {
        context.m_uiBitCount[0] = context.m_uiBitCount[1] = 0;
        context.m_uiState[0] = 0x67452301;
        context.m_uiState[1] = 0xefcdab89;
        context.m_uiState[2] = 0x98badcfe;
        context.m_uiState[3] = 0x10325476;
    }

    void Md5Update(Md5Context& context, const void* pData, uint32_t uiLength)
    {
        // Bytes already waiting, taken before the count moves on. After 100 bytes the count is 800
        // bits, and 800 / 8 & 63 gives 36, the part beyond one whole block.
        const size_t uiWaiting = (context.m_uiBitCount[0] >> 3) & 63;
        const uint32_t uiLowBits = uiLength << 3;
        context.m_uiBitCount[0] += uiLowBits;
        // The shift by 3 pushed the top three bits of uiLength out of the low word; they belong in
        // the high word. A sum smaller than its addend means the low word wrapped: 0xFFFFFFF8 + 8
        // gives 0, which is below 8, so 1 is carried.
        context.m_uiBitCount[1] += (uiLength >> 29) + (context.m_uiBitCount[0] < uiLowBits ? 1 : 0);
        HashBlocks::Feed<64>(context.m_ucBuffer, uiWaiting, static_cast<const unsigned char*>(pData), uiLength,
                             [&context](const unsigned char* pBlocks, size_t uiBlocks) { ProcessBlocks(context.m_uiState, pBlocks, uiBlocks); });
    }

    void Md5Final(Md5Context& context, unsigned char* pDigest)
    {
        // The message length in bits as eight bytes, low word first. It comes from the counters,
        // which cover the message alone, so padding does not enter into it.
        unsigned char lengthField[8];
        HashBlocks::StoreLe32(lengthField, context.m_uiBitCount[0]);
        HashBlocks::StoreLe32(lengthField + 4, context.m_uiBitCount[1]);
        HashBlocks::Pad<64, 8>(context.m_ucBuffer, (context.m_uiBitCount[0] >> 3) & 63, lengthField,
                               [&context](const unsigned char* pBlocks, size_t uiBlocks) { ProcessBlocks(context.m_uiState, pBlocks, uiBlocks); });
        // Stored byte by byte in little-endian order, so the digest is the same on every machine.
        for (int i = 0; i < 4; ++i)
            HashBlocks::StoreLe32(context.m_ucDigest + 4 * i, context.m_uiState[i]);
        // Clears the message bytes left in the buffer; the state, the bit count and the digest
        // remain in the context.
        memset(context.m_ucBuffer, 0, sizeof(context.m_ucBuffer));
        memcpy(pDigest, context.m_ucDigest, sizeof(context.m_ucDigest));
    }

    bool Md5(Md5Context& context, const void* pData, uint32_t uiLength, unsigned char* pDigest)
    {
        // Starting afresh here means the context may hold anything beforehand, including an
        // earlier digest.
        Md5Init(context);
        Md5Update(context, pData, uiLength);
        Md5Final(context, pDigest);
        return true;
    }
}
