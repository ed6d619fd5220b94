/*
 * Turns bytes from memory, an open stream or a file into upper-case hex digests, and converts
 * between raw bytes and hex text. The functions that take an algorithm number run a local
 * CAnyDigest through Start, Update and FinishToHex, which passes the raw digest to BytesToHex.
 * HashFileToHex opens and closes the file around HashStreamToHex. Md5File goes its own way: it
 * drives a context supplied by the caller and yields raw bytes, which Md5FileToHex turns into
 * text. Nothing is kept here between calls.
 */
#include "SharedUtil.Hash.h"

#include "SharedUtil.File.h"
#include "SharedUtil.Sha1.h"
#include "SharedUtil.Sha2.h"

#include <algorithm>
#include <cstring>

namespace SharedUtil
{
    namespace
    {
        const char g_szHexDigits[] = "0123456789ABCDEF";

        // Writes exactly 2 * uiLength characters, high half byte first, and no terminating zero:
        // 0xAF becomes 'A' (index 10), then 'F' (index 15). A caller that needs a C string must
        // end it itself.
        void WriteHex(const unsigned char* pData, size_t uiLength, char* pOutput)
        {
            for (size_t i = 0; i < uiLength; ++i)
            {
                pOutput[2 * i] = g_szHexDigits[pData[i] >> 4];
                pOutput[2 * i + 1] = g_szHexDigits[pData[i] & 15];
            }
        }

        // Any of the selectable digests behind one start, feed and finish.
        class CAnyDigest
        {
        public:
            // Wipes the whole union, so whichever context was in use leaves no message state on
            // the stack. explicit_bzero is used because a plain memset before the end of the
            // object's life may be optimised away.
            ~CAnyDigest() { explicit_bzero(&m_context, sizeof(m_context)); }

            // False for a number that selects no algorithm.
            bool Start(HashAlgorithm algorithm)
            {
                m_algorithm = algorithm;
                switch (algorithm)
                {
                    case HASH_MD5: Md5Init(m_context.md5); return true;
                    case HASH_SHA1: Sha1Init(m_context.sha1); return true;
                    // SHA-224 shares the SHA-256 context, and SHA-384 that of SHA-512. Only the
                    // start and the finish differ, which is why Update handles each pair in one
                    // case.
                    case HASH_SHA224: Sha224Init(m_context.sha256); return true;
                    case HASH_SHA256: Sha256Init(m_context.sha256); return true;
                    case HASH_SHA384: Sha384Init(m_context.sha512); return true;
                    case HASH_SHA512: Sha512Init(m_context.sha512); return true;
                }
                return false;
            }

            // Needs a Start that returned true: m_algorithm decides which union member is read,
            // and only Start initialises that member. May be called repeatedly to feed a message
            // in pieces.
            void Update(const void* pData, uint32_t uiLength)
            {
                switch (m_algorithm)
                {
                    case HASH_MD5: Md5Update(m_context.md5, pData, uiLength); break;
                    case HASH_SHA1: Sha1Update(m_context.sha1, pData, uiLength); break;
                    case HASH_SHA224:
                    case HASH_SHA256: Sha256Update(m_context.sha256, pData, uiLength); break;
                    case HASH_SHA384:
                    case HASH_SHA512: Sha512Update(m_context.sha512, pData, uiLength); break;
                }
            }

            SString FinishToHex()
            {
                // Sized for the longest digest, SHA-512; uiSize then limits the text to the bytes
                // the chosen algorithm has written.
                unsigned char digest[64];
                size_t        uiSize = 0;
                switch (m_algorithm)
                {
                    case HASH_MD5: Md5Final(m_context.md5, digest); uiSize = 16; break;
                    case HASH_SHA1: Sha1Final(m_context.sha1, digest); uiSize = 20; break;
                    case HASH_SHA224: Sha224Final(m_context.sha256, digest); uiSize = 28; break;
                    case HASH_SHA256: Sha256Final(m_context.sha256, digest); uiSize = 32; break;
                    case HASH_SHA384: Sha384Final(m_context.sha512, digest); uiSize = 48; break;
                    case HASH_SHA512: Sha512Final(m_context.sha512, digest); uiSize = 64; break;
                }
                return BytesToHex(digest, static_cast<uint32_t>(uiSize));
            }

        private:
            // Names the live member of m_context; the two must change together, as they do in
            // Start.
            HashAlgorithm m_algorithm = HASH_MD5;
            union
            {
                Md5Context    md5;
                Sha1Context   sha1;
                Sha256Context sha256;
                Sha512Context sha512;
            } m_context;
        };
    }

    SString HashToHex(HashAlgorithm algorithm, const void* pData, uint32_t uiLength)
    {
        CAnyDigest digest;
        // An unknown number ends here with the empty text, before any context is read.
        if (!digest.Start(algorithm))
            return SString();
        digest.Update(pData, uiLength);
        return digest.FinishToHex();
    }

    // Hashes length() bytes, so a zero byte inside the string does not end the message.
    SString HashToHex(HashAlgorithm algorithm, const SString& strData)
    {
        return HashToHex(algorithm, strData.data(), static_cast<uint32_t>(strData.length()));
    }

