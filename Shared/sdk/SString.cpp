/*
 * Implements the string class mostly by handing its text to the shared TextAlgorithms templates
 * and wrapping what they return. Case-blind searching, replacing and case conversion fold through
 * one constant pair of ASCII tables, while the case-blind comparisons go through strcasecmp.
 * Formatting, prefix assignment and the two failure texts overwrite the string they are called on.
 * The two one-sided split helpers both run through Split, which deals with outputs that alias the
 * source.
 */
#include "SString.h"

#include "SharedUtil.Assert.h"
#include "internal/TextAlgorithms.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace TA = SharedUtil::TextAlgorithms;

namespace
{
    // Fixed ASCII case tables: independent of the locale, bytes 0x80-0xFF map to themselves.
    struct SCaseTables
    {
        unsigned char upper[256];
        unsigned char lower[256];

        constexpr SCaseTables() : upper(), lower()
        {
            for (int i = 0; i < 256; ++i)
            {
                // For i = 'b' (98) this stores 98 - 97 + 65 = 66, which is 'B'; bytes outside a-z
                // store themselves.
                upper[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
                lower[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
            }
        }
    };
    constexpr SCaseTables kCaseTables;

    // The result has exactly uiLength bytes, so an offset found in a mapped copy is also valid in
    // the original text.
    std::string MapBytes(const char* pText, size_t uiLength, const unsigned char* pTable)
    {
        std::string strOut(uiLength, '\0');
        // The cast to unsigned char matters where char is signed: byte 0xE9 would otherwise be
        // index -23 instead of 233.
        for (size_t i = 0; i < uiLength; ++i)
            strOut[i] = static_cast<char>(pTable[static_cast<unsigned char>(pText[i])]);
        return strOut;
    }

    std::string Upper(const std::string& str) { return MapBytes(str.data(), str.size(), kCaseTables.upper); }

    SString ReplaceText(const SString& str, const char* szOld, const char* szNew, bool bRescan)
    {
        // Both pointers must be non-NULL, since std::string is built straight from them.
        const std::string strOld(szOld), strNew(szNew);
        return TA::ReplaceAll<char>(str, str, strOld, strNew, strNew, bRescan);
    }

    SString FailureText(const char* szPrefix, const char* szFormat)
    {
        SString strText(szPrefix);
        if (szFormat)
            strText += szFormat;
        // With every "%" gone, the text holds no conversion specifiers if it is later passed on as
        // a format itself.
        return ReplaceText(strText, "%", "#", false);
    }
}

SString& SString::Format(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    FormatV(szFormat, vl);
    va_end(vl);
    return *this;
}

SString& SString::FormatV(const char* szFormat, va_list vaArgs)
{
    TA::FormatInto<char>(*this, [&](char* pBuffer, size_t uiLimit) {
        va_list vlPass;
        // vsnprintf uses up the list it is given, so every call of the lambda takes a fresh copy
        // and vaArgs stays usable for another pass.
        va_copy(vlPass, vaArgs);
        const int iResult = vsnprintf(pBuffer, uiLimit, szFormat, vlPass);
        va_end(vlPass);
        return iResult;
    });
    return *this;
}

void SString::SetFormatExceptionText(const char* szFormat)
{
    *this = FailureText("[Format exception] ", szFormat);
}

void SString::SetInvalidParameterText(const char* szFormat)
{
    *this = FailureText("[Invalid parameter] ", szFormat);
}

SString SString::SubStr(int iStart, int iLength) const
{
    return TA::SubStr(*this, iStart, iLength);
}

SString SString::Left(int iCount) const
{
    return TA::SubStr(*this, 0, iCount);
}

SString SString::Right(int iCount) const
{
    // The start is worked out in 64 bits and may be negative: Right(10) of a 4-byte string asks
    // for 10 bytes from -6, which clamps to the whole string.
    return TA::SubStr(*this, static_cast<int64_t>(size()) - iCount, iCount);
}

void SString::AssignPrefix(const char* szText, int iMaxLength)
{
    // strnlen looks at no more than iMaxLength bytes, so szText needs no terminator within that
    // length.
    if (!szText || iMaxLength <= 0)
        clear();
    else
        assign(szText, strnlen(szText, static_cast<size_t>(iMaxLength)));
}

bool SString::Contains(const SString& strOther) const
{
    return find(strOther) != npos;
}

bool SString::ContainsNoCase(const SString& strOther) const
{
    return Upper(*this).find(Upper(strOther)) != npos;
}

bool SString::EqualsNoCase(const SString& strOther) const
{
    return strcasecmp(c_str(), strOther.c_str()) == 0;
}

bool SString::StartsWith(const SString& strOther) const
{
    return size() >= strOther.size() && compare(0, strOther.size(), strOther) == 0;
}

bool SString::StartsWithNoCase(const SString& strOther) const
{
    return strcasecmp(Left(static_cast<int>(strOther.size())).c_str(), strOther.c_str()) == 0;
}

bool SString::EndsWith(const SString& strOther) const
{
    // The size test must come first: without it the subtraction would wrap for a longer strOther
    // and compare would throw. An empty strOther matches.
    return size() >= strOther.size() && compare(size() - strOther.size(), strOther.size(), strOther) == 0;
}

bool SString::EndsWithNoCase(const SString& strOther) const
{
    return strcasecmp(Right(static_cast<int>(strOther.size())).c_str(), strOther.c_str()) == 0;
}

SString SString::ToUpper() const
{
    return Upper(*this);
}

SString SString::ToLower() const
{
    return MapBytes(data(), size(), kCaseTables.lower);
}

SString SString::Replace(const char* szOld, const char* szNew, bool bRescan) const
{
    return ReplaceText(*this, szOld, szNew, bRescan);
}

SString SString::ReplaceNoCase(const char* szOld, const char* szNew, bool bRescan) const
{
    const std::string strNew(szNew);
    // Matches are looked for in the upper-case copy while the output is built from the original.
    // The replacement is passed in both forms too, so that a rescan compares folded text with
    // folded text.
    return TA::ReplaceAll<char>(*this, Upper(*this), Upper(szOld), strNew, Upper(strNew), bRescan);
}

SString SString::NormalizeLineEnds() const
{
    return TA::NormalizeLineEnds(*this);
}

SString SString::StripLeading(const char* szText) const
{
    return TA::StripLeading(*this, szText, strlen(szText));
}

SString SString::StripTrailing(const char* szText) const
{
    return TA::StripTrailing(*this, szText, strlen(szText));
}

SString SString::Join(const SString& strDelim, const std::vector<SString>& parts, int iFirst, int iCount)
{
    return TA::Join(strDelim, parts, iFirst, iCount);
}

bool SString::Split(const SString& strDelim, SString* pstrLeft, SString* pstrRight, int iIndex) const
{
    // An output that is the string itself would change it half-way.
    if (pstrLeft == this || pstrRight == this)
        return SString(*this).Split(strDelim, pstrLeft, pstrRight, iIndex);
    // Calls that were redirected through a copy above arrive here as well, so index 0 is caught
    // for them too.
    KVX_ASSERT_AT(iIndex, "../Shared/sdk/SString", 204, "bool SString::Split(const SString&, SString*, SString*, int) const");
    return TA::Split(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

SString SString::SplitLeftPart(const SString& strDelim, SString* pstrRight, int iIndex) const
{
    SString strLeft;
    // The found flag is dropped. Without a match, a negative iIndex sends the whole string to
    // pstrRight.
    Split(strDelim, &strLeft, pstrRight, iIndex);
    return strLeft;
}

SString SString::SplitRightPart(const SString& strDelim, SString* pstrLeft, int iIndex) const
{
    SString strRight;
    // With iIndex -1, "a/b/c" split at "/" returns "c", and a string without "/" is returned
    // whole.
    Split(strDelim, pstrLeft, &strRight, iIndex);
    return strRight;
}

void SString::SplitAll(const SString& strDelim, std::vector<SString>& outParts, unsigned int uiMaxParts, unsigned int uiMinParts) const
{
    TA::SplitAll(*this, strDelim, outParts, uiMaxParts, uiMinParts);
}
