// The 32-bit lookup2 hash for hash tables, with the fixed initial value
// 0xabcdef89. Bytes enter as signed 8-bit values, so for 7-bit text the
// result is that of the published lookup2 and for other bytes it is not.
//
//     uint32_t uiBucket = SharedUtil::Lookup2HashString("player") % uiBuckets;
#pragma once

#include <cstdint>

namespace SharedUtil
{
    uint32_t Lookup2Hash(const void* pData, uint32_t uiLength);
    // Lookup2Hash over the text's bytes without the terminator.
    uint32_t Lookup2HashString(const char* szText);
}
