// GetUtf8Confidence on any bytes gives one of its five figures, and on text
// built of valid sequences of up to four bytes it finds nothing bad.
#include "SharedUtil.Assert.h"
#include "SharedUtil.Utf8.h"

#include <cstdint>
#include <cstring>

using namespace SharedUtil;

namespace
{
    bool IsFigure(int iConfidence)
    {
        return iConfidence == 0 || iConfidence == 10 || iConfidence == 25 || iConfidence == 80 || iConfidence == 100;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const int iLength = static_cast<int>(uiSize);
    KVX_ASSERT(IsFigure(GetUtf8Confidence(pData, iLength)));
    KVX_ASSERT(HasUtf8Bom(pData, static_cast<unsigned int>(uiSize)) == (uiSize >= 3 && pData[0] == 0xEF && pData[1] == 0xBB && pData[2] == 0xBF));

    // Each three bytes as a code point up to 0x10FFFF: a valid text.
    std::wstring strPoints;
    bool         bMultiByte = false;
    for (size_t i = 0; i + 3 <= uiSize; i += 3)
    {
        const uint32_t uiValue = (static_cast<uint32_t>(pData[i]) << 16 | static_cast<uint32_t>(pData[i + 1]) << 8 | pData[i + 2]) % 0x110000u;
        strPoints += static_cast<wchar_t>(uiValue);
        bMultiByte = bMultiByte || uiValue >= 0x80;
    }
    const SString strText = WideToUtf8(strPoints);
    const int     iConfidence = GetUtf8Confidence(strText.data(), static_cast<int>(strText.size()));
    KVX_ASSERT(bMultiByte ? (iConfidence == 80 || iConfidence == 100) : iConfidence == 10);
    return 0;
}
