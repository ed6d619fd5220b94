// Finding the range that holds an address in a list of half-open ranges
// [ullStart, ullEnd) sorted by address, such as the process's mappings as
// the kernel lists them. Header-only and free of library calls, so that it
// can be used inside a signal handler.
//
//     const int iIndex = CrashDump::FindAddressRange(mappings, iCount, ullAddress);  // -1: in none
#pragma once

#include <cstdint>

namespace CrashDump
{
    // TRange has ullStart and ullEnd. The end itself belongs to the next range.
    template <typename TRange>
    int FindAddressRange(const TRange* pRanges, int iCount, uint64_t ullAddress)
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
        if (iLow < iCount && pRanges[iLow].ullStart <= ullAddress)
            return iLow;
        return -1;
    }
}
