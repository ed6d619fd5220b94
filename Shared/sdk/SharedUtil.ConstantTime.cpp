#include "SharedUtil.ConstantTime.h"

namespace SharedUtil
{
    bool EqualsInConstantTime(const std::string& strGiven, const std::string& strSecret)
    {
        // Every byte of the given text is compared with a byte of the secret
        // (wrapping around it), so neither an early mismatch nor the secret's
        // length changes the time taken.
        unsigned int uiDifference = strGiven.size() == strSecret.size() ? 0 : 1;
        if (strSecret.empty())
            return false;
        for (size_t i = 0; i < strGiven.size(); ++i)
            uiDifference |= static_cast<unsigned char>(strGiven[i]) ^ static_cast<unsigned char>(strSecret[i % strSecret.size()]);
        return uiDifference == 0;
    }
}
