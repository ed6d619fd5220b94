#include "SharedUtil.Utf8.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

namespace
{
    // Texts up to this many bytes (or elements) are converted through a
    // worst-case buffer on the stack and the result is built in one step.
    constexpr size_t kStackThreshold = 999;
    constexpr int    kMaxSequence = 6;

    bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // What a lead byte says: the sequence length (0: it cannot start one),
    // its payload bits, and the smallest second byte (0 when there is none),
    // which rejects both a byte that is no continuation and the overlong forms.
    struct SLeadByte
    {
        unsigned char ucLength;
        unsigned char ucPayloadMask;
        unsigned char ucMinSecond;
    };

    struct SLeadTable
    {
        SLeadByte entries[256];

        constexpr SLeadTable() : entries()
        {
            for (int i = 0; i < 256; ++i)
            {
                SLeadByte& lead = entries[i];
                lead.ucMinSecond = 0x80;
                lead.ucPayloadMask = 0;
                if (i < 0x80)
                    lead.ucLength = 1, lead.ucPayloadMask = 0x7F, lead.ucMinSecond = 0;
                else if (i < 0xC2 || i > 0xFD)
                    lead.ucLength = 0;
                else if (i < 0xE0)
                    lead.ucLength = 2, lead.ucPayloadMask = 0x1F;
                else if (i < 0xF0)
                    lead.ucLength = 3, lead.ucPayloadMask = 0x0F, lead.ucMinSecond = i == 0xE0 ? 0xA0 : 0x80;
                else if (i < 0xF8)
                    lead.ucLength = 4, lead.ucPayloadMask = 0x07, lead.ucMinSecond = i == 0xF0 ? 0x90 : 0x80;
                else if (i < 0xFC)
                    lead.ucLength = 5, lead.ucPayloadMask = 0x03, lead.ucMinSecond = i == 0xF8 ? 0x88 : 0x80;
                else
                    lead.ucLength = 6, lead.ucPayloadMask = 0x01, lead.ucMinSecond = i == 0xFC ? 0x84 : 0x80;
            }
        }
    };
    constexpr SLeadTable kLeadTable;

    inline int DecodeSequence(int* piOut, const char* pText, int iAvailable)
    {
        const unsigned char b0 = static_cast<unsigned char>(pText[0]);
        const SLeadByte&    lead = kLeadTable.entries[b0];
        const int           iLength = lead.ucLength;
        if (iLength == 1)
        {
            *piOut = b0;
            return 1;
        }
        if (iLength == 0)
            return 0;
        if (iAvailable < iLength)
            return -1;

        const unsigned char b1 = static_cast<unsigned char>(pText[1]);
        if (b1 < lead.ucMinSecond || b1 > 0xBF)
            return 0;
        unsigned int uiValue = (static_cast<unsigned int>(b0 & lead.ucPayloadMask) << 6) | (b1 & 0x3Fu);
        for (int i = 2; i < iLength; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(pText[i]);
            if (!IsContinuation(c))
                return 0;
            uiValue = (uiValue << 6) | (c & 0x3Fu);
        }
        *piOut = static_cast<int>(uiValue);
        return iLength;
    }

    // Without branches: mixed text would mispredict them on every element.
    inline int SequenceLength(int iCodePoint)
    {
        return 1 + (iCodePoint > 0x7F) + (iCodePoint > 0x7FF) + (iCodePoint > 0xFFFF) + (iCodePoint > 0x1FFFFF) + (iCodePoint > 0x3FFFFFF);
    }

    // Writes SequenceLength(iCodePoint) bytes.
    inline int EncodeSequence(char* pOut, int iCodePoint)
    {
        const int    iCount = SequenceLength(iCodePoint);
        unsigned int uiValue = static_cast<unsigned int>(iCodePoint);
        if (iCount == 1)
        {
            pOut[0] = static_cast<char>(uiValue & 0xFFu);
            return 1;
        }
        static const unsigned char kLeadBits[kMaxSequence + 1] = { 0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC };
        for (int i = iCount - 1; i > 0; --i)
        {
            pOut[i] = static_cast<char>(0x80u | (uiValue & 0x3Fu));
            uiValue >>= 6;
        }
        pOut[0] = static_cast<char>(kLeadBits[iCount] | uiValue);
        return iCount;
    }

