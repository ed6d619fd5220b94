// CRangeSet records which stretches of the unsigned 32-bit number line are
// set, as sorted, disjoint closed ranges. Adding a span first clears what it
// overlaps; neighbouring ranges are never merged, so each addition stays an
// entry of its own.
//
//     CRangeSet set;
//     set.AddRange(10, 11);            // 10 ... 20
//     set.RemoveRange(15, 1);          // 10 ... 14 and 16 ... 20
//     set.IntersectsRange(15, 1);      // false
#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace SharedUtil
{
    // The closed range uiFirst ... uiLast.
    struct SRange
    {
        uint32_t uiFirst;
        uint32_t uiLast;

        bool operator==(const SRange& other) const { return uiFirst == other.uiFirst && uiLast == other.uiLast; }
    };

    // Spans are (start, length) with start + length <= 2^32; length 0 is empty.
    class CRangeSet
    {
    public:
        void AddRange(uint32_t uiStart, uint32_t uiLength);
        void RemoveRange(uint32_t uiStart, uint32_t uiLength);
        bool IntersectsRange(uint32_t uiStart, uint32_t uiLength) const;

        // The range with first < uiPoint <= last; a range that starts at the
        // point itself does not count.
        bool FindRangeCovering(uint32_t uiPoint, SRange& outRange) const;

        // Deletes the ranges lying wholly inside uiFirst ... uiLast.
        void RemoveRangesWithin(uint32_t uiFirst, uint32_t uiLast);

        // The entries in ascending order.
        std::vector<SRange> GetRanges() const;

    private:
        // Sets uiFirst ... uiLast, replacing the last of an entry that starts there.
        void SetEntry(uint32_t uiFirst, uint32_t uiLast);

        std::map<uint32_t, uint32_t> m_Ranges;            // first -> last
    };
}
