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
#include <cerrno>
#include <chrono>
#include <cstring>
#include <atomic>
#include <dirent.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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
        // "port": the stand-in's; " port": the same with a blank before it.
        std::string strValue = szVariable ? szVariable : "";
        if (strValue == "port" || strValue == " port")
            strValue.replace(strValue.find("port"), 4, std::to_string(run.sdk.GetPort()));
        if (szVariable)
            options.extraEnvironment.push_back("AGONES_SDK_HTTP_PORT=" + strValue);
        CRunningChild child(options, EChildInput::Pipe);
        ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Pulse 1"));
        if (szVariable && strcmp(szVariable, "port") == 0)
            ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/ready") > 0; }));
        else
            child.WaitUntil([] { return false; }, 500);
        *puiThreads = CountDirectoryEntries("/proc/" + std::to_string(child.GetPid()) + "/task");
        child.WriteInput("quit\n");
        const SChildResult result = child.Wait();
        EXPECT_EQ(result.iExitStatus, 0);
        const std::string strWarning =
            "WARNING: AGONES_SDK_HTTP_PORT '" + strValue + "' is not a port number (1-65535); the fleet's SDK server is not used\n";
        if (!szVariable || strcmp(szVariable, "port") != 0)
        {
            EXPECT_TRUE(run.sdk.Requests().empty()) << testing::PrintToString(run.Paths());
        }
        // A value that is set but no port is refused aloud, once.
        const bool bRefused = szVariable && *szVariable && strcmp(szVariable, "port") != 0;
        EXPECT_EQ(CountLines(result.strStdout, strWarning.substr(0, strWarning.size() - 1)), bRefused ? 1u : 0u) << result.strStdout;
    };

    size_t uiWithPort = 0, uiUnset = 0;
    threadsOfServer("port", &uiWithPort);
    threadsOfServer(nullptr, &uiUnset);
    // (A thread sanitizer adds a thread of its own once there is a second.)
    EXPECT_GT(uiWithPort, uiUnset);
    for (const char* szVariable : { "", "notaport", "abc", "0", "65536", "99999", " port", "+1", "-1", "12x" })
    {
        SCOPED_TRACE(std::string("AGONES_SDK_HTTP_PORT=") + szVariable);
        size_t uiThreads = 0;
        threadsOfServer(szVariable, &uiThreads);
        EXPECT_EQ(uiThreads, uiUnset);
    }
}

