/*
 * Computes SHA-224, SHA-256, SHA-384 and SHA-512 digests, in pieces or in one call. The four share
 * two engines: SHA-224 runs on the 32-bit context and 64-byte blocks of SHA-256, SHA-384 on the
 * 64-bit context and 128-byte blocks of SHA-512, and the shorter variant differs only in its
 * initial state and in how many state words are written out. A context needs its Init first, then
 * any number of updates, then the Final of the same variant. Between calls it holds the chaining
 * state, the bytes already compressed and the partial block still waiting.
 */
#include "SharedUtil.Sha2.h"

#include "internal/SharedUtil.HashBlocks.h"

#include <cstring>
#include <utility>

namespace SharedUtil
{
    // One constant per round, indexed by the round number, so the order matters. Each equals the
    // upper half of the SHA-512 constant at the same index, as 0x428a2f98 does for
    // 0x428a2f98d728ae22.
    const uint32_t HashBlocks::g_uiSha256RoundConstants[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
    };

    // SHA-512 runs 80 rounds and so needs 16 more entries than the table above.
    const uint64_t HashBlocks::g_ullSha512RoundConstants[80] = {
        0x428a2f98d728ae22ull, 0x7137449123ef65cdull, 0xb5c0fbcfec4d3b2full, 0xe9b5dba58189dbbcull,
        0x3956c25bf348b538ull, 0x59f111f1b605d019ull, 0x923f82a4af194f9bull, 0xab1c5ed5da6d8118ull,
        0xd807aa98a3030242ull, 0x12835b0145706fbeull, 0x243185be4ee4b28cull, 0x550c7dc3d5ffb4e2ull,
        0x72be5d74f27b896full, 0x80deb1fe3b1696b1ull, 0x9bdc06a725c71235ull, 0xc19bf174cf692694ull,
        0xe49b69c19ef14ad2ull, 0xefbe4786384f25e3ull, 0x0fc19dc68b8cd5b5ull, 0x240ca1cc77ac9c65ull,
        0x2de92c6f592b0275ull, 0x4a7484aa6ea6e483ull, 0x5cb0a9dcbd41fbd4ull, 0x76f988da831153b5ull,
        0x983e5152ee66dfabull, 0xa831c66d2db43210ull, 0xb00327c898fb213full, 0xbf597fc7beef0ee4ull,
        0xc6e00bf33da88fc2ull, 0xd5a79147930aa725ull, 0x06ca6351e003826full, 0x142929670a0e6e70ull,
        0x27b70a8546d22ffcull, 0x2e1b21385c26c926ull, 0x4d2c6dfc5ac42aedull, 0x53380d139d95b3dfull,
        0x650a73548baf63deull, 0x766a0abb3c77b2a8ull, 0x81c2c92e47edaee6ull, 0x92722c851482353bull,
        0xa2bfe8a14cf10364ull, 0xa81a664bbc423001ull, 0xc24b8b70d0f89791ull, 0xc76c51a30654be30ull,
        0xd192e819d6ef5218ull, 0xd69906245565a910ull, 0xf40e35855771202aull, 0x106aa07032bbd1b8ull,
        0x19a4c116b8d2d0c8ull, 0x1e376c085141ab53ull, 0x2748774cdf8eeb99ull, 0x34b0bcb5e19b48a8ull,
        0x391c0cb3c5c95a63ull, 0x4ed8aa4ae3418acbull, 0x5b9cca4f7763e373ull, 0x682e6ff3d6b2b8a3ull,
        0x748f82ee5defb2fcull, 0x78a5636f43172f60ull, 0x84c87814a1f0ab72ull, 0x8cc702081a6439ecull,
        0x90befffa23631e28ull, 0xa4506cebde82bde9ull, 0xbef9a3f7b2c67915ull, 0xc67178f2e372532bull,
        0xca273eceea26619cull, 0xd186b8c721c0c207ull, 0xeada7dd6cde0eb1eull, 0xf57d4f7fee6ed178ull,
        0x06f067aa72176fbaull, 0x0a637dc5a2c898a6ull, 0x113f9804bef90daeull, 0x1b710b35131c471bull,
        0x28db77f523047d84ull, 0x32caab7b40c72493ull, 0x3c9ebe0a15c9bebcull, 0x431d67c49c100d4cull,
        0x4cc5d4becb3e42b6ull, 0x597f299cfc657e2aull, 0x5fcb6fab3ad6faecull, 0x6c44198c4a475817ull,
    };

