#include "SharedUtil.Utf8.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{
    // Texts up to this many bytes (or elements) are converted through a
    // worst-case buffer on the stack and the result is built in one step.
    constexpr size_t kStackThreshold = 999;
    constexpr int    kMaxSequence = 6;

    bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // Calls fnSink with each code point until a zero byte, an invalid or
    // incomplete sequence, or the end.
    template <class SinkFn>
    void DecodeText(const char* pText, size_t uiLength, SinkFn fnSink)
    {
        size_t uiPos = 0;
        while (uiPos < uiLength)
        {
            const unsigned char c = static_cast<unsigned char>(pText[uiPos]);
            if (c < 0x80)
            {
                if (c == 0)
                    return;
                fnSink(c);
                ++uiPos;
                continue;
            }
            int          iCodePoint;
            const size_t uiLeft = uiLength - uiPos;
            const int    iUsed = SharedUtil::DecodeUtf8Char(&iCodePoint, pText + uiPos, uiLeft < INT_MAX ? static_cast<int>(uiLeft) : INT_MAX);
            if (iUsed <= 0)
                return;
            fnSink(iCodePoint);
            uiPos += static_cast<size_t>(iUsed);
        }
    }

    template <class SinkFn>
    void EncodeText(const wchar_t* pWide, size_t uiLength, SinkFn fnSink)
    {
        char buffer[kMaxSequence];
        for (size_t i = 0; i < uiLength; ++i)
        {
            const int iCodePoint = static_cast<int>(pWide[i]);
            if (iCodePoint >= 0 && iCodePoint < 0x80)
                fnSink(static_cast<char>(iCodePoint));
            else
            {
                const int iCount = SharedUtil::EncodeUtf8Char(buffer, iCodePoint, kMaxSequence);
                for (int j = 0; j < iCount; ++j)
                    fnSink(buffer[j]);
            }
        }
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
        const unsigned char b0 = static_cast<unsigned char>(pText[0]);
        if (b0 < 0x80)
        {
            *piOut = b0;
            return 1;
        }
        if (b0 < 0xC2 || b0 > 0xFD)
            return 0;

        int          iLength;
        unsigned int uiValue;
        if (b0 < 0xE0)
            iLength = 2, uiValue = b0 & 0x1Fu;
        else if (b0 < 0xF0)
            iLength = 3, uiValue = b0 & 0x0Fu;
        else if (b0 < 0xF8)
            iLength = 4, uiValue = b0 & 0x07u;
        else if (b0 < 0xFC)
            iLength = 5, uiValue = b0 & 0x03u;
        else
            iLength = 6, uiValue = b0 & 0x01u;
        if (iAvailable < iLength)
            return -1;

        for (int i = 1; i < iLength; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(pText[i]);
            if (!IsContinuation(c))
                return 0;
            uiValue = (uiValue << 6) | (c & 0x3Fu);
        }
        // Overlong forms: the second byte must carry bits the shorter form could not.
        const unsigned char b1 = static_cast<unsigned char>(pText[1]);
        if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF8 && b1 < 0x88) || (b0 == 0xFC && b1 < 0x84))
            return 0;
        *piOut = static_cast<int>(uiValue);
        return iLength;
    }

    int EncodeUtf8Char(char* pOut, int iCodePoint, int iRoom)
    {
        if (!pOut)
            return 0;
        int iCount;
        if (iCodePoint <= 0x7F)
            iCount = 1;
        else if (iCodePoint <= 0x7FF)
            iCount = 2;
        else if (iCodePoint <= 0xFFFF)
            iCount = 3;
        else if (iCodePoint <= 0x1FFFFF)
            iCount = 4;
        else if (iCodePoint <= 0x3FFFFFF)
            iCount = 5;
        else
            iCount = 6;
        if (iRoom < iCount)
            return -1;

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

    WString Utf8ToWide(const std::string& strText)
    {
        const size_t uiLength = strText.size();
        if (uiLength <= kStackThreshold)
        {
            wchar_t buffer[kStackThreshold];
            size_t  uiCount = 0;
            DecodeText(strText.data(), uiLength, [&](int iCodePoint) { buffer[uiCount++] = static_cast<wchar_t>(iCodePoint); });
            return WString(std::wstring(buffer, uiCount));
        }
        WString strWide;
        DecodeText(strText.data(), uiLength, [&](int iCodePoint) { strWide.push_back(static_cast<wchar_t>(iCodePoint)); });
        return strWide;
    }

    SString WideToUtf8(const std::wstring& strWide)
    {
        const size_t uiLength = strWide.size();
        if (uiLength <= kStackThreshold)
        {
            char   buffer[kStackThreshold * kMaxSequence + 2];
            size_t uiCount = 0;
            EncodeText(strWide.data(), uiLength, [&](char c) { buffer[uiCount++] = c; });
            return SString(std::string(buffer, uiCount));
        }
        SString strUtf8;
        EncodeText(strWide.data(), uiLength, [&](char c) { strUtf8.push_back(c); });
        return strUtf8;
    }

    SString WideToUtf8(const wchar_t* szWide)
    {
        return szWide ? WideToUtf8(std::wstring(szWide)) : SString();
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
