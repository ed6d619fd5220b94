/*
 * Tests WString, the wide counterpart of SString. Where the two share an operation, random ASCII
 * texts go through both and the SString result, widened by Widen, is the expected one. Fixed cases
 * then cover what ASCII cannot show: non-ASCII text, case folding that depends on the locale, wide
 * formatting and null or out-of-range arguments. Tests that need a certain locale set it through
 * CLocaleScope and check IsSet before going on.
 */
#include "SString.h"
#include "WString.h"

#include "CLocaleScope.h"

#include <gtest/gtest.h>
#include <random>

namespace
{
    // Plain ASCII widened element by element.
    WString Widen(const std::string& str) { return WString(std::wstring(str.begin(), str.end())); }
}

TEST(WString, Construction)
{
    // WString may add no data member and no virtual function to std::wstring, as either would
    // change the size.
    EXPECT_EQ(sizeof(WString), sizeof(std::wstring));
    // The casts choose between the wide and the narrow constructor; both read null as an empty
    // string.
    EXPECT_EQ(WString(static_cast<const wchar_t*>(nullptr)), L"");
    EXPECT_EQ(WString(static_cast<const char*>(nullptr)), L"");
    EXPECT_EQ(WString(L"abc"), L"abc");
    // The narrow constructor decodes UTF-8, so these five bytes become four elements.
    const WString strCafe("caf\xC3\xA9");
    ASSERT_EQ(strCafe.size(), 4u);
    EXPECT_EQ(strCafe[3], 233);
    EXPECT_EQ(WString("\xE2\x82\xAC"), std::wstring(1, 0x20AC));
}

TEST(WString, AsciiPiecesMatchTheSStringTwins)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i)
    {
        // Up to 15 characters from an alphabet of four, so that delimiters, repeated ones too,
        // turn up often.
        std::string strText(rng() % 16, ' ');
        for (char& c : strText)
            c = "ab=:"[rng() % 4];
        const std::string strDelim = (i % 3 == 0) ? "=" : (i % 3 == 1) ? "::" : "";
        // Starts run from -8 to 15 and lengths from -4 to 19, so both reach beyond either end of
        // the text.
        const int         iStart = static_cast<int>(rng() % 24) - 8;
        const int         iLength = static_cast<int>(rng() % 24) - 4;
        // Gives -4 to 4, with zero then moved to 1 because Split stops the program on index 0.
        int               iIndex = static_cast<int>(rng() % 9) - 4;
        if (iIndex == 0)
            iIndex = 1;
        SCOPED_TRACE(testing::Message() << strText << " delim '" << strDelim << "' " << iStart << "," << iLength << " index " << iIndex);

        const SString str(strText);
        const WString strWide = Widen(strText);
        ASSERT_EQ(strWide.SubStr(iStart, iLength), Widen(str.SubStr(iStart, iLength)));
        ASSERT_EQ(strWide.Left(iLength), Widen(str.Left(iLength)));
        ASSERT_EQ(strWide.Right(iLength), Widen(str.Right(iLength)));

        SString strLeft, strRight;
        WString strWideLeft, strWideRight;
        // The return values must agree as well as the parts, so a delimiter that is not found is
        // compared too.
        ASSERT_EQ(strWide.Split(Widen(strDelim), &strWideLeft, &strWideRight, iIndex), str.Split(strDelim, &strLeft, &strRight, iIndex));
        ASSERT_EQ(strWideLeft, Widen(strLeft));
        ASSERT_EQ(strWideRight, Widen(strRight));

        const unsigned int   uiMax = rng() % 4, uiMin = rng() % 4;
        std::vector<SString> parts;
        std::vector<WString> wideParts;
        str.SplitAll(strDelim, parts, uiMax, uiMin);
        strWide.SplitAll(Widen(strDelim), wideParts, uiMax, uiMin);
        // Has to hold before the loop, which indexes both vectors with the size of one.
        ASSERT_EQ(wideParts.size(), parts.size());
        for (size_t j = 0; j < parts.size(); ++j)
            ASSERT_EQ(wideParts[j], Widen(parts[j]));

        // Rounds with the empty delimiter search for "a" here, so these calls get a search text
        // that is not empty.
        const std::string strOld = strDelim.empty() ? "a" : strDelim;
        // Alternates each round while the delimiter changes in threes, so six rounds in a row
        // cover every combination.
        const bool        bRescan = (i & 1) != 0;
        ASSERT_EQ(strWide.Replace(Widen(strOld).c_str(), L"=", bRescan), Widen(str.Replace(strOld.c_str(), "=", bRescan)));
        ASSERT_EQ(strWide.StripLeading(Widen(strOld).c_str()), Widen(str.StripLeading(strOld.c_str())));
        ASSERT_EQ(strWide.StripTrailing(Widen(strOld).c_str()), Widen(str.StripTrailing(strOld.c_str())));
    }
}