    // Eight bytes that are all 0x01-0x7F: plain ASCII without a terminating zero.
    inline bool IsAsciiBlock(const unsigned char* pBytes)
    {
        uint64_t uiWord;
        memcpy(&uiWord, pBytes, sizeof(uiWord));
        return ((uiWord | (uiWord - 0x0101010101010101ull)) & 0x8080808080808080ull) == 0;
    }

    // Eight bytes at a time: a continuation byte has bit 7 set and bit 6
    // clear. The flags are summed in byte lanes (no popcount instruction is
    // to be had on every target), each lane emptied before it can overflow.
    size_t CountContinuationBytes(const char* pText, size_t uiLength)
    {
        constexpr uint64_t kLowBits = 0x0101010101010101ull;
        size_t             uiCount = 0;
        size_t             i = 0;
        while (i + 8 <= uiLength)
        {
            uint64_t uiLanes = 0;
            for (int iWords = 0; iWords < 255 && i + 8 <= uiLength; ++iWords, i += 8)
            {
                uint64_t uiWord;
                memcpy(&uiWord, pText + i, sizeof(uiWord));
                uiLanes += (uiWord & ~(uiWord << 1)) >> 7 & kLowBits;
            }
            // Pairs of lanes into 16-bit lanes, which hold the sum of all eight.
            const uint64_t uiPairs = (uiLanes & 0x00FF00FF00FF00FFull) + (uiLanes >> 8 & 0x00FF00FF00FF00FFull);
            uiCount += static_cast<size_t>((uiPairs * 0x0001000100010001ull) >> 48);
        }
        for (; i < uiLength; ++i)
            uiCount += IsContinuation(static_cast<unsigned char>(pText[i])) ? 1 : 0;
        return uiCount;
    }

    // Four bytes as a little-endian word: the first byte in the low bits.
    inline uint32_t LoadWord(const unsigned char* pBytes)
    {
        uint32_t uiWord;
        memcpy(&uiWord, pBytes, sizeof(uiWord));
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        uiWord = __builtin_bswap32(uiWord);
#endif
        return uiWord;
    }

    // Per sequence length 1-4: the bits of the four bytes from the lead byte
    // on (LoadWord) that must mark continuation bytes.
    constexpr uint32_t kContinuationMask[5] = { 0, 0, 0x0000C000u, 0x00C0C000u, 0xC0C0C000u };
    constexpr uint32_t kContinuationMarks[5] = { 0, 0, 0x00008000u, 0x00808000u, 0x80808000u };

    // Whether the four bytes in uiWord (LoadWord), whose lead byte is not
    // zero, start a valid sequence of uiSequence (1-4) bytes with that lead.
    // Only three and four bytes have overlong forms left to reject.
    inline bool IsShortSequence(uint32_t uiWord, const SLeadByte& lead, unsigned int uiSequence)
    {
        return ((uiSequence < 3) | ((uiWord >> 8 & 0xFFu) >= lead.ucMinSecond)) & ((uiWord & kContinuationMask[uiSequence]) == kContinuationMarks[uiSequence]);
    }

    // The code point of such a sequence.
    inline wchar_t ShortSequenceValue(uint32_t uiWord, unsigned int uiSequence)
    {
        // The lead byte's payload is what its length marker leaves.
        const uint32_t uiPayload = uiWord & (0xFFu >> (uiSequence + (uiSequence > 1)));
        const uint32_t uiValue = uiPayload << 18 | (uiWord & 0x3F00u) << 4 | (uiWord >> 10 & 0xFC0u) | (uiWord >> 24 & 0x3Fu);
        return static_cast<wchar_t>(uiValue >> (6 * (4 - uiSequence)));
    }

