// Conversions between 8-bit and wide text. UTF-8 here is the original
// six-byte scheme (values up to 0x7FFFFFFF, overlong forms rejected,
// surrogates passed through); the locale conversion uses the C library.
//
//     SString strUtf8 = SharedUtil::WideToUtf8(L"caf\u00e9");
//     WString strWide = SharedUtil::Utf8ToWide(strUtf8);
#pragma once

#include "SString.h"
#include "WString.h"

namespace SharedUtil
{
    // Decodes one sequence of up to iAvailable bytes into *piOut. Returns the
    // bytes used (1-6); 0 for an invalid sequence or a NULL piOut (*piOut is
    // then untouched); -1 when more bytes are needed than are available.
    int DecodeUtf8Char(int* piOut, const char* pText, int iAvailable);

    // Writes the sequence of iCodePoint (values up to 0x7F, negative ones
    // too, as their low 8 bits in one byte). Returns the bytes written (1-6);
    // 0 for a NULL pOut; -1 when iRoom is too small (nothing is written).
    int EncodeUtf8Char(char* pOut, int iCodePoint, int iRoom);

    // Ends at a zero byte or at the first invalid or incomplete sequence,
    // keeping what was decoded before it.
    WString Utf8ToWide(const std::string& strText);
    SString WideToUtf8(const std::wstring& strWide);
    // NULL gives the empty string.
    SString WideToUtf8(const wchar_t* szWide);

    // Text in the current locale's multibyte encoding; an invalid sequence gives "?".
    WString LocaleToWide(const std::string& strText);

    // True for strict UTF-8, as query answers, journals and logs expect it:
    // no overlong forms, nothing above U+10FFFF, no surrogates, nothing cut off.
    bool IsStrictUtf8(const std::string& strText);

    // How likely the bytes are UTF-8 text, in percent: 0, 10, 25, 80 or 100.
    int  GetUtf8Confidence(const void* pData, int iLength);
    bool HasUtf8Bom(const void* pData, unsigned int uiLength);
}
