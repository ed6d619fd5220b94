// A plain dynamic-programming wildcard matcher ("?" one byte, "*" any run),
// slow but obviously right, that the tests and the fuzz target hold the
// library's matcher against.
#pragma once

#include <string>
#include <vector>

inline bool ReferenceWildcardMatch(const std::string& strWild, const std::string& strText)
{
    // bMatch[j]: the pattern read so far matches the first j bytes of the text.
    std::vector<char> bMatch(strText.size() + 1, 0);
    bMatch[0] = 1;
    for (char cWild : strWild)
    {
        std::vector<char> bNext(strText.size() + 1, 0);
        if (cWild == '*')
        {
            bNext[0] = bMatch[0];
            for (size_t j = 1; j <= strText.size(); ++j)
                bNext[j] = bMatch[j] || bNext[j - 1];
        }
        else
        {
            for (size_t j = 1; j <= strText.size(); ++j)
                bNext[j] = bMatch[j - 1] && (cWild == '?' || cWild == strText[j - 1]);
        }
        bMatch.swap(bNext);
    }
    return bMatch[strText.size()] != 0;
}