    SString Sha256ToHex(const void* pData, uint32_t uiLength) { return HashToHex(HASH_SHA256, pData, uiLength); }

    SString Sha256ToHex(const SString& strData) { return HashToHex(HASH_SHA256, strData); }

    SString Md5ToHex(const void* pData, uint32_t uiLength) { return HashToHex(HASH_MD5, pData, uiLength); }

    void Md5DigestToHex(const unsigned char* pDigest, char* szOutput)
    {
        WriteHex(pDigest, 16, szOutput);
        // WriteHex adds no terminator; 16 bytes fill indices 0 to 31, so the zero goes to 32.
        szOutput[32] = 0;
    }

    bool Md5File(Md5Context& context, const SString& strPath, unsigned char* pDigest)
    {
        // Opened before Md5Init, so that a failure leaves both the caller's context and pDigest as
        // they were.
        FILE* pFile = File::Fopen(strPath.c_str(), "rb");
        if (!pFile)
            return false;
        Md5Init(context);
        unsigned char buffer[65536];
        // A short read is hashed by its actual count; a count of zero ends the loop. An empty file
        // therefore yields the digest of the empty message.
        while (const size_t uiRead = fread(buffer, 1, sizeof(buffer), pFile))
            Md5Update(context, buffer, static_cast<uint32_t>(uiRead));
        Md5Final(context, pDigest);
        fclose(pFile);
        return true;
    }

    SString Md5FileToHex(const SString& strPath)
    {
        Md5Context    context;
        unsigned char digest[16];
        if (!Md5File(context, strPath, digest))
            return SString();
        return BytesToHex(digest, sizeof(digest));
    }

    SString HashStreamToHex(HashAlgorithm algorithm, FILE* pStream, uint32_t uiMaxLength, int32_t iOffset)
    {
        fseek(pStream, iOffset, SEEK_SET);
        CAnyDigest digest;
        if (!digest.Start(algorithm))
            return SString();
        unsigned char buffer[32768];
        uint32_t      uiRemaining = uiMaxLength;
        // Each read is capped by what is left of the limit. With uiMaxLength 40000 and a longer
        // file, full reads take 32768 and then 7232 bytes; the next asks for 0, gets 0 and ends
        // the loop. A file that ends earlier stops it the same way.
        while (const size_t uiRead = fread(buffer, 1, std::min<uint32_t>(uiRemaining, sizeof(buffer)), pStream))
        {
            digest.Update(buffer, static_cast<uint32_t>(uiRead));
            uiRemaining -= static_cast<uint32_t>(uiRead);
        }
        return digest.FinishToHex();
    }

    SString HashFileToHex(HashAlgorithm algorithm, const SString& strPath, uint32_t uiMaxLength, int32_t iOffset)
    {
        FILE* pFile = File::Fopen(strPath.c_str(), "rb");
        // The result equals that of an empty file, so the text alone does not tell the two cases
        // apart. Md5FileToHex differs: it returns the empty text here.
        if (!pFile)
            return HashToHex(algorithm, nullptr, 0);
        SString strResult = HashStreamToHex(algorithm, pFile, uiMaxLength, iOffset);
        fclose(pFile);
        return strResult;
    }

    SString Sha256FileToHex(const SString& strPath) { return HashFileToHex(HASH_SHA256, strPath, 0x7fffffff, 0); }

    SString BytesToHex(const void* pData, uint32_t uiLength)
    {
        // Widened before doubling, so that where size_t has 64 bits a length of 2^31 or more does
        // not wrap.
        std::string strResult(size_t(uiLength) * 2, '\0');
        // With length zero pData is not touched and may be null.
        if (uiLength)
            WriteHex(static_cast<const unsigned char*>(pData), uiLength, &strResult[0]);
        return SString(std::move(strResult));
    }

    void HexToBytes(const SString& strHex, unsigned char* pOutput, uint32_t uiOutputSize)
    {
        if (uiOutputSize == 0)
            return;
        // The loop skips characters that are no digits and may run out of text early, so the bytes
        // it does not reach must already be zero.
        memset(pOutput, 0, uiOutputSize);
        // Text beyond the output is ignored. An odd count fills only the high half of its last
        // byte: "A1F" into two bytes gives A1 F0.
        const size_t uiEnd = std::min<uint64_t>(strHex.length(), uint64_t(uiOutputSize) * 2);
        for (size_t i = 0; i < uiEnd; ++i)
        {
            const unsigned char ucChar = static_cast<unsigned char>(strHex[i]);
            int                 iDigit;
            if (ucChar >= '0' && ucChar <= '9')
                iDigit = ucChar - '0';
            else if (ucChar >= 'A' && ucChar <= 'F')
                iDigit = ucChar - 'A' + 10;
            else if (ucChar >= 'a' && ucChar <= 'f')
                iDigit = ucChar - 'a' + 10;
            else
                continue;
            // The position in the text, not the number of digits found, picks the half byte: "G7"
            // gives 07. An even position sets the high half, and the odd one after it must use OR
            // to keep that half.
            if (i % 2 == 0)
                pOutput[i / 2] = static_cast<unsigned char>(iDigit << 4);
            else
                pOutput[i / 2] |= static_cast<unsigned char>(iDigit);
        }
    }
}
