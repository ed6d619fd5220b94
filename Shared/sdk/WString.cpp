/*
 * Implements the wide string's operations, mostly by handing the content to the shared
 * TextAlgorithms templates with wchar_t elements. Case-insensitive work takes two routes:
 * searching and replacing run on folded copies made by MapElements, while equality, prefix and
 * suffix tests go through wcscasecmp. Formatting, AssignPrefix and RemoveColorCodes change the
 * string itself; the case, replace and strip functions return new strings and leave it alone.
 */
#include "WString.h"

#include "SharedUtil.Assert.h"
#include "SharedUtil.Misc.h"
#include "SharedUtil.Utf8.h"
#include "internal/TextAlgorithms.h"

#include <cctype>
#include <cwchar>

namespace TA = SharedUtil::TextAlgorithms;

namespace
{
    // The C library's byte case functions are defined for 0-255 (and EOF)
    // only; every other value stays as it is.
    template <int (*fnMap)(int)>
    std::wstring MapElements(const std::wstring& str)
    {
        std::wstring strOut(str);
        // The mapping is one element for one, so a folded copy has the same length and positions
        // as its source; the searches below rely on that.
        for (wchar_t& c : strOut)
            if (c >= 0 && c <= 255)
                c = static_cast<wchar_t>(fnMap(c));
        return strOut;
    }

    std::wstring Upper(const std::wstring& str) { return MapElements<toupper>(str); }

    std::wstring TextOrEmpty(const wchar_t* szText) { return szText ? szText : L""; }
}

// The null test has to come first, because Utf8ToWide takes a std::string, which cannot be built
// from a null pointer.
WString::WString(const char* szUtf8) : std::wstring(szUtf8 ? SharedUtil::Utf8ToWide(szUtf8) : std::wstring())
{
}

WString& WString::Format(const wchar_t* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    FormatV(szFormat, vl);
    va_end(vl);
    return *this;
}

// The wide formatter reports failure whenever the text does not fit, so
// texts of 220 elements or more always take the doubling path.
WString& WString::FormatV(const wchar_t* szFormat, va_list vaArgs)
{
    TA::FormatInto<wchar_t>(*this, [&](wchar_t* pBuffer, size_t uiLimit) {
        va_list vlPass;
        // Formatting uses up the argument list, and this lambda runs again when the buffer was too
        // small, so each pass works on its own copy.
        va_copy(vlPass, vaArgs);
        const int iResult = vswprintf(pBuffer, uiLimit, szFormat, vlPass);
        va_end(vlPass);
        return iResult;
    });
    return *this;
}

WString WString::SubStr(int iStart, int iLength) const
{
    return TA::SubStr(*this, iStart, iLength);
}

WString WString::Left(int iCount) const
{
    return TA::SubStr(*this, 0, iCount);
}

WString WString::Right(int iCount) const
{
    // Computed in 64 bits, as the start may be negative: Right(5) on three elements asks for start
    // -2 and length 5, which still ends at the string's end.
    return TA::SubStr(*this, static_cast<int64_t>(size()) - iCount, iCount);
}

void WString::AssignPrefix(const wchar_t* szText, int iMaxLength)
{
    if (!szText || iMaxLength <= 0)
        clear();
    else
        assign(szText, wcsnlen(szText, static_cast<size_t>(iMaxLength)));
}

bool WString::Contains(const WString& strOther) const
{
    return find(strOther) != npos;
}

bool WString::ContainsNoCase(const WString& strOther) const
{
    // An empty strOther is found at position 0 and gives true.
    return Upper(*this).find(Upper(strOther)) != npos;
}

bool WString::EqualsNoCase(const WString& strOther) const
{
    return wcscasecmp(c_str(), strOther.c_str()) == 0;
}

bool WString::StartsWith(const WString& strOther) const
{
    return size() >= strOther.size() && compare(0, strOther.size(), strOther) == 0;
}

bool WString::StartsWithNoCase(const WString& strOther) const
{
    // Cutting to the length of strOther first turns the prefix test into an equality test: "Hello"
    // against "HE" compares "He" with "HE".
    return wcscasecmp(Left(static_cast<int>(strOther.size())).c_str(), strOther.c_str()) == 0;
}

