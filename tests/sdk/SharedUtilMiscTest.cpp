/*
 * Checks small text and byte helpers: escaping, colour codes, trimming, lead bytes, main-thread
 * detection and version strings. Most tests walk a table of inputs and expected results, with the
 * input as the trace. Two others feed random text from fixed seeds through pairs of functions that
 * must agree or undo each other. The main-thread tests depend on which thread calls first in the
 * process, so one of them runs its calls in a child process.
 */
#include "SharedUtil.Misc.h"
#include "WString.h"

#include <gtest/gtest.h>
#include <atomic>
#include <random>
#include <thread>

using namespace SharedUtil;

TEST(SharedUtilMisc, EscapeUrlArgument)
{
    // Letters, digits and - _ . ~ pass unchanged; other bytes become % and two upper-case digits.
    // The text is escaped byte by byte, so a two-byte UTF-8 character gives two escapes.
    struct
    {
        const char* szText;
        const char* szExpected;
    } const cases[] = {
        { "a b&c", "a%20b%26c" }, { "\xC3\xA9", "%C3%A9" }, { "%", "%25" }, { "~", "~" }, { "\t", "%09" }, { "", "" },
        { "!*'();:@&=+$,/?#[] \"%<>\\^`{|}", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%23%5B%5D%20%22%25%3C%3E%5C%5E%60%7B%7C%7D" },
        { "AZaz09-_.", "AZaz09-_." }, { "\x7F", "%7F" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(EscapeUrlArgument(c.szText), c.szExpected);
    }
    // The explicit length 3 keeps the zero byte; built from a plain literal, the string would end
    // after "a".
    EXPECT_EQ(EscapeUrlArgument(SString(std::string("a\0b", 3))), "a%00b");
}

TEST(SharedUtilMisc, EscapeChars)
{
    // A byte is escaped if it is listed as disallowed, lies outside cLowest to cHighest (both ends
    // inclusive), or is the escape character itself. The last rule keeps the result reversible: in
    // the first row '#' becomes "#23" although only "=" is listed.
    struct
    {
        const char*   szText;
        const char*   szDisallowed;
        char          cEscape;
        unsigned char cLowest, cHighest;
        const char*   szExpected;
    } const cases[] = {
        { "a=b#c", "=", '#', 0, 255, "a#3Db#23c" },
        { "\xFF\x01", "", '#', 0, 255, "\xFF\x01" },
        { "\xFF\x01", "", '#', 2, 254, "#FF#01" },
        { "abc", "", '#', 'b', 'b', "#61b#63" },
        { "", "=", '#', 0, 255, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(EscapeChars(c.szText, c.szDisallowed, c.cEscape, c.cLowest, c.cHighest), c.szExpected);
    }
}

TEST(SharedUtilMisc, UnescapeChars)
{
    // An escape character with fewer than two characters after it stays as it is: "%25%" gives
    // "%%", the first from the escape and the second copied.
    struct
    {
        const char* szText;
        // A std::string, because one expected result is a single zero byte, which a C string could
        // not tell from an empty text.
        std::string strExpected;
    } const cases[] = {
        { "a%20b", "a b" }, { "a%2", "a%2" }, { "a%", "a%" }, { "%4A", "J" }, { "%4a", "j" }, { "%%%", "\xF5" },
        { "%25%", "%%" },   { "x%41%42y", "xABy" }, { "", "" },
        // Not validated: each digit gives what the rule yields, kept to 8 bits.
        { "% 0", std::string(1, '\0') }, { "%zz", "s" }, { "%\xFF\xFF", "\xC8" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(UnescapeChars(c.szText, '%'), c.strExpected);
    }
}

TEST(SharedUtilMisc, EscapeThenUnescapeGivesTheTextBack)
{
    std::mt19937 rng(5);
    for (int i = 0; i < 5000; ++i)
    {
        // 0 to 39 bytes of any value, zero included, so the functions must go by the length of the
        // text and not stop at a zero byte.
        std::string strText(rng() % 40, ' ');
        for (char& c : strText)
            c = static_cast<char>(rng() % 256);
        // Picks %, # or a backslash in turn.
        const char          cEscape = "%#\\"[i % 3];
        // The lowest value stays below 64 and the highest at 128 or above, so the allowed range is
        // never empty and differs from round to round.
        const unsigned char cLowest = static_cast<unsigned char>(rng() % 64), cHighest = static_cast<unsigned char>(128 + rng() % 128);
        SCOPED_TRACE(i);
        const SString strEscaped = EscapeChars(strText, "=&", cEscape, cLowest, cHighest);
        ASSERT_EQ(UnescapeChars(strEscaped, cEscape), strText);
        ASSERT_EQ(UnescapeChars(EscapeUrlArgument(strText), '%'), strText);
    }
}

TEST(SharedUtilMisc, IsColorCode)
{
    // A code is # and six hex digits of either case. Only these first seven characters count, so
    // text may follow.
    struct
    {
        const char* szText;
        bool        bExpected;
    } const cases[] = {
        { "#FFaa00", true }, { "#123456 text", true }, { "#12345", false }, { "#12345G", false }, { "", false },
        { "#", false },      { "123456", false },      { "#abcdef", true }, { "#ABCDEF", true }, { "#\xC1\xC2\xC3\xC4\xC5\xC6", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(IsColorCode(c.szText), c.bExpected);
        // Copies the text character by character, so the wide overload gets the same cases,
        // including those with bytes above 0x7F.
        const std::wstring strWide(c.szText, c.szText + strlen(c.szText));
        EXPECT_EQ(IsColorCode(strWide.c_str()), c.bExpected);
    }
    // Short texts are read no further than their terminating zero.
    const char szShort[] = { '#', '1', '2', 0 };
    EXPECT_FALSE(IsColorCode(szShort));
}

TEST(SharedUtilMisc, RemoveColorCodes)
{
    // In "##FF0000" the first # is followed by another # and not by a digit, so it stays and only
    // the code after it goes. "#12#FF0000345" shows that an incomplete code is kept while the
    // complete one behind it is removed.
    struct
    {
        const char* szText;
        const char* szExpected;
    } const cases[] = {
        { "#FF0000Red #00ff00green", "Red green" }, { "x#12", "x#12" }, { "#FF0000#00FF00x", "x" }, { "", "" },
        { "##FF0000", "#" },                        { "#12#FF0000345", "#12345" }, { "a#FFFFFF", "a" }, { "#FFFFF", "#FFFFF" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(RemoveColorCodes(c.szText), c.szExpected);
    }
}

TEST(SharedUtilMisc, RemoveColorCodesEightBitAndWideAgree)
{
    std::mt19937 rng(11);
    for (int i = 0; i < 5000; ++i)
    {
        std::string strText(rng() % 30, ' ');
        // Four of the seven characters can be part of a code, so complete and broken codes both
        // turn up among the 5000 texts. The last one lies above 0x7F.
        for (char& c : strText)
            c = "#0aFgx\xE9"[rng() % 7];
        WString strWide;
        // Going through unsigned char turns byte 0xE9 into the wide value 0xE9. Where char is
        // signed, a direct cast would give a negative value. The expected text below is widened in
        // the same way.
        for (char c : strText)
            strWide += static_cast<wchar_t>(static_cast<unsigned char>(c));
        strWide.RemoveColorCodes();
        const SString strNarrow = RemoveColorCodes(strText.c_str());
        WString       strExpected;
        for (char c : strNarrow)
            strExpected += static_cast<wchar_t>(static_cast<unsigned char>(c));
        SCOPED_TRACE(strText);
        ASSERT_EQ(strWide, strExpected);
    }
}

TEST(SharedUtilMisc, TrimSpacesInPlace)
{
    // The six ASCII white-space characters are trimmed at both ends but kept inside the text. Byte
    // 0xA0 is not trimmed.
    struct
    {
        const char* szText;
        const char* szExpected;
    } const cases[] = {
        { "  a b \n", "a b" }, { "   ", "" }, { "", "" }, { "x", "x" }, { "\t\r\n\v\fx y\t", "x y" }, { "x  ", "x" }, { "  x", "x" },
        { "\xA0x\xA0", "\xA0x\xA0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        // The function changes its argument, so it needs a writable copy instead of the literal.
        char szBuffer[32];
        snprintf(szBuffer, sizeof(szBuffer), "%s", c.szText);
        // Compares pointers: the result is the start of the buffer even after leading spaces, so
        // the remaining text has to be moved to the front.
        EXPECT_EQ(TrimSpacesInPlace(szBuffer), szBuffer);
        EXPECT_STREQ(szBuffer, c.szExpected);
    }
}

TEST(SharedUtilMisc, LeadBytes)
{
    // 0x1B is also found directly after a complete UTF-8 byte order mark (EF BB BF), but 0x1C
    // counts only as the very first byte. Part of a mark is not skipped.
    struct
    {
        std::vector<unsigned char> data;
        bool                       b1B, b1C;
    } const cases[] = {
        { { 0x1B, 'L' }, true, false },
        { { 0xEF, 0xBB, 0xBF, 0x1B }, true, false },
        { { 0xEF, 0xBB, 0xBF }, false, false },
        { { 0x1B }, true, false },
        { {}, false, false },
        { { 0x1C }, false, true },
        { { 0xEF, 0xBB, 0xBF, 0x1C }, false, false },
        { { 0xEF, 0xBB, 0x1B }, false, false },
        { { 0xEF, 0x1B }, false, false },
    };
    for (const auto& c : cases)
    {
        // Binary data makes a poor trace, so the row's index is shown instead; it works because c
        // refers to the element in the array itself.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const unsigned int uiLength = static_cast<unsigned int>(c.data.size());
        EXPECT_EQ(HasLeadByte1B(c.data.data(), uiLength), c.b1B);
        EXPECT_EQ(HasLeadByte1C(c.data.data(), uiLength), c.b1C);
    }
}

// The buffer goes on past uiLength with bytes that would turn an over-read
// into a wrong answer, in builds without a sanitizer too.
TEST(SharedUtilMisc, LeadBytesReadNothingPastTheLength)
{
    // In the first row the length ends right after the mark, and the 0x1B behind it would give
    // true if it were read. The rows with length 0 do the same for the first byte.
    struct
    {
        std::vector<unsigned char> data;    // the tested bytes, then the guard
        unsigned int               uiLength;
    } const cases[] = {
        { { 0xEF, 0xBB, 0xBF, 0x1B }, 3 },
        { { 0xEF, 0xBB, 0xBF, 0x1B }, 2 },
        { { 0xEF, 0xBB, 0xBF, 0x1B }, 1 },
        { { 0x1B }, 0 },
        { { 0x1C }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_FALSE(HasLeadByte1B(c.data.data(), c.uiLength));
        EXPECT_FALSE(HasLeadByte1C(c.data.data(), c.uiLength));
    }
}

// The first caller becomes the main thread for the rest of the process. An earlier call from
// another thread, in any test that runs before this one, would make the first check fail.
TEST(SharedUtilMisc, IsMainThreadIsTheFirstCaller)
{
    // The first call in this test program comes from here.
    EXPECT_TRUE(IsMainThread());
    // Atomic, because the four threads may add to it at the same time. It is read only after all
    // of them have been joined.
    std::atomic<int> iOtherTrue(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] { iOtherTrue += IsMainThread() ? 1 : 0; });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(iOtherTrue.load(), 0);
    EXPECT_TRUE(IsMainThread());
}

TEST(SharedUtilMisc, FirstCallerFromConcurrentThreadsIsTheOnlyMainThread)
{
    // A freshly started child, so that the first call happens here, from several threads at once.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 only if exactly one of the eight threads was told
    // true and the child's initial thread, calling last, was told false. The threadsafe style
    // starts the program anew for this; a plain fork would inherit a main thread already settled
    // by an earlier test.
    EXPECT_EXIT(
        {
            std::atomic<int>         iTrue(0);
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i)
                threads.emplace_back([&] { iTrue += IsMainThread() ? 1 : 0; });
            for (std::thread& thread : threads)
                thread.join();
            exit(iTrue.load() == 1 && !IsMainThread() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SharedUtilMisc, VersionStrings)
{
    // The text is compared place by place with a fixed shape and may stop early, so "1.5" and even
    // the empty text pass. Text after the complete shape is ignored, as "xyz" shows.
    // "1.5.9-1.2105.0" fails because a dot stands where the fifth build digit belongs.
    struct
    {
        const char* szText;
        bool        bExpected;
    } const cases[] = {
        { "1.5.9-1.21050.0", true }, { "1.5", true },          { "", true },
        { "1.5.9-1.2105.0", false }, { "x", false },           { "1.5.9-1.21050.0.123", true },
        { "1.5.9-1.21050.0.123xyz", true }, { "1,5", false },  { "9.9.9-9.99999.9.999", true },
        // A digit where the shape has a separator.
        { "15", false }, { "1.5.99", false }, { "1.5.9-1.21050.00", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szText);
        EXPECT_EQ(IsVersionString(c.szText), c.bExpected);
    }
    // The build part is the five digits after the eight characters "1.5.9-1."; a text too short to
    // hold them gives an empty result.
    EXPECT_EQ(GetVersionBuildPart("1.5.9-1.21050.0"), "21050");
    EXPECT_EQ(GetVersionBuildPart("1.5"), "");
}
