/*
 * Checks a map of text keys to one or more values that can be written out as, and rebuilt from, a
 * single string of pairs. Text is escaped on its way in and unescaped by Get and GetAll, while
 * ToString and GetKeys show the escaped form, so the tests compare both sides. Most tests use the
 * default "=", "&" and "#"; others pass their own separators. The last test ties the parts
 * together by sending generated keys and values through the text form and comparing them with a
 * std::multimap.
 */
#include "CArgMap.h"

#include <gtest/gtest.h>

#include <random>

using namespace SharedUtil;

namespace
{
    // GetKeys appends to the vector it is given, so a fresh one is needed to see this map's keys
    // alone. They come back escaped.
    std::vector<SString> Keys(const CArgMap& map)
    {
        std::vector<SString> keys;
        map.GetKeys(keys);
        return keys;
    }

    // The result of GetAll is dropped: a missing key simply gives an empty vector.
    std::vector<SString> Values(const CArgMap& map, const SString& strKey)
    {
        std::vector<SString> values;
        map.GetAll(strKey, values);
        return values;
    }
}

TEST(ArgMap, SeparatorsAndEscapeCharacterAreStoredEscaped)
{
    // An escape is the escape character and two hex digits of the byte: "=" is 0x3D, so "x=y"
    // becomes "x#3Dy". The escape character is escaped too, which turns "1#2" into "1#232" ("#23"
    // followed by the plain "2").
    const struct
    {
        const char* szKey;
        const char* szValue;
        const char* szText;
    } cases[] = {
        {"a", "x=y", "a=x#3Dy"},
        {"a", "1#2", "a=1#232"},
        {"k&=", "&", "k#26#3D=#26"},
        {"a", "", "a="},
        {"plain", "text with spaces", "plain=text with spaces"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        CArgMap map;
        map.Set(c.szKey, c.szValue);
        EXPECT_EQ(map.ToString(), c.szText);
        EXPECT_EQ(map.Get(c.szKey), c.szValue);
        EXPECT_TRUE(map.HasKey(c.szKey));
    }
}

TEST(ArgMap, EscapeAndUnescape)
{
    // The arguments are the key/value separator, the pair separator and further characters to
    // escape, so here ":", ";" and "," are all escaped, and "#" with them.
    CArgMap map(":", ";", ",");
    EXPECT_EQ(map.Escape("a,b:c;d#e"), "a#2Cb#3Ac#3Bd#23e");
    EXPECT_EQ(map.Unescape("a#2Cb#3Ac#3Bd#23e"), "a,b:c;d#e");
    // Too short to be an escape: copied as it is.
    EXPECT_EQ(map.Unescape("x#4"), "x#4");
    EXPECT_EQ(map.Unescape("x#"), "x#");

    // After the change "#" is an ordinary character and "%" (0x25) is the one that must be
    // escaped; "#2C" is then no longer decoded.
    map.SetEscapeCharacter('%');
    EXPECT_EQ(map.Escape("a,b%#"), "a%2Cb%25#");
    EXPECT_EQ(map.Unescape("%2C#2C"), ",#2C");
    map.Set("k", "v,1");
    EXPECT_EQ(map.ToString(), "k:v%2C1");
}

TEST(ArgMap, MergeKeepsTheLastOrEveryValue)
{
    CArgMap map;
    map.MergeFromString("a=1&b=2&a=3");
    EXPECT_EQ(map.Get("a"), "3");
    EXPECT_EQ(map.Get("b"), "2");
    EXPECT_FALSE(map.HasMultiValues());
    EXPECT_EQ(map.ToString(), "a=3&b=2");

    // SetFromString drops the earlier content first, otherwise the "3" held from the merge would
    // show up as a further value of "a".
    map.SetFromString("a=1&b=2&a=3", true);
    EXPECT_EQ(Values(map, "a"), (std::vector<SString>{"1", "3"}));
    EXPECT_EQ(map.Get("a"), "1");
    EXPECT_TRUE(map.HasMultiValues());
    EXPECT_EQ(map.ToString(), "a=1&a=3&b=2");

    // The last value survives, although Get returned the first one ("1") while there were two.
    map.RemoveMultiValues();
    EXPECT_EQ(Values(map, "a"), (std::vector<SString>{"3"}));
    EXPECT_FALSE(map.HasMultiValues());
    EXPECT_EQ(map.ToString(), "a=3&b=2");

    // Without multi-values a merged key replaces what the map held.
    map.Insert("c", "old");
    map.Insert("c", "older");
    map.MergeFromString("c=new");
    EXPECT_EQ(Values(map, "c"), (std::vector<SString>{"new"}));
}

TEST(ArgMap, MalformedTextIsTakenAsItComes)
{
    // Empty pairs are skipped, a pair with an empty key is dropped, and a key without a separator
    // gets an empty value. "&&=5&c" therefore leaves just "c=".
    const struct
    {
        const char* szText;
        const char* szExpected;
    } cases[] = {
        {"&&=5&c", "c="},
        {"", ""},
        {"=", ""},
        {"a==b", "a==b"},            // the value keeps the second separator
        {"a=x#3", "a=x#3"},
        {"b&a", "a=&b="},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        CArgMap map;
        map.SetFromString(c.szText);
        EXPECT_EQ(map.ToString(), c.szExpected);
    }
    CArgMap map;
    // "#41" is a whole escape and reads as "A"; the "#4" after it lacks a digit and stays as it
    // is.
    map.SetFromString("a==b&z=#41#4");
    EXPECT_EQ(map.Get("a"), "=b");
    EXPECT_EQ(map.Get("z"), "A#4");
}

TEST(ArgMap, EmptyKeysAreIgnored)
{
    // Both the text and the integer form of Insert are tried, as each has to refuse the empty key.
    CArgMap map;
    map.Insert("", "x");
    map.Set("", "y");
    map.Insert("", 5);
    EXPECT_EQ(map.ToString(), "");
    EXPECT_FALSE(map.HasKey(""));
}

TEST(ArgMap, KeysInOrderOncePerValue)
{
    CArgMap map;
    map.Insert("b", "1");
    map.Insert("a", "1");
    map.Insert("a", "2");
    map.Insert("a=", "3");
    map.Insert("ab", "4");
    // Byte-wise order: the shorter key first on a common prefix, and "#"
    // (0x23) of the escaped "a=" before "b" (0x62).
    EXPECT_EQ(Keys(map), (std::vector<SString>{"a", "a", "a#3D", "ab", "b"}));

    // One entry was there before and the map adds five, one for each value, so "a" counts twice.
    std::vector<SString> keys{"kept"};
    map.GetKeys(keys);
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys.front(), "kept");
}

