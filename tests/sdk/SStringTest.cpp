/*
 * Pins the observable behaviour of SString: printf-style formatting and its failure texts, clamped
 * slicing, searching, case changes, replacing, joining and splitting. Most tests run a table of
 * inputs against expected text, with a trace that names the failing row. Two tests use random
 * input from a fixed seed instead: replacing is checked against a slow literal model, and
 * splitting against joining as its inverse. Positions and counts outside the text give clamped or
 * empty results, while a split index of 0 ends the program. Tests that depend on the locale set it
 * through CLocaleScope first.
 */
#include "SString.h"

#include "CLocaleScope.h"

#include <gtest/gtest.h>
#include <cwchar>
#include <random>

namespace
{
    SString Repeat(char c, size_t uiCount) { return SString(std::string(uiCount, c)); }

    // Brackets keep empty pieces visible and piece borders clear: "a", "", "c" shows as [a][][c].
    std::string Show(const std::vector<SString>& parts)
    {
        std::string strOut;
        for (const SString& strPart : parts)
            strOut += "[" + strPart + "]";
        return strOut;
    }
}

TEST(SString, IsTheStandardStringWithoutMembers)
{
    EXPECT_EQ(sizeof(SString), sizeof(std::string));
    const std::string strStd("abc");
    SString           str(strStd);
    const std::string& strBack = str;
    EXPECT_EQ(strBack, "abc");
    // The cast gives the null its pointer type for overload choice. A null must yield the empty
    // string here, although std::string's own constructor does not allow one.
    EXPECT_EQ(SString(static_cast<const char*>(nullptr)), "");
    EXPECT_EQ(SString(), "");
}

TEST(SStringFormat, LengthsAroundTheFirstBufferComeOutComplete)
{
    // The lengths cluster around 220 and its double in steps of one byte, so a miscounted
    // terminating zero would show as a lost last character.
    for (size_t uiLength : { 0u, 1u, 218u, 219u, 220u, 221u, 222u, 439u, 440u, 441u, 5000u, 100000u })
    {
        SCOPED_TRACE(uiLength);
        const SString strExpected = Repeat('x', uiLength);
        EXPECT_EQ(SString("%s", strExpected.c_str()), strExpected);
        // The same length reached through a conversion rather than a plain copy.
        if (uiLength > 0)
        {
            // The star takes the width from the arguments: width 5 with value 7 prints 00007, that
            // is, length - 1 zeros and the digit. Length 0 is left out because a number prints at
            // least one digit.
            EXPECT_EQ(SString("%0*d", static_cast<int>(uiLength), 7), Repeat('0', uiLength - 1) + "7");
        }
    }
}

TEST(SStringFormat, ConversionsFollowThePlatformPrintf)
{
    EXPECT_EQ(SString("%s=%d", "a", 5), "a=5");
    EXPECT_EQ(SString("%05d|%02X|%zu|%.2f", 42, 0xab, static_cast<size_t>(7), 1.5), "00042|AB|7|1.50");
    // %05d sets a minimum width, so the five digits of 21050 come out unpadded.
    EXPECT_EQ(SString("%d.%d.%d-%d.%05d.%d", 1, 5, 9, 1, 21050, 0), "1.5.9-1.21050.0");
}

TEST(SStringFormat, ZeroByteEndsTheText)
{
    // The formatter writes three characters, with a zero byte in the middle, and the result must
    // end before that byte. So a formatted text cannot carry zero bytes, unlike one built from a
    // std::string with a length.
    EXPECT_EQ(SString("a%cb", 0), "a");
    // The same far beyond the first buffer.
    const SString strLong = Repeat('y', 500);
    EXPECT_EQ(SString("%s%c%s", strLong.c_str(), 0, "tail"), strLong);
}

TEST(SStringFormat, EmptyResultsReplaceThePreviousContent)
{
    SString str("previous");
    // An empty result is a valid outcome, not a reason to keep the old text.
    str.Format("%s", "");
    EXPECT_EQ(str, "");
    str = "previous";
    EXPECT_TRUE(str.Format("%s", "").empty());
    // Here the null is a format with a value after it, not a lone text.
    EXPECT_EQ(SString(static_cast<const char*>(nullptr), 1), "");
}

