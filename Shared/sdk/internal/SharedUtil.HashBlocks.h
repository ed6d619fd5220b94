// The block functions behind SHA-1, SHA-256 and SHA-512, private to the hash
// units. Each has a portable version that is always built and, on x86, an
// accelerated one: the SHA extensions for SHA-1 and SHA-256, AVX2 and BMI2
// for SHA-512. The dispatching functions pick the accelerated version when
// the CPU has what it needs. Both give identical states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The unrolled rounds are many small functions; without this, compilers stop
// inlining part of the way through and the round state goes through memory.
#define KVX_HASH_ALWAYS_INLINE __attribute__((always_inline)) inline

namespace SharedUtil
{
    namespace HashBlocks
    {
        // The round constants, shared by both versions.
        extern const uint32_t g_uiSha256RoundConstants[64];
        extern const uint64_t g_ullSha512RoundConstants[80];

        // Process uiBlocks whole blocks (64 bytes, 128 for SHA-512) from pData
        // into the state.
        void Sha1Portable(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        void Sha256Portable(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        void Sha512Portable(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks);
        // Only to be called when HasShaExtensions() is true.
        void Sha1Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        void Sha256Accelerated(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        // Only to be called when HasAvx2Bmi2() is true.
        void Sha512Accelerated(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks);

        // Whether this CPU has the SHA extensions (and SSSE3 / SSE4.1 with them).
        bool HasShaExtensions();
        // Whether this CPU (and the system, for the AVX registers) has AVX2 and BMI2.
        bool HasAvx2Bmi2();

        // The versions in use: accelerated when available and not forced off.
        void Sha1(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        void Sha256(uint32_t* puiState, const unsigned char* pData, size_t uiBlocks);
        void Sha512(uint64_t* pullState, const unsigned char* pData, size_t uiBlocks);

        // For tests and benchmarks: force the portable versions (true) or go
        // back to the automatic choice (false). Returns the previous setting.
        bool SetPortableOnly(bool bPortableOnly);

        // Byte order helpers; compilers turn these into single loads and stores.
        inline uint32_t LoadLe32(const unsigned char* p)
        {
            return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        }
        inline uint32_t LoadBe32(const unsigned char* p)
        {
            return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        }
        inline uint64_t LoadBe64(const unsigned char* p) { return uint64_t(LoadBe32(p)) << 32 | LoadBe32(p + 4); }
        inline void     StoreLe32(unsigned char* p, uint32_t uiValue)
        {
            p[0] = uint8_t(uiValue);
            p[1] = uint8_t(uiValue >> 8);
            p[2] = uint8_t(uiValue >> 16);
            p[3] = uint8_t(uiValue >> 24);
        }
        inline void StoreBe32(unsigned char* p, uint32_t uiValue)
        {
            p[0] = uint8_t(uiValue >> 24);
            p[1] = uint8_t(uiValue >> 16);
            p[2] = uint8_t(uiValue >> 8);
            p[3] = uint8_t(uiValue);
        }
        inline void StoreBe64(unsigned char* p, uint64_t ullValue)
        {
            StoreBe32(p, uint32_t(ullValue >> 32));
            StoreBe32(p + 4, uint32_t(ullValue));
        }

        // The feeding scheme of every digest here: complete a waiting partial
        // block first, then process whole blocks straight from the caller's
        // data, and keep what is left. Returns the new number of waiting bytes.
        template <size_t BLOCK, typename FnProcess>
        inline size_t Feed(unsigned char* pBuffer, size_t uiWaiting, const unsigned char* pData, size_t uiLength, FnProcess&& process)
        {
            if (uiLength == 0)
                return uiWaiting;
            if (uiWaiting)
            {
                const size_t uiFill = BLOCK - uiWaiting;
                if (uiLength < uiFill)
                {
                    memcpy(pBuffer + uiWaiting, pData, uiLength);
                    return uiWaiting + uiLength;
                }
                memcpy(pBuffer + uiWaiting, pData, uiFill);
                process(pBuffer, 1);
                pData += uiFill;
                uiLength -= uiFill;
            }
            if (const size_t uiBlocks = uiLength / BLOCK)
            {
                process(pData, uiBlocks);
                pData += uiBlocks * BLOCK;
                uiLength -= uiBlocks * BLOCK;
            }
            if (uiLength)
                memcpy(pBuffer, pData, uiLength);
            return uiLength;
        }

        // The final padding: a 0x80 byte, zeros, and the length field at the
        // end of the last block, which is a second one when the waiting bytes
        // leave no room for the field.
        template <size_t BLOCK, size_t LENGTHFIELD, typename FnProcess>
        inline void Pad(unsigned char* pBuffer, size_t uiWaiting, const unsigned char* pLengthField, FnProcess&& process)
        {
            pBuffer[uiWaiting++] = 0x80;
            if (uiWaiting > BLOCK - LENGTHFIELD)
            {
                memset(pBuffer + uiWaiting, 0, BLOCK - uiWaiting);
                process(pBuffer, 1);
                uiWaiting = 0;
            }
            memset(pBuffer + uiWaiting, 0, BLOCK - LENGTHFIELD - uiWaiting);
            memcpy(pBuffer + BLOCK - LENGTHFIELD, pLengthField, LENGTHFIELD);
            process(pBuffer, 1);
        }
    }
}
