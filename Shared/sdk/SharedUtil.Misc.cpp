/*
 * Scans and rewrites short texts and tests the first bytes of buffers. Escaping and unescaping are
 * a pair built on the same two-digit form, and the narrow and wide colour-code tests share one
 * template that also drives the removal of codes. Functions returning SString leave their input
 * alone, while trimming edits the caller's buffer. The one state kept between calls that affects a
 * result is the remembered main thread.
 */
#include "SharedUtil.Misc.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <thread>

namespace
{
    bool IsHexDigit(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }

    // Bit 5 cleared is the upper-case form of a letter.
    bool IsHexDigit(wchar_t c)
    {
        // 'a' is 0x61 and becomes 0x41, so one range test covers both cases.
        const wchar_t cUpper = static_cast<wchar_t>(c & ~0x20);
        return iswdigit(static_cast<wint_t>(c)) || (cUpper >= L'A' && cUpper <= L'F');
    }

    // Stops at the first character that fails, so a short text is read no
    // further than its terminating zero.
    template <class CharT>
    bool IsColorCodeAt(const CharT* szText)
    {
        if (szText[0] != CharT('#'))
            return false;
        for (int i = 1; i <= 6; ++i)
            if (!IsHexDigit(szText[i]))
                return false;
        return true;
    }

    // The mask lets callers pass a whole byte to get its low digit.
    char HexDigit(unsigned int uiValue)
    {
        return "0123456789ABCDEF"[uiValue & 0xF];
    }

    // '0'-'9' give their values, everything else x - 55, as the escaping side
    // writes only upper-case digits. Unsigned, so odd bytes wrap instead of
    // shifting a negative value.
    unsigned int EscapeDigitValue(unsigned char c)
    {
        return c < ':' ? c - static_cast<unsigned int>('0') : c - 55u;
    }

    bool IsVersionDigit(char c) { return c >= '0' && c <= '9'; }
}

namespace SharedUtil
{
    SString EscapeChars(const SString& strText, const SString& strDisallowed, char cEscape, unsigned char cLowest, unsigned char cHighest)
    {
        SString strOut;
        strOut.reserve(strText.size());
        for (const char c : strText)
        {
            const unsigned char uc = static_cast<unsigned char>(c);
            // Escaping cEscape itself is what makes the result reversible. The range test uses the
            // unsigned value, as bytes from 0x80 up could be negative as char.
            if (strDisallowed.find(c) != SString::npos || c == cEscape || uc < cLowest || uc > cHighest)
            {
                strOut += cEscape;
                strOut += HexDigit(uc >> 4);
                strOut += HexDigit(uc);
            }
            else
                strOut += c;
        }
        return strOut;
    }

    SString UnescapeChars(const SString& strText, char cEscape)
    {
        SString      strOut;
        const size_t n = strText.size();
        strOut.reserve(n);
        for (size_t i = 0; i < n; ++i)
        {
            const char c = strText[i];
            // An escape character with fewer than two bytes after it is copied as it stands, so
            // "50%" stays "50%".
            if (c == cEscape && i + 2 < n)
            {
                const unsigned int uiHigh = EscapeDigitValue(static_cast<unsigned char>(strText[i + 1]));
                const unsigned int uiLow = EscapeDigitValue(static_cast<unsigned char>(strText[i + 2]));
                // "%2C" gives 2 and 12, hence 0x20 | 0x0C = 0x2C, a comma.
                strOut += static_cast<char>(((uiHigh << 4) | uiLow) & 0xFFu);
                i += 2;
            }
            else
                strOut += c;
        }
        return strOut;
    }

    SString EscapeUrlArgument(const SString& strText)
    {
        static const SString strUrlSet("!*'();:@&=+$,/?#[] \"%<>\\^`{|}");
        // The range 32 to 126 also escapes control characters and every byte of a non-ASCII UTF-8
        // character: "é" becomes "%C3%A9".
        return EscapeChars(strText, strUrlSet, '%', 32, 126);
    }

    bool IsColorCode(const char* szText)
    {
        return IsColorCodeAt(szText);
    }

    bool IsColorCode(const wchar_t* szText)
    {
        return IsColorCodeAt(szText);
    }

    // Copies the stretches between codes, with pCopy marking where the current stretch began. The
    // text is passed over once and the joined result is not searched again: "##FF0000FF0000" loses
    // its inner code and comes out as "#FF0000".
    SString RemoveColorCodes(const char* szText)
    {
        SString     strOut;
        const char* pCopy = szText;
        const char* p = szText;
        while (*p)
        {
            if (IsColorCodeAt(p))
            {
                strOut.append(pCopy, p);
                // Seven characters: the "#" and its six digits.
                p += 7;
                pCopy = p;
            }
            else
                ++p;
        }
        strOut.append(pCopy, p);
        return strOut;
    }

    char* TrimSpacesInPlace(char* szText)
    {
        char* pStart = szText;
        // isspace is undefined for negative values other than EOF, hence the cast.
        while (*pStart && isspace(static_cast<unsigned char>(*pStart)))
            ++pStart;
        // For a text of nothing but white space pStart is at the terminator; the move below then
        // copies just that zero and leaves "".
        if (*pStart)
        {
            char* pEnd = pStart + strlen(pStart);
            while (pEnd > pStart && isspace(static_cast<unsigned char>(pEnd[-1])))
                --pEnd;
            *pEnd = 0;
        }
        // Source and target overlap, which memmove allows and memcpy does not. The extra 1 carries
        // the terminator along.
        if (pStart != szText)
            memmove(szText, pStart, strlen(pStart) + 1);
        return szText;
    }

    bool HasLeadByte1B(const void* pData, unsigned int uiLength)
    {
        const unsigned char* pBytes = static_cast<const unsigned char*>(pData);
        // A buffer that starts with 0xEF but not with the full mark fails here; one too short for
        // the mark fails the final test, since 0xEF is not 0x1B.
        if (uiLength > 2 && pBytes[0] == 0xEF)
        {
            if (pBytes[1] != 0xBB || pBytes[2] != 0xBF)
                return false;
            return uiLength > 3 && pBytes[3] == 0x1B;
        }
        return uiLength > 0 && pBytes[0] == 0x1B;
    }

    bool HasLeadByte1C(const void* pData, unsigned int uiLength)
    {
        return uiLength != 0 && static_cast<const unsigned char*>(pData)[0] == 0x1C;
    }

    bool IsMainThread()
    {
        // Set once, by whichever thread gets here first, so the main thread must call this before
        // any other does.
        static const std::thread::id mainThreadId = std::this_thread::get_id();
        return std::this_thread::get_id() == mainThreadId;
    }

    bool IsVersionString(const SString& strVersion)
    {
        static const char kPattern[] = "0.0.0-0.00000.0.000";
        const size_t      uiCompared = std::min(strVersion.size(), sizeof(kPattern) - 1);
        for (size_t i = 0; i < uiCompared; ++i)
        {
            const char c = strVersion[i];
            // A digit in the pattern accepts any digit; the dots and the dash must match exactly.
            // An empty text runs no comparison and is accepted.
            if (!(IsVersionDigit(c) && IsVersionDigit(kPattern[i])) && c != kPattern[i])
                return false;
        }
        return true;
    }

    SString GetVersionBuildPart(const SString& strVersion)
    {
        // "1.5.9-9.21437.0.000" gives "21437": the first eight characters are "1.5.9-9.".
        return strVersion.SubStr(8, 5);
    }
}
