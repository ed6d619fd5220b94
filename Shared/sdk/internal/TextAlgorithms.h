// The algorithms SString and WString share: clamped windows, replacing,
// stripping, joining, splitting and printf-style formatting, written once
// over the character type. Only the two string units include this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace SharedUtil
{
    namespace TextAlgorithms
    {
        template <class CharT>
        using Text = std::basic_string<CharT>;

        // The window [iStart, iStart + iLength) intersected with [0, uiSize),
        // after a negative start has been moved to 0 at the cost of length.
        // Wide arithmetic so that no sum of two int values can overflow.
        inline bool ClampWindow(size_t uiSize, int64_t iStart, int64_t iLength, size_t* puiPos, size_t* puiLength)
        {
            if (iStart < 0)
            {
                iLength += iStart;
                iStart = 0;
            }
            if (iLength < 0)
                iLength = 0;
            const int64_t iSize = static_cast<int64_t>(uiSize);
            if (iStart + iLength > iSize)
                iLength = iSize - iStart;
            if (iLength <= 0)
                return false;
            *puiPos = static_cast<size_t>(iStart);
            *puiLength = static_cast<size_t>(iLength);
            return true;
        }

        // A one-element needle takes the faster single-character search.
        template <class CharT>
        size_t Find(const Text<CharT>& str, const Text<CharT>& strNeedle, size_t uiFrom)
        {
            return strNeedle.size() == 1 ? str.find(strNeedle[0], uiFrom) : str.find(strNeedle, uiFrom);
        }

        template <class CharT>
        size_t FindBackwards(const Text<CharT>& str, const Text<CharT>& strNeedle, size_t uiAtOrBefore)
        {
            return strNeedle.size() == 1 ? str.rfind(strNeedle[0], uiAtOrBefore) : str.rfind(strNeedle, uiAtOrBefore);
        }

        template <class S>
        S SubStr(const S& str, int64_t iStart, int64_t iLength)
        {
            size_t uiPos, uiLength;
            if (!ClampWindow(str.size(), iStart, iLength, &uiPos, &uiLength))
                return S();
            return S(str.substr(uiPos, uiLength));
        }

        // Replaces every occurrence of strOldKey found in strKeyed (strText
        // itself, or a folded copy of the same length) by strNew, copying the
        // rest from strText. strNewKey is strNew folded the same way.
        //
        // With bRescan the search resumes at the start of each inserted text,
        // so an occurrence that the inserted text forms with the following
        // bytes is replaced too. The inserted text cannot hold a whole
        // occurrence (that would rescan without end: such calls replace each
        // occurrence once), so a rescan match always reaches past it into
        // text not yet read, and every step consumes input.
        template <class CharT>
        Text<CharT> ReplaceAll(const Text<CharT>& strText, const Text<CharT>& strKeyed, const Text<CharT>& strOldKey,
                               const Text<CharT>& strNew, const Text<CharT>& strNewKey, bool bRescan)
        {
            const size_t uiOld = strOldKey.size();
            // An empty search text would match everywhere without end.
            if (uiOld == 0)
                return strText;
            size_t uiFound = Find(strKeyed, strOldKey, 0);
            if (uiFound == Text<CharT>::npos)
                return strText;
            if (bRescan && strNewKey.find(strOldKey) != Text<CharT>::npos)
                bRescan = false;

            const size_t uiNew = strNew.size();
            Text<CharT>  strOut;
            strOut.reserve(strText.size() + (uiNew > uiOld ? uiNew - uiOld : 0));
            strOut.append(strText, 0, uiFound);
            size_t uiRead = uiFound + uiOld;
            for (;;)
            {
                // strNew stands, not yet written, between strOut and uiRead.
                if (bRescan)
                {
                    size_t uiOffset = uiNew >= uiOld ? uiNew - uiOld + 1 : 0;
                    for (; uiOffset < uiNew; ++uiOffset)
                    {
                        const size_t uiInNew = uiNew - uiOffset;
                        const size_t uiInText = uiOld - uiInNew;
                        if (uiRead + uiInText <= strKeyed.size() && strNewKey.compare(uiOffset, uiInNew, strOldKey, 0, uiInNew) == 0 &&
                            strKeyed.compare(uiRead, uiInText, strOldKey, uiInNew, uiInText) == 0)
                            break;
                    }
                    if (uiOffset < uiNew)
                    {
                        strOut.append(strNew, 0, uiOffset);
                        uiRead += uiOld - (uiNew - uiOffset);
                        continue;
                    }
                }
                strOut.append(strNew);
                uiFound = Find(strKeyed, strOldKey, uiRead);
                if (uiFound == Text<CharT>::npos)
                    break;
                strOut.append(strText, uiRead, uiFound - uiRead);
                uiRead = uiFound + uiOld;
            }
            strOut.append(strText, uiRead, Text<CharT>::npos);
            return strOut;
        }

        // An empty text is a repetition of nothing: the string is returned unchanged.
        template <class S>
        S StripLeading(const S& str, const typename S::value_type* szText, size_t uiText)
        {
            if (uiText == 0)
                return str;
            size_t uiStart = 0;
            while (str.compare(uiStart, uiText, szText, uiText) == 0)
                uiStart += uiText;
            return S(str.substr(uiStart));
        }

        template <class S>
        S StripTrailing(const S& str, const typename S::value_type* szText, size_t uiText)
        {
            if (uiText == 0)
                return str;
            size_t uiEnd = str.size();
            while (uiEnd >= uiText && str.compare(uiEnd - uiText, uiText, szText, uiText) == 0)
                uiEnd -= uiText;
            return S(str.substr(0, uiEnd));
        }

        template <class S>
        S NormalizeLineEnds(const S& str)
        {
            using CharT = typename S::value_type;
            const CharT szCr[] = { CharT('\r'), 0 };
            const CharT szLf[] = { CharT('\n'), 0 };
            const CharT szNothing[] = { 0 };
            const Text<CharT> strCr(szCr);
            const Text<CharT> strNew(str.find(CharT('\n')) == S::npos ? szLf : szNothing);
            return S(ReplaceAll<CharT>(str, str, strCr, strNew, strNew, false));
        }

        // The end of the run is taken from the unclamped iFirst, so a negative
        // iFirst shortens the run from the front.
        template <class S>
        S Join(const S& strDelim, const std::vector<S>& parts, int iFirst, int iCount)
        {
            const int64_t iEnd = std::min<int64_t>(static_cast<int64_t>(iFirst) + iCount, static_cast<int64_t>(parts.size()));
            const int64_t iStart = std::max(iFirst, 0);
            S             strResult;
            for (int64_t i = iStart; i < iEnd; ++i)
            {
                if (i != iStart)
                    strResult += strDelim;
                strResult += parts[static_cast<size_t>(i)];
            }
            return strResult;
        }

        // The position of the occurrence selected by iIndex (not 0), counted
        // without overlap from the left (iIndex > 0) or from the right.
        template <class S>
        size_t FindOccurrence(const S& str, const S& strDelim, int iIndex)
        {
            const size_t uiSize = str.size();
            const size_t uiDelim = strDelim.size();
            if (iIndex > 0)
            {
                // An empty delimiter is found again where the last one ended.
                if (uiDelim == 0)
                    return uiSize > 0 ? 0 : S::npos;
                size_t uiStart = 0;
                int    iCount = 0;
                while (uiStart < uiSize)
                {
                    const size_t uiFound = Find<typename S::value_type>(str, strDelim, uiStart);
                    if (++iCount >= iIndex || uiFound == S::npos)
                        return uiFound;
                    uiStart = uiFound + uiDelim;
                }
                return S::npos;
            }
            if (uiDelim == 0)
                return uiSize;
            const int64_t iWanted = -static_cast<int64_t>(iIndex);
            size_t        uiPos = uiSize;
            int64_t       iCount = 0;
            while (uiDelim <= uiPos)
            {
                const size_t uiFound = FindBackwards<typename S::value_type>(str, strDelim, uiPos - uiDelim);
                if (++iCount == iWanted || uiFound == S::npos)
                    return uiFound;
                uiPos = uiFound;
            }
            return S::npos;
        }

        // Split without the aliasing and index checks of the callers.
        template <class S>
        bool Split(const S& str, const S& strDelim, S* pstrLeft, S* pstrRight, int iIndex)
        {
            const size_t uiFound = FindOccurrence(str, strDelim, iIndex);
            if (uiFound == S::npos)
            {
                if (pstrLeft)
                    *pstrLeft = iIndex > 0 ? str : S();
                if (pstrRight)
                    *pstrRight = iIndex > 0 ? S() : str;
                return false;
            }
            // Read before writing: an output may be the delimiter itself.
            const size_t uiRightStart = uiFound + strDelim.size();
            if (pstrLeft)
                pstrLeft->assign(str, 0, uiFound);
            if (pstrRight)
                pstrRight->assign(str, uiRightStart, S::npos);
            return true;
        }

        // An empty delimiter without a maximum cuts nothing: the whole string
        // is the one part (before padding to uiMinParts).
        template <class S>
        void SplitAll(const S& str, const S& strDelim, std::vector<S>& outParts, unsigned int uiMaxParts, unsigned int uiMinParts)
        {
            outParts.clear();
            size_t uiStart = 0;
            if (!strDelim.empty() || uiMaxParts != 0)
            {
                for (;;)
                {
                    const size_t uiFound = Find<typename S::value_type>(str, strDelim, uiStart);
                    if (uiFound == S::npos || (uiMaxParts != 0 && outParts.size() + 1 >= uiMaxParts))
                        break;
                    outParts.emplace_back(str, uiStart, uiFound - uiStart);
                    uiStart = uiFound + strDelim.size();
                }
            }
            outParts.emplace_back(str, uiStart, S::npos);
            if (outParts.size() < uiMinParts)
                outParts.resize(uiMinParts);
        }

        // A formatter that keeps failing whatever the room is given up on once
        // doubling would pass this many elements; the text is then empty.
        constexpr size_t kFormatLimitBound = 16 * 1024 * 1024;

        // printf-style formatting through a temporary buffer: one pass for
        // texts shorter than 220 elements, else a second pass into a buffer of
        // exactly the reported size. fnFormat(pBuffer, uiLimit) formats from a
        // fresh copy of the values and returns the length or -1. The text ends
        // at the first zero element.
        template <class CharT, class FormatFn>
        void FormatInto(Text<CharT>& strOut, FormatFn fnFormat)
        {
            constexpr size_t          kFirstLimit = 220;
            CharT                     firstBuffer[kFirstLimit + 1];
            std::unique_ptr<CharT[]>  heapBuffer;
            CharT*                    pBuffer = firstBuffer;
            size_t                    uiLimit = kFirstLimit;
            int                       iLength = fnFormat(pBuffer, uiLimit);

            const auto Grow = [&](size_t uiElements) {
                heapBuffer.reset(new (std::nothrow) CharT[uiElements]);
                pBuffer = heapBuffer.get();
                return pBuffer != nullptr;
            };

            while (iLength < 0)
            {
                uiLimit *= 2;
                if (uiLimit > kFormatLimitBound || !Grow(uiLimit + 1))
                    break;
                iLength = fnFormat(pBuffer, uiLimit);
            }
            if (iLength >= static_cast<int>(kFirstLimit))
            {
                const size_t uiNeeded = static_cast<size_t>(iLength);
                if (Grow(uiNeeded + 2))
                {
                    uiLimit = uiNeeded + 1;
                    iLength = fnFormat(pBuffer, uiLimit);
                    // A formatter that changed its mind cannot make us read past the buffer.
                    if (iLength >= static_cast<int>(uiLimit))
                        iLength = static_cast<int>(uiLimit) - 1;
                }
                else
                    iLength = -1;
            }
            if (iLength > 0)
            {
                pBuffer[iLength] = 0;
                const CharT* pZero = std::char_traits<CharT>::find(pBuffer, static_cast<size_t>(iLength), CharT());
                strOut.assign(pBuffer, pZero ? static_cast<size_t>(pZero - pBuffer) : static_cast<size_t>(iLength));
            }
            else
                strOut.clear();
        }
    }
}