TEST(ArgMap, SetReplacesAllValuesInsertAddsAfterThem)
{
    CArgMap map;
    map.Insert("a", "1");
    map.Insert("a", "2");
    // Integers are stored as their decimal text, in line after the text values of the same key.
    map.Insert("a", 3);
    EXPECT_EQ(Values(map, "a"), (std::vector<SString>{"1", "2", "3"}));
    map.Set("a", -7);
    EXPECT_EQ(Values(map, "a"), (std::vector<SString>{"-7"}));
    map.Set("a", "x");
    EXPECT_EQ(map.ToString(), "a=x");

    // GetAll appends as well. The failed lookup leaves the vector alone, so "kept" is followed
    // directly by "x".
    std::vector<SString> values{"kept"};
    EXPECT_FALSE(map.GetAll("missing", values));
    EXPECT_TRUE(map.GetAll("a", values));
    EXPECT_EQ(values, (std::vector<SString>{"kept", "x"}));
}

TEST(ArgMap, GetFallsBackToTheDefault)
{
    CArgMap map;
    // Starts with other text to show that a failed Get overwrites the output with the default.
    SString strValue = "stale";
    EXPECT_FALSE(map.Get("a", strValue, "fallback"));
    EXPECT_EQ(strValue, "fallback");
    EXPECT_EQ(map.Get("a"), "");
    int iValue = 1;
    EXPECT_FALSE(map.Get("a", iValue, 42));
    EXPECT_EQ(iValue, 42);
    EXPECT_FALSE(map.HasMultiValues());
}

TEST(ArgMap, IntegerValuesReadAsStrtolReadsThem)
{
    // Parsing is decimal and stops at the first character that doesn't fit, so "0x1F" gives 0.
    // Values beyond the range of int end at its nearest limit.
    const struct
    {
        const char* szValue;
        int         iExpected;
    } cases[] = {
        {"12", 12},
        {"  -34", -34},
        {"56abc", 56},
        {"abc", 0},
        {"", 0},
        {"+7", 7},
        {"0x1F", 0},
        {"2147483647", 2147483647},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szValue);
        CArgMap map;
        map.Set("n", c.szValue);
        // The default is 5, a result no case expects: "abc" and "" must read as 0 because the key
        // exists, not fall back to the default.
        int iValue = 5;
        EXPECT_TRUE(map.Get("n", iValue, 5));
        EXPECT_EQ(iValue, c.iExpected);
    }
}