    // One sequence by the general decoder: five or six bytes, or one of the
    // last three bytes of the text. Returns the bytes used, 0 to stop.
    inline size_t DecodeOne(const unsigned char* pBytes, size_t uiLeft, wchar_t* pOut)
    {
        int       iCodePoint;
        const int iUsed = pBytes[0] == 0 ? 0 : DecodeSequence(&iCodePoint, reinterpret_cast<const char*>(pBytes), uiLeft < INT_MAX ? static_cast<int>(uiLeft) : INT_MAX);
        if (iUsed <= 0)
            return 0;
        *pOut = static_cast<wchar_t>(iCodePoint);
        return static_cast<size_t>(iUsed);
    }

    // Eight elements below 0x80.
    inline bool IsAsciiBlock(const wchar_t* pWide)
    {
        uint32_t uiBits = 0;
        for (int i = 0; i < 8; ++i)
            uiBits |= static_cast<uint32_t>(pWide[i]);
        return uiBits < 0x80;
    }

    // Eight elements copied from bytes to wide text or back when they are
    // all ASCII (IsAsciiBlock); false otherwise.
    template <class TFrom, class TTo>
    inline bool CopyAsciiBlock(const TFrom* pFrom, TTo* pTo)
    {
        if (!IsAsciiBlock(pFrom))
            return false;
        // A local copy cannot overlap the output, so the copy vectorises.
        TFrom block[8];
        memcpy(block, pFrom, sizeof(block));
        for (int i = 0; i < 8; ++i)
            pTo[i] = static_cast<TTo>(block[i]);
        return true;
    }

    // Copies the ASCII element at pFrom, or the eight from there when they
    // all are; returns how many.
    template <class TFrom, class TTo>
    inline size_t CopyAscii(const TFrom* pFrom, size_t uiLeft, TTo* pTo)
    {
        if (uiLeft >= 8 && CopyAsciiBlock(pFrom, pTo))
            return 8;
        *pTo = static_cast<TTo>(*pFrom);
        return 1;
    }

    // The decoders below convert up to the first zero byte or invalid or
    // incomplete sequence and return the elements written. pOut has room for
    // one element per byte that is no continuation byte, which is what a
    // valid text needs.
    //
    // DecodeByBranches takes a branch on each sequence's length, which costs
    // least while the lengths come in runs or repeat (one script at a time,
    // a short text converted again). DecodeByBlocks has no branch on the
    // text's bytes: in a long text of mixed scripts such branches would be
    // mispredicted on about every character.
    size_t DecodeByBranches(const unsigned char* pBytes, size_t uiLength, wchar_t* pOut)
    {
        size_t uiPos = 0;
        size_t uiCount = 0;
        while (uiPos < uiLength)
        {
            const size_t        uiLeft = uiLength - uiPos;
            const unsigned char b0 = pBytes[uiPos];
            if (static_cast<unsigned char>(b0 - 1) < 0x7F)
            {
                const size_t uiCopied = CopyAscii(pBytes + uiPos, uiLeft, pOut + uiCount);
                uiPos += uiCopied;
                uiCount += uiCopied;
                continue;
            }
            if (uiLeft >= 4 && b0 >= 0xC2 && b0 < 0xF8)
            {
                // Each length its own branch with a constant step, which the
                // processor can run ahead on.
                const uint32_t   uiWord = LoadWord(pBytes + uiPos);
                const SLeadByte& lead = kLeadTable.entries[b0];
                if (b0 < 0xE0)
                {
                    if (!IsShortSequence(uiWord, lead, 2))
                        break;
                    pOut[uiCount++] = ShortSequenceValue(uiWord, 2);
                    uiPos += 2;
                }
                else if (b0 < 0xF0)
                {
                    if (!IsShortSequence(uiWord, lead, 3))
                        break;
                    pOut[uiCount++] = ShortSequenceValue(uiWord, 3);
                    uiPos += 3;
                }
                else
                {
                    if (!IsShortSequence(uiWord, lead, 4))
                        break;
                    pOut[uiCount++] = ShortSequenceValue(uiWord, 4);
                    uiPos += 4;
                }
                continue;
            }
            const size_t uiUsed = DecodeOne(pBytes + uiPos, uiLeft, pOut + uiCount);
            if (uiUsed == 0)
                break;
            ++uiCount;
            uiPos += uiUsed;
        }
        return uiCount;
    }

