// Plain output to a reader that does not keep up: standard output is a pipe
// that the test reads slowly, or not at all for a while, then to its end.
// Frames keep their pace meanwhile; a reader that falls more than the
// queue behind loses lines, and is told how many once it has caught up.
#include "CConsoleServer.h"
#include "CHttpClient.h"
#include "CPacedReaderChild.h"
#include "MetricsStartLine.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <thread>

namespace
{
    bool HasRecord(const CConsoleServer& server, const std::string& strLine)
    {
        for (const std::string& strRecord : server.RecordLines())
            if (strRecord == strLine)
                return true;
        return false;
    }

    // The longest time between two frames' Pulse, and how many there were.
    long long LongestPulseGapUs(const CConsoleServer& server, int& iPulses)
    {
        long long llLast = -1, llLongest = 0;
        iPulses = 0;
        for (const std::string& strRecord : server.RecordLines())
        {
            long long llAt = 0;
            if (sscanf(strRecord.c_str(), "PulseAt %lld", &llAt) != 1)
                continue;
            ++iPulses;
            if (llLast >= 0)
                llLongest = std::max(llLongest, llAt - llLast);
            llLast = llAt;
        }
        return llLongest;
    }

    std::vector<std::string> SplitLines(const std::string& strText)
    {
        std::vector<std::string> lines;
        std::istringstream       stream(strText);
        for (std::string strLine; std::getline(stream, strLine);)
            lines.push_back(strLine);
        return lines;
    }

    // Checks that the lines with the prefix are numbered 1, 2, ... in
    // order and answers how many there are.
    int CountNumberedLines(const std::vector<std::string>& lines, const std::string& strPrefix)
    {
        int iExpected = 1;
        for (const std::string& strLine : lines)
        {
            if (strLine.compare(0, strPrefix.size(), strPrefix) != 0)
                continue;
            EXPECT_EQ(strLine, strPrefix + std::to_string(iExpected)) << "a line lost or out of order";
            if (strLine != strPrefix + std::to_string(iExpected))
                return -1;
            ++iExpected;
        }
        return iExpected - 1;
    }
}

TEST(ConsoleSlowReader, FramesKeepTheirPaceAndEveryLineArrivesInOrder)
{
    // 30,000 lines at the start (about 330 KB) and one a millisecond after:
    // a reader of 20 KB/s would need a quarter of a minute for them, but
    // the run of 2 s ends in about that time, frame after frame.
    constexpr int START_LINES = 30000;
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CPacedReaderChild piped(server.Options({ "-n", "--test-sleep", "1,1,0", "--test-quiet", "--test-pulse-times", "--test-print-lines",
                                        std::to_string(START_LINES), "--test-print-every", "1", "--test-finish-after-ms", "2000" }));
    ASSERT_TRUE(piped.IsStarted());
    const bool bShutDown = piped.ReadSlowly(20000, [&] { return HasRecord(server, "Shutdown"); }, 12000);
    const size_t uiReadMeanwhile = piped.Output().size();
    EXPECT_TRUE(bShutDown) << "the run did not end while the reader was slow, having read " << uiReadMeanwhile << " bytes";
    int             iPulses = 0;
    const long long llLongestUs = LongestPulseGapUs(server, iPulses);
    EXPECT_GT(iPulses, 100);
    EXPECT_LT(llLongestUs, 250000) << "a frame waited for the reader";

    SChildEnd end;
    ASSERT_TRUE(piped.ReadToEndAndWait(end, 30000));
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0);
    EXPECT_LT(uiReadMeanwhile, piped.Output().size() / 2) << "the reader was not slow enough to show anything";
    const std::vector<std::string> lines = SplitLines(piped.Output());
    EXPECT_EQ(CountNumberedLines(lines, "line "), START_LINES);
    EXPECT_GT(CountNumberedLines(lines, "tick "), 100);
    EXPECT_EQ(piped.Output().find("dropped"), std::string::npos);
}