TEST(SStringFormat, FormatReturnsItselfForChaining)
{
    SString str;
    // The reference must be the object itself; a returned copy would have another address. In the
    // chain below the second call replaces the "2" rather than appending to it.
    SString& strRef = str.Format("%d", 1);
    EXPECT_EQ(&strRef, &str);
    EXPECT_EQ(str.Format("%d", 2).Format("%s-%d", "x", 3), "x-3");
}

TEST(SStringFormat, SelfAsValueIsReadBeforeBeingReplaced)
{
    SString str = Repeat('s', 300);
    // The argument points into the string being replaced, so Format has to finish reading its
    // values before it touches its own content. Writing in place would put "<" over the first
    // character still to be read.
    str.Format("<%s>", str.c_str());
    EXPECT_EQ(str, "<" + Repeat('s', 300) + ">");
}

TEST(SStringFormat, FormatterThatKeepsFailingGivesTheEmptyString)
{
    // In the C locale a wide character above 0x7F cannot be converted, so
    // the formatter reports failure whatever the room.
    CLocaleScope locale("C");
    // Under another locale the conversion could succeed and the test would prove nothing, so it
    // stops here if the locale was not set.
    ASSERT_TRUE(locale.IsSet());
    const wchar_t szWide[] = { 0x100, 0 };
    SString       str("before");
    str.Format("%ls", szWide);
    // A failed format clears the string; "before" must not survive as if it were the result.
    EXPECT_EQ(str, "");
}

TEST(SStringFormat, FailureTexts)
{
    // Each percent sign of the quoted format turns into #, so "%d%%" becomes "#d##" and the
    // message contains no conversions itself. The prefix stays even when the format is empty.
    struct
    {
        const char* szFormat;
        bool        bException;
        const char* szExpected;
    } const cases[] = {
        { "%d%%", true, "[Format exception] #d##" },
        { "", false, "[Invalid parameter] " },
        { "x %s y", false, "[Invalid parameter] x #s y" },
        { "", true, "[Format exception] " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szFormat);
        // The old content shows that the failure text replaces the string instead of being added
        // to it.
        SString str("old content");
        if (c.bException)
            str.SetFormatExceptionText(c.szFormat);
        else
            str.SetInvalidParameterText(c.szFormat);
        EXPECT_EQ(str, c.szExpected);
    }
}

TEST(SStringOperations, SubStrLeftRightClamp)
{
    const SString str("abcdef");
    // A negative start uses up part of the length: {-2, 5} means positions -2 to 2, of which 0 to
    // 2 exist, giving "abc", and {-1, 1} ends before the text begins. With 0x7fffffff as start and
    // length, their plain int sum would overflow, yet the result must be empty.
    struct
    {
        int         iStart, iLength;
        const char* szExpected;
    } const cases[] = {
        { -2, 5, "abc" },  { 4, 10, "ef" },          { 10, 3, "" },          { 2, -1, "" },       { 0, 0x3fffffff, "abcdef" },
        { 6, 1, "" },      { 5, 0x7fffffff, "f" },   { -0x7fffffff, 0x7fffffff, "" },           { 0x7fffffff, 0x7fffffff, "" },
        { -1, 1, "" },     { -1, 2, "a" },           { 1, 2, "bc" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iStart << "," << c.iLength);
        EXPECT_EQ(str.SubStr(c.iStart, c.iLength), c.szExpected);
    }

    const SString strAbc("abc");
    EXPECT_EQ(strAbc.Left(10), "abc");
    EXPECT_EQ(strAbc.Left(2), "ab");
    EXPECT_EQ(strAbc.Right(2), "bc");
    EXPECT_EQ(strAbc.Right(10), "abc");
    EXPECT_EQ(strAbc.Left(-1), "");
    EXPECT_EQ(strAbc.Right(-1), "");
    EXPECT_EQ(strAbc.Right(0x7fffffff), "abc");
    // The expression is the lowest int, which has no positive counterpart, so negating the count
    // would overflow. It must behave like other negative counts and give the empty string.
    EXPECT_EQ(strAbc.Left(-0x7fffffff - 1), "");
    EXPECT_EQ(strAbc.Right(-0x7fffffff - 1), "");
    EXPECT_EQ(str.SubStr(2), "cdef");
}

