/*
 * Appends text and numbers to a caller's buffer, leaving it zero-terminated after every append.
 * The number and character forms all end in the Add that takes a length, which alone checks for
 * room and stops at the capacity. Once the buffer is full, further text is dropped until Clear.
 */
#include "CFixedText.h"

CFixedText::CFixedText(char* pBuffer, size_t uiCapacity) : m_pBuffer(pBuffer), m_uiCapacity(uiCapacity)
{
    if (m_uiCapacity > 0)
        m_pBuffer[0] = 0;
    else
        m_bCut = true;
}

CFixedText& CFixedText::Add(const char* pText, size_t uiLength)
{
    // With no capacity there is no byte even for the terminator written below.
    if (m_uiCapacity == 0)
        return *this;
    for (size_t i = 0; i < uiLength; ++i)
    {
        // The 1 reserves the terminator's byte: with a capacity of 4, "abcd" leaves "abc" and sets
        // the flag.
        if (m_uiLength + 1 >= m_uiCapacity)
        {
            m_bCut = true;
            break;
        }
        m_pBuffer[m_uiLength++] = pText[i];
    }
    m_pBuffer[m_uiLength] = 0;
    return *this;
}

CFixedText& CFixedText::Add(const char* szText)
{
    return szText ? Add(szText, FixedTextLength(szText)) : *this;
}

CFixedText& CFixedText::Add(char cCharacter)
{
    return Add(&cCharacter, 1);
}

CFixedText& CFixedText::AddUnsigned(uint64_t ullValue, unsigned int uiWidth)
{
    // The largest 64-bit value has 20 digits. They come out lowest first and are added from the
    // end; do-while gives 0 its one digit.
    char         digits[24];
    unsigned int uiCount = 0;
    do
    {
        digits[uiCount++] = static_cast<char>('0' + ullValue % 10);
        ullValue /= 10;
    } while (ullValue != 0);
    // Value 7 with width 4 adds three zeros here, then the digit: "0007".
    for (; uiWidth > uiCount && uiWidth > 0; --uiWidth)
        Add('0');
    while (uiCount > 0)
        Add(digits[--uiCount]);
    return *this;
}

CFixedText& CFixedText::AddDecimal(int64_t llValue, unsigned int uiWidth)
{
    if (llValue < 0)
    {
        // The sign uses up one place of the width: -5 with width 4 gives "-005".
        Add('-');
        // Through unsigned arithmetic, so that the most negative value works too.
        return AddUnsigned(0 - static_cast<uint64_t>(llValue), uiWidth > 0 ? uiWidth - 1 : 0);
    }
    return AddUnsigned(static_cast<uint64_t>(llValue), uiWidth);
}

CFixedText& CFixedText::AddHex(uint64_t ullValue, unsigned int uiWidth)
{
    return AddHexDigits(ullValue, uiWidth, "0123456789ABCDEF");
}

CFixedText& CFixedText::AddHexAddress(uint64_t ullValue)
{
    return Add("0x").AddHexDigits(ullValue, 0, "0123456789abcdef");
}

CFixedText& CFixedText::AddHexDigits(uint64_t ullValue, unsigned int uiWidth, const char* szDigits)
{
    // Sixteen digits of four bits each hold any 64-bit value.
    char         digits[16];
    unsigned int uiCount = 0;
    do
    {
        digits[uiCount++] = szDigits[ullValue & 15];
        ullValue >>= 4;
    } while (ullValue != 0);
    for (; uiWidth > uiCount; --uiWidth)
        Add('0');
    while (uiCount > 0)
        Add(digits[--uiCount]);
    return *this;
}

void CFixedText::Clear()
{
    m_uiLength = 0;
    m_bCut = m_uiCapacity == 0;
    if (m_uiCapacity > 0)
        m_pBuffer[0] = 0;
}

size_t FixedTextLength(const char* szText)
{
    size_t uiLength = 0;
    while (szText[uiLength] != 0)
        ++uiLength;
    return uiLength;
}
