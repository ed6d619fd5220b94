// Small text functions of SharedUtil: escaping chosen bytes as an escape
// character and two hex digits (and back), URL-argument escaping, "#RRGGBB"
// colour codes, trimming white space in place, tests on the first bytes of a
// buffer, the main-thread test and the shape of version texts.
//
//     SString strArg = SharedUtil::EscapeUrlArgument("a b&c");   // "a%20b%26c"
#pragma once

#include "SString.h"

namespace SharedUtil
{
    // Escapes each byte that strDisallowed holds, that is cEscape, or that
    // lies outside [cLowest, cHighest], as cEscape and two upper-case hex digits.
    SString EscapeChars(const SString& strText, const SString& strDisallowed, char cEscape, unsigned char cLowest = 0, unsigned char cHighest = 255);
    // Replaces cEscape and the two bytes after it by the byte they spell. The
    // digits are not validated, and a lower-case letter is not read as a hex digit.
    SString UnescapeChars(const SString& strText, char cEscape);
    SString EscapeUrlArgument(const SString& strText);

    // True when the text begins with "#" and six hex digits.
    bool    IsColorCode(const char* szText);
    bool    IsColorCode(const wchar_t* szText);
    SString RemoveColorCodes(const char* szText);

    // Strips leading and trailing white space by moving the text to the start of
    // the buffer; returns szText.
    char* TrimSpacesInPlace(char* szText);

    // The first byte after an optional UTF-8 byte-order mark is 0x1B.
    bool HasLeadByte1B(const void* pData, unsigned int uiLength);
    // The first byte is 0x1C (no mark skipping).
    bool HasLeadByte1C(const void* pData, unsigned int uiLength);

    // The main thread is the one that called this first.
    bool IsMainThread();

    // Matches "0.0.0-0.00000.0.000" (a 0 stands for any digit) over its first
    // 19 characters, so every prefix of a version text is accepted.
    bool    IsVersionString(const SString& strVersion);
    // The zero-padded fifth number: SubStr(8, 5).
    SString GetVersionBuildPart(const SString& strVersion);
}
