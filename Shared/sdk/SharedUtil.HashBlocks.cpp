#include "internal/SharedUtil.HashBlocks.h"

#include <atomic>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
    #define KVX_HASH_X86 1
    #include <cpuid.h>
    #include <immintrin.h>
#endif

namespace SharedUtil
{
    namespace
    {
        std::atomic<bool> g_bPortableOnly{false};

        bool DetectShaExtensions()
        {
#ifdef KVX_HASH_X86
            unsigned int a = 0, b = 0, c = 0, d = 0;
            if (!__get_cpuid(1, &a, &b, &c, &d))
                return false;
            const bool bSsse3 = c & (1u << 9);
            const bool bSse41 = c & (1u << 19);
            if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
                return false;
            const bool bSha = b & (1u << 29);
            return bSha && bSsse3 && bSse41;
#else
            return false;
#endif
        }

        bool DetectAvx2Bmi2()
        {
#ifdef KVX_HASH_X86
            unsigned int a = 0, b = 0, c = 0, d = 0;
            if (!__get_cpuid(1, &a, &b, &c, &d))
                return false;
            // AVX registers are usable only when the system saves them (OSXSAVE, XCR0 bits 1 and 2).
            const bool bOsSaves = (c & (1u << 27)) && (c & (1u << 28));
            if (!bOsSaves)
                return false;
            unsigned int uiXcrLow = 0, uiXcrHigh = 0;
            __asm__("xgetbv" : "=a"(uiXcrLow), "=d"(uiXcrHigh) : "c"(0));
            if ((uiXcrLow & 6) != 6)
                return false;
            if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
                return false;
            const bool bAvx2 = b & (1u << 5);
            const bool bBmi2 = b & (1u << 8);
            return bAvx2 && bBmi2;
#else
            return false;
#endif
        }

#ifdef KVX_HASH_X86
    #define KVX_SHA_TARGET __attribute__((target("sha,ssse3,sse4.1")))
    #define KVX_SHA_INLINE __attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline

        // Four SHA-256 rounds of group G (0 to 15). The message words of four
        // groups live in four registers: cur is this group's, next the one
        // being completed for group G + 1, prev the one that had its first
        // schedule step for group G + 3.
        template <int G>
        KVX_SHA_INLINE void Sha256Quad(__m128i& state0, __m128i& state1, __m128i& cur, __m128i& next, __m128i& prev)
        {
            __m128i msg = _mm_add_epi32(cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(HashBlocks::g_uiSha256RoundConstants + 4 * G)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if constexpr (G >= 3 && G <= 14)
            {
                next = _mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4));
                next = _mm_sha256msg2_epu32(next, cur);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if constexpr (G >= 1 && G <= 12)
                prev = _mm_sha256msg1_epu32(prev, cur);
        }

