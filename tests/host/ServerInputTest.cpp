// Standard input at its end or not open at all, as under a service manager or
// CI: the server keeps running its frames, sleeping as the mod asks, and still
// ends on the mod's request or on a signal.
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace
{
    struct SCase
    {
        const char*              szName;
        EChildInput              eInput;
        std::vector<std::string> arguments;
        bool                     bCrashHandler;
    };
    const SCase CASES[] = {
        { "end of file, plain", EChildInput::EndOfFile, {}, false },
        { "end of file, silent", EChildInput::EndOfFile, { "-s" }, false },
        { "closed, plain", EChildInput::Closed, {}, false },
        { "closed, silent", EChildInput::Closed, { "-s" }, false },
        // The crash handler may open descriptors that take the free number 0.
        { "closed, plain, crash handler installed", EChildInput::Closed, { "-n" }, true },
    };

    std::vector<std::string> Arguments(const SCase& c, const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments = c.arguments;
        if (!c.bCrashHandler)
            arguments.push_back("-x");
        arguments.insert(arguments.end(), { "--test-sleep", "2,4,0", "--test-exit-code", "6" });
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }

    // Every frame still went through the idle sleep: its sleep times were
    // asked for and pending work was checked at least once.
    void ExpectEveryFrameSlept(const CServerDirectory& server)
    {
        const std::vector<std::string> lines = server.RecordLines();
        const size_t                   uiFrames = RecordOperations(lines, { "Pulse" }).size();
        EXPECT_GE(uiFrames, 30u);
        EXPECT_EQ(RecordOperations(lines, { "GetSleepTimes" }).size(), uiFrames);
        EXPECT_GE(RecordOperations(lines, { "HasPendingWork" }).size(), uiFrames);
        EXPECT_TRUE(RecordOperations(lines, { "HandleCommand" }).empty());
    }
}

TEST(ServerInput, WithoutInputTheServerRunsOnUntilTheModFinishes)
{
    for (const SCase& c : CASES)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options(Arguments(c, { "--test-finish-on-file", server.Path("finish") })), c.eInput);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 30")) << server.Record();
        ASSERT_TRUE(server.WriteFile("finish", ""));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 6);
        EXPECT_EQ(result.strStderr, "");
        ExpectEveryFrameSlept(server);
        EXPECT_EQ(CountLines(server.Record(), "UnloadNet"), 1u);
    }
}

TEST(ServerInput, WithoutInputTheServerStillEndsOnASignal)
{
    for (const SCase& c : CASES)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options(Arguments(c, {})), c.eInput);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 30")) << server.Record();
        ASSERT_TRUE(child.Signal(SIGTERM));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 6);
        ExpectEveryFrameSlept(server);
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 1u);
    }
}