    // The length of each sequence of up to four bytes by its lead byte; 0 for
    // a zero byte and every byte that starts no such sequence.
    struct SShortLengths
    {
        unsigned char entries[256];

        constexpr SShortLengths() : entries()
        {
            for (int i = 1; i < 256; ++i)
                entries[i] = i < 0x80 ? 1 : i < 0xC2 ? 0 : i < 0xE0 ? 2 : i < 0xF0 ? 3 : i < 0xF8 ? 4 : 0;
        }
    };
    constexpr SShortLengths kShortLengths;

    // Sixteen bytes at a time: their lengths are looked up first, all at
    // once, so that the step from one sequence to the next waits for one
    // load only.
    size_t DecodeByBlocks(const unsigned char* pBytes, size_t uiLength, wchar_t* pOut)
    {
        constexpr size_t kBlock = 16;
        size_t           uiPos = 0;
        size_t           uiCount = 0;
        while (uiPos < uiLength)
        {
            const size_t uiLeft = uiLength - uiPos;
            if (uiLeft >= 8 && CopyAsciiBlock(pBytes + uiPos, pOut + uiCount))
            {
                uiPos += 8;
                uiCount += 8;
                continue;
            }
            // Sequences that start in the block may end up to three bytes past it.
            if (uiLeft >= kBlock + 3)
            {
                const unsigned char* pBlock = pBytes + uiPos;
                unsigned char        lengths[kBlock];
                for (size_t i = 0; i < kBlock; ++i)
                    lengths[i] = kShortLengths.entries[pBlock[i]];
                size_t uiAt = 0;
                while (uiAt < kBlock && lengths[uiAt] != 0)
                {
                    const unsigned int uiSequence = lengths[uiAt];
                    const uint32_t     uiWord = LoadWord(pBlock + uiAt);
                    const SLeadByte&   lead = kLeadTable.entries[uiWord & 0xFFu];
                    if (!IsShortSequence(uiWord, lead, uiSequence))
                        return uiCount;
                    pOut[uiCount++] = ShortSequenceValue(uiWord, uiSequence);
                    uiAt += uiSequence;
                }
                uiPos += uiAt;
                if (uiAt >= kBlock)
                    continue;
            }
            const size_t uiUsed = DecodeOne(pBytes + uiPos, uiLength - uiPos, pOut + uiCount);
            if (uiUsed == 0)
                break;
            ++uiCount;
            uiPos += uiUsed;
        }
        return uiCount;
    }

    // The sequence of a code point up to 0x1FFFFF as a big-endian word, its
    // bytes from the top, without a branch on its length.
    inline uint32_t SequenceWord(uint32_t uiValue, int iCount)
    {
        static const uint32_t kMarks[5] = { 0, 0, 0xC080u, 0xE08080u, 0xF0808080u };
        // The value's six-bit groups one to a byte, the top group holding what is left.
        const uint32_t uiGroups = (uiValue >> 18) << 24 | (uiValue >> 12 & 0x3Fu) << 16 | (uiValue >> 6 & 0x3Fu) << 8 | (uiValue & 0x3Fu);
        const uint32_t uiWord = iCount == 1 ? uiValue : uiGroups | kMarks[iCount];
        return uiWord << (32 - 8 * iCount);
    }

    // The encoders below encode every element and return the bytes written.
    // As with decoding, a branch on each sequence's length costs least while
    // the lengths repeat, and nothing but a branch-free form keeps a long
    // text of mixed scripts from mispredicting on about every element.
    //
    // pOut has room for six bytes per element.
    size_t EncodeByBranches(const wchar_t* pWide, size_t uiLength, char* pOut)
    {
        size_t uiCount = 0;
        size_t i = 0;
        while (i < uiLength)
        {
            const uint32_t uiValue = static_cast<uint32_t>(pWide[i]);
            if (uiValue < 0x80)
            {
                const size_t uiCopied = CopyAscii(pWide + i, uiLength - i, pOut + uiCount);
                i += uiCopied;
                uiCount += uiCopied;
                continue;
            }
            ++i;
            char* pSequence = pOut + uiCount;
            if (uiValue < 0x800)
            {
                pSequence[0] = static_cast<char>(0xC0u | uiValue >> 6);
                pSequence[1] = static_cast<char>(0x80u | (uiValue & 0x3Fu));
                uiCount += 2;
            }
            else if (uiValue < 0x10000)
            {
                pSequence[0] = static_cast<char>(0xE0u | uiValue >> 12);
                pSequence[1] = static_cast<char>(0x80u | (uiValue >> 6 & 0x3Fu));
                pSequence[2] = static_cast<char>(0x80u | (uiValue & 0x3Fu));
                uiCount += 3;
            }
            else
                // Four to six bytes, and negative values: one byte.
                uiCount += static_cast<size_t>(EncodeSequence(pSequence, static_cast<int>(uiValue)));
        }
        return uiCount;
    }