        // A 64-byte block as four registers, each reordered by byteSwap.
        KVX_SHA_INLINE void LoadBlock(const unsigned char* pData, __m128i byteSwap, __m128i& m0, __m128i& m1, __m128i& m2, __m128i& m3)
        {
            m0 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pData)), byteSwap);
            m1 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pData + 16)), byteSwap);
            m2 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pData + 32)), byteSwap);
            m3 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pData + 48)), byteSwap);
        }

        // Four SHA-1 rounds of group G (0 to 19); e is the register that
        // carries E into this group, eNext receives ABCD for the next one.
        // m0 to m3 are the message words of groups G to G + 3 (mod 4).
        template <int G>
        KVX_SHA_INLINE void Sha1Quad(__m128i& abcd, __m128i& e, __m128i& eNext, __m128i& cur, __m128i& next, __m128i& afterNext, __m128i& prev)
        {
            if constexpr (G == 0)
                e = _mm_add_epi32(e, cur);
            else
                e = _mm_sha1nexte_epu32(e, cur);
            eNext = abcd;
            if constexpr (G >= 3 && G <= 18)
                next = _mm_sha1msg2_epu32(next, cur);
            abcd = _mm_sha1rnds4_epu32(abcd, e, G / 5);
            if constexpr (G >= 1 && G <= 16)
                prev = _mm_sha1msg1_epu32(prev, cur);
            if constexpr (G >= 2 && G <= 17)
                afterNext = _mm_xor_si128(afterNext, cur);
        }

    #define KVX_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2")))
    #define KVX_AVX2_INLINE __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

        // The message schedule of SHA-512 runs in vector registers while the
        // rounds run on the integer units, for two blocks at once: the low
        // 128 bits of a register hold two words of the first block, the high
        // 128 bits the same two words of the second. The rounds read each
        // word already added to its round constant.
        KVX_AVX2_INLINE __m256i SmallSigma0(__m256i x)
        {
            __m256i r = _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
            r = _mm256_xor_si256(r, _mm256_srli_epi64(x, 8));
            r = _mm256_xor_si256(r, _mm256_slli_epi64(x, 56));
            return _mm256_xor_si256(r, _mm256_srli_epi64(x, 7));
        }

        KVX_AVX2_INLINE __m256i SmallSigma1(__m256i x)
        {
            __m256i r = _mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_slli_epi64(x, 45));
            r = _mm256_xor_si256(r, _mm256_srli_epi64(x, 61));
            r = _mm256_xor_si256(r, _mm256_slli_epi64(x, 3));
            return _mm256_xor_si256(r, _mm256_srli_epi64(x, 6));
        }

        // Both blocks' schedules, added to the round constants, as the
        // registers hold them: pair P (words 2P and 2P + 1) of the first
        // block at 4P, the same pair of the second block at 4P + 2.
        struct SSha512Schedules
        {
            alignas(32) uint64_t m_ullWords[160];
        };

        KVX_AVX2_INLINE void StorePair(SSha512Schedules& schedules, int iPair, __m256i words)
        {
            words = _mm256_add_epi64(words, _mm256_broadcastsi128_si256(_mm_loadu_si128(
                                                reinterpret_cast<const __m128i*>(HashBlocks::g_ullSha512RoundConstants + 2 * iPair))));
            _mm256_store_si256(reinterpret_cast<__m256i*>(schedules.m_ullWords + 4 * iPair), words);
        }

        // Words 0 to 15 of both blocks, byte-swapped, into the ring w and the
        // schedules. Unrolled, so that w stays in registers.
        template <int... PAIR>
        KVX_AVX2_INLINE void Sha512LoadPairs(__m256i (&w)[8], SSha512Schedules& schedules, const unsigned char* pFirst, const unsigned char* pSecond,
                                             std::integer_sequence<int, PAIR...>)
        {
            const __m256i byteSwap = _mm256_broadcastsi128_si256(_mm_set_epi64x(0x08090a0b0c0d0e0fll, 0x0001020304050607ll));
            ((w[PAIR] = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pFirst + 16 * PAIR))),
                                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(pSecond + 16 * PAIR)), 1),
                                            byteSwap),
              StorePair(schedules, PAIR, w[PAIR])),
             ...);
        }

        // Schedule words 2P and 2P + 1 (P from 8 to 39). The ring w holds
        // the last 16 words as 8 pairs; pair P sits in w[P % 8], which is
        // SLOT: the callers step P by 8, so the slot stays fixed.
        template <int SLOT>
        KVX_AVX2_INLINE void Sha512SchedulePair(__m256i (&w)[8], SSha512Schedules& schedules, int iPair)
        {
            __m256i&      x = w[SLOT];
            const __m256i words15 = _mm256_alignr_epi8(w[(SLOT + 1) % 8], x, 8);
            const __m256i words7 = _mm256_alignr_epi8(w[(SLOT + 5) % 8], w[(SLOT + 4) % 8], 8);
            x = _mm256_add_epi64(_mm256_add_epi64(x, SmallSigma0(words15)), _mm256_add_epi64(words7, SmallSigma1(w[(SLOT + 7) % 8])));
            StorePair(schedules, iPair, x);
        }

        KVX_AVX2_INLINE uint64_t Rotr64(uint64_t x, int iBits) { return (x >> iBits) | (x << (64 - iBits)); }

        // Returns x as computed so far: an addition on the result cannot be
        // moved before this point.
        KVX_AVX2_INLINE uint64_t Settled(uint64_t x)
        {
            __asm__("" : "+r"(x));
            return x;
        }

        // One round on words already added to their constants; the working
        // variables rotate through v as in the portable version. R counts
        // from a multiple of 8 at pullPairs (laid out as in SSha512Schedules),
        // so that R % 8 names the variables. Ch is (e & f) + (~e & g), the two
        // having no bit in common; Maj is b ^ ((a ^ b) & (b ^ c)), and this
        // round's a ^ b is the next one's b ^ c, carried in bc.
        template <int R>
        KVX_AVX2_INLINE void Sha512Round(uint64_t (&v)[8], uint64_t& bc, const uint64_t* pullPairs)
        {
            const uint64_t a = v[(8 - R % 8) % 8];
            const uint64_t b = v[(9 - R % 8) % 8];
            uint64_t&      d = v[(11 - R % 8) % 8];
            const uint64_t e = v[(12 - R % 8) % 8];
            const uint64_t f = v[(13 - R % 8) % 8];
            const uint64_t g = v[(14 - R % 8) % 8];
            uint64_t&      h = v[(15 - R % 8) % 8];
            // One term at a time, in the order they become ready, each sum
            // kept as written. Left to itself the compiler regroups the
            // additions, puts the late Sigma terms early and lengthens the
            // chain from round to round.
            uint64_t t = Settled(h + pullPairs[4 * (R / 2) + R % 2]);
            t = Settled(t + (e & f));
            t = Settled(t + (~e & g));
            t = Settled(t + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)));
            d = Settled(d + t);
            const uint64_t ab = a ^ b;
            t = Settled(t + (b ^ (ab & bc)));
            bc = ab;
            h = t + (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39));
        }

        template <int... R>
        KVX_AVX2_INLINE void Sha512EightRounds(uint64_t (&v)[8], uint64_t& bc, const uint64_t* pullPairs, std::integer_sequence<int, R...>)
        {
            (Sha512Round<R>(v, bc, pullPairs), ...);
        }

        // Sixteen rounds of the first block from iRound, each two of them
        // followed by the schedule of the pair eight ahead for both blocks.
        template <int... SLOT>
        KVX_AVX2_INLINE void Sha512SixteenScheduledRounds(uint64_t (&v)[8], uint64_t& bc, __m256i (&w)[8], SSha512Schedules& schedules, int iRound,
                                                          std::integer_sequence<int, SLOT...>)
        {
            const uint64_t* pullPairs = schedules.m_ullWords + 2 * iRound;
            ((Sha512Round<2 * SLOT>(v, bc, pullPairs), Sha512Round<2 * SLOT + 1>(v, bc, pullPairs), Sha512SchedulePair<SLOT>(w, schedules, iRound / 2 + 8 + SLOT)),
             ...);
        }

        // Copying the state in and out is unrolled too: as loops, the
        // compiler turns them into vector copies, and the working variables
        // then live in memory across the round loops.
        template <int... I>
        KVX_AVX2_INLINE void Sha512Begin(uint64_t (&v)[8], uint64_t& bc, const uint64_t* pullState, std::integer_sequence<int, I...>)
        {
            ((v[I] = pullState[I]), ...);
            bc = v[1] ^ v[2];
        }

        template <int... I>
        KVX_AVX2_INLINE void Sha512End(uint64_t* pullState, const uint64_t (&v)[8], std::integer_sequence<int, I...>)
        {
            ((pullState[I] += v[I]), ...);
        }

        // The rounds are loops of whole turns of the working variables
        // rather than one unrolled run of both blocks: a quarter of the code
        // (which otherwise overflows the decoded-instruction cache) at the
        // same speed or better.
        KVX_AVX2_INLINE void Sha512FirstBlock(uint64_t* pullState, __m256i (&w)[8], SSha512Schedules& schedules)
        {
            uint64_t v[8], bc;
            Sha512Begin(v, bc, pullState, std::make_integer_sequence<int, 8>());
            for (int iRound = 0; iRound < 64; iRound += 16)
                Sha512SixteenScheduledRounds(v, bc, w, schedules, iRound, std::make_integer_sequence<int, 8>());
            for (int iRound = 64; iRound < 80; iRound += 8)
                Sha512EightRounds(v, bc, schedules.m_ullWords + 2 * iRound, std::make_integer_sequence<int, 8>());
            Sha512End(pullState, v, std::make_integer_sequence<int, 8>());
        }

        // The second block's schedule is ready by then: rounds only.
        KVX_AVX2_INLINE void Sha512SecondBlock(uint64_t* pullState, const SSha512Schedules& schedules)
        {
            uint64_t v[8], bc;
            Sha512Begin(v, bc, pullState, std::make_integer_sequence<int, 8>());
            for (int iRound = 0; iRound < 80; iRound += 8)
                Sha512EightRounds(v, bc, schedules.m_ullWords + 2 * iRound + 2, std::make_integer_sequence<int, 8>());
            Sha512End(pullState, v, std::make_integer_sequence<int, 8>());
        }