TEST(ArgMap, MergeTakesTheOtherMapsText)
{
    CArgMap map, other;
    map.Set("a", "1");
    other.Set("a", "2");
    other.Set("b", "x=y");
    // The other map's text is already escaped and must not be escaped again, which would turn
    // "x#3Dy" into "x#233Dy". With true the values are added after the existing ones; without it
    // they replace them.
    map.Merge(other, true);
    EXPECT_EQ(map.ToString(), "a=1&a=2&b=x#3Dy");
    map.Merge(other);
    EXPECT_EQ(map.ToString(), "a=2&b=x#3Dy");
    EXPECT_EQ(map.Get("b"), "x=y");
}

TEST(ArgMapDeathTest, NullDefaultStops)
{
    CArgMap map;
    SString strValue;
    // The pattern covers the location, the signature and the condition in the assertion text, so a
    // change to any of them fails this test.
    EXPECT_DEATH(map.Get("a", strValue, nullptr),
                 "\\.\\./Shared/sdk/SharedUtil\\.Misc:1738: bool SharedUtil::CArgMap::Get\\(const SString&, SString&, const char\\*\\) const: "
                 "Assertion `szDefault' failed\\.");
}

TEST(ArgMap, TextFormRoundTripsGeneratedKeysAndValues)
{
    // Covers separators of one and of two characters, extra escaped characters and a different
    // escape character.
    const struct
    {
        const char* szKeyValueSep;
        const char* szPairSep;
        const char* szExtra;
        char        cEscape;
    } configs[] = {
        {"=", "&", "", '#'},
        {":", ";", ",\n", '#'},
        {"=>", ", ", "", '#'},
        {"=", "&", "", '%'},
    };
    // Separator characters, escape characters, hex digits, high bytes and
    // (with the terminating zero) the zero byte.
    const char        szAlphabet[] = "=&:;,>\n #%3DAaz\xff\x80";
    // The explicit size keeps the terminating zero as part of the alphabet.
    const std::string strAlphabet(szAlphabet, sizeof(szAlphabet));
    // The fixed seed makes each run generate the same sequence, so a failure can be repeated.
    std::mt19937      random(1234);
    auto              Generate = [&](size_t uiMinLength) {
        SString strText;
        const size_t uiLength = uiMinLength + random() % 8;
        for (size_t i = 0; i < uiLength; i++)
            strText += strAlphabet[random() % strAlphabet.size()];
        return strText;
    };
    for (const auto& config : configs)
    {
        SCOPED_TRACE(testing::Message() << "'" << config.szKeyValueSep << "' '" << config.szPairSep << "' " << config.cEscape);
        for (int iRun = 0; iRun < 200; iRun++)
        {
            CArgMap map(config.szKeyValueSep, config.szPairSep, config.szExtra);
            // Must come before the first Set or Insert, because keys and values are escaped as
            // they are stored.
            map.SetEscapeCharacter(config.cEscape);
            // Serves as the model: a multimap keeps equal keys in the order they were added, which
            // is the order GetAll has to return.
            std::multimap<SString, SString> expected;
            for (int i = 0; i < 6; i++)
            {
                // Keys have 1 to 8 characters, since an empty key would be ignored by the map but
                // not by the model. Values have 0 to 7.
                const SString strKey = Generate(1);
                const SString strValue = Generate(0);
                if (random() % 2)
                {
                    map.Set(strKey, strValue);
                    // Set replaces every earlier value of the key, so the model forgets them
                    // before the new one is added below.
                    expected.erase(strKey);
                }
                else
                    map.Insert(strKey, strValue);
                expected.emplace(strKey, strValue);
            }

            CArgMap rebuilt(config.szKeyValueSep, config.szPairSep, config.szExtra);
            rebuilt.SetEscapeCharacter(config.cEscape);
            // Without true, only the last value of a repeated key would survive the parse.
            rebuilt.SetFromString(map.ToString(), true);
            ASSERT_EQ(rebuilt.ToString(), map.ToString());
            for (const auto& entry : expected)
            {
                std::vector<SString> values;
                ASSERT_TRUE(rebuilt.GetAll(entry.first, values));
                std::vector<SString> expectedValues;
                const auto           range = expected.equal_range(entry.first);
                for (auto it = range.first; it != range.second; ++it)
                    expectedValues.push_back(it->second);
                EXPECT_EQ(values, expectedValues);
            }
        }
    }
}
