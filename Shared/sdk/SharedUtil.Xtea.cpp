/*
 * Runs XTEA over single blocks and over whole texts. Both text functions turn the key text into
 * four words, then walk the data in 4-byte words with one carry word that passes through every
 * step. Encoding walks forwards from a zero carry and stores the final carry last; decoding starts
 * from that stored carry and walks backwards, since each step gives back the carry of the step
 * before it.
 */
#include "SharedUtil.Xtea.h"

#include <cstring>

namespace SharedUtil
{
    namespace
    {
        const uint32_t DELTA = 0x9E3779B9;
        const unsigned int CYCLES = 32;

        inline void Encipher(uint32_t& uiLeft, uint32_t& uiRight, const uint32_t* puiKey)
        {
            uint32_t uiSum = 0;
            for (unsigned int i = 0; i < CYCLES; i++)
            {
                // The low two bits of the running sum pick the key word. The additions wrap modulo
                // 2^32, which lets Decipher undo them by plain subtraction.
                uiLeft += (((uiRight << 4) ^ (uiRight >> 5)) + uiRight) ^ (uiSum + puiKey[uiSum & 3]);
                uiSum += DELTA;
                uiRight += (((uiLeft << 4) ^ (uiLeft >> 5)) + uiLeft) ^ (uiSum + puiKey[(uiSum >> 11) & 3]);
            }
        }

        inline void Decipher(uint32_t& uiLeft, uint32_t& uiRight, const uint32_t* puiKey)
        {
            // The product wraps modulo 2^32 and equals the sum Encipher ends with, so the rounds
            // can be run back from there to zero.
            uint32_t uiSum = DELTA * CYCLES;            // 0xC6EF3720
            for (unsigned int i = 0; i < CYCLES; i++)
            {
                // The right half is undone first: it was changed last, from the left half as it
                // stands now.
                uiRight -= (((uiLeft << 4) ^ (uiLeft >> 5)) + uiLeft) ^ (uiSum + puiKey[(uiSum >> 11) & 3]);
                uiSum -= DELTA;
                uiLeft -= (((uiRight << 4) ^ (uiRight >> 5)) + uiRight) ^ (uiSum + puiKey[uiSum & 3]);
            }
        }

        // Through locals, so that the output may be the input block.
        template <void (*Cycles)(uint32_t&, uint32_t&, const uint32_t*)>
        void RunBlock(const uint32_t* puiInput, uint32_t* puiOutput, const uint32_t* puiKey)
        {
            uint32_t uiLeft = puiInput[0];
            uint32_t uiRight = puiInput[1];
            Cycles(uiLeft, uiRight, puiKey);
            puiOutput[0] = uiLeft;
            puiOutput[1] = uiRight;
        }

        uint32_t ReadWord(const unsigned char* pBytes)
        {
            return static_cast<uint32_t>(pBytes[0]) | static_cast<uint32_t>(pBytes[1]) << 8 | static_cast<uint32_t>(pBytes[2]) << 16 |
                   static_cast<uint32_t>(pBytes[3]) << 24;
        }

        void WriteWord(char* pBytes, uint32_t uiWord)
        {
            for (unsigned int i = 0; i < 4; i++)
                pBytes[i] = static_cast<char>(uiWord >> (8 * i));
        }

        // A word from up to 4 bytes, the missing ones taken as zero.
        uint32_t ReadPartialWord(const char* pBytes, size_t uiCount)
        {
            unsigned char ucWord[4] = {0, 0, 0, 0};
            memcpy(ucWord, pBytes, uiCount < 4 ? uiCount : 4);
            return ReadWord(ucWord);
        }

        void ReadKey(const SString& strKey, uint32_t* puiKey)
        {
            for (unsigned int i = 0; i < 4; i++)
            {
                const size_t uiOffset = i * 4;
                // The key "my key" gives "my k", then "ey" with two zero bytes, then two zero
                // words. The offset test keeps the subtraction from wrapping for short keys.
                puiKey[i] = uiOffset < strKey.size() ? ReadPartialWord(strKey.data() + uiOffset, strKey.size() - uiOffset) : 0;
            }
        }
    }

    void XteaEncipherBlock(const uint32_t* puiInput, uint32_t* puiOutput, const uint32_t* puiKey) { RunBlock<Encipher>(puiInput, puiOutput, puiKey); }

    void XteaDecipherBlock(const uint32_t* puiInput, uint32_t* puiOutput, const uint32_t* puiKey) { RunBlock<Decipher>(puiInput, puiOutput, puiKey); }

    void XteaEncodeString(const SString& strData, const SString& strKey, SString* pstrOutResult)
    {
        if (strData.empty())
        {
            pstrOutResult->clear();
            return;
        }
        uint32_t uiKey[4];
        ReadKey(strKey, uiKey);

        // Rounds up: the 5 bytes of "hello" make 2 words and so 12 bytes of output, while
        // uiWholeWords is 1 and the "o" goes through ReadPartialWord, which does not read past the
        // end.
        const size_t uiWords = (strData.size() + 3) / 4;
        // Built apart: the data or the key may be the output string itself.
        SString strResult(std::string((uiWords + 1) * 4, '\0'));
        const size_t uiWholeWords = strData.size() / 4;
        const char*  pData = strData.data();
        char*        pOut = &strResult[0];
        uint32_t     uiCarry = 0;
        for (size_t i = 0; i < uiWords; i++)
        {
            uint32_t uiLeft = i < uiWholeWords ? ReadWord(reinterpret_cast<const unsigned char*>(pData) + i * 4)
                                               : ReadPartialWord(pData + i * 4, strData.size() - i * 4);
            Encipher(uiLeft, uiCarry, uiKey);
            WriteWord(pOut + i * 4, uiLeft);
        }
        WriteWord(pOut + uiWords * 4, uiCarry);
        *pstrOutResult = std::move(strResult);
    }

    void XteaDecodeString(const SString& strData, const SString& strKey, SString* pstrOutResult)
    {
        // One data word and the closing carry are the least that can be decoded; this also keeps
        // uiWords - 1 at 1 or more below.
        if (strData.size() < 8)
        {
            pstrOutResult->clear();
            return;
        }
        uint32_t uiKey[4];
        ReadKey(strKey, uiKey);

        const size_t         uiWords = strData.size() / 4;
        const unsigned char* pData = reinterpret_cast<const unsigned char*>(strData.data());
        SString              strResult(std::string((uiWords - 1) * 4, '\0'));
        char*                pOut = &strResult[0];
        uint32_t             uiCarry = ReadWord(pData + (uiWords - 1) * 4);
        // Testing before the decrement lets the unsigned index reach 0 without wrapping: 12 bytes
        // are 3 words, so i runs 1, 0.
        for (size_t i = uiWords - 1; i-- > 0;)
        {
            uint32_t uiLeft = ReadWord(pData + i * 4);
            Decipher(uiLeft, uiCarry, uiKey);
            WriteWord(pOut + i * 4, uiLeft);
        }
        *pstrOutResult = std::move(strResult);
    }
}
