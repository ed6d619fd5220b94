// "reset" typed on standard input in plain mode restarts the whole server in
// the same process: options, console, banner, every module loaded again. The
// exit code the mod set carries over into the next run.
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using testing::ElementsAreArray;

namespace
{
    std::vector<std::string> OneRun(bool bFirst)
    {
        std::vector<std::string> run;
        // Load closes the library it held before, so the second run closes
        // each module just before loading it again.
        if (!bFirst)
            run.push_back("UnloadNet");
        run.insert(run.end(), { "LoadNet", "CheckCompatibility" });
        if (!bFirst)
            run.push_back("UnloadXml");
        run.insert(run.end(), { "LoadXml", "InitNetServerInterface", "InitXMLInterface", "LoadMod", "InitServer", "Initialize", "Startup" });
        return run;
    }
}

TEST(ServerRestart, ResetRunsTheWholeStartUpAgainAndKeepsTheExitCode)
{
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;
        std::string              strInput;
        bool                     bBanner;
        int                      iExitStatus;
        std::vector<std::string> commands;   // HandleCommand and SetExitCode lines per run
        std::vector<std::string> exitCodes;  // manager.GetExitCode at each Startup
    };
    const SCase cases[] = {
        { "plain, stdout piped", {}, "!exitcode 7\nreset\nquit\n", true, 7,
          { "HandleCommand !exitcode 7", "SetExitCode 7" }, { "manager.GetExitCode 0", "manager.GetExitCode 7" } },
        { "plain, -n, the second run sets a new code", { "-n" }, "!exitcode 7\nreset\n!exitcode 9\nexit\n", true, 9,
          { "HandleCommand !exitcode 7", "SetExitCode 7", "HandleCommand !exitcode 9", "SetExitCode 9" },
          { "manager.GetExitCode 0", "manager.GetExitCode 7" } },
        // Silent with piped output still reads commands, as plain mode does.
        { "silent", { "-s" }, "!exitcode 4\nreset\nquit\n", false, 4,
          { "HandleCommand !exitcode 4", "SetExitCode 4" }, { "manager.GetExitCode 0", "manager.GetExitCode 4" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "1,2,0" });
        const SChildResult result = server.Run(arguments, c.strInput);
        EXPECT_FALSE(result.bTimedOut);
        EXPECT_EQ(result.iExitStatus, c.iExitStatus);
        EXPECT_EQ(result.strStdout, c.bBanner ? std::string(KVX_BANNER) + KVX_BANNER : "");

        std::vector<std::string> expected = OneRun(true);
        expected.insert(expected.end(), { "HandleCommand", "SetExitCode", "Shutdown", "UnloadMod" });
        const std::vector<std::string> second = OneRun(false);
        expected.insert(expected.end(), second.begin(), second.end());
        if (c.commands.size() > 2)
            expected.insert(expected.end(), { "HandleCommand", "SetExitCode" });
        expected.insert(expected.end(), { "Shutdown", "UnloadMod", "UnloadXml", "UnloadNet" });
        const std::vector<std::string> lines = server.RecordLines();
        EXPECT_THAT(LifecycleOperations(lines), ElementsAreArray(expected)) << server.Record();
        // "reset", "quit" and "exit" never reach the mod.
        EXPECT_THAT(RecordOperations(lines, { "HandleCommand", "SetExitCode" }), ElementsAreArray(c.commands));
        EXPECT_THAT(RecordOperations(lines, { "manager.GetExitCode" }), ElementsAreArray(c.exitCodes));
    }
}

TEST(ServerRestart, TheModFinishingAfterAResetEndsTheSecondRun)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    // "reset" takes six frames; the mod finishes on its 200th frame of a run,
    // so only the second run ends through the mod.
    const SChildResult result = server.Run({ "-x", "--test-sleep", "1,2,0", "--test-finish-after", "200", "--test-exit-code", "5" }, "reset\n");
    EXPECT_EQ(result.iExitStatus, 5);
    EXPECT_EQ(result.strStdout, std::string(KVX_BANNER) + KVX_BANNER);
    const std::vector<std::string> lines = server.RecordLines();
    EXPECT_EQ(RecordOperations(lines, { "Startup" }).size(), 2u);
    EXPECT_EQ(RecordOperations(lines, { "Shutdown" }).size(), 2u);
    const std::vector<std::string> finished = RecordOperations(lines, { "IsFinished" });
    ASSERT_FALSE(finished.empty());
    EXPECT_EQ(finished.back(), "IsFinished 1");
    EXPECT_EQ(std::count(finished.begin(), finished.end(), "IsFinished 1"), 1);
}

TEST(ServerRestart, ModSeesTheExitRequestInTheFrameOfResetAndQuit)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const SChildResult result = server.Run({ "-x", "--test-sleep", "1,2,0", "--test-requesting" }, "reset\nquit\n");
    EXPECT_EQ(result.iExitStatus, 0);
    // Per run: not requested until the frame that took the line feed, whose
    // Pulse still comes and sees the request (reset looks like quit to the mod).
    const Lines lines = RecordOperations(server.RecordLines(), { "IsRequestingExit", "Startup" });
    std::vector<Lines> runs;
    for (const std::string& strLine : lines)
        if (strLine.compare(0, 7, "Startup") == 0)
            runs.emplace_back();
        else if (!runs.empty())
            runs.back().push_back(strLine);
    ASSERT_EQ(runs.size(), 2u) << server.Record();
    for (const Lines& run : runs)
    {
        ASSERT_GE(run.size(), 5u);
        EXPECT_EQ(run.back(), "IsRequestingExit 1");
        EXPECT_EQ(std::count(run.begin(), run.end(), "IsRequestingExit 1"), 1);
    }
}
