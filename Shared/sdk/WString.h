// WString: the wide twin of SString, one code point per wchar_t element. It
// is std::wstring extended by operations only, with the same names and rules
// as SString; positions and lengths count elements. Case folding goes through
// the C library (locale dependent for values up to 255), and 8-bit text given
// to the constructor is read as UTF-8:
//
//     WString strName("caf\xC3\xA9");   // four elements, the last 233
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

class WString : public std::wstring
{
public:
    WString() = default;
    // NULL gives the empty string.
    WString(const wchar_t* szText) : std::wstring(szText ? szText : L"") {}
    // Decoded as UTF-8 (Utf8ToWide); NULL gives the empty string.
    WString(const char* szUtf8);
    WString(const std::wstring& strText) : std::wstring(strText) {}
    WString(std::wstring&& strText) : std::wstring(std::move(strText)) {}
    // Up to uiCount elements of strText from uiPos on, built in place.
    WString(const std::wstring& strText, size_t uiPos, size_t uiCount) : std::wstring(strText, uiPos, uiCount) {}

    // Both replace the whole content and return the string itself.
    WString& Format(const wchar_t* szFormat, ...);
    WString& FormatV(const wchar_t* szFormat, va_list vaArgs);

    WString SubStr(int iStart, int iLength = 0x3fffffff) const;
    WString Left(int iCount) const;
    WString Right(int iCount) const;
    void    AssignPrefix(const wchar_t* szText, int iMaxLength);

    bool Contains(const WString& strOther) const;
    // Folds element by element with toupper.
    bool ContainsNoCase(const WString& strOther) const;
    // These three use wcscasecmp and stop at a zero element.
    bool EqualsNoCase(const WString& strOther) const;
    bool StartsWith(const WString& strOther) const;
    bool StartsWithNoCase(const WString& strOther) const;
    bool EndsWith(const WString& strOther) const;
    bool EndsWithNoCase(const WString& strOther) const;

    // Values up to 255 follow the locale's single-byte rule; larger ones are unchanged.
    WString ToUpper() const;
    WString ToLower() const;

    // As SString::Replace. ReplaceNoCase reads a NULL search text as empty.
    WString Replace(const wchar_t* szOld, const wchar_t* szNew, bool bRescan = false) const;
    WString ReplaceNoCase(const wchar_t* szOld, const wchar_t* szNew, bool bRescan = false) const;
    WString NormalizeLineEnds() const;
    WString StripLeading(const wchar_t* szText) const;
    WString StripTrailing(const wchar_t* szText) const;

    static WString Join(const WString& strDelim, const std::vector<WString>& parts, int iFirst = 0, int iCount = 0x3fffffff);

    // As SString::Split; iIndex 0 stops the program.
    bool    Split(const WString& strDelim, WString* pstrLeft, WString* pstrRight, int iIndex = 1) const;
    WString SplitLeftPart(const WString& strDelim, WString* pstrRight = nullptr, int iIndex = 1) const;
    WString SplitRightPart(const WString& strDelim, WString* pstrLeft = nullptr, int iIndex = 1) const;
    void    SplitAll(const WString& strDelim, std::vector<WString>& outParts, unsigned int uiMaxParts = 0, unsigned int uiMinParts = 0) const;

    // Removes every "#" followed by six hex digits from the string itself.
    void RemoveColorCodes();
};

static_assert(sizeof(WString) == sizeof(std::wstring), "WString adds operations only");

inline WString operator+(const WString& strLeft, const WString& strRight)
{
    WString strResult;
    strResult.reserve(strLeft.size() + strRight.size());
    strResult.append(strLeft).append(strRight);
    return strResult;
}

inline WString operator+(const WString& strLeft, const wchar_t* szRight)
{
    return strLeft + WString(szRight);
}

inline WString operator+(const wchar_t* szLeft, const WString& strRight)
{
    return WString(szLeft) + strRight;
}
