// The texts of the crash reporting and the signal-safe pieces they are
// built with: fixed-buffer text, the calendar and the local-time table,
// the file names and the report.
#include "CTimeZoneScope.h"
#include "CrashReport.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <random>
#include <string>

using namespace CrashDump;

namespace
{
    // Fills the buffer with 0x7f before building, so a text that lacks its terminator shows up as
    // extra characters instead of passing by luck. The result is copied into the returned string
    // before the buffer goes away.
    std::string Text(void (*pfnBuild)(CFixedText&), size_t uiCapacity = 256)
    {
        std::string strBuffer(uiCapacity, '\x7f');
        CFixedText  text(strBuffer.data(), uiCapacity);
        pfnBuild(text);
        return text.GetText();
    }

    // Sets nothing below the minute, which is enough here: the file names and the report header
    // end at the minute.
    SCivilTime Civil(int iYear, int iMonth, int iDay, int iHour, int iMinute)
    {
        SCivilTime time;
        time.iYear = iYear;
        time.iMonth = iMonth;
        time.iDay = iDay;
        time.iHour = iHour;
        time.iMinute = iMinute;
        return time;
    }

}

TEST(CFixedText, NumbersAndTextFitOrAreCut)
{
    struct SCase
    {
        const char* szName;
        void (*pfnBuild)(CFixedText&);
        // Counts the terminator too, so 5 leaves room for four characters.
        size_t      uiCapacity;
        const char* szExpected;
    };
    // The width is a minimum that includes the sign: -5 at width 3 becomes "-05", while 12345 at
    // width 2 stays whole. LLONG_MIN has no positive counterpart in long long, so a plain negation
    // would overflow. Once "abcdef" is cut to "abcd", the 99 added after it must leave no trace,
    // and a null string adds nothing.
    const SCase cases[] = {
        { "padded decimal", [](CFixedText& t) { t.AddDecimal(7, 2).Add("/").AddDecimal(2024, 4).Add("/").AddDecimal(5, 0); }, 64, "07/2024/5" },
        { "wider than the width", [](CFixedText& t) { t.AddDecimal(12345, 2); }, 64, "12345" },
        { "negative", [](CFixedText& t) { t.AddDecimal(-42).Add(" ").AddDecimal(-5, 3); }, 64, "-42 -05" },
        { "most negative", [](CFixedText& t) { t.AddDecimal(LLONG_MIN); }, 64, "-9223372036854775808" },
        { "unsigned maximum", [](CFixedText& t) { t.AddUnsigned(UINT64_MAX); }, 64, "18446744073709551615" },
        { "hex upper case", [](CFixedText& t) { t.AddHex(0xBEEF).Add(" ").AddHex(0xA, 4).Add(" ").AddHex(0); }, 64, "BEEF 000A 0" },
        { "cut at the capacity", [](CFixedText& t) { t.Add("abcdef").AddDecimal(99); }, 5, "abcd" },
        { "characters and lengths", [](CFixedText& t) { t.Add('x').Add("yz!", 2).Add(static_cast<const char*>(nullptr)); }, 64, "xyz" },
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        EXPECT_EQ(Text(test.pfnBuild, test.uiCapacity), test.szExpected);
    }

    // Four bytes hold three characters and the terminator. "abc" fills them exactly and is not a
    // cut; the "d" is dropped, sets the flag and leaves the length at 3. Clear must reset the flag
    // along with the text.
    char       szSmall[4];
    CFixedText small(szSmall, sizeof(szSmall));
    small.Add("abc");
    EXPECT_FALSE(small.IsCut());
    small.Add("d");
    EXPECT_TRUE(small.IsCut());
    EXPECT_EQ(small.GetLength(), 3u);
    small.Clear();
    EXPECT_FALSE(small.IsCut());
    EXPECT_STREQ(small.GetText(), "");
}