    // pOut has room for the sequences plus three bytes: up to four bytes are
    // stored at once.
    size_t EncodeByWords(const wchar_t* pWide, size_t uiLength, char* pOut)
    {
        size_t uiCount = 0;
        size_t i = 0;
        while (i < uiLength)
        {
            if (uiLength - i >= 8 && CopyAsciiBlock(pWide + i, pOut + uiCount))
            {
                uiCount += 8;
                i += 8;
                continue;
            }
            const int iCodePoint = static_cast<int>(pWide[i++]);
            // Negative values and five or six bytes.
            if (static_cast<uint32_t>(iCodePoint) > 0x1FFFFF)
            {
                uiCount += static_cast<size_t>(EncodeSequence(pOut + uiCount, iCodePoint));
                continue;
            }
            const int      iCount = SequenceLength(iCodePoint);
            const uint32_t uiWord = SequenceWord(static_cast<uint32_t>(iCodePoint), iCount);
            pOut[uiCount] = static_cast<char>(uiWord >> 24);
            pOut[uiCount + 1] = static_cast<char>(uiWord >> 16);
            pOut[uiCount + 2] = static_cast<char>(uiWord >> 8);
            pOut[uiCount + 3] = static_cast<char>(uiWord);
            uiCount += static_cast<size_t>(iCount);
        }
        return uiCount;
    }

    // The bytes of the encoded text, eight elements to a block.
    size_t EncodedLength(const wchar_t* pWide, size_t uiLength)
    {
        size_t uiBytes = 0;
        size_t i = 0;
        for (; i + 8 <= uiLength; i += 8)
        {
            int iBlock = 0;
            for (int j = 0; j < 8; ++j)
                iBlock += SequenceLength(static_cast<int>(pWide[i + j]));
            uiBytes += static_cast<size_t>(iBlock);
        }
        for (; i < uiLength; ++i)
            uiBytes += static_cast<size_t>(SequenceLength(static_cast<int>(pWide[i])));
        return uiBytes;
    }

    SString EncodeText(const wchar_t* pWide, size_t uiLength)
    {
        SString strUtf8;
        if (uiLength <= kStackThreshold)
        {
            // Six bytes per element at most.
            char buffer[kStackThreshold * kMaxSequence + 2];
            strUtf8.assign(buffer, EncodeByBranches(pWide, uiLength, buffer));
            return strUtf8;
        }
        // Longer texts are measured first and encoded straight into a result of that size.
        strUtf8.resize(EncodedLength(pWide, uiLength) + 3);
        strUtf8.resize(EncodeByWords(pWide, uiLength, &strUtf8[0]));
        return strUtf8;
    }
}

namespace SharedUtil
{
    int DecodeUtf8Char(int* piOut, const char* pText, int iAvailable)
    {
        if (!piOut)
            return 0;
        // Nothing may be read: even a one-byte sequence needs a byte.
        if (iAvailable <= 0)
            return -1;
        return DecodeSequence(piOut, pText, iAvailable);
    }

    bool IsStrictUtf8(const std::string& strText)
    {
        const char* p = strText.data();
        int         iLeft = static_cast<int>(strText.size());
        while (iLeft > 0)
        {
            int       iCodePoint = 0;
            const int iUsed = DecodeSequence(&iCodePoint, p, iLeft);
            if (iUsed <= 0 || iCodePoint > 0x10FFFF || (iCodePoint >= 0xD800 && iCodePoint <= 0xDFFF))
                return false;
            p += iUsed;
            iLeft -= iUsed;
        }
        return true;
    }

