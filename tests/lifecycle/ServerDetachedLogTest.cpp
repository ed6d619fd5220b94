// A server detached with -d prints into /dev/null; what it prints also goes
// into logs/server.log in the mod directory, stamped line by line, and a
// start finds a log grown beyond 10 MiB and rotates it. Without -d there is
// no such file.
#include "CServerDirectory.h"
#include "LifecycleProcess.h"

#include <gmock/gmock.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace
{
    const char* const LOG_FILE = "mods/deathmatch/logs/server.log";

    // The lines of the file without their "[yy-mm-dd HH:MM:SS] " stamps; a
    // line without a stamp comes out as "UNSTAMPED: <line>".
    Lines UnstampedLines(const std::string& strPath)
    {
        static const std::regex stamped(R"(\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
        std::istringstream      text(ReadFileText(strPath));
        Lines                   lines;
        for (std::string strLine; std::getline(text, strLine);)
        {
            std::smatch match;
            lines.push_back(std::regex_match(strLine, match, stamped) ? match[1].str() : "UNSTAMPED: " + strLine);
        }
        return lines;
    }

    // Runs the server detached until the mod has pulsed a few times (the log
    // is flushed every frame), checks the log while it runs, then ends it.
    void RunDetached(CServerDirectory& server, const Lines& extra, Lines* pWhileRunning)
    {
        const std::string strFinish = server.Path("finish-" + std::to_string(RecordOperations(server.RecordLines(), { "Startup" }).size()));
        Lines             arguments = { "-d", "-n", "-x", "--test-sleep", "2,5,0", "--test-finish-on-file", strFinish, "--test-finish-after-ms", "60000" };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const size_t       uiRuns = RecordOperations(server.RecordLines(), { "UnloadNet" }).size();
        const SChildResult result = server.Run(arguments);
        ASSERT_TRUE(result.bExited);
        ASSERT_EQ(result.iExitStatus, 0);
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "Pulse 3", uiRuns + 1)) << server.Record();
        *pWhileRunning = UnstampedLines(server.Path(LOG_FILE));
        ASSERT_TRUE(server.WriteFile(strFinish.substr(server.GetTop().size() + 1), ""));
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet", uiRuns + 1)) << server.Record();
    }
}

using ServerDetachedLog = CLifecycleProcessTest;

TEST_F(ServerDetachedLog, LogHoldsTheBannerAndTheModsLinesStampedAndFlushedWhileItRuns)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    Lines whileRunning;
    RunDetached(server, { "--test-print", "hello from the mod\\nand a second line\\n" }, &whileRunning);
    const Lines expected = { "KVX:VELK Server for KVX:DQ", "", "hello from the mod", "and a second line" };
    EXPECT_EQ(whileRunning, expected);
    EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), expected);
    // Stamped with today's local date (unless the test ran across midnight).
    const std::string strLog = ReadFileText(server.Path(LOG_FILE));
    ASSERT_GE(strLog.size(), 10u);
    time_t now = time(nullptr);
    tm     local;
    localtime_r(&now, &local);
    char szToday[64];
    snprintf(szToday, sizeof(szToday), "[%02d-%02d-%02d ", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
    EXPECT_EQ(strLog.substr(0, 10), szToday);
}

TEST_F(ServerDetachedLog, WithoutDetachingNoLogIsWritten)
{
    for (const Lines& mode : { Lines{ "-n" }, Lines{ "-s" }, Lines{} })
    {
        SCOPED_TRACE(testing::PrintToString(mode));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = mode;
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-finish-after", "5", "--test-print", "hello\\n" });
        const SChildResult result = server.Run(arguments);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(ReadFileText(server.Path(LOG_FILE)), "");
        EXPECT_EQ(ReadFileText(server.Path("mods/deathmatch/logs/server.log.1")), "");
        std::ifstream directory(server.Path("mods/deathmatch/logs"));
        EXPECT_FALSE(directory.good());
    }
}

TEST_F(ServerDetachedLog, SecondStartAppendsToASmallLogAndRotatesOneBeyondTenMebibytes)
{
    for (bool bGrown : { false, true })
    {
        SCOPED_TRACE(bGrown ? "log grown beyond 10 MiB" : "small log");
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines whileRunning;
        RunDetached(server, { "--test-print", "first run\\n" }, &whileRunning);
        if (bGrown)
        {
            std::ofstream log(server.Path(LOG_FILE), std::ios::app);
            // Beyond 10 MiB in whole KiB.
            log << std::string(10 * 1024 * 1024 + 1024, 'x') << "\n";
        }
        RunDetached(server, { "--test-print", "second run\\n" }, &whileRunning);

        const Lines first = { "KVX:VELK Server for KVX:DQ", "", "first run" };
        const Lines second = { "KVX:VELK Server for KVX:DQ", "", "second run" };
        if (bGrown)
        {
            EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), second);
            Lines rotated = UnstampedLines(server.Path(LOG_FILE) + ".1");
            ASSERT_EQ(rotated.size(), 4u);
            rotated.pop_back();   // the filler
            EXPECT_EQ(rotated, first);
        }
        else
        {
            Lines both = first;
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), both);
            EXPECT_EQ(ReadFileText(server.Path(LOG_FILE) + ".1"), "");
        }
    }
}
