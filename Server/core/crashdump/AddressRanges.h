// Finding an address in a list of half-open ranges [ullStart, ullEnd) sorted
// by address, such as the process's mappings as the kernel lists them.
// Header-only and free of library calls, so that it can be used inside a
// signal handler.
//
//     const int iIndex = CrashDump::FindAddressRange(mappings, iCount, ullAddress);  // -1: in none
#pragma once

#include <cstdint>

namespace CrashDump
{
    // TRange has ullStart and ullEnd. The first range whose end lies above
    // the address: the one that holds it, else the next one above it; -1
    // when every range ends at or below it. An end belongs to the next range.
    template <typename TRange>
    int FindRangeEndingAbove(const TRange* pRanges, int iCount, uint64_t ullAddress)
    {
        int iLow = 0;
        int iHigh = iCount;
        while (iLow < iHigh)
        {
            const int iMiddle = iLow + (iHigh - iLow) / 2;
            if (pRanges[iMiddle].ullEnd <= ullAddress)
                iLow = iMiddle + 1;
            else
                iHigh = iMiddle;
        }
        return iLow < iCount ? iLow : -1;
    }

    // The range that holds the address, or -1.
    template <typename TRange>
    int FindAddressRange(const TRange* pRanges, int iCount, uint64_t ullAddress)
    {
        const int iIndex = FindRangeEndingAbove(pRanges, iCount, ullAddress);
        return iIndex >= 0 && pRanges[iIndex].ullStart <= ullAddress ? iIndex : -1;
    }
}
