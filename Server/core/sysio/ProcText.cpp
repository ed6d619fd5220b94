/*
 * Parses the fields of /proc text by moving a cursor that never passes pEnd, so the text needs no
 * terminator. Each helper leaves the cursor on the first character it did not take, and
 * ParseMapsLine relies on that to call them in field order. A short line gives zeros and an empty
 * name.
 */
#include "ProcText.h"

#include <cstring>

namespace SysIo
{
    uint64_t ParseHex(const char*& pText, const char* pEnd)
    {
        uint64_t ullValue = 0;
        for (; pText < pEnd; ++pText)
        {
            const char c = *pText;
            int        iDigit;
            if (c >= '0' && c <= '9')
                iDigit = c - '0';
            else if (c >= 'a' && c <= 'f')
                iDigit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                iDigit = c - 'A' + 10;
            else
                break;
            ullValue = (ullValue << 4) | static_cast<uint64_t>(iDigit);
        }
        return ullValue;
    }

    // Without a digit the result is 0 and the cursor stays put, the same value as a real "0"; too
    // large a number wraps.
    uint64_t ParseDecimal(const char*& pText, const char* pEnd)
    {
        uint64_t ullValue = 0;
        for (; pText < pEnd && *pText >= '0' && *pText <= '9'; ++pText)
            ullValue = ullValue * 10 + static_cast<uint64_t>(*pText - '0');
        return ullValue;
    }

    void SkipSpaces(const char*& pText, const char* pEnd)
    {
        while (pText < pEnd && *pText == ' ')
            ++pText;
    }

    void SkipField(const char*& pText, const char* pEnd)
    {
        while (pText < pEnd && *pText != ' ')
            ++pText;
        SkipSpaces(pText, pEnd);
    }

    // For "1000-3000 r-xp 2000 08:01 42 /a b" this gives start 0x1000, end 0x3000, permissions 1 |
    // 4 = 5, offset 0x2000, inode 42 and the name "/a b".
    void ParseMapsLine(const char* pLine, size_t uiLength, SMapsLine& line)
    {
        const char* pText = pLine;
        const char* pEnd = pLine + uiLength;
        line.ullStart = ParseHex(pText, pEnd);
        if (pText < pEnd && *pText == '-')
            ++pText;
        line.ullEnd = ParseHex(pText, pEnd);
        SkipSpaces(pText, pEnd);
        line.ucPermissions = 0;
        if (pEnd - pText >= 4)
        {
            line.ucPermissions |= pText[0] == 'r' ? PERMISSION_READ : 0;
            line.ucPermissions |= pText[1] == 'w' ? PERMISSION_WRITE : 0;
            line.ucPermissions |= pText[2] == 'x' ? PERMISSION_EXECUTE : 0;
        }
        // The permissions were read by index, so the cursor still stands at their start.
        SkipField(pText, pEnd);
        line.ullOffset = ParseHex(pText, pEnd);
        SkipSpaces(pText, pEnd);
        SkipField(pText, pEnd);   // device
        line.ullInode = ParseDecimal(pText, pEnd);
        SkipSpaces(pText, pEnd);
        // The name is the whole rest of the line, as a path may contain spaces.
        line.pName = pText;
        line.uiNameLength = static_cast<size_t>(pEnd - pText);

        static const char DELETED[] = " (deleted)";
        constexpr size_t  DELETED_LENGTH = sizeof(DELETED) - 1;
        // The length test comes first, so the comparison cannot start before the name. "/a
        // (deleted)" has 12 characters, 10 of them the suffix, which leaves "/a".
        line.bDeleted = line.uiNameLength > DELETED_LENGTH && line.pName[0] == '/' &&
                        memcmp(line.pName + line.uiNameLength - DELETED_LENGTH, DELETED, DELETED_LENGTH) == 0;
        if (line.bDeleted)
            line.uiNameLength -= DELETED_LENGTH;
    }
}