TEST(SStringOperations, SubStrKeepsZeroBytes)
{
    // The explicit length 5 is needed because a plain literal would be read up to its first zero
    // byte. Slicing counts positions, so zero bytes are ordinary characters here.
    const SString str(std::string("a\0b\0c", 5));
    EXPECT_EQ(str.SubStr(1, 3), std::string("\0b\0", 3));
    EXPECT_EQ(str.Right(2), std::string("\0c", 2));
}

TEST(SStringOperations, AssignPrefix)
{
    // The count is an upper limit: "ab" with 10 stops at its terminating zero. A null source, a
    // zero count and a negative count all empty the string, and the old content goes in each case.
    SString str("old");
    str.AssignPrefix(nullptr, 5);
    EXPECT_EQ(str, "");
    str.AssignPrefix("abcdef", 3);
    EXPECT_EQ(str, "abc");
    str.AssignPrefix("ab", 10);
    EXPECT_EQ(str, "ab");
    str.AssignPrefix("abc", -1);
    EXPECT_EQ(str, "");
    str.AssignPrefix("abc", 0);
    EXPECT_EQ(str, "");
}

TEST(SStringOperations, ContainsStartsEnds)
{
    // Empty search text is found everywhere, even in empty text. "bcd" against "abcd" has a search
    // text longer than the text, where subtracting the unsigned sizes would wrap. The bytes 0xE9
    // and 0xC9 are a letter pair in Latin-1 but must not match, as just ASCII letters are folded.
    struct
    {
        const char* szText;
        const char* szOther;
        bool        bContains, bContainsNoCase, bStarts, bStartsNoCase, bEnds, bEndsNoCase;
    } const cases[] = {
        { "abcde", "CD", false, true, false, false, false, false },
        { "abcde", "cd", true, true, false, false, false, false },
        { "abc", "", true, true, true, true, true, true },
        { "", "", true, true, true, true, true, true },
        { "bcd", "abcd", false, false, false, false, false, false },
        { "Path/File", "PATH", false, true, false, true, false, false },
        { "Path/File", "file", false, true, false, false, false, true },
        { "Path/File", "Path/File", true, true, true, true, true, true },
        { "\xE9t\xE9", "\xC9T\xC9", false, false, false, false, false, false },
        { "ab", "b", true, true, false, false, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " / " << c.szOther);
        const SString str(c.szText);
        EXPECT_EQ(str.Contains(c.szOther), c.bContains);
        EXPECT_EQ(str.ContainsNoCase(c.szOther), c.bContainsNoCase);
        EXPECT_EQ(str.StartsWith(c.szOther), c.bStarts);
        EXPECT_EQ(str.StartsWithNoCase(c.szOther), c.bStartsNoCase);
        EXPECT_EQ(str.EndsWith(c.szOther), c.bEnds);
        EXPECT_EQ(str.EndsWithNoCase(c.szOther), c.bEndsNoCase);
    }
}

// Not a full comparison for strings with zero bytes: in the last case x and y differ after the
// zero, and the two still count as equal.
TEST(SStringOperations, EqualsNoCase)
{
    EXPECT_TRUE(SString("Path").EqualsNoCase("PATH"));
    EXPECT_FALSE(SString("Path").EqualsNoCase("Paths"));
    EXPECT_TRUE(SString("").EqualsNoCase(""));
    // strcasecmp stops at the first zero byte.
    EXPECT_TRUE(SString(std::string("ab\0x", 4)).EqualsNoCase(SString(std::string("AB\0y", 4))));
}

