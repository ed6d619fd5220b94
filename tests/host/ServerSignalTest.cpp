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
#include <fstream>

using testing::ElementsAreArray;

namespace
{
    const Lines FULL_RUN = { "LoadNet",    "CheckCompatibility", "LoadXml",  "InitNetServerInterface", "InitXMLInterface",
                             "LoadMod",    "InitServer",         "Initialize", "Startup",             "SetExitCode",
                             "Shutdown",   "UnloadMod",          "UnloadXml",  "UnloadNet" };

    // Waits until the mod has entered its Startup (its first record line).
    bool WaitForStartup(CRunningChild& child, const CServerDirectory& server)
    {
        return child.WaitUntil([&] { return !RecordOperations(server.RecordLines(), { "Startup" }).empty(); });
    }

    // Whether the process's disposition of iSignal is "ignore", from the
    // SigIgn mask in /proc/<pid>/status.
    bool IsSignalIgnored(pid_t pid, int iSignal)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string   strLine;
        while (std::getline(status, strLine))
            if (strLine.compare(0, 7, "SigIgn:") == 0)
                return (std::stoull(strLine.substr(7), nullptr, 16) >> (iSignal - 1)) & 1;
        return false;
    }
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

TEST(ServerSignals, QuitSignalDuringStartupEndsTheRunBeforeItsFirstFrame)
{
    for (int iSignal : { SIGTERM, SIGINT })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-startup-wait",
                                                server.Path("go") });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(WaitForStartup(child, server)) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            ASSERT_TRUE(server.WriteFile("go", ""));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 7);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            const Lines lines = server.RecordLines();
            EXPECT_TRUE(RecordOperations(lines, { "Pulse" }).empty()) << server.Record();
            Lines expected = FULL_RUN;
            expected.insert(std::find(expected.begin(), expected.end(), "Shutdown"), "StartupDone");
            EXPECT_THAT(LifecycleOperations(lines), ElementsAreArray(expected));
        }
}

TEST(ServerSignals, QuitSignalDuringARefusedStartupEndsWithoutPrompt)
{
    // The operator asked to stop while the mod was starting: the mod's
    // refusal is no failure to report.
    for (int iSignal : { SIGTERM, SIGINT })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-refuse-startup", "--test-startup-wait", server.Path("go") });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(WaitForStartup(child, server)) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            ASSERT_TRUE(server.WriteFile("go", ""));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 0);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            EXPECT_THAT(LifecycleOperations(server.RecordLines()),
                        ElementsAreArray({ "LoadNet", "CheckCompatibility", "LoadXml", "InitNetServerInterface", "InitXMLInterface", "LoadMod",
                                           "InitServer", "Initialize", "Startup", "StartupDone", "Shutdown", "UnloadMod", "UnloadXml",
                                           "UnloadNet" }));
        }
}

TEST(ServerSignals, QuitSignalDuringTheShutdownOfAResetEndsTheProcess)
{
    for (int iSignal : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE(strsignal(iSignal));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options({ "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-shutdown-wait", server.Path("go") }),
                            EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        ASSERT_TRUE(child.WriteInput("reset\n"));
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Shutdown")) << server.Record();
        ASSERT_TRUE(child.Signal(iSignal));
        ASSERT_TRUE(server.WriteFile("go", ""));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 7);
        EXPECT_EQ(result.strStdout, KVX_BANNER) << "no second run";
        const Lines lines = server.RecordLines();
        EXPECT_EQ(RecordOperations(lines, { "Startup" }).size(), 1u) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "ShutdownDone"), 1u) << "the first signal lets the shutdown finish";
    }
}

TEST(ServerSignals, AQuitSignalInheritedAsIgnoredStaysIgnored)
{
    // As nohup or a shell's background job starts it: the ignored signal
    // neither stops the server nor gets a handler; the other one still quits.
    const std::pair<int, int> cases[] = { { SIGINT, SIGTERM }, { SIGTERM, SIGINT } };
    for (const auto& signals : cases)
    {
        SCOPED_TRACE(std::string(strsignal(signals.first)) + " ignored");
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        SChildOptions options = server.Options({ "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7" });
        // The shell's trap with an empty action ignores the signal across exec.
        Lines arguments = { "/bin/sh", "-c", "trap '' " + std::to_string(signals.first) + "; exec \"$0\" \"$@\"" };
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        options.arguments = arguments;
        options.strProgram = "/bin/sh";
        CRunningChild child(options, EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        EXPECT_TRUE(IsSignalIgnored(child.GetPid(), signals.first));
        EXPECT_FALSE(IsSignalIgnored(child.GetPid(), signals.second));

        ASSERT_TRUE(child.Signal(signals.first));
        // Frames go on after it; a handler would have begun the shutdown by then.
        const size_t uiPulses = RecordOperations(server.RecordLines(), { "Pulse" }).size();
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse " + std::to_string(uiPulses + 10))) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);

        ASSERT_TRUE(child.Signal(signals.second));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 7);
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 1u);
    }
}
