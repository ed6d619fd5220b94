/*
 * Folds a buffer into three running words, twelve bytes at a time, stirring them after each block.
 * The 0 to 11 bytes left over and the total length are added before a last stir, and the third
 * word is the result. No state outlives a call. Words are put together from single bytes by
 * shifts, so neither the buffer's alignment nor the machine's byte order affects the hash.
 */
#include "SharedUtil.Lookup2.h"

#include <cstring>

namespace SharedUtil
{
    namespace
    {
        inline void Mix(uint32_t& a, uint32_t& b, uint32_t& c)
        {
            a -= b; a -= c; a ^= (c >> 13);
            b -= c; b -= a; b ^= (a << 8);
            c -= a; c -= b; c ^= (b >> 13);
            a -= b; a -= c; a ^= (c >> 12);
            b -= c; b -= a; b ^= (a << 16);
            c -= a; c -= b; c ^= (b >> 5);
            a -= b; a -= c; a ^= (c >> 3);
            b -= c; b -= a; b ^= (a << 10);
            c -= a; c -= b; c ^= (b >> 15);
        }

        // A byte as a signed 8-bit value widened to 32 bits, then shifted into
        // its place: 0x80 to 0xFF bring their sign bits along.
        inline uint32_t Byte(const unsigned char* p, int iIndex, int iShift)
        {
            // With a shift of 8, byte 0x80 contributes 0xFFFF8000, not 0x8000. The cast back to
            // unsigned precedes the shift, so no negative value is shifted.
            return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[iIndex]))) << iShift;
        }

        inline uint32_t Word(const unsigned char* p)
        {
            // This has to be a sum: sign-extended bytes overlap the higher ones, and OR would give
            // a different hash.
            return Byte(p, 0, 0) + Byte(p, 1, 8) + Byte(p, 2, 16) + Byte(p, 3, 24);
        }
    }

    uint32_t Lookup2Hash(const void* pData, uint32_t uiLength)
    {
        const unsigned char* k = static_cast<const unsigned char*>(pData);
        uint32_t             a = 0x9e3779b9;
        uint32_t             b = 0x9e3779b9;
        uint32_t             c = 0xabcdef89;
        uint32_t             uiLeft = uiLength;
        for (; uiLeft >= 12; uiLeft -= 12, k += 12)
        {
            a += Word(k);
            b += Word(k + 4);
            c += Word(k + 8);
            Mix(a, b, c);
        }

        // The lowest byte of c is reserved for the length.
        c += uiLength;
        // Each case falls into the next lower one: with 5 bytes left, byte 4 goes into b and bytes
        // 3 to 0 into a.
        switch (uiLeft)
        {
            case 11: c += Byte(k, 10, 24); [[fallthrough]];
            case 10: c += Byte(k, 9, 16); [[fallthrough]];
            case 9: c += Byte(k, 8, 8); [[fallthrough]];
            case 8: b += Byte(k, 7, 24); [[fallthrough]];
            case 7: b += Byte(k, 6, 16); [[fallthrough]];
            case 6: b += Byte(k, 5, 8); [[fallthrough]];
            case 5: b += Byte(k, 4, 0); [[fallthrough]];
            case 4: a += Byte(k, 3, 24); [[fallthrough]];
            case 3: a += Byte(k, 2, 16); [[fallthrough]];
            case 2: a += Byte(k, 1, 8); [[fallthrough]];
            case 1: a += Byte(k, 0, 0); break;
            default: break;
        }
        // Runs even when no bytes are left, so that the length added to c is stirred in too.
        Mix(a, b, c);
        return c;
    }

    uint32_t Lookup2HashString(const char* szText) { return Lookup2Hash(szText, static_cast<uint32_t>(strlen(szText))); }
}