    int EncodeUtf8Char(char* pOut, int iCodePoint, int iRoom)
    {
        if (!pOut)
            return 0;
        if (iRoom < SequenceLength(iCodePoint))
            return -1;
        return EncodeSequence(pOut, iCodePoint);
    }

    WString Utf8ToWide(const std::string& strText)
    {
        const size_t uiLength = strText.size();
        WString      strWide;
        if (uiLength <= kStackThreshold)
        {
            // One element per byte at most.
            wchar_t buffer[kStackThreshold];
            strWide.assign(buffer, DecodeByBranches(reinterpret_cast<const unsigned char*>(strText.data()), uiLength, buffer));
            return strWide;
        }
        // Longer texts get one element for each byte that can start a
        // sequence (exact for valid text) and are decoded straight into it.
        const size_t uiElements = uiLength - CountContinuationBytes(strText.data(), uiLength);
        strWide.resize(uiElements);
        strWide.resize(DecodeByBlocks(reinterpret_cast<const unsigned char*>(strText.data()), uiLength, &strWide[0]));
        return strWide;
    }

    SString WideToUtf8(const std::wstring& strWide)
    {
        return EncodeText(strWide.data(), strWide.size());
    }

    SString WideToUtf8(const wchar_t* szWide)
    {
        return szWide ? EncodeText(szWide, wcslen(szWide)) : SString();
    }

    WString LocaleToWide(const std::string& strText)
    {
        const size_t uiCount = mbstowcs(nullptr, strText.c_str(), 0);
        if (uiCount == static_cast<size_t>(-1))
            return WString(L"?");
        std::vector<wchar_t> buffer(uiCount + 1);
        mbstowcs(buffer.data(), strText.c_str(), uiCount + 1);
        return WString(buffer.data());
    }

    int GetUtf8Confidence(const void* pData, int iLength)
    {
        if (iLength <= 0)
            return 10;
        const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
        const int            n = iLength;
        const bool           bBom = HasUtf8Bom(pData, static_cast<unsigned int>(n));

        int  iGood = 0, iBad = 0;
        int  i = 0;
        bool bEarly = false;
        while (i < n && !bEarly)
        {
            const unsigned char c = pBytes[i];
            if (c < 0x80)
            {
                ++i;
                continue;
            }
            int iExpected;
            if ((c & 0xE0) == 0xC0)
                iExpected = 1;
            else if ((c & 0xF0) == 0xE0)
                iExpected = 2;
            else if ((c & 0xF8) == 0xF0)
                iExpected = 3;
            else
            {
                // A stray continuation byte or 0xF8-0xFF.
                if (++iBad > 5)
                {
                    bEarly = true;
                    break;
                }
                iExpected = 0;
            }
            int j = i + 1;
            for (;; ++j)
            {
                if (j >= n)
                    break;  // an incomplete last sequence counts neither way
                if (!IsContinuation(pBytes[j]))
                {
                    ++iBad;
                    break;
                }
                if (j == i + iExpected)
                {
                    ++iGood;
                    break;
                }
            }
            i = j + 1;
        }

        const bool bMostlyGood = iGood > 10 * static_cast<int64_t>(iBad);
        if (bEarly)
            return bBom && bMostlyGood ? 80 : (bMostlyGood ? 25 : 0);
        if (iBad == 0 && bBom)
            return 100;
        if (iBad > 0 && bBom && bMostlyGood)
            return 80;
        if (iBad == 0 && iGood > 3)
            return 100;
        if (iBad == 0 && iGood >= 1)
            return 80;
        if (iGood == 0 && iBad == 0)
            return 10;
        return bMostlyGood ? 25 : 0;
    }

    bool HasUtf8Bom(const void* pData, unsigned int uiLength)
    {
        const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
        return uiLength > 2 && pBytes[0] == 0xEF && pBytes[1] == 0xBB && pBytes[2] == 0xBF;
    }
}
