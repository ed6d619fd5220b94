/*
 * Checks the assertion macros from both sides: a false condition ends the process with a message
 * naming place, function and condition, while a true one is evaluated once and lets execution go
 * on.
 */
#include "SharedUtil.Assert.h"

#include <gtest/gtest.h>

TEST(SharedUtilAssertDeathTest, FailureNamesConditionPlaceAndFunction)
{
    const int iIndex = 0;
    EXPECT_DEATH(KVX_ASSERT_AT(iIndex, "../Shared/sdk/SString", 204, "bool SString::Split(const SString&, SString*, SString*, int) const"),
                 "\\.\\./Shared/sdk/SString:204: bool SString::Split\\(const SString&, SString\\*, SString\\*, int\\) const: "
                 "Assertion `iIndex' failed\\.");
}

TEST(SharedUtilAssert, HoldingConditionDoesNothing)
{
    int iCalls = 0;
    KVX_ASSERT_AT(++iCalls == 1, "file", 1, "function");
    KVX_ASSERT(iCalls == 1);
    EXPECT_EQ(iCalls, 1);
}
