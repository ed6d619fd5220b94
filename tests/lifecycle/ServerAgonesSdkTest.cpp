// A server started by the fleet orchestrator with AGONES_SDK_HTTP_PORT tells
// the SDK server beside it that it is ready, keeps telling it that it is
// healthy while its main loop runs, and that it shuts down at the end. An
// SDK server that comes up late, answers 500 or never answers changes
// nothing for the game: the requests are repeated and no frame waits.
#include "CNotifySocket.h"
#include "CSdkServerStandIn.h"
#include "CServerDirectory.h"
#include "LifecycleProcess.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>

using testing::ElementsAreArray;

namespace
{
    struct SFleetRun
    {
        CServerDirectory  server;
        CSdkServerStandIn sdk;

        explicit SFleetRun(ESdkAnswer eAnswer = ESdkAnswer::Ok) : sdk(eAnswer) {}
        bool IsReady() const { return server.IsReady() && sdk.IsReady(); }

        SChildOptions Options(std::vector<std::string> arguments) const
        {
            arguments.insert(arguments.begin(), { "-n", "-x" });
            SChildOptions options = server.Options(arguments);
            options.extraEnvironment.push_back("AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()));
            return options;
        }

        Lines Paths() const
        {
            Lines paths;
            for (const CSdkServerStandIn::SRequest& request : sdk.Requests())
                paths.push_back(request.strPath);
            return paths;
        }
    };

    std::vector<long long> RecordValues(const Lines& lines, const std::string& strOperation)
    {
        std::vector<long long> values;
        for (const std::string& strLine : RecordOperations(lines, { strOperation }))
            values.push_back(std::stoll(strLine.substr(strOperation.size() + 1)));
        return values;
    }

    size_t CountDirectoryEntries(const std::string& strPath)
    {
        size_t uiCount = 0;
        if (DIR* pDir = opendir(strPath.c_str()))
        {
            while (const dirent* pEntry = readdir(pDir))
                uiCount += pEntry->d_name[0] != '.';
            closedir(pDir);
        }
        return uiCount;
    }

    long long LongestGapMs(const std::vector<long long>& times)
    {
        long long llLongest = 0;
        for (size_t i = 1; i < times.size(); ++i)
            llLongest = std::max(llLongest, (times[i] - times[i - 1]) / 1000);
        return llLongest;
    }
}

namespace
{
    // A container's environment may name an HTTP proxy; the SDK server is on
    // this host and must be reached directly. Here the proxy is a port where
    // nothing listens, and nothing exempts localhost from it.
    class ServerAgonesSdk : public CLifecycleProcessTest
    {
    protected:
        void SetUp() override
        {
            CLifecycleProcessTest::SetUp();
            for (const char* szName : { "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY" })
                unsetenv(szName);
            setenv("http_proxy", "http://127.0.0.1:1", 1);
        }
        void TearDown() override { unsetenv("http_proxy"); }
    };
}

TEST_F(ServerAgonesSdk, ReadyAfterTheStartHealthEveryTwoSecondsShutdownAtTheEnd)
{
    for (EServerEnd eEnd : { EServerEnd::QuitCommand, EServerEnd::Sigterm })
    {
        SCOPED_TRACE(EndName(eEnd));
        SFleetRun run;
        ASSERT_TRUE(run.IsReady());
        ASSERT_TRUE(run.sdk.Listen());
        CRunningChild child(run.Options({ "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
        ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0; })) << testing::PrintToString(run.Paths());
        EXPECT_EQ(RecordOperations(run.server.RecordLines(), { "Startup" }).size(), 1u);
        ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/health") >= 3; }, 15000)) << testing::PrintToString(run.Paths());

        ASSERT_TRUE(EndServer(child, eEnd));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0);

        // First the GameServer is read, for the fleet's ports, once.
        const Lines paths = run.Paths();
        ASSERT_GE(paths.size(), 6u);
        EXPECT_EQ(paths[0], "/gameserver");
        EXPECT_EQ(paths[1], "/ready");
        EXPECT_EQ(paths.back(), "/shutdown");
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/gameserver"), 1);
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/ready"), 1);
        EXPECT_EQ(std::count(paths.begin(), paths.end(), "/shutdown"), 1);
        EXPECT_EQ(run.sdk.Requests().front().strMethod, "GET");
        for (const CSdkServerStandIn::SRequest& request : run.sdk.Requests())
        {
            if (request.strPath == "/gameserver")
                continue;
            SCOPED_TRACE(request.strPath);
            EXPECT_EQ(request.strMethod, "POST");
            EXPECT_EQ(request.strContentType, "application/json");
            EXPECT_EQ(request.strBody, "{}");
        }
        // Every two seconds: not once per frame, and with no longer gaps
        // than a loaded machine's scheduling explains.
        const std::vector<long long> health = run.sdk.Times("/health");
        const double dMeanMs = static_cast<double>(health.back() - health.front()) / 1000.0 / static_cast<double>(health.size() - 1);
        EXPECT_GT(dMeanMs, 1800.0);
        EXPECT_LT(LongestGapMs(health), 3000);
    }
}