TEST(SStringOperations, CaseTablesChangeAsciiLettersOnly)
{
    std::string strAll;
    for (int i = 0; i < 256; ++i)
        strAll += static_cast<char>(i);
    const SString strUpper = SString(strAll).ToUpper();
    const SString strLower = SString(strAll).ToLower();
    // The sizes show that the zero byte at index 0 did not cut the text, and they keep the
    // indexing in the loop below within bounds.
    ASSERT_EQ(strUpper.size(), 256u);
    ASSERT_EQ(strLower.size(), 256u);
    for (int i = 0; i < 256; ++i)
    {
        SCOPED_TRACE(i);
        // Upper and lower case ASCII letters lie 32 apart, so 97 becomes 65. The cast matters
        // where char is signed: byte 200 would otherwise compare as a negative number.
        EXPECT_EQ(static_cast<unsigned char>(strUpper[i]), i >= 'a' && i <= 'z' ? i - 32 : i);
        EXPECT_EQ(static_cast<unsigned char>(strLower[i]), i >= 'A' && i <= 'Z' ? i + 32 : i);
    }
    // The last two bytes are one UTF-8 character; changing either would turn it into another
    // character or broken text.
    EXPECT_EQ(SString("a\xC3\xA9").ToUpper(), "A\xC3\xA9");
}

TEST(SStringOperations, CaseTablesIgnoreTheLocale)
{
    // The same rule as in the full table must hold while a UTF-8 locale is active: ASCII letters
    // change, 0xE9 and 0xC9 stay.
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());
    EXPECT_EQ(SString("az\xE9\xC9").ToUpper(), "AZ\xE9\xC9");
    EXPECT_EQ(SString("AZ\xE9\xC9").ToLower(), "az\xE9\xC9");
}

namespace
{
    // A row for both replace tests. With bRescan the search goes on from the start of the inserted
    // text, otherwise from just after it.
    struct SReplaceCase
    {
        const char* szText;
        const char* szOld;
        const char* szNew;
        bool        bRescan;
        const char* szExpected;
    };
}

TEST(SStringOperations, Replace)
{
    // With rescan, "a////b" shrinks one slash at a time, through "a///b" and "a//b", to "a/b".
    // Without it the two separate pairs each leave one slash, giving "a//b".
    const SReplaceCase cases[] = {
        { "aaa", "a", "b", false, "bbb" },
        { "aa", "a", "aa", false, "aaaa" },
        { "a////b", "//", "/", true, "a/b" },
        { "a////b", "//", "/", false, "a//b" },
        { "a/////b", "//", "/", true, "a/b" },
        { "a\\b\\c", "\\", "/", false, "a/b/c" },
        { "abc", "x", "y", false, "abc" },
        { "abc", "abc", "", false, "" },
        { "abcabc", "bc", "", false, "aa" },
        { "aaaa", "aa", "b", false, "bb" },
        { "aaa", "aa", "b", true, "ba" },
        // The inserted "a" forms "ab" with the byte after it.
        { "aabb", "ab", "a", true, "aa" },
        { "aabb", "ab", "a", false, "aab" },
        // The inserted text before p is never searched again.
        { "aab", "ab", "b", true, "ab" },
        // Endless cases end: empty search text, and rescan with szNew containing szOld.
        { "abc", "", "x", false, "abc" },
        { "abc", "", "x", true, "abc" },
        { "a", "a", "aa", true, "aa" },
        { "abab", "ab", "abab", true, "abababab" },
        { "aa", "a", "a", true, "aa" },
        { "", "a", "b", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " '" << c.szOld << "'->'" << c.szNew << "' " << c.bRescan);
        const SString str(c.szText);
        EXPECT_EQ(str.Replace(c.szOld, c.szNew, c.bRescan), c.szExpected);
        // Replace returns a new string and must leave the one it is called on as it was.
        EXPECT_EQ(str, c.szText);
    }
}

