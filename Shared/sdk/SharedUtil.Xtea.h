// The XTEA block cipher (64-bit block, 128-bit key, 32 cycles) and a text
// encoding on top of it that chains 32-bit words: each data word is
// enciphered together with the second half of the previous block, and the
// last such half closes the encoded text.
//
//     SString strSecret, strPlain;
//     SharedUtil::XteaEncodeString("hello", "my key", &strSecret);   // 12 bytes
//     SharedUtil::XteaDecodeString(strSecret, "my key", &strPlain);  // "hello\0\0\0"
#pragma once

#include "SString.h"

#include <cstdint>

namespace SharedUtil
{
    // A block is two words (L, R), a key four. Input and output may be the same block.
    void XteaEncipherBlock(const uint32_t* puiInput, uint32_t* puiOutput, const uint32_t* puiKey);
    void XteaDecipherBlock(const uint32_t* puiInput, uint32_t* puiOutput, const uint32_t* puiKey);

    // The key is the text's first 16 bytes, zero-filled, as four little-endian
    // words; data is read and written as little-endian words as well.
    //
    // Encoding pads the data with zero bytes to a multiple of 4 and gives one
    // word per data word plus a final chaining word; empty data gives empty text.
    void XteaEncodeString(const SString& strData, const SString& strKey, SString* pstrOutResult);

    // The inverse: texts under 8 bytes give the empty text, bytes past the
    // last whole word are ignored, and the padding zeros come back as data.
    void XteaDecodeString(const SString& strData, const SString& strKey, SString* pstrOutResult);
}