TEST_F(ServerAgonesSdk, ResetLeavesTheGameServerAsItIs)
{
    SFleetRun run;
    ASSERT_TRUE(run.IsReady());
    ASSERT_TRUE(run.sdk.Listen());
    CRunningChild child(run.Options({ "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0; }));
    ASSERT_TRUE(child.WriteInput("reset\n"));
    ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Pulse 1", 2));
    // Health goes on after the restart.
    const size_t uiHealth = run.sdk.Count("/health");
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/health") > uiHealth; }, 10000));
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    EXPECT_EQ(RecordOperations(run.server.RecordLines(), { "Startup" }).size(), 2u);
    // An allocated server would go back to the pool on a second /ready.
    EXPECT_EQ(run.sdk.Count("/ready"), 1u);
    EXPECT_EQ(run.sdk.Count("/shutdown"), 1u);
    EXPECT_EQ(run.Paths().back(), "/shutdown");
}

TEST_F(ServerAgonesSdk, BothSupervisorsHearOfTheEndBeforeTheModsSlowShutdownIsOver)
{
    for (EServerEnd eEnd : { EServerEnd::QuitCommand, EServerEnd::Sigterm })
    {
        SCOPED_TRACE(EndName(eEnd));
        SFleetRun     run;
        CNotifySocket socket(run.server.GetTop(), ENotifyName::Abstract);
        ASSERT_TRUE(run.IsReady() && socket.IsReady());
        ASSERT_TRUE(run.sdk.Listen());
        SChildOptions options = run.Options({ "--test-sleep", "2,5,0", "--test-quiet", "--test-slow-shutdown", "3000" });
        options.extraEnvironment.push_back("NOTIFY_SOCKET=" + socket.GetAddress());
        CRunningChild child(options, EChildInput::Pipe);
        ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0 && socket.Count("READY=1") > 0; }));
        ASSERT_TRUE(EndServer(child, eEnd));
        ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/shutdown") > 0 && socket.Count("STOPPING=1") > 0; }));
        EXPECT_EQ(CountLines(run.server.Record(), "ShutdownDone"), 0u) << run.server.Record();
        const SChildResult result = child.Wait();
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(CountLines(run.server.Record(), "ShutdownDone"), 1u);
    }
}

TEST_F(ServerAgonesSdk, SdkServerStartedThreeSecondsLaterStillGetsReady)
{
    SFleetRun run;
    ASSERT_TRUE(run.IsReady());
    CRunningChild child(run.Options({ "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Pulse 1"));
    // The port refuses connections until the stand-in listens.
    EXPECT_FALSE(child.WaitUntil([] { return false; }, 3000));
    ASSERT_TRUE(run.sdk.Listen());
    // The delay between tries is at most 5 s.
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0; }, 8000)) << testing::PrintToString(run.Paths());
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    EXPECT_EQ(run.sdk.Count("/ready"), 1u);
    EXPECT_EQ(run.sdk.Count("/shutdown"), 1u);
}

