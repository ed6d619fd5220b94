// Split and SplitAll against each other and against the text they cut: the
// pieces and delimiters put together give the text back.
#include "SString.h"
#include "SharedUtil.Assert.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize < 3)
        return 0;
    // Byte 0: delimiter length 0-3; byte 1: index; byte 2: maximum parts.
    const size_t uiDelim = pData[0] % 4;
    int          iIndex = static_cast<int8_t>(pData[1]);
    if (iIndex == 0)
        iIndex = 1;
    const unsigned int uiMax = pData[2] % 8;
    if (uiSize < 3 + uiDelim)
        return 0;
    const SString strDelim(std::string(reinterpret_cast<const char*>(pData) + 3, uiDelim));
    const SString strText(std::string(reinterpret_cast<const char*>(pData) + 3 + uiDelim, uiSize - 3 - uiDelim));

    SString    strLeft, strRight;
    const bool bFound = strText.Split(strDelim, &strLeft, &strRight, iIndex);
    if (bFound)
        KVX_ASSERT(strLeft + strDelim + strRight == strText);
    else
        KVX_ASSERT(iIndex > 0 ? (strLeft == strText && strRight.empty()) : (strLeft.empty() && strRight == strText));
    KVX_ASSERT(strText.SplitLeftPart(strDelim, nullptr, iIndex) == strLeft);
    KVX_ASSERT(strText.SplitRightPart(strDelim, nullptr, iIndex) == strRight);

    std::vector<SString> parts;
    strText.SplitAll(strDelim, parts, uiMax, 0);
    KVX_ASSERT(!parts.empty() && (uiMax == 0 || parts.size() <= uiMax));
    KVX_ASSERT(SString::Join(strDelim, parts) == strText);
    if (!strDelim.empty())
    {
        // Counting from the left, the n-th occurrence ends the n-th part.
        std::vector<SString> allParts;
        strText.SplitAll(strDelim, allParts);
        const int iOccurrences = static_cast<int>(allParts.size()) - 1;
        if (iIndex > 0)
        {
            KVX_ASSERT(bFound == (iIndex <= iOccurrences));
            if (bFound)
                KVX_ASSERT(strLeft == SString::Join(strDelim, allParts, 0, iIndex));
        }
        for (size_t i = 0; i + 1 < parts.size(); ++i)
            KVX_ASSERT(!parts[i].Contains(strDelim));
    }

    std::vector<SString> padded;
    strText.SplitAll(strDelim, padded, uiMax, 9);
    KVX_ASSERT(padded.size() == std::max<size_t>(parts.size(), 9));
    return 0;
}
