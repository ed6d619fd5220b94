// The secret comparison: only the whole secret, byte for byte, is equal.
#include "SharedUtil.ConstantTime.h"

#include <gtest/gtest.h>

#include <string>

using namespace SharedUtil;

TEST(SharedUtilConstantTime, IsComparedWhole)
{
    struct SCase
    {
        const char* szGiven;
        const char* szSecret;
        bool        bEqual;
    };
    const SCase cases[] = {
        { "secret", "secret", true },    { "secreT", "secret", false }, { "secre", "secret", false },
        { "secret!", "secret", false },  { "", "secret", false },        { "", "", false },
        { "secretsecret", "secret", false },   // the secret repeated is not the secret
        { "x", "", false },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szGiven + "' against '" + c.szSecret + "'");
        EXPECT_EQ(EqualsInConstantTime(c.szGiven, c.szSecret), c.bEqual);
    }
    EXPECT_FALSE(EqualsInConstantTime(std::string("secret\0x", 8), "secret")) << "a zero does not end the given text";
}
