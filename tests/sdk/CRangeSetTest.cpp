/*
 * Pins the results of CRangeSet's operations, first on hand-written cases and then by random
 * comparison with a slow model that stores an owner for each point. Entries are inclusive first
 * and last pairs, while adding, removing and intersecting take a start and a length, so 10..20 is
 * start 10, length 11. Range lists are compared as text, so a failure shows both. The random test
 * applies the same steps to set and model and compares them after each one.
 */
#include "CRangeSet.h"

#include <gtest/gtest.h>

#include <random>

using namespace SharedUtil;

namespace
{
    // Turns inclusive bounds into start and length: {10, 20} becomes AddRange(10, 11). A pair must
    // not span the whole number line, since 0..0xFFFFFFFF would wrap to length 0.
    CRangeSet Make(std::initializer_list<SRange> ranges)
    {
        CRangeSet set;
        for (const SRange& range : ranges)
            set.AddRange(range.uiFirst, range.uiLast - range.uiFirst + 1);
        return set;
    }

    std::string Describe(const std::vector<SRange>& ranges)
    {
        std::string strText;
        for (const SRange& range : ranges)
            strText += std::to_string(range.uiFirst) + ".." + std::to_string(range.uiLast) + " ";
        return strText;
    }
}

// Each case starts from a fresh 10..20. {5, 6} covers 5..10 and so takes just the first point,
// {15, 1} splits the range in two, and {0, 10} ends at 9, one short of it. Length 0 removes
// nothing even in the middle.
TEST(RangeSet, RemoveCutsAndSplits)
{
    const struct
    {
        uint32_t            uiStart;
        uint32_t            uiLength;
        std::vector<SRange> expected;
    } cases[] = {
        {5, 6, {{11, 20}}},
        {15, 1, {{10, 14}, {16, 20}}},
        {0, 100, {}},
        {10, 11, {}},
        {10, 1, {{11, 20}}},
        {20, 5, {{10, 19}}},
        {18, 10, {{10, 17}}},
        {21, 5, {{10, 20}}},
        {0, 10, {{10, 20}}},
        {15, 0, {{10, 20}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uiStart << "+" << c.uiLength);
        CRangeSet set = Make({{10, 20}});
        set.RemoveRange(c.uiStart, c.uiLength);
        EXPECT_EQ(Describe(set.GetRanges()), Describe(c.expected));
    }
}

// A range that starts inside the span keeps what lies past it: at the
// boundary that is a single element, or nothing when the range ends with
// the span. A range starting right after the span is not touched.
TEST(RangeSet, RemoveKeepsTheTailPastTheSpan)
{
    // The last point removed is start + length - 1. {5, 15} ends at 19 and leaves 20..20, while
    // {5, 16} ends at 20 and leaves nothing of the first range. {15, 16} covers 15..30 and trims
    // both.
    const struct
    {
        uint32_t            uiStart;
        uint32_t            uiLength;
        std::vector<SRange> expected;
    } cases[] = {
        {5, 15, {{20, 20}, {30, 40}}},
        {10, 10, {{20, 20}, {30, 40}}},
        {20, 10, {{10, 19}, {30, 40}}},
        {15, 16, {{10, 14}, {31, 40}}},
        {5, 16, {{30, 40}}},
        {25, 5, {{10, 20}, {30, 40}}},
        {21, 19, {{10, 20}, {40, 40}}},
        {21, 20, {{10, 20}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uiStart << "+" << c.uiLength);
        CRangeSet set = Make({{10, 20}, {30, 40}});
        set.RemoveRange(c.uiStart, c.uiLength);
        EXPECT_EQ(Describe(set.GetRanges()), Describe(c.expected));
    }
}

// Touching entries stay separate, and an overlap goes to the newer span: 5..14 over 10..20 cuts
// the old entry to 15..20 instead of forming 5..20.
TEST(RangeSet, AddNeverMerges)
{
    CRangeSet set;
    set.AddRange(0, 10);
    set.AddRange(10, 5);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 9}, {10, 14}}));

    set = Make({{10, 20}});
    set.AddRange(5, 10);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{5, 14}, {15, 20}}));

    // Adding the same span again keeps one entry.
    set.AddRange(5, 10);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{5, 14}, {15, 20}}));

    // A span over the middle of a range leaves its two ends as entries.
    set = Make({{10, 20}});
    set.AddRange(12, 3);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{10, 11}, {12, 14}, {15, 20}}));

    set.AddRange(7, 0);
    EXPECT_EQ(set.GetRanges().size(), 3u);
}

