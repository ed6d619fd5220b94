// Holds WildcardMatch against the reference matcher. The input is split at
// its first zero byte into the pattern and the text.
#include "SharedUtil.Wildcard.h"

#include "ReferenceWildcard.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    // The reference is quadratic; long inputs add nothing but time.
    if (uiSize > 512)
        return 0;
    const std::string strInput(reinterpret_cast<const char*>(pData), uiSize);
    const size_t      uiSplit = strInput.find('\0');
    const std::string strWild = strInput.substr(0, uiSplit);
    const std::string strText = uiSplit == std::string::npos ? std::string() : strInput.substr(uiSplit + 1);
    // The library sees the text up to its own first zero byte.
    const std::string strSeenText = strText.substr(0, strText.find('\0'));

    if (SharedUtil::WildcardMatch(strWild.c_str(), strText.c_str()) != ReferenceWildcardMatch(strWild, strSeenText))
    {
        fprintf(stderr, "WildcardMatch disagrees with the reference\n");
        abort();
    }
    return 0;
}
