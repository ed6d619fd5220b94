// EscapeChars and UnescapeChars: escaping any bytes with any settings and
// unescaping gives them back, and the escaped text holds only allowed bytes.
#include "SharedUtil.Assert.h"
#include "SharedUtil.Misc.h"

#include <cstdint>

using namespace SharedUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 4)
        return 0;
    // Bytes 0-3: escape character (ASCII), lowest, highest, disallowed count.
    const char          cEscape = static_cast<char>(pData[0] & 0x7F);
    const unsigned char cLowest = pData[1], cHighest = pData[2];
    const size_t        uiDisallowed = std::min<size_t>(pData[3] % 8, uiSize - 4);
    const SString       strDisallowed(std::string(reinterpret_cast<const char*>(pData) + 4, uiDisallowed));
    const SString       strText(std::string(reinterpret_cast<const char*>(pData) + 4 + uiDisallowed, uiSize - 4 - uiDisallowed));

    const SString strEscaped = EscapeChars(strText, strDisallowed, cEscape, cLowest, cHighest);
    KVX_ASSERT(UnescapeChars(strEscaped, cEscape) == strText);
    for (size_t i = 0; i < strEscaped.size(); ++i)
    {
        const char          c = strEscaped[i];
        const unsigned char uc = static_cast<unsigned char>(c);
        if (c == cEscape)
        {
            i += 2;
            KVX_ASSERT(i < strEscaped.size());
            continue;
        }
        KVX_ASSERT(strDisallowed.find(c) == SString::npos && uc >= cLowest && uc <= cHighest);
    }

    const SString strUrl = EscapeUrlArgument(strText);
    KVX_ASSERT(UnescapeChars(strUrl, '%') == strText);
    // Unescaping arbitrary text never reads past it.
    KVX_ASSERT(UnescapeChars(strText, cEscape).size() <= strText.size());
    return 0;
}