TEST(RangeSet, Queries)
{
    const CRangeSet set = Make({{10, 20}});
    // Start 21 is one past the range and length 10 from 0 stops at 9, so both miss; one point
    // further either way hits.
    EXPECT_FALSE(set.IntersectsRange(21, 5));
    EXPECT_TRUE(set.IntersectsRange(20, 1));
    EXPECT_TRUE(set.IntersectsRange(0, 11));
    EXPECT_FALSE(set.IntersectsRange(0, 10));
    EXPECT_TRUE(set.IntersectsRange(12, 1));
    EXPECT_FALSE(set.IntersectsRange(15, 0));
    EXPECT_FALSE(CRangeSet().IntersectsRange(0, 0xFFFFFFFF));

    SRange range{0, 0};
    // The lower bound is exclusive: a range covers a point when it starts before it and reaches
    // it. Point 10 is the first of 10..20 and fails, 11 and 20 succeed.
    EXPECT_FALSE(set.FindRangeCovering(10, range));
    EXPECT_TRUE(set.FindRangeCovering(11, range));
    EXPECT_EQ(range, (SRange{10, 20}));
    EXPECT_TRUE(set.FindRangeCovering(20, range));
    EXPECT_FALSE(set.FindRangeCovering(21, range));
    EXPECT_FALSE(set.FindRangeCovering(5, range));
    EXPECT_FALSE(CRangeSet().FindRangeCovering(5, range));
}

TEST(RangeSet, RemoveRangesWithinKeepsRangesReachingOut)
{
    CRangeSet set = Make({{0, 4}, {6, 8}, {10, 12}, {14, 20}});
    set.RemoveRangesWithin(2, 14);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 4}, {14, 20}}));
    set.RemoveRangesWithin(0, 0xFFFFFFFF);
    EXPECT_TRUE(set.GetRanges().empty());
}

TEST(RangeSet, EdgesOfTheNumberLine)
{
    CRangeSet set;
    set.AddRange(0xFFFFFFFF, 1);
    // Added second but expected first: entries are listed by position, not by age.
    set.AddRange(0, 1);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 0}, {0xFFFFFFFF, 0xFFFFFFFF}}));
    EXPECT_TRUE(set.IntersectsRange(0xFFFFFFFF, 1));
    EXPECT_TRUE(set.IntersectsRange(0xFFFFFF00, 0x100));
    EXPECT_FALSE(set.IntersectsRange(1, 0xFFFFFFFE));

    // A span up to 2^32 - 1 has its end wrap to 0: the range at 0 stays.
    set.AddRange(0xFFFFFF00, 0x100);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 0}, {0xFFFFFF00, 0xFFFFFFFF}}));
    set.RemoveRange(0xFFFFFFF0, 0x10);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 0}, {0xFFFFFF00, 0xFFFFFFEF}}));
    SRange range{0, 0};
    EXPECT_TRUE(set.FindRangeCovering(0xFFFFFFEF, range));
    EXPECT_EQ(range, (SRange{0xFFFFFF00, 0xFFFFFFEF}));

    // Covers 0..0xFFFFFFFE, the longest span a 32-bit length allows from 0, and replaces both
    // entries.
    set.AddRange(0, 0xFFFFFFFF);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 0xFFFFFFFE}}));
    set.RemoveRange(1, 0xFFFFFFFF);
    EXPECT_EQ(Describe(set.GetRanges()), Describe({{0, 0}}));
}

namespace
{
    // The reference: which addition owns each point of a short stretch of
    // the number line (-1: not set). An entry of the set is a run of equal
    // owners, since pieces of one addition never touch each other.
    class CReference
    {
    public:
        // Points are stored by offset from uiBase, so a stretch ending at 0xFFFFFFFF needs no
        // wrapping index. Nothing checks bounds: callers keep start + length inside the stretch.
        CReference(uint32_t uiBase, uint32_t uiSize) : m_uiBase(uiBase), m_Owners(uiSize, -1) {}

