// RemoveColorCodes of 8-bit text and of WString agree on the same
// characters, and so do the two IsColorCode tests.
#include "SharedUtil.Assert.h"
#include "SharedUtil.Misc.h"
#include "WString.h"

#include <cstdint>

using namespace SharedUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The 8-bit operation reads a zero-terminated text.
    const std::string strText(reinterpret_cast<const char*>(pData), uiSize);
    const char*       szText = strText.c_str();

    WString strWide;
    for (const char* p = szText; *p; ++p)
        strWide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    for (size_t i = 0; i < strWide.size(); ++i)
        KVX_ASSERT(IsColorCode(szText + i) == IsColorCode(strWide.c_str() + i));

    const SString strNarrow = RemoveColorCodes(szText);
    strWide.RemoveColorCodes();
    KVX_ASSERT(strWide.size() == strNarrow.size());
    for (size_t i = 0; i < strNarrow.size(); ++i)
        KVX_ASSERT(strWide[i] == static_cast<wchar_t>(static_cast<unsigned char>(strNarrow[i])));
    return 0;
}