#endif
    }

    bool HashBlocks::HasShaExtensions()
    {
        static const bool s_bHas = DetectShaExtensions();
        return s_bHas;
    }

    bool HashBlocks::HasAvx2Bmi2()
    {
        static const bool s_bHas = DetectAvx2Bmi2();
        return s_bHas;
    }

    bool HashBlocks::SetPortableOnly(bool bPortableOnly) { return g_bPortableOnly.exchange(bPortableOnly); }

    void HashBlocks::Sha1(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        if (HasShaExtensions() && !g_bPortableOnly.load(std::memory_order_relaxed))
            Sha1Accelerated(puiState, pData, uiBlocks);
        else
            Sha1Portable(puiState, pData, uiBlocks);
    }

    void HashBlocks::Sha256(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        if (HasShaExtensions() && !g_bPortableOnly.load(std::memory_order_relaxed))
            Sha256Accelerated(puiState, pData, uiBlocks);
        else
            Sha256Portable(puiState, pData, uiBlocks);
    }

    void HashBlocks::Sha512(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks)
    {
        if (HasAvx2Bmi2() && !g_bPortableOnly.load(std::memory_order_relaxed))
            Sha512Accelerated(pullState, pData, uiBlocks);
        else
            Sha512Portable(pullState, pData, uiBlocks);
    }

