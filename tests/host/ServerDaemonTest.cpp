// "-d" detaches the server: the launcher's process waits until the mod has
// started, prints the server's process id and log, ends with status 0, and
// the server runs on in the background, its standard streams on /dev/null,
// its id in logs/server.pid until it ends. A second server in the same
// directory warns that it shares the log. A server that dies while starting
// is reported. A fork that fails is reported and starts no server. (The
// failed starts and their output are in ServerStartupTest.)
#include "BuildPaths.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <unistd.h>

using testing::ElementsAreArray;

namespace
{
    const char* const PID_FILE = "mods/deathmatch/logs/server.pid";

    bool PathExists(const std::string& strPath)
    {
        return access(strPath.c_str(), F_OK) == 0;
    }

    // Whether the condition came true within the time, looked at every 10 ms.
    bool Eventually(const std::function<bool()>& condition, int iTimeoutMs = 20000)
    {
        for (int iWaited = 0; iWaited < iTimeoutMs; iWaited += 10)
        {
            if (condition())
                return true;
            usleep(10000);
        }
        return condition();
    }

    Lines DetachedArguments(const std::string& strFinish)
    {
        // The time limit only ends a server that a failed assertion left behind.
        return { "-d", "-n", "-x", "--test-sleep", "2,5,0", "--test-finish-on-file", strFinish, "--test-finish-after-ms", "60000" };
    }
}

TEST(ServerDaemon, LauncherEndsOnceTheModHasStartedWhileTheServerRunsOn)
{
    const std::vector<std::string> modes[] = { { "-d", "-s" }, { "-d" }, { "-d", "-n" }, { "-s", "-d" } };
    for (const std::vector<std::string>& mode : modes)
    {
        SCOPED_TRACE(testing::PrintToString(mode));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const std::string        strFinish = server.Path("finish");
        std::vector<std::string> arguments = mode;
        // The time limit only ends a server that a failed assertion left behind.
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-finish-on-file", strFinish, "--test-finish-after-ms", "60000",
                                            "--test-exit-code", "9" });
        const SChildResult result = server.Run(arguments);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0);
        // Whatever the server prints goes to /dev/null; the started process
        // says where the server is.
        const int iServer = DetachedServerId(result.strStdout, server.GetTop());
        ASSERT_NE(iServer, 0) << result.strStdout;
        EXPECT_EQ(result.strStdout, DetachedStartLine(server.GetTop(), iServer));
        EXPECT_EQ(result.strStderr, "");
        EXPECT_EQ(ReadFileText(server.Path(PID_FILE)), std::to_string(iServer) + "\n");
        // Not before the mod's Startup.
        EXPECT_EQ(RecordOperations(server.RecordLines(), { "Startup" }).size(), 1u) << server.Record();

        // The mod cannot finish before the file exists, so the server is
        // still running now that the launcher has ended.
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "Pulse 3")) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
        ASSERT_TRUE(server.WriteFile("finish", ""));
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet")) << server.Record();
        EXPECT_TRUE(Eventually([&] { return !PathExists(server.Path(PID_FILE)); })) << "a clean end removes the process id's file";
        EXPECT_THAT(LifecycleOperations(server.RecordLines()),
                    ElementsAreArray(Lines{ "LoadNet", "CheckCompatibility", "LoadXml", "InitNetServerInterface", "InitXMLInterface", "LoadMod",
                                       "InitServer", "Initialize", "Startup", "SetExitCode", "Shutdown", "UnloadMod", "UnloadXml",
                                       "UnloadNet" }));
    }
}

TEST(ServerDaemon, ASecondServerInTheSameDirectoryWarnsThatItSharesTheLog)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const std::string  strLog = server.Path("mods/deathmatch/logs/server.log");
    const SChildResult first = server.Run(DetachedArguments(server.Path("finish-first")));
    const int          iFirst = DetachedServerId(first.strStdout, server.GetTop());
    ASSERT_NE(iFirst, 0) << first.strStdout;
    EXPECT_EQ(first.strStdout, DetachedStartLine(server.GetTop(), iFirst)) << "the first one shares nothing";

    // The warning reaches the operator's terminal as well as the log.
    const std::string strWarning = "WARNING: This server shares its log " + strLog + " with process " + std::to_string(iFirst) +
                                   ", another server started in this directory\n";
    const SChildResult second = server.Run(DetachedArguments(server.Path("finish-second")));
    const int          iSecond = DetachedServerId(second.strStdout, server.GetTop());
    ASSERT_NE(iSecond, 0) << second.strStdout;
    EXPECT_NE(iSecond, iFirst);
    EXPECT_EQ(second.strStdout, strWarning + DetachedStartLine(server.GetTop(), iSecond));
    EXPECT_NE(ReadFileText(strLog).find("] " + strWarning), std::string::npos) << ReadFileText(strLog);
    EXPECT_EQ(ReadFileText(server.Path(PID_FILE)), std::to_string(iSecond) + "\n");

    // The first one ends: the file is the second one's and stays. The
    // second one ends: it goes.
    ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "Pulse 3", 2)) << server.Record();
    ASSERT_TRUE(server.WriteFile("finish-first", ""));
    // The network module closes after the file was dealt with.
    ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet", 1)) << server.Record();
    EXPECT_EQ(ReadFileText(server.Path(PID_FILE)), std::to_string(iSecond) + "\n");
    ASSERT_TRUE(server.WriteFile("finish-second", ""));
    EXPECT_TRUE(Eventually([&] { return !PathExists(server.Path(PID_FILE)); }));
    ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet", 2)) << server.Record();
}

TEST(ServerDaemon, AServerThatDiesWhileStartingIsReported)
{
    for (const char* szMode : { "-n", "-s" })
    {
        SCOPED_TRACE(szMode);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const SChildResult result = server.Run({ "-d", szMode, "-x", "--test-raise-in-startup", std::to_string(SIGKILL) });
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 1);
        const std::string strBanner = std::string(szMode) == "-s" ? "" : KVX_BANNER;
        EXPECT_EQ(result.strStdout, strBanner + "ERROR: The server ended by signal " + std::to_string(SIGKILL) + " (" + strsignal(SIGKILL) +
                                        ") while starting\n");
        EXPECT_EQ(RecordOperations(server.RecordLines(), { "Startup" }).size(), 1u) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
    }
}

TEST(ServerDaemon, FailedForkIsReportedAndStartsNoServer)
{
    for (const char* szMode : { "-s", "-n" })
    {
        SCOPED_TRACE(szMode);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        SChildOptions options = server.Options({ "-d", szMode, "-x", "--test-finish-after", "1" });
        options.extraEnvironment.push_back("LD_PRELOAD=" + TestModulePath("fork_fails"));
        const SChildResult result = RunChild(options);
        if (CountLines(server.Record(), "fork EAGAIN") == 0 && CountLines(server.Record(), "Startup") > 0)
            GTEST_SKIP() << "the preloaded fork is not the one the core reaches in this build (the sanitizer runtime's own fork is)";

        EXPECT_EQ(CountLines(server.Record(), "fork EAGAIN"), 1u) << server.Record();
        EXPECT_TRUE(result.bExited);
        EXPECT_NE(result.iExitStatus, 0);
        // One error line, wherever the core prints it.
        const std::string strOutput = "\n" + result.strStdout + result.strStderr;
        EXPECT_NE(strOutput.find("\nERROR: "), std::string::npos) << result.strStdout << result.strStderr;
        // No server: no module was loaded.
        EXPECT_THAT(LifecycleOperations(server.RecordLines()), ElementsAreArray(Lines{ "fork" }));
    }
}
