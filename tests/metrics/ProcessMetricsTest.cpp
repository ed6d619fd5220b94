// The process metrics: the stat line parsed from a fixed text (a name with
// blanks and parentheses, as the kernel writes it), a broken text, and the
// test's own process read from /proc.
#include "ProcessMetrics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

TEST(ProcessMetrics, TheStatLineGivesTimesMemoryAndTheStartTime)
{
    // Fields 14 and 15 (user, system) 250 + 50 ticks, 22 (start) 1234
    // ticks after boot, 23 the virtual size, 24 the resident pages.
    const char szStat[] = "4242 (kvx (srv) x) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 50 0 0 20 0 3 0 1234 98304000 2500 "
                          "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
    SProcessMetrics metrics;
    ParseProcessStat(szStat, strlen(szStat), 100, 4096, 1700000000, metrics);
    ASSERT_TRUE(metrics.bStat);
    EXPECT_DOUBLE_EQ(metrics.dCpuSeconds, 3.0);
    EXPECT_EQ(metrics.ullVirtualBytes, 98304000u);
    EXPECT_EQ(metrics.ullResidentBytes, 2500u * 4096u);
    ASSERT_TRUE(metrics.bStartTime);
    EXPECT_DOUBLE_EQ(metrics.dStartTimeSeconds, 1700000012.34);

    // Without the boot time the start time is left out.
    ParseProcessStat(szStat, strlen(szStat), 100, 4096, 0, metrics);
    EXPECT_TRUE(metrics.bStat);
    EXPECT_FALSE(metrics.bStartTime);
}

TEST(ProcessMetrics, ABrokenStatLineIsLeftOut)
{
    for (const char* szStat : { "", "4242 kvx S 1 2 3", "4242 (kvx) S 1 2 3 4 5 6 7 8 9 10 11 12", "4242 (kvx" })
    {
        SCOPED_TRACE(szStat);
        SProcessMetrics metrics;
        ParseProcessStat(szStat, strlen(szStat), 100, 4096, 1700000000, metrics);
        EXPECT_FALSE(metrics.bStat);
        SString strText;
        AppendProcessMetrics(strText, metrics);
        EXPECT_EQ(strText.find("process_cpu_seconds_total"), std::string::npos);
        EXPECT_EQ(strText.find("process_start_time_seconds"), std::string::npos);
    }
}

TEST(ProcessMetrics, TheOwnProcessIsReadAndShownInItsSixFamilies)
{
    const SProcessMetrics before = ReadProcessMetrics();
    ASSERT_TRUE(before.bStat);
    EXPECT_GT(before.ullResidentBytes, 0u);
    EXPECT_GE(before.ullVirtualBytes, before.ullResidentBytes);
    ASSERT_TRUE(before.bStartTime);
    const double dNow = static_cast<double>(time(nullptr));
    EXPECT_LE(before.dStartTimeSeconds, dNow + 1);
    EXPECT_GT(before.dStartTimeSeconds, dNow - 3600);

    // Each descriptor opened shows.
    const int iFirst = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int iSecond = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const SProcessMetrics after = ReadProcessMetrics();
    close(iFirst);
    close(iSecond);
    EXPECT_EQ(after.llOpenDescriptors, before.llOpenDescriptors + 2);
    EXPECT_GT(after.llMaxDescriptors, after.llOpenDescriptors);

    SString strText;
    AppendProcessMetrics(strText, after);
    for (const char* szFamily : { "process_cpu_seconds_total", "process_resident_memory_bytes", "process_virtual_memory_bytes", "process_open_fds",
                                  "process_max_fds", "process_start_time_seconds" })
    {
        SCOPED_TRACE(szFamily);
        EXPECT_NE(strText.find(SString("# TYPE %s ", szFamily)), std::string::npos);
        EXPECT_NE(strText.find(SString("\n%s ", szFamily)), std::string::npos);
    }
    EXPECT_NE(strText.find(SString("\nprocess_open_fds %lld\n", static_cast<long long>(after.llOpenDescriptors))), std::string::npos);
}
