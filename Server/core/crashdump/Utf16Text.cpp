/*
 * Decodes one character at a time into one or two units, so that a caller can take a long text
 * through a small buffer by calling again from where pText stopped.
 */
#include "Utf16Text.h"

#include "SharedUtil.Utf8.h"

namespace CrashDump
{
    size_t Utf8ToUtf16(const char*& pText, const char* pEnd, uint16_t* pOut, size_t uiRoom)
    {
        size_t uiUnits = 0;
        while (pText < pEnd)
        {
            int       iCode = 0;
            const int iUsed = SharedUtil::DecodeUtf8Char(&iCode, pText, static_cast<int>(pEnd - pText));
            uint32_t  uiCode = iUsed > 0 && iCode >= 0 && iCode <= 0x10FFFF ? static_cast<uint32_t>(iCode) : 0xFFFD;
            const size_t uiNeeded = uiCode >= 0x10000 ? 2 : 1;
            // Checked before pText moves, so a pair that does not fit is left for the next call;
            // with a room of 1 it would never be passed.
            if (pOut && uiUnits + uiNeeded > uiRoom)
                break;
            pText += iUsed > 0 ? iUsed : 1;
            if (!pOut)
            {
                uiUnits += uiNeeded;
                continue;
            }
            if (uiNeeded == 2)
            {
                // U+1F600 leaves 0xF600 here, which gives 0xD83D and 0xDE00.
                uiCode -= 0x10000;
                pOut[uiUnits++] = static_cast<uint16_t>(0xD800 | (uiCode >> 10));
                pOut[uiUnits++] = static_cast<uint16_t>(0xDC00 | (uiCode & 0x3FF));
            }
            else
                pOut[uiUnits++] = static_cast<uint16_t>(uiCode);
        }
        return uiUnits;
    }
}
