// "-d" detaches the server: the launcher's process waits until the mod has
// started, ends with status 0, and the server runs on in the background, its
// standard streams on /dev/null. A server that dies while starting is
// reported. A fork that fails is reported and starts no server. (The failed
// starts and their output are in ServerStartupTest.)
#include "BuildPaths.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

using testing::ElementsAreArray;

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
        // Whatever the server prints goes to /dev/null.
        EXPECT_EQ(result.strStdout, "");
        EXPECT_EQ(result.strStderr, "");
        // Not before the mod's Startup.
        EXPECT_EQ(RecordOperations(server.RecordLines(), { "Startup" }).size(), 1u) << server.Record();

        // The mod cannot finish before the file exists, so the server is
        // still running now that the launcher has ended.
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "Pulse 3")) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
        ASSERT_TRUE(server.WriteFile("finish", ""));
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet")) << server.Record();
        EXPECT_THAT(LifecycleOperations(server.RecordLines()),
                    ElementsAreArray(Lines{ "LoadNet", "CheckCompatibility", "LoadXml", "InitNetServerInterface", "InitXMLInterface", "LoadMod",
                                       "InitServer", "Initialize", "Startup", "SetExitCode", "Shutdown", "UnloadMod", "UnloadXml",
                                       "UnloadNet" }));
    }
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