TEST(ConsoleSlowReader, AStoppedReaderLosesLinesThatAreCountedAndReportedOnceItReads)
{
    // About 4.7 MB at the start: more than the queue and the pipe hold.
    constexpr int START_LINES = 400000;
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    const std::string strFinish = server.GetRecordPath() + ".finish";
    CPacedReaderChild piped(server.Options({ "-n", "--metrics", "127.0.0.1:0", "--test-sleep", "1,1,0", "--test-quiet", "--test-print-lines",
                                             std::to_string(START_LINES), "--test-finish-on-file", strFinish }));
    ASSERT_TRUE(piped.IsStarted());

    // The reader takes the metrics line and then stops reading.
    std::string strHost;
    uint16_t    usPort = 0;
    ASSERT_TRUE(piped.ReadSlowly(2000, [&] { return ReadMetricsStartLine(piped.Output(), strHost, usPort); }, 20000)) << piped.Output();
    // Frames run while nobody reads.
    ASSERT_TRUE(server.WaitForRecord(nullptr, "Pulse 1")) << "the start waited for the reader";

    uint64_t ullCounted = 0;
    for (int i = 0; i < 100 && ullCounted == 0; ++i)
    {
        const SHttpResponse answer = HttpRequest(strHost, usPort, "GET", "/metrics");
        std::smatch         match;
        const std::regex    counter("\nkvx_console_lines_dropped_total ([0-9]+)\n");
        if (answer.bComplete && std::regex_search(answer.strBody, match, counter))
            ullCounted = std::stoull(match[1]);
        if (ullCounted == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_GT(ullCounted, 0u);

    FILE* pFinish = fopen(strFinish.c_str(), "w");
    ASSERT_NE(pFinish, nullptr);
    fclose(pFinish);
    // The reader reads again; the queue drains and says what it lost.
    SChildEnd end;
    ASSERT_TRUE(piped.ReadToEndAndWait(end, 60000));
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0);

    const std::vector<std::string> lines = SplitLines(piped.Output());
    ASSERT_FALSE(lines.empty());
    const int iKept = CountNumberedLines(lines, "line ");
    const std::string strNotice = std::to_string(ullCounted) + " lines of output were dropped (the output was not read)";
    EXPECT_EQ(lines.back(), strNotice) << "the report, with the count the metrics gave, after the last line kept";
    EXPECT_EQ(static_cast<uint64_t>(iKept) + ullCounted, static_cast<uint64_t>(START_LINES));
    // The queue holds at least 4 MiB: that much and the pipe's share came through.
    EXPECT_GT(piped.Output().size(), 4u << 20);
}

TEST(ConsoleSlowReader, AResetWaitsForNoReaderAndKeepsTheOrderOfBothRunsLines)
{
    // Each run prints 30,000 lines at its start; the reader takes 20 KB/s
    // while the operator resets, so the second run starts with most of the
    // first run's lines still queued, and they still come first.
    constexpr int START_LINES = 30000;
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CPacedReaderChild piped(server.Options({ "-n", "--test-sleep", "1,1,0", "--test-quiet", "--test-print-lines", std::to_string(START_LINES) }));
    ASSERT_TRUE(piped.IsStarted());
    auto runsStarted = [&] {
        const std::vector<std::string> records = server.RecordLines();
        return std::count(records.begin(), records.end(), "Pulse 1");
    };
    ASSERT_TRUE(piped.ReadSlowly(20000, [&] { return runsStarted() == 1; }, 12000)) << "the first run waited for the reader";
    ASSERT_TRUE(piped.WriteInput("reset\n"));
    EXPECT_TRUE(piped.ReadSlowly(20000, [&] { return runsStarted() == 2; }, 12000)) << "the reset waited for the reader";
    EXPECT_LT(piped.Output().size(), 200000u) << "the reader was not slow enough to show anything";
    ASSERT_TRUE(piped.WriteInput("quit\n"));

    SChildEnd end;
    ASSERT_TRUE(piped.ReadToEndAndWait(end, 30000));
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0);
    std::string strRun = KVX_BANNER;
    for (int i = 1; i <= START_LINES; ++i)
        strRun += "line " + std::to_string(i) + "\n";
    const std::string strExpected = strRun + strRun;
    const std::string& strOutput = piped.Output();
    const auto         mismatch = std::mismatch(strOutput.begin(), strOutput.end(), strExpected.begin(), strExpected.end());
    EXPECT_TRUE(mismatch.first == strOutput.end() && mismatch.second == strExpected.end())
        << "the output differs from byte " << (mismatch.first - strOutput.begin()) << " of " << strExpected.size() << ": "
        << Printable(strOutput.substr(static_cast<size_t>(mismatch.first - strOutput.begin()), 80));
}
