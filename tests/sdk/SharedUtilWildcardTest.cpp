/*
 * Checks WildcardMatch, where "*" stands for any run of characters, even none, and "?" for exactly
 * one. A table fixes the expected answers and holds both WildcardMatch and ReferenceWildcardMatch
 * to them. The reference then judges every short pattern against every short text. A death test
 * covers null arguments.
 */
#include "SharedUtil.Wildcard.h"

#include "ReferenceWildcard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using SharedUtil::WildcardMatch;

TEST(SharedUtilWildcard, Cases)
{
    const struct
    {
        const char* szWild;
        const char* szText;
        // Matching must cover the whole text and respects case, so "*.txt" accepts neither
        // "a.txt.bak" nor "a.TXT".
        bool        bExpected;
    } cases[] = {
        {"*.txt", "a.txt", true},
        {"*.txt", ".txt", true},
        {"*.txt", "a.TXT", false},
        {"*.txt", "a.txt.bak", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"a?c", "abbc", false},
        {"*", "", true},
        {"*", "anything", true},
        {"**", "", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "abcb", false},
        {"", "", true},
        {"", "a", false},
        {"a", "", false},
        {"?", "", false},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abcd", "abc", false},
        {"*ab", "aab", true},          // the first try at "ab" fails, the retry one byte on succeeds
        {"*aab", "aaab", true},
        {"*a*a", "bab", false},
        {"x*?", "x", false},
        {"x*?", "xy", true},
        {"\xff*", "\xff\x80", true},   // bytes above 0x7f are plain bytes
        {"*\x80", "\xff\x81", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szWild + "' against '" + c.szText + "'");
        EXPECT_EQ(WildcardMatch(c.szWild, c.szText), c.bExpected);
        // The reference has to pass the same table, because the exhaustive test below takes its
        // answers as the truth.
        EXPECT_EQ(ReferenceWildcardMatch(c.szWild, c.szText), c.bExpected);
    }
}

namespace
{
    // Every text of length 0..uiMaxLength over the given alphabet.
    std::vector<std::string> AllTexts(const std::string& strAlphabet, size_t uiMaxLength)
    {
        std::vector<std::string> texts = {""};
        size_t                   uiFrom = 0;
        for (size_t uiLength = 1; uiLength <= uiMaxLength; ++uiLength)
        {
            // Taken before the inner loops add to texts. The range from uiFrom to uiTo holds the
            // texts of the previous length, and each is extended by every letter: for "ab", "a"
            // and "b" lead to "aa", "ab", "ba" and "bb".
            const size_t uiTo = texts.size();
            for (size_t i = uiFrom; i < uiTo; ++i)
                for (char c : strAlphabet)
                    texts.push_back(texts[i] + c);
            uiFrom = uiTo;
        }
        return texts;
    }
}

// Every short pattern over a, b, "?" and "*" against every short text over a
// and b: covers the back-tracking of runs of stars and question marks that
// a hand-picked table misses.
TEST(SharedUtilWildcard, AgreesWithReferenceOnAllShortPatterns)
{
    // Four letters up to length 5 make 1365 patterns and two letters up to length 6 make 127
    // texts, 173355 pairs together.
    const std::vector<std::string> patterns = AllTexts("ab?*", 5);
    const std::vector<std::string> texts = AllTexts("ab", 6);
    size_t                         uiMismatches = 0;
    for (const std::string& strWild : patterns)
    {
        for (const std::string& strText : texts)
        {
            const bool bExpected = ReferenceWildcardMatch(strWild, strText);
            // The count goes up inside the condition, so every mismatch is counted while only the
            // first ten are printed.
            if (WildcardMatch(strWild.c_str(), strText.c_str()) != bExpected && ++uiMismatches <= 10)
                ADD_FAILURE() << "'" << strWild << "' against '" << strText << "' should be " << bExpected;
        }
    }
    EXPECT_EQ(uiMismatches, 0u);
}

TEST(SharedUtilWildcardDeathTest, NullTextsStop)
{
    const char* szNull = nullptr;
    // A regular expression for the assertion message. It holds the path, the line number and the
    // parameter names, so moving or renaming any of them means changing this text too. The test
    // also needs a build with assertions enabled.
    const char* szExpected =
        "\\.\\./Shared/sdk/SharedUtil\\.Misc:1324: bool SharedUtil::WildcardMatch\\(const char\\*, const char\\*\\): "
        "Assertion `wild && string' failed\\.";
    EXPECT_DEATH((void)WildcardMatch(szNull, "a"), szExpected);
    EXPECT_DEATH((void)WildcardMatch("a", szNull), szExpected);
}