        // Overwriting the owner is what cuts older entries. A length of 0 still uses up a number,
        // which does no harm because just the equality and sign of owners matter.
        void Add(uint32_t uiStart, uint32_t uiLength)
        {
            for (uint32_t i = 0; i < uiLength; i++)
                m_Owners[uiStart - m_uiBase + i] = m_iNextOwner;
            m_iNextOwner++;
        }
        void Remove(uint32_t uiStart, uint32_t uiLength)
        {
            for (uint32_t i = 0; i < uiLength; i++)
                m_Owners[uiStart - m_uiBase + i] = -1;
        }
        bool Intersects(uint32_t uiStart, uint32_t uiLength) const
        {
            for (uint32_t i = 0; i < uiLength; i++)
                if (m_Owners[uiStart - m_uiBase + i] >= 0)
                    return true;
            return false;
        }
        void RemoveWithin(uint32_t uiFirst, uint32_t uiLast)
        {
            // Ranges() returns a separate list, so clearing owners inside the loop does not
            // disturb the walk.
            for (const SRange& range : Ranges())
                if (range.uiFirst >= uiFirst && range.uiLast <= uiLast)
                    Remove(range.uiFirst, range.uiLast - range.uiFirst + 1);
        }
        bool Covering(uint32_t uiPoint, SRange& outRange) const
        {
            for (const SRange& range : Ranges())
                if (range.uiFirst < uiPoint && uiPoint <= range.uiLast)
                {
                    outRange = range;
                    return true;
                }
            return false;
        }
        // Walks runs of equal owners: owners -1, 0, 0, 1 at base 0 give 1..2 and 3..3. Runs of -1
        // are skipped, and i moves past the run each time, so the loop ends.
        std::vector<SRange> Ranges() const
        {
            std::vector<SRange> ranges;
            for (size_t i = 0; i < m_Owners.size();)
            {
                size_t j = i;
                while (j + 1 < m_Owners.size() && m_Owners[j + 1] == m_Owners[i])
                    j++;
                if (m_Owners[i] >= 0)
                    ranges.push_back({static_cast<uint32_t>(m_uiBase + i), static_cast<uint32_t>(m_uiBase + j)});
                i = j + 1;
            }
            return ranges;
        }

    private:
        uint32_t         m_uiBase;
        std::vector<int> m_Owners;
        int              m_iNextOwner = 0;
    };
}

TEST(RangeSet, RandomOperationsAgreeWithReference)
{
    // With 48 points the upper base is 0xFFFFFFD0, and its last point is 0xFFFFFFFF.
    const uint32_t uiSize = 48;
    // At 0 and against 2^32, where the span's end wraps.
    for (uint32_t uiBase : {0u, 0xFFFFFFFFu - uiSize + 1})
    {
        std::mt19937 random(uiBase + 7);
        for (int iRun = 0; iRun < 200; iRun++)
        {
            CRangeSet  set;
            CReference reference(uiBase, uiSize);
            for (int iStep = 0; iStep < 40; iStep++)
            {
                const uint32_t uiOffset = random() % uiSize;
                const uint32_t uiStart = uiBase + uiOffset;
                // Small spans mostly, up to the end of the stretch.
                const uint32_t uiRoom = uiSize - uiOffset;
                // The length runs from 0 to uiRoom at most, which keeps the span inside the
                // model's vector.
                const uint32_t uiLength = random() % 4 == 0 ? random() % (uiRoom + 1) : random() % std::min<uint32_t>(uiRoom + 1, 6);
                const unsigned int uiOperation = random() % 5;
                SCOPED_TRACE(testing::Message() << "base " << uiBase << " run " << iRun << " step " << iStep << " op " << uiOperation << " "
                                                << uiStart << "+" << uiLength);
                switch (uiOperation)
                {
                    case 0:
                    case 1:
                        set.AddRange(uiStart, uiLength);
                        reference.Add(uiStart, uiLength);
                        break;
                    case 2:
                        set.RemoveRange(uiStart, uiLength);
                        reference.Remove(uiStart, uiLength);
                        break;
                    case 3:
                        // The last point is start + length - 1, which for start 0 and length 0
                        // would wrap to 0xFFFFFFFF and wipe everything.
                        if (uiLength > 0)
                        {
                            set.RemoveRangesWithin(uiStart, uiStart + uiLength - 1);
                            reference.RemoveWithin(uiStart, uiStart + uiLength - 1);
                        }
                        break;
                    default:
                        break;
                }
                // ASSERT ends the test at the first difference, since later steps would build on
                // states that already disagree.
                ASSERT_EQ(Describe(set.GetRanges()), Describe(reference.Ranges()));
                EXPECT_EQ(set.IntersectsRange(uiStart, uiLength), reference.Intersects(uiStart, uiLength));
                SRange found{0, 0}, expected{0, 0};
                const bool bExpected = reference.Covering(uiStart, expected);
                ASSERT_EQ(set.FindRangeCovering(uiStart, found), bExpected);
                if (bExpected)
                {
                    EXPECT_EQ(found, expected);
                }
            }
        }
    }
}