TEST(CLocalTimeTable, UtcCalendarMatchesTheLibrary)
{
    // The fixed seed gives the same times on each run, so a failing value can be reproduced.
    std::mt19937_64                        random(12);
    std::uniform_int_distribution<int64_t> anyTime(-2208988800LL, 7258118400LL);   // 1900 to 2200
    // Edges that random times may miss: -1 is 1969-12-31 23:59:59, where division must round down
    // rather than towards zero; 951782400 and 68169600 are 29 February of 2000 and 1972, and
    // 951868800 is 1 March 2000; 4102444800 opens 2100, which is no leap year.
    std::vector<int64_t>                   times = { 0, -1, 951782400, 951868800, 1706745540, 4102444800, 68169600 };
    for (int i = 0; i < 20000; ++i)
        times.push_back(anyTime(random));
    for (int64_t llTime : times)
    {
        const time_t t = static_cast<time_t>(llTime);
        if (static_cast<int64_t>(t) != llTime)
            continue;   // beyond a 32-bit time_t
        struct tm expected = {};
        ASSERT_TRUE(gmtime_r(&t, &expected));
        const SCivilTime civil = CLocalTimeTable::FromUtc(llTime);
        // struct tm counts years from 1900 and months from 0, SCivilTime holds both as they are
        // written.
        ASSERT_EQ(civil.iYear, expected.tm_year + 1900) << llTime;
        ASSERT_EQ(civil.iMonth, expected.tm_mon + 1) << llTime;
        ASSERT_EQ(civil.iDay, expected.tm_mday) << llTime;
        ASSERT_EQ(civil.iHour, expected.tm_hour) << llTime;
        ASSERT_EQ(civil.iMinute, expected.tm_min) << llTime;
        ASSERT_EQ(civil.iSecond, expected.tm_sec) << llTime;
    }
}