    namespace
    {
        // WORD must be unsigned, so that the right shift brings in zeros, and iBits must lie
        // between 1 and the word's width less one, because a shift by the full width is undefined.
        template <typename WORD>
        KVX_HASH_ALWAYS_INLINE WORD Rotr(WORD value, int iBits)
        {
            // The width comes from the type: rotating a 32-bit word by 7 joins value >> 7 with
            // value << 25, while a 64-bit word would use value << 57.
            return (value >> iBits) | (value << (sizeof(WORD) * 8 - iBits));
        }

        // SHA-256 and SHA-512 differ only in word size, round count and the
        // rotation amounts; one compression function serves both.
        struct SSha256Traits
        {
            using Word = uint32_t;
            // A multiple of 8, which brings the rotating variables back to their starting slots
            // when the rounds end.
            static constexpr int iRounds = 64;
            static Word          Load(const unsigned char* p) { return HashBlocks::LoadBe32(p); }
            static Word          BigSigma0(Word x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
            static Word          BigSigma1(Word x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
            // The last term is a plain shift, not a rotation, so the bits it pushes out are lost;
            // the same holds for SmallSigma1.
            static Word          SmallSigma0(Word x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
            static Word          SmallSigma1(Word x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }
        };

        // Offers the same names as SSha256Traits, which is all that Round and Compress rely on. A
        // change to one set of members has to be made in the other too.
        struct SSha512Traits
        {
            using Word = uint64_t;
            static constexpr int iRounds = 80;
            // Loads eight bytes per word, so the 16 words of a block cover 128 bytes.
            static Word          Load(const unsigned char* p) { return HashBlocks::LoadBe64(p); }
            static Word          BigSigma0(Word x) { return Rotr(x, 28) ^ Rotr(x, 34) ^ Rotr(x, 39); }
            static Word          BigSigma1(Word x) { return Rotr(x, 14) ^ Rotr(x, 18) ^ Rotr(x, 41); }
            static Word          SmallSigma0(Word x) { return Rotr(x, 1) ^ Rotr(x, 8) ^ (x >> 7); }
            static Word          SmallSigma1(Word x) { return Rotr(x, 19) ^ Rotr(x, 61) ^ (x >> 6); }
        };

        // One round. The eight working variables rotate through v instead of
        // being moved: at round R, a is v[(8 - R % 8) % 8]. The message
        // schedule is kept as a ring of 16 words.
        template <typename T, int R>
        KVX_HASH_ALWAYS_INLINE void Round(typename T::Word (&v)[8], typename T::Word (&w)[16], const typename T::Word* pK)
        {
            using Word = typename T::Word;
            // Only d and h are references, because a round changes just those two; the other six
            // merely change their names. After round 0 the new value in v[7] is read as a by round
            // 1, and the one in v[3] as e.
            const Word a = v[(8 - R % 8) % 8];
            const Word b = v[(9 - R % 8) % 8];
            const Word c = v[(10 - R % 8) % 8];
            Word&      d = v[(11 - R % 8) % 8];
            const Word e = v[(12 - R % 8) % 8];
            const Word f = v[(13 - R % 8) % 8];
            const Word g = v[(14 - R % 8) % 8];
            Word&      h = v[(15 - R % 8) % 8];
            // The first 16 rounds use the message words as loaded. From then on slot R & 15 still
            // holds word R - 16, which is why += suffices: round 16 adds to slot 0 from slots 14,
            // 9 and 1. It has to happen before t1 reads the slot.
            if constexpr (R >= 16)
                w[R & 15] += T::SmallSigma1(w[(R - 2) & 15]) + w[(R - 7) & 15] + T::SmallSigma0(w[(R - 15) & 15]);
            // The bracketed term picks, bit by bit, f where e is 1 and g where e is 0, with one
            // operation fewer than the textbook form.
            const Word t1 = h + T::BigSigma1(e) + (g ^ (e & (f ^ g))) + pK[R] + w[R & 15];
            // The bracketed term is the bitwise majority of a, b and c: a result bit is 1 when at
            // least two of the three are.
            const Word t2 = T::BigSigma0(a) + ((a & b) | (c & (a | b)));
            // d must take t1 before h is overwritten only in the sense that both use the finished
            // sums; t1 already contains the old h, so no further temporary is needed.
            d += t1;
            h = t1 + t2;
        }

        // The fold over the comma operator runs the rounds strictly from left to right, which they
        // need, as each one reads what the previous one left in v and w. R is a template argument,
        // so slots and schedule branches are settled at compile time.
        template <typename T, int... R>
        KVX_HASH_ALWAYS_INLINE void Rounds(typename T::Word (&v)[8], typename T::Word (&w)[16], const typename T::Word* pK, std::integer_sequence<int, R...>)
        {
            (Round<T, R>(v, w, pK), ...);
        }

        // Folds uiBlocks whole blocks into pState, one after another, each starting from the state
        // the last one left. With zero blocks the state stays as it is. pK must have at least
        // T::iRounds entries.
        template <typename T>
        KVX_HASH_ALWAYS_INLINE void Compress(typename T::Word* pState, const unsigned char* pData, size_t uiBlocks, const typename T::Word* pK)
        {
            using Word = typename T::Word;
            for (; uiBlocks; --uiBlocks, pData += 16 * sizeof(Word))
            {
                // Filled afresh for each block, since the rounds overwrite the ring with schedule
                // words.
                Word w[16];
                for (int i = 0; i < 16; ++i)
                    w[i] = T::Load(pData + i * sizeof(Word));
                Word v[8];
                for (int i = 0; i < 8; ++i)
                    v[i] = pState[i];
                Rounds<T>(v, w, pK, std::make_integer_sequence<int, T::iRounds>());
                // The rounds work on a copy so that the state from before the block can be added
                // here; without this addition the rounds could be run backwards. The slots match
                // because the round count is a multiple of 8.
                for (int i = 0; i < 8; ++i)
                    pState[i] += v[i];
            }
        }

        // SHA-224 starts from the lower halves of the SHA-384 words below, and SHA-256 from the
        // upper halves of the SHA-512 ones. Distinct starting values keep a SHA-224 digest from
        // being just a shortened SHA-256 digest of the same input.
        const uint32_t g_uiSha224Initial[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
        const uint32_t g_uiSha256Initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
        const uint64_t g_ullSha384Initial[8] = {0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
                                                0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
        const uint64_t g_ullSha512Initial[8] = {0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
                                                0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

        // The block buffer is left as it is, because a waiting count of zero means none of its
        // bytes count. This also makes a used context ready for a new message.
        template <typename CONTEXT, typename WORD>
        inline void Start(CONTEXT& context, WORD* pState, const WORD (&initial)[8])
        {
            context.m_ullBlockBytes = 0;
            context.m_uiWaiting = 0;
            // initial is a reference to an array, not a pointer, so sizeof gives all eight words:
            // 32 bytes for the 32-bit family and 64 for the other.
            memcpy(pState, initial, sizeof(initial));
        }

        // Ends the message and writes the first iWords state words big-endian, 4 bytes each.
        // Padding goes through the block function and changes the state, so the context has to be
        // initialised again before its next message.
        void FinishSha256(Sha256Context& context, unsigned char* pDigest, int iWords)
        {
            const uint64_t ullBytes = context.m_ullBlockBytes + context.m_uiWaiting;
            unsigned char  lengthField[8];
            // The field holds the length in bits: a three-byte message stores 24.
            HashBlocks::StoreBe64(lengthField, ullBytes << 3);
            HashBlocks::Pad<64, 8>(context.m_ucBlock, context.m_uiWaiting, lengthField, [&context](const unsigned char* pBlocks, size_t uiBlocks) {
                HashBlocks::Sha256(context.m_uiState, pBlocks, uiBlocks);
            });
            for (int i = 0; i < iWords; ++i)
                HashBlocks::StoreBe32(pDigest + 4 * i, context.m_uiState[i]);
        }

        // Feeding is the same for both contexts but for the block size and
        // the block function.
        template <size_t BLOCK, typename CONTEXT, typename FnProcess>
        void Update(CONTEXT& context, const void* pData, uint32_t uiLength, FnProcess&& process)
        {
            // The count that comes back is of the bytes now left over in m_ucBlock, while the
            // context still holds the old count for the next line.
            const size_t uiWaiting = HashBlocks::Feed<BLOCK>(context.m_ucBlock, context.m_uiWaiting, static_cast<const unsigned char*>(pData), uiLength, process);
            // What was waiting plus what arrived, less what waits now, is what was compressed:
            // with 60 waiting and 10 new bytes in 64-byte blocks, 6 remain and 64 are added. The
            // cast keeps 60 plus a length near 2^32 from wrapping in 32 bits. The old m_uiWaiting
            // is needed here, so it is replaced only afterwards.
            context.m_ullBlockBytes += uint64_t(context.m_uiWaiting) + uiLength - uiWaiting;
            context.m_uiWaiting = uint32_t(uiWaiting);
        }

        // CONTEXT is deduced from all three function pointers, so mixing the 32-bit and 64-bit
        // families does not compile. Mixing variants within a family does, so callers must pair
        // Init and Final themselves.
        template <typename CONTEXT>
        void OneShot(void (*pfnInit)(CONTEXT&), void (*pfnUpdate)(CONTEXT&, const void*, uint32_t), void (*pfnFinal)(CONTEXT&, unsigned char*),
                     const void* pData, uint32_t uiLength, unsigned char* pDigest)
        {
            CONTEXT context;
            pfnInit(context);
            pfnUpdate(context, pData, uiLength);
            pfnFinal(context, pDigest);
        }

        void FinishSha512(Sha512Context& context, unsigned char* pDigest, int iWords)
        {
            // The length field is 128 bits of bit count; the byte count has 64.
            const uint64_t ullBytes = context.m_ullBlockBytes + context.m_uiWaiting;
            unsigned char  lengthField[16];
            // Multiplying by 8 pushes the top three bits of the byte count out of 64 bits; they go
            // into the upper half here. 2^61 bytes give 1 here and 0 below.
            HashBlocks::StoreBe64(lengthField, ullBytes >> 61);
            HashBlocks::StoreBe64(lengthField + 8, ullBytes << 3);
            // The block is 128 bytes and the length field 16, against 64 and 8 for the smaller
            // family.
            HashBlocks::Pad<128, 16>(context.m_ucBlock, context.m_uiWaiting, lengthField, [&context](const unsigned char* pBlocks, size_t uiBlocks) {
                HashBlocks::Sha512(context.m_ullState, pBlocks, uiBlocks);
            });
            for (int i = 0; i < iWords; ++i)
                HashBlocks::StoreBe64(pDigest + 8 * i, context.m_ullState[i]);
        }
    }

    void HashBlocks::Sha256Portable(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        Compress<SSha256Traits>(puiState, pData, uiBlocks, g_uiSha256RoundConstants);
    }

    void HashBlocks::Sha512Portable(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks)
    {
        Compress<SSha512Traits>(pullState, pData, uiBlocks, g_ullSha512RoundConstants);
    }

    // Pair with Sha224Final. Feeding goes through Sha256Update, as nothing but the initial state
    // and the output length differs.
    void Sha224Init(Sha256Context& context) { Start(context, context.m_uiState, g_uiSha224Initial); }

    void Sha256Init(Sha256Context& context) { Start(context, context.m_uiState, g_uiSha256Initial); }

    // Serves SHA-224 as well. The length is 32 bits, so longer input has to be split over several
    // calls; the split points do not affect the digest.
    void Sha256Update(Sha256Context& context, const void* pData, uint32_t uiLength)
    {
        Update<64>(context, pData, uiLength, [&context](const unsigned char* pBlocks, size_t uiBlocks) {
            HashBlocks::Sha256(context.m_uiState, pBlocks, uiBlocks);
        });
    }

    // Writes seven of the eight state words, so pDigest needs 28 bytes; Sha256Final needs 32.
    void Sha224Final(Sha256Context& context, unsigned char* pDigest) { FinishSha256(context, pDigest, 7); }
    void Sha256Final(Sha256Context& context, unsigned char* pDigest) { FinishSha256(context, pDigest, 8); }

    void Sha384Init(Sha512Context& context) { Start(context, context.m_ullState, g_ullSha384Initial); }

    void Sha512Init(Sha512Context& context) { Start(context, context.m_ullState, g_ullSha512Initial); }

    // Serves SHA-384 as well, in blocks of 128 bytes.
    void Sha512Update(Sha512Context& context, const void* pData, uint32_t uiLength)
    {
        Update<128>(context, pData, uiLength, [&context](const unsigned char* pBlocks, size_t uiBlocks) {
            HashBlocks::Sha512(context.m_ullState, pBlocks, uiBlocks);
        });
    }

    // Writes six of the eight state words, so pDigest needs 48 bytes; Sha512Final needs 64.
    void Sha384Final(Sha512Context& context, unsigned char* pDigest) { FinishSha512(context, pDigest, 6); }
    void Sha512Final(Sha512Context& context, unsigned char* pDigest) { FinishSha512(context, pDigest, 8); }

    // Each one-shot form passes the Init and Final of its own variant with the update its family
    // shares. pDigest must have room for 28, 32, 48 or 64 bytes, in the order of these four
    // functions.
    void Sha224(const void* pData, uint32_t uiLength, unsigned char* pDigest) { OneShot(Sha224Init, Sha256Update, Sha224Final, pData, uiLength, pDigest); }
    void Sha256(const void* pData, uint32_t uiLength, unsigned char* pDigest) { OneShot(Sha256Init, Sha256Update, Sha256Final, pData, uiLength, pDigest); }
    void Sha384(const void* pData, uint32_t uiLength, unsigned char* pDigest) { OneShot(Sha384Init, Sha512Update, Sha384Final, pData, uiLength, pDigest); }
    void Sha512(const void* pData, uint32_t uiLength, unsigned char* pDigest) { OneShot(Sha512Init, Sha512Update, Sha512Final, pData, uiLength, pDigest); }
}
