/*
 * Pins all nine entries of a 3 by 3 lookup table and the zero returned for a position or kind
 * outside it.
 */
#include "SharedUtil.Table3x3.h"

#include <gtest/gtest.h>

#include <climits>

using namespace SharedUtil;

TEST(Table3x3, Entries)
{
    const unsigned int uiExpected[3][3] = {{5, 7, 3}, {8, 6, 4}, {0, 1, 2}};
    for (int iKind = 0; iKind < 3; iKind++)
        for (unsigned int uiPosition = 0; uiPosition < 3; uiPosition++)
        {
            SCOPED_TRACE(testing::Message() << "kind " << iKind << " position " << uiPosition);
            EXPECT_EQ(GetTableEntry3x3(uiPosition, iKind), uiExpected[iKind][uiPosition]);
        }
}

TEST(Table3x3, OutsideTheTableIsZero)
{
    // A flat index of kind * 3 + position would turn position 3 of kind 0 into the 8 of kind 1, so
    // both bounds matter.
    const struct
    {
        unsigned int uiPosition;
        int          iKind;
    } cases[] = {{3, 0}, {0, 3}, {UINT_MAX, 1}, {1, -1}, {1, INT_MIN}, {2, INT_MAX}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uiPosition << ", " << c.iKind);
        EXPECT_EQ(GetTableEntry3x3(c.uiPosition, c.iKind), 0u);
    }
}