bool WString::EndsWith(const WString& strOther) const
{
    // The size test must come first: for a longer strOther the subtraction would wrap and compare
    // would throw.
    return size() >= strOther.size() && compare(size() - strOther.size(), strOther.size(), strOther) == 0;
}

bool WString::EndsWithNoCase(const WString& strOther) const
{
    return wcscasecmp(Right(static_cast<int>(strOther.size())).c_str(), strOther.c_str()) == 0;
}

WString WString::ToUpper() const
{
    return Upper(*this);
}

WString WString::ToLower() const
{
    return MapElements<tolower>(*this);
}

WString WString::Replace(const wchar_t* szOld, const wchar_t* szNew, bool bRescan) const
{
    // Both pointers must be non-null here; ReplaceNoCase asks that of szNew only.
    const std::wstring strOld(szOld), strNew(szNew);
    return TA::ReplaceAll<wchar_t>(*this, *this, strOld, strNew, strNew, bRescan);
}

WString WString::ReplaceNoCase(const wchar_t* szOld, const wchar_t* szNew, bool bRescan) const
{
    const std::wstring strNew(szNew);
    // Matches are looked for in the folded copy, while the unfolded text and replacement are
    // passed along to build the result with its case kept.
    return TA::ReplaceAll<wchar_t>(*this, Upper(*this), Upper(TextOrEmpty(szOld)), strNew, Upper(strNew), bRescan);
}

WString WString::NormalizeLineEnds() const
{
    return TA::NormalizeLineEnds(*this);
}

WString WString::StripLeading(const wchar_t* szText) const
{
    return TA::StripLeading(*this, szText, wcslen(szText));
}

WString WString::StripTrailing(const wchar_t* szText) const
{
    return TA::StripTrailing(*this, szText, wcslen(szText));
}

WString WString::Join(const WString& strDelim, const std::vector<WString>& parts, int iFirst, int iCount)
{
    return TA::Join(strDelim, parts, iFirst, iCount);
}

bool WString::Split(const WString& strDelim, WString* pstrLeft, WString* pstrRight, int iIndex) const
{
    // Writing an output would otherwise change the text being split. The call on the temporary
    // copy cannot come back here, since neither pointer refers to that copy, and it makes the
    // index check itself.
    if (pstrLeft == this || pstrRight == this)
        return WString(*this).Split(strDelim, pstrLeft, pstrRight, iIndex);
    KVX_ASSERT_AT(iIndex, "../Shared/sdk/WString", 159, "bool WString::Split(const WString&, WString*, WString*, int) const");
    return TA::Split(*this, strDelim, pstrLeft, pstrRight, iIndex);
}

WString WString::SplitLeftPart(const WString& strDelim, WString* pstrRight, int iIndex) const
{
    WString strLeft;
    Split(strDelim, &strLeft, pstrRight, iIndex);
    return strLeft;
}

WString WString::SplitRightPart(const WString& strDelim, WString* pstrLeft, int iIndex) const
{
    WString strRight;
    Split(strDelim, pstrLeft, &strRight, iIndex);
    return strRight;
}

void WString::SplitAll(const WString& strDelim, std::vector<WString>& outParts, unsigned int uiMaxParts, unsigned int uiMinParts) const
{
    TA::SplitAll(*this, strDelim, outParts, uiMaxParts, uiMinParts);
}

// One pass that keeps what is not a colour code: after a removal the search
// goes on behind it, as a fresh search from the same start would.
void WString::RemoveColorCodes()
{
    size_t uiWrite = 0;
    for (size_t uiRead = 0; uiRead < size();)
    {
        // A code is 7 elements, "#" and six digits. uiWrite never passes uiRead, so the elements
        // still to be tested are unchanged: "#FF0000Hi" skips to 7, moves "H" and "i" to 0 and 1,
        // and is cut to 2. A code that only forms by closing a gap stays: "#12#FF00003456" becomes
        // "#123456".
        if (SharedUtil::IsColorCode(c_str() + uiRead))
            uiRead += 7;
        else
            (*this)[uiWrite++] = (*this)[uiRead++];
    }
    resize(uiWrite);
}