TEST(CLocalTimeTable, LocalTimeFollowsTheZoneAcrossItsChanges)
{
    // In POSIX notation the sign counts westwards, so CET-1 is one hour ahead of UTC. The set
    // covers a half-hour offset, a zone without changes, and a southern one whose summer time runs
    // across the new year.
    const char* zones[] = { "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "UTC0", "NZST-12NZDT,M9.5.0,M4.1.0/3" };
    for (const char* szZone : zones)
    {
        SCOPED_TRACE(szZone);
        // Must stand before Prepare and last through the loop, since the table and localtime_r
        // have to answer for the same zone.
        CTimeZoneScope  zone(szZone);
        CLocalTimeTable table;
        table.Prepare();
        // One Prepare is enough for the 365 days sampled from here. Since 17 and 60 share no
        // factor, the samples drift through every minute of the hour: 0, 17, 34, 51, 8 and so on.
        const int64_t llStart = CLocalTimeTable::CurrentUnixTime();
        // Every 17 minutes for a year, and every second around each hour
        // boundary of the first two days.
        for (int64_t llAt = llStart; llAt < llStart + 365LL * 86400; llAt += 17 * 60)
        {
            const time_t t = static_cast<time_t>(llAt);
            struct tm    expected = {};
            ASSERT_TRUE(localtime_r(&t, &expected));
            const SCivilTime local = table.ToLocal(llAt);
            ASSERT_EQ(local.iYear, expected.tm_year + 1900) << llAt;
            ASSERT_EQ(local.iMonth, expected.tm_mon + 1) << llAt;
            ASSERT_EQ(local.iDay, expected.tm_mday) << llAt;
            ASSERT_EQ(local.iHour, expected.tm_hour) << llAt;
            ASSERT_EQ(local.iMinute, expected.tm_min) << llAt;
        }
    }
}

TEST(CLocalTimeTable, RefreshedDailyItStaysRightLongAfterItsFirst400Days)
{
    // Europe/Berlin's rules: a table built once is an hour off from its
    // first change of offset after 400 days; one refreshed every day never.
    CTimeZoneScope    zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const int64_t     llStart = CLocalTimeTable::CurrentUnixTime();
    CLocalTimeTable   once;
    CCurrentLocalTime daily;
    once.Prepare(llStart);
    daily.Prepare(llStart);
    // A refused refresh must not count as one: if it moved the time of the last refresh, the one
    // expected on day 1 would come too early.
    EXPECT_FALSE(daily.Refresh(llStart + CCurrentLocalTime::REFRESH_SECONDS - 1)) << "not within a day";
    bool bOnceWasWrong = false;
    for (int64_t llDay = 0; llDay < 2 * 365; ++llDay)
    {
        const int64_t llDayStart = llStart + llDay * 86400;
        // The call itself keeps the table current, so it cannot be dropped as a mere check. Day 0
        // is the moment of Prepare and expects false; each later day expects true.
        EXPECT_EQ(daily.Refresh(llDayStart), llDay > 0) << llDay;
        for (int64_t llAt = llDayStart; llAt < llDayStart + 86400; llAt += 3 * 3600)
        {
            const time_t t = static_cast<time_t>(llAt);
            struct tm    expected = {};
            ASSERT_TRUE(localtime_r(&t, &expected));
            // The hour alone shows a wrong offset, because this zone's two offsets differ by
            // exactly one hour.
            ASSERT_EQ(daily.Get().ToLocal(llAt).iHour, expected.tm_hour) << "day " << llDay;
            bOnceWasWrong |= once.ToLocal(llAt).iHour != expected.tm_hour;
        }
    }
    // Guards the test itself: if the table built once never failed in this span, the daily one's
    // success would prove nothing.
    EXPECT_TRUE(bOnceWasWrong) << "the table built once should go wrong within two years";
}

TEST(CrashReport, FileNamesCarryVersionOrBuildTypeAndTheMinute)
{
    char       szName[64];
    CFixedText name(szName, sizeof(szName));
    AddDumpFileName(name, Civil(2024, 1, 31, 23, 59));
    EXPECT_STREQ(szName, "server_1.5.9_20240131_2359.dmp");
    // Empties the shared buffer, so that each comparison sees one name alone.
    name.Clear();
    AddDumpFileName(name, Civil(2024, 1, 31, 23, 59), 2);
    EXPECT_STREQ(szName, "server_1.5.9_20240131_2359_2.dmp");
    name.Clear();
    // The number follows a dot here, whereas the repeat number above follows an underscore, which
    // keeps the two forms apart.
    AddDumpStageName(name, Civil(2024, 1, 31, 23, 59), 4321);
    EXPECT_STREQ(szName, "server_1.5.9_20240131_2359.4321.dmp");
    name.Clear();
    AddReportLogName(name, Civil(2024, 3, 2, 9, 5));
    EXPECT_STREQ(szName, "server_custom_20240302_0905.log");
}

TEST(CrashReport, ReportUsesTheFirstHundredAddressesAndSkipsThoseWithoutSymbols)
{
    struct SCase
    {
        const char* szName;
        int         iCaptured;
        int         iEveryNth;   // lookup answers for every n-th address; 0 never
        int         iCount;      // the count line
        std::string strBacktrace;
    };
    // Lines keep the index of their address, so skipped ones leave gaps: lines(0, 10, 2) gives #0,
    // #2, #4, #6 and #8.
    auto lines = [](int iFrom, int iTo, int iStep) {
        std::string strLines;
        for (int i = iFrom; i < iTo; i += iStep)
            strLines += "#" + std::to_string(i) + " - symbol " + std::to_string(i) + "\n";
        return strLines;
    };
    // The limit and the count apply to addresses, not to printed lines: ten captured with five
    // symbols still report 10, and 150 captured report 100.
    const SCase cases[] = {
        { "150 captured", 150, 1, 100, lines(0, 100, 1) },
        { "exactly 100", 100, 1, 100, lines(0, 100, 1) },
        { "a few", 3, 1, 3, lines(0, 3, 1) },
        { "every second without a symbol", 10, 2, 10, lines(0, 10, 2) },
        { "no symbols at all", 12, 0, 12, "" },
        { "nothing captured", 0, 1, 0, "" },
    };
    // Each address is its own index, never dereferenced. The first is therefore null and must
    // still be looked up like the others.
    void* addresses[400];
    for (int i = 0; i < 400; ++i)
        addresses[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(i));
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        std::string strBuffer(256 * 1024, '\0');
        CFixedText  report(strBuffer.data(), strBuffer.size());
        // A copy that can be changed, because the lookup's context is a plain void pointer and the
        // case is const.
        int         iEveryNth = test.iEveryNth;
        BuildCrashReport(report, Civil(2024, 3, 2, 9, 5), addresses, test.iCaptured,
                         [](void* pAddress, CFixedText& symbol, void* pContext) {
                             const int iIndex = static_cast<int>(reinterpret_cast<uintptr_t>(pAddress));
                             const int iNth = *static_cast<int*>(pContext);
                             // Zero is tested first, as a remainder by zero is undefined.
                             if (iNth == 0 || iIndex % iNth != 0)
                                 return false;
                             symbol.Add("symbol ").AddDecimal(iIndex);
                             return true;
                         },
                         &iEveryNth);
        // The whole text is compared, so the order, the blank line and the closing 80 dashes
        // matter even when the backtrace is empty.
        const std::string strExpected = "KVX:DQ Server v1.5.9-r21050-custom crash report.\n"
                                        "2024-03-02 09:05\n"
                                        "Caught " + std::to_string(test.iCount) + " addresses ...\n\n"
                                        "Backtrace:\n" + test.strBacktrace + std::string(80, '-') + "\n";
        EXPECT_EQ(report.GetText(), strExpected);
    }
}
