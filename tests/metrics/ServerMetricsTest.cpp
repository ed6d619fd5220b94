// The metrics endpoint of a server run through the launcher with the test
// modules, scraped over loopback: off unless asked for, every bad value of
// the option, both address families, the answers and the format, the mod's
// text, the health and readiness probes around a hung Pulse, a reset and
// the end, and the connection limit.
#include "CNotifySocket.h"
#include "CSdkServerStandIn.h"
#include "MetricsProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
    // The peer closes the connection within iTimeoutMs.
    bool WaitForClose(int iFd, int iTimeoutMs)
    {
        pollfd entry = { iFd, POLLIN, 0 };
        char   cByte;
        // A closed connection makes the socket readable; recv then gives 0 for an orderly end or
        // -1 for a reset, and both count as closed. A timeout or a received byte gives false.
        return poll(&entry, 1, iTimeoutMs) == 1 && recv(iFd, &cByte, 1, 0) <= 0;
    }

    // Milliseconds of the steady clock, so a change of the system time cannot distort a measured
    // span. Only differences between two calls mean anything.
    long long NowMs()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    // The sockets among the process's descriptors.
    int CountSockets(pid_t pid)
    {
        const std::string strDir = "/proc/" + std::to_string(pid) + "/fd";
        int               iCount = 0;
        if (DIR* pDir = opendir(strDir.c_str()))
        {
            while (const dirent* pEntry = readdir(pDir))
            {
                char          szTarget[256] = {};
                // readlink writes no terminator, so the text is built from the returned length.
                // The entries "." and ".." are no links; readlink fails on them and they are not
                // counted.
                const ssize_t iLength = readlink((strDir + "/" + pEntry->d_name).c_str(), szTarget, sizeof(szTarget) - 1);
                // The link of a socket reads "socket:[inode]", so its first seven characters are
                // enough; the comparison adds 0 or 1.
                iCount += iLength > 0 && std::string(szTarget, static_cast<size_t>(iLength)).compare(0, 7, "socket:") == 0;
            }
            closedir(pDir);
        }
        return iCount;
    }

    // Whether the process has the HTTP server library mapped.
    bool MapsHttpLibrary(pid_t pid)
    {
        std::ifstream     maps("/proc/" + std::to_string(pid) + "/maps");
        const std::string strMaps((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        // The maps file names the path of each mapped file, so the library's name shows up there
        // once it has been loaded.
        return strMaps.find("libmicrohttpd") != std::string::npos;
    }

    // Counts by prefix, so "GetMetricsText" also takes in the lines that go on with the size and
    // the thread.
    size_t CountRecord(const CServerDirectory& directory, const std::string& strPrefix)
    {
        size_t uiCount = 0;
        for (const std::string& strLine : directory.RecordLines())
            uiCount += strLine.compare(0, strPrefix.size(), strPrefix) == 0;
        return uiCount;
    }

    // Ends the server with "quit" and answers whether it ended with 0 and
    // without a sanitizer's report.
    testing::AssertionResult QuitNormally(CMetricsServer& server)
    {
        server.Child().WriteInput("quit\n");
        const SChildResult result = server.Child().Wait(30000);
        // An end by a signal fails here as well, and the message carries the child's stderr, since
        // the process is gone by then.
        if (!result.bExited || result.iExitStatus != 0)
            return testing::AssertionFailure() << "status " << result.iExitStatus << " signal " << result.iSignal << "\n" << result.strStderr;
        // A report fails the test even when the exit status is 0.
        if (result.strStderr.find("Sanitizer") != std::string::npos)
            return testing::AssertionFailure() << result.strStderr;
        return testing::AssertionSuccess();
    }

    // A mod text with valid families and, among them, lines that must go.
    const char MOD_TEXT[] = "# HELP mod_up Whether the mod is up.\\n"
                            "# TYPE mod_up gauge\\n"
                            "mod_up 1\\n"
                            "mod_up{broken 1\\n"
                            "kvx_frames_total 99\\n"
                            "# HELP mod_hits_total Hits by kind.\\n"
                            "# TYPE mod_hits_total counter\\n"
                            "mod_hits_total{kind=\"a\"} 3\\n"
                            "mod_hits_total{kind=\"a\"} 4\\n"
                            "# TYPE mod_up counter\\n"
                            "not a metric at all\\n";
    // The five are the series with the open brace, the core's kvx_frames_total, the second
    // mod_hits_total{kind="a"}, the second TYPE of mod_up and the last line. A change to the text
    // above must keep this number in step, as the tests expect the counter to grow by it with each
    // snapshot.
    constexpr int MOD_TEXT_INVALID_LINES = 5;
}

TEST(ServerMetrics, OffByDefaultNoPortIsOpen)
{
    // An empty variable has to act like one that is not set, not like a bad value.
    for (const char* szEnvironment : { "", "KVX_METRICS=" })
    {
        SCOPED_TRACE(szEnvironment);
        CServerDirectory directory;
        ASSERT_TRUE(directory.IsReady());
        std::vector<std::string> environment;
        if (*szEnvironment)
            environment.push_back(szEnvironment);
        CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet" }, "", environment);
        // With an empty address the constructor waits for nothing. The first Pulse shows that the
        // start is over, so a socket opened during it would be there to count.
        ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Pulse 1"));
        // None of any kind may be open, not just no listening one.
        EXPECT_EQ(CountSockets(server.Child().GetPid()), 0);
        // Not even loaded.
        EXPECT_FALSE(MapsHttpLibrary(server.Child().GetPid()));
        EXPECT_EQ(server.Child().GetStdout().find("Metrics"), std::string::npos);
        EXPECT_TRUE(QuitNormally(server));
    }
}

// Runs the server to its end for each bad value and compares the complete stdout, so an additional
// line fails as much as a wrong one.
TEST(ServerMetrics, EachBadValueEndsTheStartWithItsLineAndStatus)
{
    // A port that is taken while the server starts.
    const int iTaken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, so the system picks a free one and getsockname tells which.
    // The socket stays open until all cases have run; closed earlier, its port would be free again
    // and the case that expects "Address already in use" would start a server.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t uiLength = sizeof(address);
    ASSERT_EQ(bind(iTaken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(iTaken, 1), 0);
    ASSERT_EQ(getsockname(iTaken, reinterpret_cast<sockaddr*>(&address), &uiLength), 0);
    const std::string strTaken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    struct SCase
    {
        std::vector<std::string> arguments;
        std::string              strEnvironment;
        std::string              strLine;
    };
    // In the last case the environment holds a valid value, so the error about 70000 can come only
    // from the option.
    const SCase cases[] = {
        { { "--metrics", "70000" }, "", "ERROR: --metrics '70000' has a port out of range (0-65535)\n" },
        { { "--metrics", "nonsense" }, "", "ERROR: --metrics 'nonsense' is not [ADDR:]PORT\n" },
        { { "--metrics", "1.2.3.4.5:80" }, "", "ERROR: --metrics '1.2.3.4.5:80' has '1.2.3.4.5', which is not an IPv4 address\n" },
        { { "--metrics", "::1:80" }, "", "ERROR: --metrics '::1:80' has an IPv6 address without brackets ([ADDR]:PORT)\n" },
        { { "--metrics" }, "", "ERROR: --metrics needs a value ([ADDR:]PORT)\n" },
        { { "--metrics", strTaken }, "", "ERROR: --metrics '" + strTaken + "' cannot listen: Address already in use\n" },
        { {}, "KVX_METRICS=nonsense", "ERROR: KVX_METRICS 'nonsense' is not [ADDR:]PORT\n" },
        // The option wins over the environment.
        { { "--metrics", "70000" }, "KVX_METRICS=0", "ERROR: --metrics '70000' has a port out of range (0-65535)\n" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments) + " " + c.strEnvironment);
        CServerDirectory directory;
        ASSERT_TRUE(directory.IsReady());
        // The arguments are built here and not by CMetricsServer, which would wait for a start-up
        // line that these starts do not print.
        std::vector<std::string> arguments = { "-n", "-x" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SChildOptions options = directory.Options(arguments);
        if (!c.strEnvironment.empty())
            options.extraEnvironment.push_back(c.strEnvironment);
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 3);
        EXPECT_EQ(result.strStdout, std::string(KVX_BANNER) + c.strLine + KVX_PRESS_Q);
        // Nothing was loaded.
        EXPECT_THAT(directory.RecordLines(), testing::IsEmpty());
    }
    close(iTaken);
}

TEST(ServerMetrics, BothAddressFamiliesServeTheThreeEndpoints)
{
    // The bare port must lead to the same host as the explicit 127.0.0.1.
    for (const char* szAddress : { "0", "127.0.0.1:0", "[::1]:0" })
    {
        SCOPED_TRACE(szAddress);
        CServerDirectory directory;
        ASSERT_TRUE(directory.IsReady());
        CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet" }, szAddress);
        ASSERT_TRUE(server.IsUp()) << server.Child().GetStdout();
        // The host comes from the start-up line and has no brackets, even for [::1].
        EXPECT_EQ(server.GetHost(), std::string(szAddress).find("::1") != std::string::npos ? "::1" : "127.0.0.1");
        ASSERT_TRUE(server.WaitForStatus("/readyz", 200, 20000));
        EXPECT_TRUE(MapsHttpLibrary(server.Child().GetPid()));

        // Ready comes just before the first frame.
        SHttpResponse page;
        // The page may still show 0 frames right after readiness, so it is fetched until the
        // counter moves. A missing sample is NaN, and NaN > 0.0 is false, so a failed scrape just
        // leads to the next try.
        EXPECT_TRUE(server.Child().WaitUntil([&] {
            page = server.Get("/metrics");
            return MetricValue(page.strBody, "kvx_frames_total") > 0.0;
        }));
        ASSERT_TRUE(page.bComplete);
        EXPECT_EQ(page.iStatus, 200);
        EXPECT_EQ(page.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
        EXPECT_EQ(MetricValue(page.strBody, "kvx_resets_total"), 0.0);
        EXPECT_GT(MetricValue(page.strBody, "process_open_fds"), 0.0);
        // Empty output means that promtool had no complaint about the format and ended with status
        // 0.
        EXPECT_EQ(PromtoolProblems(page.strBody), "");

        // HEAD has to give the status of GET without a body.
        const SHttpResponse head = server.Get("/metrics", "HEAD");
        EXPECT_EQ(head.iStatus, 200);
        EXPECT_EQ(head.strBody, "");
        EXPECT_EQ(server.Get("/healthz").strBody, "ok\n");
        EXPECT_EQ(server.Get("/readyz").strBody, "ready\n");
        EXPECT_EQ(server.Get("/nothing").iStatus, 404);
        const SHttpResponse post = server.Get("/metrics", "POST");
        EXPECT_EQ(post.iStatus, 405);
        EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
        EXPECT_TRUE(QuitNormally(server));
    }
}

TEST(ServerMetrics, TheModsInvalidLinesAreLeftOutAndCounted)
{
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    // Taken before the server starts, so that the span used for the limit on calls at the end
    // covers every one of them.
    const long long llStartMs = NowMs();
    CMetricsServer  server(directory, { "--test-sleep", "2,5,0", "--test-quiet", "--test-metrics", MOD_TEXT });
    ASSERT_TRUE(server.IsUp());
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Pulse 1"));
    // Two snapshots have taken the text, and the second is out.
    ASSERT_TRUE(server.Child().WaitUntil([&] { return CountRecord(directory, "GetMetricsText") >= 2; }, 10000));
    SHttpResponse page;
    ASSERT_TRUE(server.Child().WaitUntil([&] {
        page = server.Get("/metrics");
        return MetricValue(page.strBody, "kvx_mod_metrics_invalid_lines_total") >= 2.0 * MOD_TEXT_INVALID_LINES;
    }));
    ASSERT_EQ(page.iStatus, 200);
    EXPECT_EQ(PromtoolProblems(page.strBody), "");
    // The family keeps its first TYPE and its sample although a broken mod_up line and a second
    // TYPE follow.
    EXPECT_EQ(MetricValue(page.strBody, "mod_up"), 1.0) << page.strBody;
    // Of the two equal series the first one, with 3, is kept and the one with 4 left out.
    EXPECT_EQ(MetricValue(page.strBody, "mod_hits_total{kind=\"a\"}"), 3.0);
    EXPECT_EQ(page.strBody.find("mod_up{broken"), std::string::npos);
    EXPECT_EQ(page.strBody.find("not a metric"), std::string::npos);
    // The core's own kvx_frames_total is on the page, so the search is for the mod's value
    // together with the line's end.
    EXPECT_EQ(page.strBody.find("kvx_frames_total 99\n"), std::string::npos);
    const double dInvalid = MetricValue(page.strBody, "kvx_mod_metrics_invalid_lines_total");
    EXPECT_GE(dInvalid, 2.0 * MOD_TEXT_INVALID_LINES);
    // Each snapshot adds exactly five, so the total is a multiple of 5 however many there were:
    // 10, 15, 20. A remainder would mean that the same text was judged differently from one
    // snapshot to the next.
    EXPECT_EQ(std::fmod(dInvalid, MOD_TEXT_INVALID_LINES), 0.0);
    // The server ends before the calls are counted, so none can be added between the two counts
    // below.
    EXPECT_TRUE(QuitNormally(server));

    // On the main thread, at most once a second (and once at the start).
    const long long llElapsedMs = NowMs() - llStartMs;
    const size_t    uiCalls = CountRecord(directory, "GetMetricsText");
    // After 3500 ms, for example, 3500 / 1000 + 1 allows 4 calls.
    EXPECT_LE(uiCalls, static_cast<size_t>(llElapsedMs / 1000 + 1));
    // The same count for the longer prefix proves that each call came with a buffer of 65536 bytes
    // and on the main thread.
    EXPECT_EQ(CountRecord(directory, "GetMetricsText 65536 main"), uiCalls);
}

TEST(ServerMetrics, HealthFailsWithinSixSecondsOfAHungPulseAndScrapesGoOn)
{
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet" });
    ASSERT_TRUE(server.IsUp());
    // Health has to be good first, or the 503 awaited below could stem from the start and not from
    // the hang.
    ASSERT_TRUE(server.WaitForStatus("/healthz", 200, 20000));
    // The hang outlasts the 6 s limit for the 503, which leaves time to check the answers below
    // while the frame is still stuck.
    ASSERT_TRUE(server.Child().WriteInput("!hang 9000\n"));
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Hang"));
    const long long llHangMs = NowMs();
    ASSERT_TRUE(server.WaitForStatus("/healthz", 503, 6000));
    EXPECT_LE(NowMs() - llHangMs, 6000);
    // The lower limit matters as well: a probe that failed after a short stall would get a server
    // restarted that is merely slow.
    EXPECT_GE(NowMs() - llHangMs, 4000);
    const SHttpResponse health = server.Get("/healthz");
    EXPECT_EQ(health.iStatus, 503);
    // The seconds depend on when the request arrives, so only the form of the text is compared.
    EXPECT_THAT(health.strBody, testing::MatchesRegex("no frame for [0-9]+\\.[0-9] s\n"));
    // The hung frame holds up no scrape; readiness is not liveness.
    const SHttpResponse page = server.Get("/metrics");
    EXPECT_EQ(page.iStatus, 200);
    EXPECT_LT(page.llMicroseconds, 1000000);
    EXPECT_EQ(server.Get("/readyz").iStatus, 200);
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "HangDone"));
    // The failure does not stick: once frames run again, the same probe recovers without a
    // restart.
    EXPECT_TRUE(server.WaitForStatus("/healthz", 200, 5000));
    EXPECT_TRUE(QuitNormally(server));
}