#ifdef KVX_HASH_X86
    KVX_SHA_TARGET void HashBlocks::Sha256Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);

        // The instructions keep the state as ABEF and CDGH.
        __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(puiState)), 0xB1);
        __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(puiState + 4)), 0x1B);
        __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);
        state1 = _mm_blend_epi16(state1, tmp, 0xF0);

        for (; uiBlocks; --uiBlocks, pData += 64)
        {
            const __m128i saved0 = state0;
            const __m128i saved1 = state1;
            __m128i       m0, m1, m2, m3;
            LoadBlock(pData, byteSwap, m0, m1, m2, m3);

            Sha256Quad<0>(state0, state1, m0, m1, m3);
            Sha256Quad<1>(state0, state1, m1, m2, m0);
            Sha256Quad<2>(state0, state1, m2, m3, m1);
            Sha256Quad<3>(state0, state1, m3, m0, m2);
            Sha256Quad<4>(state0, state1, m0, m1, m3);
            Sha256Quad<5>(state0, state1, m1, m2, m0);
            Sha256Quad<6>(state0, state1, m2, m3, m1);
            Sha256Quad<7>(state0, state1, m3, m0, m2);
            Sha256Quad<8>(state0, state1, m0, m1, m3);
            Sha256Quad<9>(state0, state1, m1, m2, m0);
            Sha256Quad<10>(state0, state1, m2, m3, m1);
            Sha256Quad<11>(state0, state1, m3, m0, m2);
            Sha256Quad<12>(state0, state1, m0, m1, m3);
            Sha256Quad<13>(state0, state1, m1, m2, m0);
            Sha256Quad<14>(state0, state1, m2, m3, m1);
            Sha256Quad<15>(state0, state1, m3, m0, m2);

            state0 = _mm_add_epi32(state0, saved0);
            state1 = _mm_add_epi32(state1, saved1);
        }

        tmp = _mm_shuffle_epi32(state0, 0x1B);
        state1 = _mm_shuffle_epi32(state1, 0xB1);
        state0 = _mm_blend_epi16(tmp, state1, 0xF0);
        state1 = _mm_alignr_epi8(state1, tmp, 8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(puiState), state0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(puiState + 4), state1);
    }

    KVX_SHA_TARGET void HashBlocks::Sha1Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks)
    {
        const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);

        __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(puiState)), 0x1B);
        __m128i e0 = _mm_set_epi32(static_cast<int>(puiState[4]), 0, 0, 0);
        __m128i e1;

        for (; uiBlocks; --uiBlocks, pData += 64)
        {
            const __m128i savedAbcd = abcd;
            const __m128i savedE = e0;
            __m128i       m0, m1, m2, m3;
            LoadBlock(pData, byteSwap, m0, m1, m2, m3);

            Sha1Quad<0>(abcd, e0, e1, m0, m1, m2, m3);
            Sha1Quad<1>(abcd, e1, e0, m1, m2, m3, m0);
            Sha1Quad<2>(abcd, e0, e1, m2, m3, m0, m1);
            Sha1Quad<3>(abcd, e1, e0, m3, m0, m1, m2);
            Sha1Quad<4>(abcd, e0, e1, m0, m1, m2, m3);
            Sha1Quad<5>(abcd, e1, e0, m1, m2, m3, m0);
            Sha1Quad<6>(abcd, e0, e1, m2, m3, m0, m1);
            Sha1Quad<7>(abcd, e1, e0, m3, m0, m1, m2);
            Sha1Quad<8>(abcd, e0, e1, m0, m1, m2, m3);
            Sha1Quad<9>(abcd, e1, e0, m1, m2, m3, m0);
            Sha1Quad<10>(abcd, e0, e1, m2, m3, m0, m1);
            Sha1Quad<11>(abcd, e1, e0, m3, m0, m1, m2);
            Sha1Quad<12>(abcd, e0, e1, m0, m1, m2, m3);
            Sha1Quad<13>(abcd, e1, e0, m1, m2, m3, m0);
            Sha1Quad<14>(abcd, e0, e1, m2, m3, m0, m1);
            Sha1Quad<15>(abcd, e1, e0, m3, m0, m1, m2);
            Sha1Quad<16>(abcd, e0, e1, m0, m1, m2, m3);
            Sha1Quad<17>(abcd, e1, e0, m1, m2, m3, m0);
            Sha1Quad<18>(abcd, e0, e1, m2, m3, m0, m1);
            Sha1Quad<19>(abcd, e1, e0, m3, m0, m1, m2);

            e0 = _mm_sha1nexte_epu32(e0, savedE);
            abcd = _mm_add_epi32(abcd, savedAbcd);
        }

        _mm_storeu_si128(reinterpret_cast<__m128i*>(puiState), _mm_shuffle_epi32(abcd, 0x1B));
        puiState[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
    }

    KVX_AVX2_TARGET void HashBlocks::Sha512Accelerated(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks)
    {
        SSha512Schedules schedules;
        for (; uiBlocks; pData += 256)
        {
            // A last single block is scheduled beside a copy of itself.
            const bool bTwo = uiBlocks >= 2;
            __m256i    w[8];
            Sha512LoadPairs(w, schedules, pData, bTwo ? pData + 128 : pData, std::make_integer_sequence<int, 8>());
            Sha512FirstBlock(pullState, w, schedules);
            if (!bTwo)
                break;
            Sha512SecondBlock(pullState, schedules);
            uiBlocks -= 2;
        }
    }
#else
    // Never called: the Has... checks are false where these instructions do not exist.
    void HashBlocks::Sha1Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks) { Sha1Portable(puiState, pData, uiBlocks); }
    void HashBlocks::Sha256Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks) { Sha256Portable(puiState, pData, uiBlocks); }
    void HashBlocks::Sha512Accelerated(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks) { Sha512Portable(pullState, pData, uiBlocks); }
#endif
}
