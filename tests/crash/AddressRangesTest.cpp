// The writer's lookups of mappings by address: ranges are half-open, so an
// address equal to one mapping's end lies in the next one when they touch,
// and in none when there is a gap (the next one above it is then the first
// that ends above it).
#include "AddressRanges.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
    struct SRange
    {
        uint64_t ullStart;
        uint64_t ullEnd;
    };
}

TEST(AddressRanges, FindsTheRangeHoldingTheAddress)
{
    // Two touching ranges, a gap, then one at the top of a 64-bit space.
    const SRange ranges[] = {
        { 0x1000, 0x2000 },
        { 0x2000, 0x5000 },
        { 0x8000, 0x9000 },
        { 0xFFFFFFFFFFFFE000ull, 0xFFFFFFFFFFFFF000ull },
    };
    const int iCount = static_cast<int>(sizeof(ranges) / sizeof(ranges[0]));
    struct SCase
    {
        const char* szName;
        uint64_t    ullAddress;
        int         iHolding;       // FindAddressRange
        int         iEndingAbove;   // FindRangeEndingAbove
    };
    const SCase cases[] = {
        { "zero", 0, -1, 0 },
        { "below every range", 0x0FFF, -1, 0 },
        { "first byte of the first", 0x1000, 0, 0 },
        { "last byte of the first", 0x1FFF, 0, 0 },
        { "end of the first is the start of the second", 0x2000, 1, 1 },
        { "inside the second", 0x3456, 1, 1 },
        { "last byte of the second", 0x4FFF, 1, 1 },
        { "end of the second, before a gap", 0x5000, -1, 2 },
        { "inside the gap", 0x7FFF, -1, 2 },
        { "start after the gap", 0x8000, 2, 2 },
        { "end of the third, before a gap", 0x9000, -1, 3 },
        { "high range", 0xFFFFFFFFFFFFE800ull, 3, 3 },
        { "end of the last", 0xFFFFFFFFFFFFF000ull, -1, -1 },
        { "top of the address space", UINT64_MAX, -1, -1 },
    };
    // Every prefix of the list, so that each probe path of the search is
    // taken; a range left out of the list is found by neither lookup.
    for (int iPrefix = 0; iPrefix <= iCount; ++iPrefix)
        for (const SCase& c : cases)
        {
            SCOPED_TRACE(std::string(c.szName) + ", first " + std::to_string(iPrefix) + " ranges");
            EXPECT_EQ(CrashDump::FindAddressRange(ranges, iPrefix, c.ullAddress), c.iHolding < iPrefix ? c.iHolding : -1);
            EXPECT_EQ(CrashDump::FindRangeEndingAbove(ranges, iPrefix, c.ullAddress), c.iEndingAbove < iPrefix ? c.iEndingAbove : -1);
        }
}