TEST(ServerMetrics, ReadinessFollowsStartResetAndQuit)
{
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    const std::string strGo = directory.Path("go");
    // The file "go" does not exist yet, which holds the mod in its Startup until the test creates
    // it. The slow shutdown of 2500 ms keeps the not-ready state long enough for a request to see
    // it, both at the reset and at the end.
    CMetricsServer    server(directory, { "--test-sleep", "2,5,0", "--test-quiet", "--test-startup-wait", strGo, "--test-slow-shutdown", "2500" });
    ASSERT_TRUE(server.IsUp());
    // The mod's Startup waits: up, alive, but not ready.
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Initialize server"));
    EXPECT_EQ(server.Get("/readyz").iStatus, 503);
    EXPECT_EQ(server.Get("/readyz").strBody, "not ready\n");
    // No frame has run at this point, so health must not depend on a first one.
    EXPECT_EQ(server.Get("/healthz").iStatus, 200);
    ASSERT_TRUE(directory.WriteFile("go", ""));
    ASSERT_TRUE(server.WaitForStatus("/readyz", 200, 10000));

    // Around the reset: not ready while the mod shuts down, ready again
    // after the new start; the figures go on.
    const double dFramesBefore = MetricValue(server.Get("/metrics").strBody, "kvx_frames_total");
    ASSERT_TRUE(server.Child().WriteInput("reset\n"));
    // The record line marks the moment from which the mod is shutting down; a probe sent before it
    // could still find the server ready.
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Shutdown"));
    EXPECT_EQ(server.Get("/readyz").iStatus, 503);
    // The mod's count of pulses begins again after the reset, so the second "Pulse 1" shows that
    // the new start has reached its first frame.
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Pulse 1", 2));
    ASSERT_TRUE(server.WaitForStatus("/readyz", 200, 5000));
    // The reset count reaches the page with a later snapshot, so it is polled and not read once.
    ASSERT_TRUE(server.Child().WaitUntil([&] { return MetricValue(server.Get("/metrics").strBody, "kvx_resets_total") == 1.0; }, 5000));
    // A frame count that began again at 0 would read as a restarted process to whoever scrapes it.
    EXPECT_GT(MetricValue(server.Get("/metrics").strBody, "kvx_frames_total"), dFramesBefore);

    // During the shutdown at the end.
    ASSERT_TRUE(server.Child().WriteInput("quit\n"));
    // The first Shutdown line came from the reset, so the wait is for the second.
    ASSERT_TRUE(server.Child().WaitForFileLine(directory.RecordPath(), "Shutdown", 2));
    EXPECT_EQ(server.Get("/readyz").iStatus, 503);
    const SChildResult result = server.Child().Wait(30000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
}

TEST(ServerMetrics, ASeventeenthConnectionHoldsUpNothing)
{
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet", "--test-pulse-times" });
    ASSERT_TRUE(server.IsUp());
    ASSERT_TRUE(server.WaitForStatus("/healthz", 200, 20000));

    // Sixteen connections that send nothing hold every place.
    std::vector<int> held;
    for (int i = 0; i < 16; ++i)
    {
        // A bare TCP connection without a request: it takes up a place, while the server has
        // nothing to answer.
        const int iFd = OpenTcpConnection("127.0.0.1", server.GetPort());
        ASSERT_GE(iFd, 0);
        held.push_back(iFd);
    }
    // Gives the server time to accept the connections; a scrape sent at once could still get one
    // of the places.
    usleep(200000);
    // The seventeenth waits or is refused; either way the frames run on.
    const size_t      uiPulsesBefore = CountRecord(directory, "PulseAt");
    const SHttpResponse extra = server.Get("/metrics", "GET", 1000);
    // Either outcome passes: no complete answer within the 1 s allowed, or no HTTP status at all.
    // A served page would mean that the limit did not hold.
    EXPECT_TRUE(!extra.bComplete || extra.iStatus == 0) << extra.iStatus;
    usleep(200000);
    // The count started before the blocked request, so it covers that request and the 200 ms after
    // it. A main thread waiting on the endpoint would leave it almost unchanged.
    EXPECT_GT(CountRecord(directory, "PulseAt"), uiPulsesBefore + 50);

    // The held connections are closed after 5 s without a request; then
    // scrapes are served again.
    const long long llHeldMs = NowMs();
    // The connections were opened together, so their 5 s run side by side. Waiting for one after
    // the other therefore stays under 9 s in total, although each single wait allows 10 s.
    for (int iFd : held)
    {
        EXPECT_TRUE(WaitForClose(iFd, 10000));
        close(iFd);
    }
    EXPECT_LT(NowMs() - llHeldMs, 9000);
    const SHttpResponse after = server.Get("/metrics");
    EXPECT_EQ(after.iStatus, 200);
    EXPECT_TRUE(QuitNormally(server));
}

// Three threads read pages, health and readiness while the main thread keeps publishing. In a
// build with a sanitizer, a data race shows in the child's stderr, which QuitNormally checks.
TEST(ServerMetrics, ScrapesWhileFramesRunFastShareNothingUnsafely)
{
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    CMetricsServer server(directory, { "--test-sleep", "1,1,500", "--test-quiet", "--test-metrics", "# TYPE mod_up gauge\\nmod_up 1\\n" });
    ASSERT_TRUE(server.IsUp());
    ASSERT_TRUE(server.WaitForStatus("/readyz", 200, 20000));
    // Atomic because the three scrapers add to it at the same time.
    std::atomic<int>         iAnswered{ 0 };
    std::vector<std::thread> scrapers;
    const long long          llEndMs = NowMs() + 3000;
    for (int i = 0; i < 3; ++i)
        scrapers.emplace_back([&] {
            // The time is checked once per round of three paths, so a round that has begun is
            // finished even when the end passes meanwhile.
            while (NowMs() < llEndMs)
                for (const char* szPath : { "/metrics", "/healthz", "/readyz" })
                    iAnswered += server.Get(szPath).iStatus == 200;
        });
    for (std::thread& scraper : scrapers)
        scraper.join();
    // A low floor, about ten answers per thread in 3 s; it only shows that the scrapes really ran
    // beside the frames.
    EXPECT_GT(iAnswered.load(), 30);
    EXPECT_TRUE(QuitNormally(server));
}

TEST(ServerMetrics, FailedSupervisorMessagesAreCountedByBackend)
{
    // The fleet SDK server refuses the first three /ready; the service
    // manager's socket does not exist, so every message to it fails.
    CSdkServerStandIn sdk;
    ASSERT_TRUE(sdk.IsReady());
    // Set before Listen, so that even the very first /ready meets the refusal.
    sdk.FailFirst("/ready", 3);
    ASSERT_TRUE(sdk.Listen());
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet" }, "127.0.0.1:0",
                          { "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()), "NOTIFY_SOCKET=" + directory.Path("no-such-socket") });
    ASSERT_TRUE(server.IsUp());
    // The fourth /ready is the first one accepted, so by then all three failures have happened.
    ASSERT_TRUE(server.Child().WaitUntil([&] { return sdk.Count("/ready") >= 4; }, 20000));
    // The figures reach the page with the next snapshot.
    double dAgones = 0.0, dSystemd = 0.0;
    // The result is not needed: the lambda leaves the last figures in the two variables, and the
    // checks below judge them. A sample that is still missing is NaN, fails both comparisons and
    // keeps the loop going.
    server.Child().WaitUntil(
        [&] {
            usleep(100000);
            const std::string strPage = server.Get("/metrics").strBody;
            dAgones = MetricValue(strPage, "kvx_lifecycle_notifications_failed_total{backend=\"agones\"}");
            dSystemd = MetricValue(strPage, "kvx_lifecycle_notifications_failed_total{backend=\"systemd\"}");
            return dAgones >= 3.0 && dSystemd >= 1.0;
        },
        5000);
    // Only the refused /ready: the health pings were answered.
    EXPECT_EQ(dAgones, 3.0);
    // READY=1 at least; WATCHDOG=1 is not asked for.
    EXPECT_GE(dSystemd, 1.0);
    EXPECT_TRUE(QuitNormally(server));
}

// Lets the start go through normally, then stops reading the socket and checks in turn that drops
// are counted, that frames go on and that the stop stays quick.
TEST(ServerMetrics, AManagerThatStopsReadingCostsDroppedMessagesNotFramesOrTheStop)
{
    // Pings every millisecond fill the socket's queue (a few datagrams) at
    // once when nobody reads it.
    CServerDirectory directory;
    ASSERT_TRUE(directory.IsReady());
    CNotifySocket socket(directory.GetTop(), ENotifyName::File);
    ASSERT_TRUE(socket.IsReady());
    CMetricsServer server(directory, { "--test-sleep", "2,5,0", "--test-quiet" }, "127.0.0.1:0",
                          { "NOTIFY_SOCKET=" + socket.GetAddress(), "WATCHDOG_USEC=2000" });
    ASSERT_TRUE(server.IsUp());
    // READY=1 has to arrive while the socket is still being read; otherwise the drops could not be
    // told from a notification that never worked.
    ASSERT_TRUE(server.Child().WaitUntil([&] { return socket.Count("READY=1") > 0; }, 20000));
    socket.StopReading();

    double dDropped = 0.0, dFrames = 0.0;
    const bool bDropped = server.Child().WaitUntil(
        [&] {
            usleep(100000);
            const std::string strPage = server.Get("/metrics").strBody;
            dDropped = MetricValue(strPage, "kvx_lifecycle_notifications_failed_total{backend=\"systemd\"}");
            dFrames = MetricValue(strPage, "kvx_frames_total");
            // Fifty drops show a lasting blockage and not just a single datagram that found the
            // queue full.
            return dDropped >= 50.0;
        },
        20000);
    EXPECT_TRUE(bDropped) << dDropped;
    // Frames go on past the drops: the figures of later snapshots grow.
    const double dFramesThen = dFrames;
    // The base is the frame count on the last page of the loop above, so the 100 further frames
    // all ran after the drops had begun.
    EXPECT_TRUE(server.Child().WaitUntil(
        [&] {
            usleep(100000);
            return MetricValue(server.Get("/metrics").strBody, "kvx_frames_total") >= dFramesThen + 100.0;
        },
        20000));

    // The first SIGTERM stops it, STOPPING=1 dropped like the pings.
    const long long llSignalledMs = NowMs();
    // The signal and not "quit", as this is how a service manager ends a process.
    ASSERT_TRUE(server.Child().Signal(SIGTERM));
    const SChildResult result = server.Child().Wait(30000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    // Tighter than the 30 s given to Wait, so a stop held up by the blocked socket fails here even
    // if it ends in time for Wait.
    EXPECT_LT(NowMs() - llSignalledMs, 10000);
}