TEST_F(ServerAgonesSdk, ProblemsAreWarnedOfOnceEachAndNotAgainWithinTheMinute)
{
    struct SCase
    {
        const char* szName;
        bool        bListen;
        const char* szRefused;   // the path answered 500, or null
        const char* szWarning;
    };
    const SCase cases[] = {
        { "/ready refused", true, "/ready", "refused /ready: status 500" },
        { "/health refused", true, "/health", "refused /health: status 500" },
        { "nothing listens", false, nullptr, "did not answer: " },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SFleetRun run;
        ASSERT_TRUE(run.IsReady());
        if (c.szRefused)
        {
            run.sdk.FailFirst(c.szRefused, 1000);
        }
        if (c.bListen)
        {
            ASSERT_TRUE(run.sdk.Listen());
        }
        CRunningChild child(run.Options({ "-u", "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
        const std::string strPrefix = "WARNING: The fleet's SDK server on port " + std::to_string(run.sdk.GetPort()) + " " + c.szWarning;
        ASSERT_TRUE(child.WaitUntil([&] { return child.GetStdout().find(strPrefix) != std::string::npos; }, 15000)) << child.GetStdout();
        // Several more failures go by without a word.
        EXPECT_FALSE(child.WaitUntil([&] { return false; }, 5000));
        child.WriteInput("quit\n");
        const SChildResult result = child.Wait();
        EXPECT_EQ(result.iExitStatus, 0);
        size_t uiWarnings = 0;
        for (size_t uiAt = 0; (uiAt = result.strStdout.find("WARNING: The fleet's SDK server", uiAt)) != std::string::npos; ++uiAt)
            ++uiWarnings;
        EXPECT_EQ(uiWarnings, 1u) << result.strStdout;
        if (c.szRefused)
        {
            EXPECT_GE(run.sdk.Count(c.szRefused), 3u);
        }
    }
}

TEST_F(ServerAgonesSdk, WithTheSdkServerGoneTheStopWaitsOneSecondForShutdown)
{
    SFleetRun run;
    ASSERT_TRUE(run.IsReady());
    // Never listening: every request is refused at once, /shutdown too.
    CRunningChild child(run.Options({ "-u", "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return child.GetStdout().find("did not answer") != std::string::npos; }, 15000)) << child.GetStdout();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(child.WriteInput("quit\n"));
    const SChildResult result = child.Wait();
    const long long llStopMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(result.iExitStatus, 0);
    // One second of tries and the rest of the stop, well short of four.
    EXPECT_LT(llStopMs, 3000) << "the stop took " << llStopMs << " ms";
}

TEST_F(ServerAgonesSdk, HealthKeepsItsTwoSecondsWhileReadyHangs)
{
    // Every request is held unanswered until its 2-s time-out, /ready is
    // retried all along: /health still goes out every two seconds.
    SFleetRun run(ESdkAnswer::Never);
    ASSERT_TRUE(run.IsReady());
    ASSERT_TRUE(run.sdk.Listen());
    CRunningChild child(run.Options({ "-u", "--test-sleep", "2,5,0", "--test-quiet" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.sdk.Count("/health") >= 6; }, 30000)) << testing::PrintToString(run.Paths());
    EXPECT_GE(run.sdk.Count("/ready"), 3u);
    const std::vector<long long> health = run.sdk.Times("/health");
    EXPECT_LT(LongestGapMs(health), 3000);
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
}

namespace
{
    // An SDK server that answers every request with 200 and a body that
    // never ends (a gigabyte, said in the head), written as fast as the
    // client takes it; it counts what each connection took, by path.
    class CStreamingSdkServer
    {
    public:
        CStreamingSdkServer()
        {
            m_iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            if (m_iListen < 0 || bind(m_iListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(m_iListen, 16) != 0 ||
                getsockname(m_iListen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return;
            m_usPort = ntohs(address.sin_port);
            m_Thread = std::thread([this] { Serve(); });
        }
        ~CStreamingSdkServer()
        {
            m_bStop = true;
            if (m_Thread.joinable())
                m_Thread.join();
            if (m_iListen >= 0)
                close(m_iListen);
        }
        unsigned short GetPort() const { return m_usPort; }
        // Bytes of body each connection for strPath took, in order.
        std::vector<unsigned long long> Taken(const std::string& strPath) const
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::vector<unsigned long long> taken;
            for (const auto& connection : m_Taken)
                if (connection.first == strPath)
                    taken.push_back(connection.second);
            return taken;
        }

    private:
        void Serve()
        {
            while (!m_bStop)
            {
                pollfd listener = { m_iListen, POLLIN, 0 };
                if (poll(&listener, 1, 50) <= 0)
                    continue;
                const int iConnection = accept4(m_iListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (iConnection < 0)
                    continue;
                // The head, then the two bytes of "{}" when there is a body.
                std::string strRequest;
                char        szBuffer[4096];
                while (strRequest.find("\r\n\r\n") == std::string::npos && !m_bStop)
                {
                    pollfd reader = { iConnection, POLLIN, 0 };
                    if (poll(&reader, 1, 2000) <= 0)
                        break;
                    const ssize_t iRead = recv(iConnection, szBuffer, sizeof(szBuffer), 0);
                    if (iRead <= 0)
                        break;
                    strRequest.append(szBuffer, static_cast<size_t>(iRead));
                }
                const size_t      uiPathAt = strRequest.find(' ') + 1;
                const std::string strPath = strRequest.substr(uiPathAt, strRequest.find(' ', uiPathAt) - uiPathAt);
                const std::string strHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1073741824\r\n\r\n";
                unsigned long long ullTaken = 0;
                if (send(iConnection, strHead.data(), strHead.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strHead.size()))
                {
                    const std::string strChunk(64 * 1024, ' ');
                    // Until the client closes, or 3 s (its time-out is 2 s).
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                    while (!m_bStop && std::chrono::steady_clock::now() < end)
                    {
                        pollfd writer = { iConnection, POLLOUT, 0 };
                        if (poll(&writer, 1, 100) <= 0)
                            continue;
                        const ssize_t iSent = send(iConnection, strChunk.data(), strChunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (iSent < 0 && errno != EAGAIN)
                            break;
                        if (iSent > 0)
                            ullTaken += static_cast<unsigned long long>(iSent);
                    }
                }
                close(iConnection);
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Taken.emplace_back(strPath, ullTaken);
            }
        }

        int                m_iListen = -1;
        unsigned short     m_usPort = 0;
        std::atomic<bool>  m_bStop{ false };
        mutable std::mutex m_Mutex;
        std::vector<std::pair<std::string, unsigned long long>> m_Taken;
        std::thread        m_Thread;
    };
}

TEST_F(ServerAgonesSdk, AnAnswerThatNeverEndsIsCutOffAfterSixtyFourKibibytes)
{
    CStreamingSdkServer sdk;
    ASSERT_NE(sdk.GetPort(), 0);
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    SChildOptions options = server.Options({ "-n", "-x", "--test-sleep", "2,5,0", "--test-quiet" });
    options.extraEnvironment.push_back("AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()));
    CRunningChild child(options, EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return sdk.Taken("/health").size() >= 3; }, 30000));
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    // What the client took in, and what the two sockets' buffers held when
    // it closed: megabytes at most, where reading on would take gigabytes.
    for (const char* szPath : { "/ready", "/health" })
        for (unsigned long long ullTaken : sdk.Taken(szPath))
        {
            SCOPED_TRACE(szPath);
            EXPECT_LT(ullTaken, 32ULL * 1024 * 1024);
        }
    EXPECT_EQ(sdk.Taken("/ready").size(), 1u) << "the cut-off answer's 200 counts";
}