namespace
{
    // The literal algorithm: replace in a working copy, search again from p
    // (rescan) or from p + strlen(szNew), each search re-folding the copy.
    std::string ReferenceReplace(std::string str, const std::string& strOld, const std::string& strNew, bool bRescan, bool bNoCase)
    {
        // Folds ASCII letters one byte for one byte, so a position found in the folded copy is
        // also valid in str. Without bNoCase the text passes through unchanged, and one loop
        // serves both modes.
        const auto Fold = [bNoCase](std::string s) {
            if (bNoCase)
                for (char& c : s)
                    if (c >= 'a' && c <= 'z')
                        c = static_cast<char>(c - 32);
            return s;
        };
        size_t uiPos = Fold(str).find(Fold(strOld));
        while (uiPos != std::string::npos)
        {
            str.replace(uiPos, strOld.size(), strNew);
            // Searching from uiPos lets the inserted text take part in the next match. The loop
            // would not end for an empty strOld, or for a rescan whose strNew contains strOld, so
            // callers must leave those out.
            uiPos = Fold(str).find(Fold(strOld), bRescan ? uiPos : uiPos + strNew.size());
        }
        return str;
    }
}

TEST(SStringOperations, ReplaceAgreesWithTheLiteralAlgorithm)
{
    // Small alphabets make overlaps and rescan matches common.
    std::mt19937 rng(1234);
    const char   szAlphabet[] = "abAB/";
    // Takes the maximum first: Make(3, 1) gives one to three characters. The search text has a
    // minimum of 1, which keeps the empty one away from the model.
    const auto   Make = [&](size_t uiMax, size_t uiMin) {
        std::string str(uiMin + rng() % (uiMax - uiMin + 1), ' ');
        for (char& c : str)
            c = szAlphabet[rng() % 5];
        return str;
    };
    for (int i = 0; i < 20000; ++i)
    {
        const std::string strText = Make(12, 0), strOld = Make(3, 1), strNew = Make(3, 0);
        // The two low bits of i step through the four mode combinations: 0 is neither, 1 rescan, 2
        // ignoring case, 3 both.
        const bool        bRescan = (i & 1) != 0;
        const bool        bNoCase = (i & 2) != 0;
        // Both keys are folded even for runs that respect case, so a rescan from "a" to "A" is
        // skipped too. That loses a few harmless inputs but lets no endless one through.
        const std::string strOldKey = SString(strOld).ToUpper(), strNewKey = SString(strNew).ToUpper();
        // Rescanning a replacement that contains the search text would never end.
        if (bRescan && strNewKey.find(strOldKey) != std::string::npos)
            continue;
        SCOPED_TRACE(testing::Message() << strText << " '" << strOld << "'->'" << strNew << "' rescan " << bRescan << " nocase " << bNoCase);
        const SString str(strText);
        const SString strGot = bNoCase ? str.ReplaceNoCase(strOld.c_str(), strNew.c_str(), bRescan) : str.Replace(strOld.c_str(), strNew.c_str(), bRescan);
        ASSERT_EQ(strGot, ReferenceReplace(strText, strOld, strNew, bRescan, bNoCase));
    }
}

TEST(SStringOperations, ReplaceNoCase)
{
    // Matching ignores case, but inserted and untouched text keep theirs. "XaX" is a rescan whose
    // new text contains the search text, so each match is replaced just once.
    const SReplaceCase cases[] = {
        { "Hello HELLO hello", "hello", "bye", false, "bye bye bye" },
        { "aBc", "B", "x", false, "axc" },
        { "A//\\\\b", "//", "/", true, "A/\\\\b" },
        { "\xE9\xC9", "\xE9", "e", false, "e\xC9" },
        { "XaX", "x", "xx", true, "xxaxx" },
        { "abc", "", "x", true, "abc" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " '" << c.szOld << "'->'" << c.szNew << "'");
        EXPECT_EQ(SString(c.szText).ReplaceNoCase(c.szOld, c.szNew, c.bRescan), c.szExpected);
    }
}

