// Digests as callers use them: chosen by algorithm number, given as
// upper-case hexadecimal text, over memory, open streams and files, and the
// conversion between bytes and hexadecimal text.
//
//     SString strSum = SharedUtil::HashFileToHex(SharedUtil::HASH_SHA256, "mods/deathmatch/map.xml", 0x7fffffff, 0);
#pragma once

#include "SString.h"
#include "SharedUtil.Md5.h"

#include <cstdint>
#include <cstdio>

namespace SharedUtil
{
    // Selects a digest; any other number selects nothing (the empty text).
    enum HashAlgorithm : int32_t
    {
        HASH_MD5 = 0,       // 32 hex characters
        HASH_SHA1 = 1,      // 40
        HASH_SHA224 = 2,    // 56
        HASH_SHA256 = 3,    // 64
        HASH_SHA384 = 4,    // 96
        HASH_SHA512 = 5,    // 128
    };

    SString HashToHex(HashAlgorithm algorithm, const void* pData, uint32_t uiLength);
    SString HashToHex(HashAlgorithm algorithm, const SString& strData);
    SString Sha256ToHex(const void* pData, uint32_t uiLength);
    SString Sha256ToHex(const SString& strData);
    SString Md5ToHex(const void* pData, uint32_t uiLength);
    // Writes 32 hex characters and a terminating zero to szOutput (33 characters at least).
    void    Md5DigestToHex(const unsigned char* pDigest, char* szOutput);

    // False, with the context untouched, when the file cannot be opened.
    [[nodiscard]] bool Md5File(Md5Context& context, const SString& strPath, unsigned char* pDigest);
    // The empty text when the file cannot be opened.
    SString Md5FileToHex(const SString& strPath);

    // Hashes at most uiMaxLength bytes from iOffset (from the start of the
    // file) on. The stream stays open, positioned where reading stopped.
    SString HashStreamToHex(HashAlgorithm algorithm, FILE* pStream, uint32_t uiMaxLength, int32_t iOffset);
    // As HashStreamToHex on the opened file; a file that cannot be opened
    // gives the digest of the empty message.
    SString HashFileToHex(HashAlgorithm algorithm, const SString& strPath, uint32_t uiMaxLength, int32_t iOffset);
    // The SHA-256 text of the whole file (of the empty message if it cannot be opened).
    SString Sha256FileToHex(const SString& strPath);

    SString BytesToHex(const void* pData, uint32_t uiLength);
    // Zeroes uiOutputSize bytes of pOutput, then fills them from the hex
    // text's first 2 * uiOutputSize characters. A character that is no hex
    // digit is skipped but keeps its place, so it leaves its half byte zero.
    void    HexToBytes(const SString& strHex, unsigned char* pOutput, uint32_t uiOutputSize);
}