TEST_F(ServerAgonesSdk, ReadyAnswered500IsRepeatedUntilItGetsThrough)
{
    SFleetRun run;
    ASSERT_TRUE(run.IsReady());
    run.sdk.FailFirst("/ready", 3);
    ASSERT_TRUE(run.sdk.Listen());
    CRunningChild child(run.Options({ "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") >= 4; })) << testing::PrintToString(run.Paths());
    // Answered: no more tries.
    EXPECT_FALSE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 4; }, 2500));
    const std::vector<long long> ready = run.sdk.Times("/ready");
    ASSERT_EQ(ready.size(), 4u);
    // Later each time: the delay doubles from 250 ms. A busy machine makes
    // the gaps only longer, so each is held to nine tenths of its delay.
    const long long delaysMs[] = { 250, 500, 1000 };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE("gap " + std::to_string(i + 1));
        EXPECT_GE((ready[i + 1] - ready[i]) / 1000, delaysMs[i] * 9 / 10);
    }
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
}

TEST_F(ServerAgonesSdk, SdkServerThatNeverAnswersHoldsUpNoFrame)
{
    SFleetRun run(ESdkAnswer::Never);
    ASSERT_TRUE(run.IsReady());
    ASSERT_TRUE(run.sdk.Listen());
    CRunningChild child(run.Options({ "--test-sleep", "20,40,50", "--test-quiet", "--test-pulse-times" }), EChildInput::Pipe);
    // /ready and at least two health pings, each left hanging until its
    // time-out.
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/health") >= 2; }, 15000)) << testing::PrintToString(run.Paths());
    child.WriteInput("quit\n");
    const SChildResult result = child.Wait();
    EXPECT_EQ(result.iExitStatus, 0);

    // 50 frames a second, 20 ms apart; a frame held by a request would
    // leave a gap of up to the request's 2-s time-out.
    const std::vector<long long> pulses = RecordValues(run.server.RecordLines(), "PulseAt");
    ASSERT_GT(pulses.size(), 100u);
    EXPECT_LT(LongestGapMs(pulses), 500);
    // It was still told of the end (and told again when that timed out).
    EXPECT_GE(run.sdk.Count("/shutdown"), 1u);
}

TEST_F(ServerAgonesSdk, WithoutAValidPortNoWorkerRuns)
{
    // The worker thread exists only for the SDK server: a server with an
    // invalid port runs as many threads as one without the variable, fewer
    // than one with a valid port (after /ready).
    auto threadsOfServer = [&](const char* szVariable, size_t* puiThreads) {
        SFleetRun run;
        ASSERT_TRUE(run.IsReady());
        ASSERT_TRUE(run.sdk.Listen());
        SChildOptions options = run.server.Options({ "-n", "-x", "--test-sleep", "2,5,0", "--test-quiet" });
        if (szVariable)
            options.extraEnvironment.push_back(std::string("AGONES_SDK_HTTP_PORT=") + (strcmp(szVariable, "port") == 0 ? std::to_string(run.sdk.GetPort()) : szVariable));
        CRunningChild child(options, EChildInput::Pipe);
        ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Pulse 1"));
        if (szVariable && strcmp(szVariable, "port") == 0)
            ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0; }));
        else
            child.WaitUntil([] { return false; }, 500);
        *puiThreads = CountDirectoryEntries("/proc/" + std::to_string(child.GetPid()) + "/task");
        child.WriteInput("quit\n");
        EXPECT_EQ(child.Wait().iExitStatus, 0);
        if (!szVariable || strcmp(szVariable, "port") != 0)
        {
            EXPECT_TRUE(run.sdk.Requests().empty()) << testing::PrintToString(run.Paths());
        }
    };

    size_t uiWithPort = 0, uiUnset = 0;
    threadsOfServer("port", &uiWithPort);
    threadsOfServer(nullptr, &uiUnset);
    // (A thread sanitizer adds a thread of its own once there is a second.)
    EXPECT_GT(uiWithPort, uiUnset);
    for (const char* szVariable : { "", "notaport", "0", "65536" })
    {
        SCOPED_TRACE(std::string("AGONES_SDK_HTTP_PORT=") + szVariable);
        size_t uiThreads = 0;
        threadsOfServer(szVariable, &uiThreads);
        EXPECT_EQ(uiThreads, uiUnset);
    }
}
