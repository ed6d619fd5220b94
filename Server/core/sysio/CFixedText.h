// Text built in a fixed buffer without the heap, stdio or locks, for code
// that runs inside a signal handler: file names, paths, report lines. Text
// that does not fit is cut at the capacity and the object remembers it.
//
//     char szPath[256];
//     CFixedText path(szPath, sizeof(szPath));
//     path.Add(szDirectory).Add("/").AddDecimal(iYear, 4).Add(".log");
#pragma once

#include <cstddef>
#include <cstdint>

class CFixedText
{
public:
    // The buffer always holds a terminated text; uiCapacity counts the terminator.
    CFixedText(char* pBuffer, size_t uiCapacity);

    CFixedText& Add(const char* szText);
    CFixedText& Add(const char* pText, size_t uiLength);
    CFixedText& Add(char cCharacter);
    // At least uiWidth digits, padded with zeros on the left.
    CFixedText& AddDecimal(int64_t llValue, unsigned int uiWidth = 0);
    CFixedText& AddUnsigned(uint64_t ullValue, unsigned int uiWidth = 0);
    // Upper-case hex, at least uiWidth digits.
    CFixedText& AddHex(uint64_t ullValue, unsigned int uiWidth = 0);
    // Lower-case hex with "0x" in front, as the C library's "%p" and "%#x" print it.
    CFixedText& AddHexAddress(uint64_t ullValue);

    void        Clear();
    const char* GetText() const { return m_pBuffer; }
    size_t      GetLength() const { return m_uiLength; }
    bool        IsCut() const { return m_bCut; }

private:
    CFixedText& AddHexDigits(uint64_t ullValue, unsigned int uiWidth, const char* szDigits);

    char*  m_pBuffer;
    size_t m_uiCapacity;
    size_t m_uiLength = 0;
    bool   m_bCut = false;
};

// Length of a zero-terminated text, for code that must not depend on the C
// library's own being safe in a signal handler.
size_t FixedTextLength(const char* szText);
