#include "SharedUtil.Wildcard.h"

#include "SharedUtil.Assert.h"

namespace SharedUtil
{
    // The parameter names are part of the assertion text that operators see.
    bool WildcardMatch(const char* wild, const char* string)
    {
        KVX_ASSERT_AT(wild && string, "../Shared/sdk/SharedUtil.Misc", 1324, "bool SharedUtil::WildcardMatch(const char*, const char*)");

        // Up to the first "*" the pattern must match byte for byte.
        while (*string && *wild != '*')
        {
            if (*wild != '?' && *wild != *string)
                return false;
            ++wild;
            ++string;
        }

        // One back-track point is enough: a later "*" can always absorb what
        // an earlier one would have, so only the most recent "*" is retried.
        const char* pBackWild = nullptr;
        const char* pBackString = nullptr;
        while (*string)
        {
            if (*wild == '*')
            {
                if (!*++wild)
                    return true;
                pBackWild = wild;
                pBackString = string + 1;
            }
            else if (*wild == '?' || *wild == *string)
            {
                ++wild;
                ++string;
            }
            else
            {
                wild = pBackWild;
                string = pBackString++;
            }
        }

        while (*wild == '*')
            ++wild;
        return !*wild;
    }
}