TEST(WString, OperationsOnWideText)
{
    const WString str(L"x\u20ACy\u20ACz");
    EXPECT_EQ(str.SplitLeftPart(L"\u20AC", nullptr, -1), L"x\u20ACy");
    EXPECT_EQ(str.SplitRightPart(L"\u20AC"), L"y\u20ACz");
    EXPECT_EQ(str.Replace(L"\u20AC", L"--"), L"x--y--z");
    // Positions before the start use up the length: -1, 0 and 1 are asked for, and two of them
    // exist.
    EXPECT_EQ(str.SubStr(-1, 3), L"x\u20AC");
    // With no line feed in the text, each carriage return becomes one. As soon as there is a line
    // feed, carriage returns are dropped instead, as the next line shows.
    EXPECT_EQ(WString(L"a\rb\r").NormalizeLineEnds(), L"a\nb\n");
    EXPECT_EQ(WString(L"a\rb\nc").NormalizeLineEnds(), L"ab\nc");
    EXPECT_TRUE(str.Contains(L"\u20ACy"));
    EXPECT_TRUE(str.StartsWith(L"x\u20AC"));
    EXPECT_TRUE(str.EndsWith(L""));
    // A suffix longer than the text is simply no match.
    EXPECT_FALSE(WString(L"bcd").EndsWith(L"abcd"));

    WString strPrefix(L"old");
    // Null gives an empty string even with a length of 4, and the old content is gone.
    strPrefix.AssignPrefix(nullptr, 4);
    EXPECT_EQ(strPrefix, L"");
    strPrefix.AssignPrefix(L"abcdef", 3);
    EXPECT_EQ(strPrefix, L"abc");
    EXPECT_EQ(WString(L"ab") + L"cd", L"abcd");
    EXPECT_EQ(L"x" + WString(L"y"), L"xy");
}

TEST(WString, Join)
{
    const std::vector<WString> parts = { L"a", L"b", L"c" };
    struct
    {
        // The range is cut to the parts that exist: first -1 with count 3 covers -1, 0 and 1 and
        // joins "a, b". The last row has a first and a count whose sum does not fit in an int, and
        // it must still give an empty string.
        int            iFirst, iCount;
        const wchar_t* szExpected;
    } const cases[] = {
        { 0, 3, L"a, b, c" }, { 1, 5, L"b, c" }, { -1, 3, L"a, b" }, { 2, 0, L"" }, { 0x7fffffff, 0x7fffffff, L"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iFirst << "," << c.iCount);
        EXPECT_EQ(WString::Join(L", ", parts, c.iFirst, c.iCount), c.szExpected);
    }
}

TEST(WString, CaseFunctionsInAUtf8Locale)
{
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());
    // toupper changes nothing above ASCII in a UTF-8 locale.
    EXPECT_EQ(WString(L"stra\u00DFe caf\u00E9").ToUpper(), L"STRA\u00DFE CAF\u00E9");
    EXPECT_EQ(WString(L"CAF\u00C9 \u0100").ToLower(), L"caf\u00C9 \u0100");
    // Values outside 0-255 are never handed to the byte functions.
    const std::wstring strOdd = { static_cast<wchar_t>(-1), static_cast<wchar_t>(-200), static_cast<wchar_t>(0x7FFFFFFF), L'a' };
    // The odd values pass through unchanged while the ordinary "a" next to them is still
    // converted.
    EXPECT_EQ(WString(strOdd).ToUpper(), std::wstring({ static_cast<wchar_t>(-1), static_cast<wchar_t>(-200), static_cast<wchar_t>(0x7FFFFFFF), L'A' }));

    // wcscasecmp folds what the locale folds.
    EXPECT_TRUE(WString(L"caf\u00E9").EqualsNoCase(L"CAF\u00C9"));
    EXPECT_TRUE(WString(L"\u00E9t\u00E9").StartsWithNoCase(L"\u00C9T"));
    EXPECT_TRUE(WString(L"x\u00E9").EndsWithNoCase(L"\u00C9"));
    EXPECT_FALSE(WString(L"abc").EqualsNoCase(L"abd"));
    // toupper-folded search: ASCII only here.
    EXPECT_TRUE(WString(L"abcde").ContainsNoCase(L"CD"));
    EXPECT_FALSE(WString(L"caf\u00E9").ContainsNoCase(L"\u00C9"));
    EXPECT_EQ(WString(L"Hello HELLO").ReplaceNoCase(L"hello", L"bye"), L"bye bye");
}

