// Comparing a secret (a password, a key) without telling by the time taken
// how much of a guess was right. Beside the HMAC, for the same kind of use.
//
//     if (SharedUtil::EqualsInConstantTime(strGiven, strPassword)) ...
#pragma once

#include <string>

namespace SharedUtil
{
    // True when the two texts are equal; the time taken depends only on the
    // length of strGiven, never on how much of it matches strSecret. An
    // empty secret equals nothing.
    bool EqualsInConstantTime(const std::string& strGiven, const std::string& strSecret);
}
