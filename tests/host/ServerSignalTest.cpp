// SIGTERM and SIGINT ask the server to quit as "quit" does: the mod is shut
// down and unloaded and the process ends with the mod's exit code. A second
// such signal while the server is shutting down ends it by that signal.
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>

using testing::ElementsAreArray;

namespace
{
    const Lines FULL_RUN = { "LoadNet",    "CheckCompatibility", "LoadXml",  "InitNetServerInterface", "InitXMLInterface",
                             "LoadMod",    "InitServer",         "Initialize", "Startup",             "SetExitCode",
                             "Shutdown",   "UnloadMod",          "UnloadXml",  "UnloadNet" };
}

TEST(ServerSignals, QuitSignalShutsTheModDownAndEndsWithItsExitCode)
{
    for (int iSignal : { SIGTERM, SIGINT })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7" });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 7);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            EXPECT_EQ(result.strStderr, "");
            EXPECT_THAT(LifecycleOperations(server.RecordLines()), ElementsAreArray(FULL_RUN));
        }
}

TEST(ServerSignals, SecondSignalDuringASlowShutdownEndsTheProcessByIt)
{
    const std::pair<int, int> signalPairs[] = { { SIGTERM, SIGTERM }, { SIGINT, SIGINT }, { SIGINT, SIGTERM }, { SIGTERM, SIGINT } };
    for (const auto& signals : signalPairs)
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(signals.first)) + " then " + strsignal(signals.second) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-slow-shutdown", "15000" });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
            ASSERT_TRUE(child.Signal(signals.first));
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Shutdown")) << server.Record();
            ASSERT_TRUE(child.Signal(signals.second));
            const SChildResult result = child.Wait(10000);
            EXPECT_FALSE(result.bTimedOut);
            EXPECT_FALSE(result.bExited) << "exit status " << result.iExitStatus;
            EXPECT_EQ(result.iSignal, signals.second);
            EXPECT_EQ(CountLines(server.Record(), "ShutdownDone"), 0u);
        }
}

TEST(ServerSignals, OtherSignalsKeepTheirInheritedDefault)
{
    // The core handles only the two quit signals: a hang-up or a user signal
    // ends the server as it would any program, without the mod's shutdown.
    for (int iSignal : { SIGHUP, SIGUSR1 })
    {
        SCOPED_TRACE(strsignal(iSignal));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options({ "-x", "--test-sleep", "2,5,0" }), EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        ASSERT_TRUE(child.Signal(iSignal));
        const SChildResult result = child.Wait();
        EXPECT_FALSE(result.bExited);
        EXPECT_EQ(result.iSignal, iSignal);
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
    }
}

TEST(ServerSignals, UnbufferedOutputIsWrittenBeforeAnAbruptEnd)
{
    // With "-u" every print reaches the pipe at once, so a server that is
    // ended without a chance to flush has still written all it printed.
    for (const Lines& mode : { Lines{ "-u" }, Lines{ "-n", "-u" }, Lines{ "-u", "-s" } })
    {
        SCOPED_TRACE(testing::PrintToString(mode));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = mode;
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-print", "from the mod\\n" });
        CRunningChild child(server.Options(arguments), EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        ASSERT_TRUE(child.Signal(SIGKILL));
        const SChildResult result = child.Wait();
        EXPECT_EQ(result.iSignal, SIGKILL);
        const bool bSilent = std::find(mode.begin(), mode.end(), "-s") != mode.end();
        EXPECT_EQ(result.strStdout, bSilent ? "" : std::string(KVX_BANNER) + "from the mod\n");
    }
}