TEST(WString, ReplaceNoCaseReadsNullAsEmpty)
{
    EXPECT_EQ(WString(L"abc").ReplaceNoCase(nullptr, L"x", false), L"abc");
    EXPECT_EQ(WString(L"abc").ReplaceNoCase(L"", L"x", true), L"abc");
    EXPECT_EQ(WString(L"abc").Replace(L"", L"x", false), L"abc");
    // The replacement contains the search text, so scanning the result again and again would never
    // end. One replacement is the expected outcome.
    EXPECT_EQ(WString(L"a").Replace(L"a", L"aa", true), L"aa");
}

TEST(WString, FormatLengthsComeOutComplete)
{
    // The lengths lie on both sides of 220 and 440 and go far beyond them, so results of very
    // different sizes must arrive uncut.
    for (size_t uiLength : { 0u, 1u, 219u, 220u, 221u, 439u, 440u, 441u, 5000u, 70000u })
    {
        SCOPED_TRACE(uiLength);
        const std::wstring strExpected(uiLength, L'w');
        WString            str(L"previous");
        EXPECT_EQ(str.Format(L"%ls", strExpected.c_str()), strExpected);
        // Width 0 would still print the digit, and uiLength - 1 would wrap around to a huge
        // length.
        if (uiLength > 0)
        {
            // The width comes from an argument: 5 would give "00007".
            EXPECT_EQ(str.Format(L"%0*d", static_cast<int>(uiLength), 7), std::wstring(uiLength - 1, L'0') + L"7");
        }
    }
    WString str;
    EXPECT_EQ(str.Format(L"%d-%ls-%c", 5, L"\u20AC", 'x'), L"5-\u20AC-x");
    EXPECT_EQ(&str.Format(L"%d", 1), &str);
    // The formatted zero character ends the result, so the "b" after it does not appear.
    EXPECT_EQ(str.Format(L"a%lcb", static_cast<wint_t>(0)), L"a");
}

TEST(WString, FormatterThatKeepsFailingGivesTheEmptyString)
{
    // A byte that is no character in the locale makes the wide formatter fail at every size.
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());
    WString str(L"before");
    // In a wide format %s takes a narrow string and converts it by the locale; 0xFF cannot be
    // converted in UTF-8.
    str.Format(L"%s", "a\xFF");
    // The old content must not survive a failed format.
    EXPECT_EQ(str, L"");
}

TEST(WString, RemoveColorCodesAgreesWithTheEightBitOperation)
{
    struct
    {
        const wchar_t* szText;
        const wchar_t* szExpected;
    } const cases[] = {
        { L"#FF0000Red #00ff00green", L"Red green" },
        { L"x#12", L"x#12" },
        { L"#FF0000#00FF00x", L"x" },
        { L"##FF0000", L"#" },
        { L"#12#FF0000345", L"#12345" },
        { L"#\uFF21BCDEF", L"#\uFF21BCDEF" },
        { L"", L"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << WString(c.szText).size());
        WString str(c.szText);
        str.RemoveColorCodes();
        EXPECT_EQ(str, c.szExpected);
    }
}

TEST(WStringDeathTest, ZeroIndexStopsTheProgram)
{
    const WString str(L"a=b");
    WString       strLeft;
    // The expected message holds the path, the line number and the signature of Split, so it has
    // to follow any change to them.
    EXPECT_DEATH(str.Split(L"=", &strLeft, nullptr, 0),
                 "\\.\\./Shared/sdk/WString:159: bool WString::Split\\(const WString&, WString\\*, WString\\*, int\\) const: "
                 "Assertion `iIndex' failed\\.");
}

TEST(WString, SplitOutputMayBeTheStringItself)
{
    WString str(L"k=v");
    WString strRight;
    // The right part must come out correctly although the left part overwrites the string being
    // split.
    EXPECT_TRUE(str.Split(L"=", &str, &strRight));
    EXPECT_EQ(str, L"k");
    EXPECT_EQ(strRight, L"v");
}