TEST(SStringOperations, NormalizeLineEnds)
{
    // A carriage return becomes a newline just when the text has no newline: "a\rb\r" turns into
    // two lines, while in "a\rb\nc" the lone one is dropped and a and b join.
    struct
    {
        const char* szText;
        const char* szExpected;
    } const cases[] = {
        { "a\r\nb\r\n", "a\nb\n" }, { "a\rb\r", "a\nb\n" }, { "a\rb\nc", "ab\nc" }, { "", "" }, { "\r\r", "\n\n" }, { "abc", "abc" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(SString(c.szText).NormalizeLineEnds(), c.szExpected);
    }
}

TEST(SStringOperations, StripLeadingTrailing)
{
    // szStrip is removed as a whole unit, repeatedly, not as a set of characters: "///" without
    // "//" leaves one slash. An empty szStrip would match forever, so it must strip nothing.
    struct
    {
        const char* szText;
        const char* szStrip;
        const char* szLeading;
        const char* szTrailing;
    } const cases[] = {
        { "ababx", "ab", "x", "ababx" },
        { "dir///", "/", "dir///", "dir" },
        { "/", "/", "", "" },
        { "///", "//", "/", "/" },
        { "xabab", "ab", "xabab", "x" },
        { "abc", "", "abc", "abc" },
        { "", "", "", "" },
        { "", "a", "", "" },
        { "aaa", "aaaa", "aaa", "aaa" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " / " << c.szStrip);
        EXPECT_EQ(SString(c.szText).StripLeading(c.szStrip), c.szLeading);
        EXPECT_EQ(SString(c.szText).StripTrailing(c.szStrip), c.szTrailing);
    }
}

TEST(SStringOperations, Join)
{
    // A negative first index uses up part of the count, as in SubStr: {-1, 3} means indexes -1 to
    // 1 and joins "a" and "b". The extreme rows have sums that do not fit an int.
    const std::vector<SString> parts = { "a", "b", "c" };
    struct
    {
        int         iFirst, iCount;
        const char* szExpected;
    } const cases[] = {
        { 0, 3, "a, b, c" }, { 1, 5, "b, c" }, { -1, 3, "a, b" }, { 2, 0, "" }, { 3, 1, "" }, { -5, 3, "" },
        { 0, -1, "" },       { 0, 0x7fffffff, "a, b, c" },           { 0x7fffffff, 0x7fffffff, "" },
        { -0x7fffffff - 1, -0x7fffffff - 1, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.iFirst << "," << c.iCount);
        EXPECT_EQ(SString::Join(", ", parts, c.iFirst, c.iCount), c.szExpected);
    }
    EXPECT_EQ(SString::Join("/", {}, 0, 3), "");
    EXPECT_EQ(SString::Join("/", parts), "a/b/c");
}

TEST(SStringOperations, Concatenation)
{
    const SString strA("ab");
    const SString strCat = strA + "cd";
    EXPECT_EQ(strCat, "abcd");
    EXPECT_EQ(strA + SString("x"), "abx");
    EXPECT_EQ("x" + strA, "xab");
    // A null operand adds nothing, whereas std::string's own operator requires a valid pointer.
    EXPECT_EQ(strA + static_cast<const char*>(nullptr), "ab");
}

TEST(SStringSplit, SplitAtEachIndex)
{
    // Positive indexes count delimiters from the left, negative ones from the right. When there
    // are too few, the whole text goes to the left for a positive index and to the right for a
    // negative one. Matches do not overlap: "aaa" holds one "aa", taken at 0 from the left and at
    // 1 from the right. An empty delimiter is found at the start or the end, whatever the size of
    // the index.
    struct
    {
        const char* szText;
        const char* szDelim;
        int         iIndex;
        const char* szLeft;
        const char* szRight;
        bool        bFound;
    } const cases[] = {
        { "a=b=c", "=", 1, "a", "b=c", true },
        { "a=b=c", "=", 2, "a=b", "c", true },
        { "a=b=c", "=", 3, "a=b=c", "", false },
        { "a=b=c", "=", -1, "a=b", "c", true },
        { "a=b=c", "=", -2, "a", "b=c", true },
        { "a=b=c", "=", -3, "", "a=b=c", false },
        { "a=b=c", "=", 0x7fffffff, "a=b=c", "", false },
        { "a=b=c", "=", -0x7fffffff - 1, "", "a=b=c", false },
        { "a,", ",", 1, "a", "", true },
        { "a,", ",", 2, "a,", "", false },
        { "", ",", 1, "", "", false },
        { "", ",", 5, "", "", false },
        { "", ",", -1, "", "", false },
        { "aaa", "aa", 2, "aaa", "", false },
        { "aaa", "aa", 1, "", "a", true },
        { "aaa", "aa", -1, "a", "", true },
        { "aaa", "aa", -2, "", "aaa", false },
        { "x::y::z", "::", -1, "x::y", "z", true },
        { "x::y::z", "::", 2, "x::y", "z", true },
        { "abc", "abcd", 1, "abc", "", false },
        { "abc", "abcd", -1, "", "abc", false },
        { "abc", "", 1, "", "abc", true },
        { "abc", "", 7, "", "abc", true },
        { "abc", "", -1, "abc", "", true },
        { "abc", "", -7, "abc", "", true },
        { "/dir/file", "/", -1, "/dir", "file", true },
        { "/dir/file", "/", -3, "", "/dir/file", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " at '" << c.szDelim << "' " << c.iIndex);
        const SString str(c.szText);
        // The junk must be gone even when no delimiter is found, since both outputs are written in
        // that case too.
        SString       strLeft("junk"), strRight("junk");
        EXPECT_EQ(str.Split(c.szDelim, &strLeft, &strRight, c.iIndex), c.bFound);
        EXPECT_EQ(strLeft, c.szLeft);
        EXPECT_EQ(strRight, c.szRight);
        EXPECT_EQ(str.SplitLeftPart(c.szDelim, nullptr, c.iIndex), c.szLeft);
        EXPECT_EQ(str.SplitRightPart(c.szDelim, nullptr, c.iIndex), c.szRight);
        SString strOther;
        EXPECT_EQ(str.SplitLeftPart(c.szDelim, &strOther, c.iIndex), c.szLeft);
        EXPECT_EQ(strOther, c.szRight);
        EXPECT_EQ(str.SplitRightPart(c.szDelim, &strOther, c.iIndex), c.szRight);
        EXPECT_EQ(strOther, c.szLeft);
        EXPECT_EQ(str, c.szText);
        // With neither output wanted, the call still reports whether the delimiter exists at that
        // index.
        EXPECT_EQ(str.Split(c.szDelim, nullptr, nullptr, c.iIndex), c.bFound);
    }
}

TEST(SStringSplit, OutputMayBeTheStringItself)
{
    SString str("key=value=x");
    SString strRight;
    // The source is also the left output, so storing "key" before the right part is taken would
    // lose "value=x".
    EXPECT_TRUE(str.Split("=", &str, &strRight));
    EXPECT_EQ(str, "key");
    EXPECT_EQ(strRight, "value=x");

    SString strLeft;
    str = "a/b/c";
    EXPECT_TRUE(str.Split("/", &strLeft, &str, -1));
    EXPECT_EQ(strLeft, "a/b");
    EXPECT_EQ(str, "c");

    // The delimiter as an output.
    str = "a--b";
    SString strDelim("--");
    // The delimiter is overwritten by the left part, so its length must be read beforehand. Using
    // the length of "a" instead of "--" would start the right part one byte early and give "-b".
    EXPECT_TRUE(str.Split(strDelim, &strDelim, &strRight));
    EXPECT_EQ(strDelim, "a");
    EXPECT_EQ(strRight, "b");
}

TEST(SStringSplit, PiecesKeepZeroBytes)
{
    const SString str(std::string("a\0b=c\0d", 7));
    SString       strLeft, strRight;
    EXPECT_TRUE(str.Split("=", &strLeft, &strRight));
    EXPECT_EQ(strLeft, std::string("a\0b", 3));
    EXPECT_EQ(strRight, std::string("c\0d", 3));
    // Not found: the whole string, zero bytes included.
    EXPECT_FALSE(str.Split(";", &strLeft, &strRight));
    EXPECT_EQ(strLeft, str);
    EXPECT_FALSE(str.Split(";", &strLeft, &strRight, -1));
    EXPECT_EQ(strRight, str);
}

TEST(SStringSplitDeathTest, ZeroIndexStopsTheProgram)
{
    const SString str("a=b");
    SString       strLeft;
    // The death test matches the message a child process prints, so asserts have to be enabled.
    // The pattern includes the header's path, the assert's line number and the signature; moving
    // that assert or building from another directory changes the text.
    EXPECT_DEATH(str.Split("=", &strLeft, nullptr, 0),
                 "\\.\\./Shared/sdk/SString:204: bool SString::Split\\(const SString&, SString\\*, SString\\*, int\\) const: "
                 "Assertion `iIndex' failed\\.");
    EXPECT_DEATH(str.SplitLeftPart("=", nullptr, 0), "Assertion `iIndex' failed");
    EXPECT_DEATH(str.SplitRightPart("=", nullptr, 0), "Assertion `iIndex' failed");
}

TEST(SStringSplit, SplitAll)
{
    // uiMax limits the number of pieces, and the last one keeps the uncut rest: "a,b,c" with 2
    // gives "a" and "b,c"; 0 means no limit. uiMin pads with empty pieces after the split. Empty
    // text still gives one empty piece.
    struct
    {
        const char*  szText;
        const char*  szDelim;
        unsigned int uiMax, uiMin;
        const char*  szExpected;
    } const cases[] = {
        { "a,b,,c", ",", 0, 0, "[a][b][][c]" },
        { "a,b,", ",", 0, 0, "[a][b][]" },
        { "", ",", 0, 0, "[]" },
        { "a,b,c", ",", 2, 0, "[a][b,c]" },
        { "a,b,c", ",", 1, 0, "[a,b,c]" },
        { "a,b,c", ",", 3, 0, "[a][b][c]" },
        { "a,b,c", ",", 9, 0, "[a][b][c]" },
        { "a,b", ",", 0, 4, "[a][b][][]" },
        { "a,b,c", ",", 2, 4, "[a][b,c][][]" },
        { "a,b", ",", 0, 1, "[a][b]" },
        { "x::y::", "::", 0, 0, "[x][y][]" },
        { "aaa", "aa", 0, 0, "[][a]" },
        { "ab", "", 3, 0, "[][][ab]" },
        { "ab", "", 1, 0, "[ab]" },
        // An empty delimiter without a maximum cuts nothing.
        { "ab", "", 0, 0, "[ab]" },
        { "ab", "", 0, 3, "[ab][][]" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.szText << " at '" << c.szDelim << "' max " << c.uiMax << " min " << c.uiMin);
        // The stale entry must disappear: the output list is replaced, not extended.
        std::vector<SString> parts = { "stale" };
        SString(c.szText).SplitAll(c.szDelim, parts, c.uiMax, c.uiMin);
        EXPECT_EQ(Show(parts), c.szExpected);
    }
}

TEST(SStringSplit, SplitAllThenJoinGivesTheText)
{
    std::mt19937 rng(99);
    for (int i = 0; i < 2000; ++i)
    {
        std::string strText(rng() % 20, ' ');
        for (char& c : strText)
            c = "ab,"[rng() % 3];
        // Alternates between the two delimiters. With ",," the text "a,,,b" splits into "a" and
        // ",b", so a piece may still begin with a single comma.
        const SString        strDelim = (i & 1) ? "," : ",,";
        std::vector<SString> parts;
        SString(strText).SplitAll(strDelim, parts);
        SCOPED_TRACE(strText);
        // Joining restores the text because no maximum or minimum is given; padding pieces would
        // add delimiters.
        ASSERT_EQ(SString::Join(strDelim, parts), strText);
        // Without this check a split that returned the whole text as one piece would pass too.
        for (const SString& strPart : parts)
            ASSERT_FALSE(strPart.Contains(strDelim));
    }
}
