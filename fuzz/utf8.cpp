// Round trips through the UTF-8 layer: bytes to wide text and back, wide
// text to bytes and back, and every single-sequence decode re-encoded.
#include "SharedUtil.Assert.h"
#include "SharedUtil.Utf8.h"

#include <cstdint>
#include <cstring>

using namespace SharedUtil;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    const std::string strBytes(reinterpret_cast<const char*>(pData), uiSize);

    // Decoding keeps a prefix, and only valid sequences (never overlong), so
    // re-encoding gives that prefix back; what follows it is a zero byte or a
    // sequence that does not decode.
    const WString strWide = Utf8ToWide(strBytes);
    const SString strPrefix = WideToUtf8(strWide);
    KVX_ASSERT(strPrefix.size() <= uiSize && memcmp(strPrefix.data(), pData, strPrefix.size()) == 0);
    if (strPrefix.size() < uiSize)
    {
        int       iCodePoint = 0;
        const int iUsed = DecodeUtf8Char(&iCodePoint, strBytes.data() + strPrefix.size(), static_cast<int>(uiSize - strPrefix.size()));
        KVX_ASSERT(pData[strPrefix.size()] == 0 || iUsed <= 0);
    }

    for (size_t i = 0; i < uiSize; ++i)
    {
        int       iCodePoint = -7;
        const int iUsed = DecodeUtf8Char(&iCodePoint, strBytes.data() + i, static_cast<int>(uiSize - i));
        KVX_ASSERT(iUsed >= -1 && iUsed <= 6);
        if (iUsed <= 0)
        {
            KVX_ASSERT(iCodePoint == -7);
            continue;
        }
        char      buffer[6];
        const int iCount = EncodeUtf8Char(buffer, iCodePoint, 6);
        KVX_ASSERT(iCount == iUsed && memcmp(buffer, pData + i, static_cast<size_t>(iCount)) == 0);
        KVX_ASSERT(EncodeUtf8Char(buffer, iCodePoint, iCount - 1) == -1);
    }

    // The bytes read as code points (non-negative: a negative value is one
    // byte that does not decode back) survive encoding and decoding up to
    // the first zero.
    std::wstring strPoints;
    for (size_t i = 0; i + 4 <= uiSize; i += 4)
    {
        uint32_t uiValue;
        memcpy(&uiValue, pData + i, 4);
        strPoints += static_cast<wchar_t>(uiValue & 0x7FFFFFFFu);
    }
    const SString strEncoded = WideToUtf8(strPoints);
    KVX_ASSERT(WideToUtf8(strPoints.c_str()) == WideToUtf8(std::wstring(strPoints.c_str())));
    KVX_ASSERT(Utf8ToWide(strEncoded) == std::wstring(strPoints.c_str()));
    return 0;
}
