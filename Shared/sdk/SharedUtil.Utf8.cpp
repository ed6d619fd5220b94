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
    // its payload bits, and the smallest second byte, which rejects both a
    // byte that is no continuation and the overlong forms.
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
                    lead.ucLength = 1, lead.ucPayloadMask = 0x7F;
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
    inline bool IsAsciiWord(const unsigned char* pBytes)
    {
        uint64_t uiWord;
        memcpy(&uiWord, pBytes, sizeof(uiWord));
        return ((uiWord | (uiWord - 0x0101010101010101ull)) & 0x8080808080808080ull) == 0;
    }

    // Eight bytes at a time: a continuation byte has bit 7 set and bit 6 clear.
    size_t CountContinuationBytes(const char* pText, size_t uiLength)
    {
        size_t uiCount = 0;
        size_t i = 0;
        for (; i + 8 <= uiLength; i += 8)
        {
            uint64_t uiWord;
            memcpy(&uiWord, pText + i, sizeof(uiWord));
            uiCount += static_cast<size_t>(__builtin_popcountll(uiWord & ~(uiWord << 1) & 0x8080808080808080ull));
        }
        for (; i < uiLength; ++i)
            uiCount += IsContinuation(static_cast<unsigned char>(pText[i])) ? 1 : 0;
        return uiCount;
    }

    // Decodes up to the first zero byte or invalid or incomplete sequence and
    // returns the elements written. pOut has room for one element per byte
    // that is no continuation byte, which is what a valid text needs.
    //
    // Runs of ASCII go eight bytes at a time; other sequences of up to four
    // bytes are checked and assembled without a branch per byte, as mixed
    // scripts make such branches unpredictable.
    size_t DecodeText(const char* pText, size_t uiLength, wchar_t* pOut)
    {
        const unsigned char* pBytes = reinterpret_cast<const unsigned char*>(pText);
        size_t               uiPos = 0;
        size_t               uiCount = 0;
        while (uiPos < uiLength)
        {
            const unsigned char b0 = pBytes[uiPos];
            if (static_cast<unsigned char>(b0 - 1) < 0x7F)
            {
                if (uiLength - uiPos >= 8 && IsAsciiWord(pBytes + uiPos))
                {
                    // A local copy cannot overlap the output, so the widening vectorises.
                    unsigned char word[8];
                    memcpy(word, pBytes + uiPos, sizeof(word));
                    for (int i = 0; i < 8; ++i)
                        pOut[uiCount + i] = static_cast<wchar_t>(word[i]);
                    uiPos += 8;
                    uiCount += 8;
                }
                else
                {
                    pOut[uiCount++] = static_cast<wchar_t>(b0);
                    ++uiPos;
                }
                continue;
            }
            const SLeadByte& lead = kLeadTable.entries[b0];
            const int        iLength = lead.ucLength;
            if (iLength >= 2 && iLength <= 4 && uiLength - uiPos >= 4)
            {
                const unsigned char b1 = pBytes[uiPos + 1], b2 = pBytes[uiPos + 2], b3 = pBytes[uiPos + 3];
                const bool bValid = (b1 >= lead.ucMinSecond) & IsContinuation(b1) & ((iLength < 3) | IsContinuation(b2)) &
                                    ((iLength < 4) | IsContinuation(b3));
                if (!bValid)
                    break;
                const unsigned int uiValue = (static_cast<unsigned int>(b0 & lead.ucPayloadMask) << 18) | ((b1 & 0x3Fu) << 12) |
                                             ((b2 & 0x3Fu) << 6) | (b3 & 0x3Fu);
                pOut[uiCount++] = static_cast<wchar_t>(uiValue >> (6 * (4 - iLength)));
                uiPos += static_cast<size_t>(iLength);
                continue;
            }
            // Five or six bytes, the last few bytes of the text, or the end.
            int          iCodePoint;
            const size_t uiLeft = uiLength - uiPos;
            const int    iUsed = b0 == 0 ? 0 : DecodeSequence(&iCodePoint, pText + uiPos, uiLeft < INT_MAX ? static_cast<int>(uiLeft) : INT_MAX);
            if (iUsed <= 0)
                break;
            pOut[uiCount++] = static_cast<wchar_t>(iCodePoint);
            uiPos += static_cast<size_t>(iUsed);
        }
        return uiCount;
    }

    // Encodes every element and returns the bytes written. pOut has room for
    // the sequences plus three bytes: up to four bytes are stored at once.
    size_t EncodeElements(const wchar_t* pWide, size_t uiLength, char* pOut)
    {
        // Per sequence length 1-4: the lead bits and the right shift of the value for each byte.
        static const unsigned char kLeadBits[5] = { 0, 0, 0xC0, 0xE0, 0xF0 };
        static const unsigned char kMarkBits[5] = { 0, 0, 0x80, 0x80, 0x80 };
        static const unsigned char kShifts[5][4] = { {}, { 0, 0, 0, 0 }, { 6, 0, 0, 0 }, { 12, 6, 0, 0 }, { 18, 12, 6, 0 } };
        size_t                     uiCount = 0;
        size_t                     i = 0;
        while (i < uiLength)
        {
            // Four elements of ASCII at a time.
            if (uiLength - i >= 4 && ((static_cast<uint32_t>(pWide[i]) | static_cast<uint32_t>(pWide[i + 1]) | static_cast<uint32_t>(pWide[i + 2]) |
                                       static_cast<uint32_t>(pWide[i + 3])) &
                                      ~0x7Fu) == 0)
            {
                for (int j = 0; j < 4; ++j)
                    pOut[uiCount + j] = static_cast<char>(pWide[i + j]);
                uiCount += 4;
                i += 4;
                continue;
            }
            const int iCodePoint = static_cast<int>(pWide[i++]);
            if (iCodePoint < 0 || iCodePoint > 0x1FFFFF)
            {
                uiCount += static_cast<size_t>(EncodeSequence(pOut + uiCount, iCodePoint));
                continue;
            }
            const int            iCount = SequenceLength(iCodePoint);
            const unsigned int   uiValue = static_cast<unsigned int>(iCodePoint);
            const unsigned char* pShift = kShifts[iCount];
            const unsigned int   uiMark = kMarkBits[iCount];
            pOut[uiCount] = static_cast<char>(kLeadBits[iCount] | (uiValue >> pShift[0]));
            pOut[uiCount + 1] = static_cast<char>(uiMark | ((uiValue >> pShift[1]) & 0x3Fu));
            pOut[uiCount + 2] = static_cast<char>(uiMark | ((uiValue >> pShift[2]) & 0x3Fu));
            pOut[uiCount + 3] = static_cast<char>(uiMark | ((uiValue >> pShift[3]) & 0x3Fu));
            uiCount += static_cast<size_t>(iCount);
        }
        return uiCount;
    }

    SString EncodeText(const wchar_t* pWide, size_t uiLength)
    {
        SString strUtf8;
        if (uiLength <= kStackThreshold)
        {
            // Six bytes per element at most.
            char buffer[kStackThreshold * kMaxSequence + 2];
            strUtf8.assign(buffer, EncodeElements(pWide, uiLength, buffer));
            return strUtf8;
        }
        // Longer texts are measured first and encoded straight into a result of that size.
        size_t uiBytes = 0;
        for (size_t i = 0; i < uiLength; ++i)
            uiBytes += static_cast<size_t>(SequenceLength(static_cast<int>(pWide[i])));
        strUtf8.resize(uiBytes + 3);
        strUtf8.resize(EncodeElements(pWide, uiLength, &strUtf8[0]));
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
            strWide.assign(buffer, DecodeText(strText.data(), uiLength, buffer));
            return strWide;
        }
        // Longer texts get one element for each byte that can start a
        // sequence (exact for valid text) and are decoded straight into it.
        const size_t uiElements = uiLength - CountContinuationBytes(strText.data(), uiLength);
        strWide.resize(uiElements);
        strWide.resize(DecodeText(strText.data(), uiLength, &strWide[0]));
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
