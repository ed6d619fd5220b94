// SString: the 8-bit string of the whole system. It is std::string extended
// by operations only (no data members), so it converts freely to and from the
// standard type. Positions given as int are clamped rather than rejected, and
// formatting follows the C library's printf:
//
//     SString strLine("%s:%d", szFile, iLine);
//     SString strName = strPath.SplitRightPart("/", nullptr, -1);
#pragma once

#include <cstdarg>
#include <string>
#include <type_traits>
#include <vector>

class SString : public std::string
{
public:
    SString() = default;
    // NULL gives the empty string.
    SString(const char* szText) : std::string(szText ? szText : "") {}
    SString(const std::string& strText) : std::string(strText) {}
    SString(std::string&& strText) : std::string(std::move(strText)) {}
    // Up to uiCount bytes of strText from uiPos on, built in place.
    SString(const std::string& strText, size_t uiPos, size_t uiCount) : std::string(strText, uiPos, uiCount) {}

    // The formatted text; a NULL format gives the empty string. Told apart
    // from the text constructor by the one or more values that follow the
    // format, which must be printf's kind of value (numbers and pointers).
    template <class TValue, class... TValues>
    SString(const char* szFormat, TValue value, TValues... values)
    {
        static_assert(std::is_scalar<TValue>::value && (std::is_scalar<TValues>::value && ...),
                      "printf-style values are numbers and pointers (pass c_str() for a string)");
        if (szFormat)
            Format(szFormat, value, values...);
    }

    // Both replace the whole content and return the string itself.
    SString& Format(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));
    SString& FormatV(const char* szFormat, va_list vaArgs) __attribute__((format(printf, 2, 0)));

    // "[Format exception] " / "[Invalid parameter] " followed by szFormat
    // with every "%" made a "#".
    void SetFormatExceptionText(const char* szFormat);
    void SetInvalidParameterText(const char* szFormat);

    // Windows clamped to the string; pass 0x3fffffff as length for "the rest".
    SString SubStr(int iStart, int iLength = 0x3fffffff) const;
    SString Left(int iCount) const;
    SString Right(int iCount) const;
    // The string becomes SubStr(0, iMaxLength) of szText (NULL = empty).
    void    AssignPrefix(const char* szText, int iMaxLength);

    bool Contains(const SString& strOther) const;
    // Folds ASCII letters only, through fixed tables.
    bool ContainsNoCase(const SString& strOther) const;
    // These three use strcasecmp: they follow the locale and stop at a zero byte.
    bool EqualsNoCase(const SString& strOther) const;
    bool StartsWith(const SString& strOther) const;
    bool StartsWithNoCase(const SString& strOther) const;
    bool EndsWith(const SString& strOther) const;
    bool EndsWithNoCase(const SString& strOther) const;

    // ASCII letters only; bytes 0x80-0xFF are never changed.
    SString ToUpper() const;
    SString ToLower() const;

    // Every occurrence of szOld replaced by szNew. bRescan searches again from
    // the start of each inserted text. An empty szOld leaves the text
    // unchanged; with bRescan, an szNew that contains szOld is not searched
    // again (each occurrence is replaced once).
    SString Replace(const char* szOld, const char* szNew, bool bRescan = false) const;
    SString ReplaceNoCase(const char* szOld, const char* szNew, bool bRescan = false) const;
    // No line feed: every CR becomes LF; otherwise every CR is removed.
    SString NormalizeLineEnds() const;
    // Every leading or trailing repetition removed; an empty szText removes nothing.
    SString StripLeading(const char* szText) const;
    SString StripTrailing(const char* szText) const;

    // parts[max(iFirst, 0) .. min(iFirst + iCount, size)) with strDelim between them.
    static SString Join(const SString& strDelim, const std::vector<SString>& parts, int iFirst = 0, int iCount = 0x3fffffff);

    // Cuts at the iIndex-th occurrence of strDelim: 1, 2, ... from the left,
    // -1, -2, ... from the right; iIndex 0 stops the program. Not found: the
    // whole string goes to the left piece (iIndex > 0) or the right piece
    // (iIndex < 0). Either output may be NULL or point at the string itself.
    bool    Split(const SString& strDelim, SString* pstrLeft, SString* pstrRight, int iIndex = 1) const;
    SString SplitLeftPart(const SString& strDelim, SString* pstrRight = nullptr, int iIndex = 1) const;
    SString SplitRightPart(const SString& strDelim, SString* pstrLeft = nullptr, int iIndex = 1) const;
    // The pieces between the occurrences, at most uiMaxParts (0 = no limit),
    // padded with empty parts to uiMinParts. An empty delimiter without a
    // maximum gives the whole string as the one part.
    void    SplitAll(const SString& strDelim, std::vector<SString>& outParts, unsigned int uiMaxParts = 0, unsigned int uiMinParts = 0) const;
};

static_assert(sizeof(SString) == sizeof(std::string), "SString adds operations only");

// Inline so that modules built from the headers alone can concatenate.
inline SString operator+(const SString& strLeft, const SString& strRight)
{
    SString strResult;
    strResult.reserve(strLeft.size() + strRight.size());
    strResult.append(strLeft).append(strRight);
    return strResult;
}

inline SString operator+(const SString& strLeft, const char* szRight)
{
    return strLeft + SString(szRight);
}

inline SString operator+(const char* szLeft, const SString& strRight)
{
    return SString(szLeft) + strRight;
}
