// A real Prometheus (Debian's package) scrapes two servers every second on
// loopback: one with the test mod at a frame-rate limit, whose frame counter
// it sees rise at that rate, and the example server, whose query counter
// counts the queries the test sends. Prometheus runs on a free port with a
// temporary storage directory and is asked through its query API.
#include "CQueryClient.h"
#include "ExamplePaths.h"
#include "MetricsProcess.h"
#include "MetricsStartLine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace
{
    constexpr int FRAME_RATE = 50;

    // The example server's files in a directory of the test's own.
    bool LayOutExampleServer(const CTempDir& dir)
    {
        if (!dir.MakeDirectory("server") || !dir.MakeDirectory("server/mods") || !dir.MakeDirectory("server/mods/deathmatch"))
            return false;
        for (const char* szFile : { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so", "mods/deathmatch/kvxserver.conf" })
            if (!dir.CopyFile(ExampleModulePath(szFile), std::string("server/") + szFile, strcmp(szFile, "kvx-server") == 0))
                return false;
        return true;
    }

    // The first value of an instant query's answer, as Prometheus's JSON
    // gives it ("value":[<time>,"<number>"]); NaN for an empty result.
    double QueryValue(uint16_t usPort, const std::string& strQuery)
    {
        const SHttpResponse answer = HttpRequest("127.0.0.1", usPort, "GET", "/api/v1/query?query=" + UrlEncode(strQuery), 5000);
        const size_t      uiAt = answer.strBody.find("\"value\":[");
        if (answer.iStatus != 200 || uiAt == std::string::npos)
            return std::nan("");
        const size_t uiQuote = answer.strBody.find(",\"", uiAt);
        return uiQuote == std::string::npos ? std::nan("") : strtod(answer.strBody.c_str() + uiQuote + 2, nullptr);
    }

    bool WaitFor(const std::function<bool()>& bCondition, int iTimeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
        while (!bCondition())
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            usleep(250000);
        }
        return true;
    }
}

TEST(ServerPrometheus, ARealPrometheusSeesTheFrameRateAndTheQueries)
{
    // The server at a frame-rate limit, with the test modules.
    CServerDirectory rateDirectory;
    ASSERT_TRUE(rateDirectory.IsReady());
    CMetricsServer rateServer(rateDirectory, { "--test-sleep", "20,40," + std::to_string(FRAME_RATE), "--test-quiet" });
    ASSERT_TRUE(rateServer.IsUp()) << rateServer.Child().GetStdout();

    // The example server.
    CTempDir exampleDir;
    ASSERT_TRUE(LayOutExampleServer(exampleDir));
    const uint16_t usQueryPort = FreeLoopbackUdpPort();
    ASSERT_NE(usQueryPort, 0);
    SChildOptions options;
    options.strProgram = exampleDir.Path("server/kvx-server");
    options.arguments = { "./kvx-server", "-n", "-u", "-x", "--ip", "127.0.0.1", "--port", std::to_string(usQueryPort), "--metrics", "127.0.0.1:0" };
    options.strWorkingDirectory = exampleDir.Path("server");
    options.iTimeoutMs = 60000;
    CRunningChild example(options, EChildInput::Pipe);
    std::string   strExampleHost;
    uint16_t      usExampleMetrics = 0;
    ASSERT_TRUE(example.WaitUntil([&] {
        return ReadMetricsStartLine(example.GetStdout(), strExampleHost, usExampleMetrics) &&
               example.GetStdout().find("Type 'help'") != std::string::npos;
    })) << example.GetStdout();
    // The mod passes the core's option over without a word.
    EXPECT_EQ(example.GetStdout().find("WARNING"), std::string::npos) << example.GetStdout();

    // The example mod's page, once its first frame has published the
    // mod's text, is valid as it is.
    SHttpResponse examplePage;
    ASSERT_TRUE(WaitFor(
        [&] {
            examplePage = HttpRequest("127.0.0.1", usExampleMetrics, "GET", "/metrics");
            return examplePage.strBody.find("\nkvx_deathmatch_max_players ") != std::string::npos;
        },
        10000))
        << examplePage.strBody;
    ASSERT_EQ(examplePage.iStatus, 200);
    EXPECT_EQ(PromtoolProblems(examplePage.strBody), "");
    EXPECT_EQ(MetricValue(examplePage.strBody, "kvx_deathmatch_max_players"), 32.0);
    EXPECT_EQ(MetricValue(examplePage.strBody, "kvx_deathmatch_queries_total{kind=\"info\"}"), 0.0);

    // Prometheus, scraping both every second.
    CTempDir       prometheusDir;
    const uint16_t usPrometheus = FreeLoopbackTcpPort();
    ASSERT_NE(usPrometheus, 0);
    ASSERT_TRUE(prometheusDir.WriteFile("prometheus.yml", "global:\n"
                                                          "  scrape_interval: 1s\n"
                                                          "  scrape_timeout: 900ms\n"
                                                          "scrape_configs:\n"
                                                          "  - job_name: rate\n"
                                                          "    static_configs:\n"
                                                          "      - targets: ['127.0.0.1:" + std::to_string(rateServer.GetPort()) + "']\n"
                                                          "  - job_name: example\n"
                                                          "    static_configs:\n"
                                                          "      - targets: ['127.0.0.1:" + std::to_string(usExampleMetrics) + "']\n"));
    ASSERT_TRUE(prometheusDir.MakeDirectory("data"));
    SChildOptions prometheusOptions;
    prometheusOptions.strProgram = KVX_PROMETHEUS;
    prometheusOptions.arguments = { "prometheus", "--config.file=" + prometheusDir.Path("prometheus.yml"),
                                    "--storage.tsdb.path=" + prometheusDir.Path("data"),
                                    "--web.listen-address=127.0.0.1:" + std::to_string(usPrometheus), "--log.level=warn" };
    prometheusOptions.iTimeoutMs = 60000;
    CRunningChild prometheus(prometheusOptions, EChildInput::EndOfFile);
    ASSERT_TRUE(prometheus.WaitUntil([&] { return HttpRequest("127.0.0.1", usPrometheus, "GET", "/-/ready", 1000).iStatus == 200; }, 20000));

    // Both targets are up, and the frame counter rises.
    ASSERT_TRUE(WaitFor([&] { return QueryValue(usPrometheus, "sum(up)") == 2.0; }, 10000));
    const double dFirst = QueryValue(usPrometheus, "kvx_frames_total{job=\"rate\"}");
    ASSERT_TRUE(WaitFor([&] { return QueryValue(usPrometheus, "kvx_frames_total{job=\"rate\"}") > dFirst; }, 5000));

    // Queries to the example server, counted by kind.
    CQueryClient client;
    client.SetTarget("127.0.0.1", usQueryPort);
    constexpr int QUERIES = 5;
    for (int i = 0; i < QUERIES; ++i)
    {
        SQueryInfoAnswer info;
        ASSERT_TRUE(client.QueryInfo(info)) << i;
    }

    // A rate over 10 s once the window is full: eleven scrapes of one second.
    ASSERT_TRUE(WaitFor([&] { return QueryValue(usPrometheus, "count_over_time(kvx_frames_total{job=\"rate\"}[10s])") >= 10.0; }, 20000));
    const double dRate = QueryValue(usPrometheus, "rate(kvx_frames_total{job=\"rate\"}[10s])");
    printf("rate(kvx_frames_total[10s]) = %.3f at a limit of %d\n", dRate, FRAME_RATE);
    EXPECT_NEAR(dRate, FRAME_RATE, FRAME_RATE * 0.05);
    EXPECT_EQ(QueryValue(usPrometheus, "kvx_frame_rate_limit{job=\"rate\"}"), FRAME_RATE);
    EXPECT_TRUE(WaitFor([&] { return QueryValue(usPrometheus, "kvx_deathmatch_queries_total{kind=\"info\"}") == QUERIES; }, 5000))
        << QueryValue(usPrometheus, "kvx_deathmatch_queries_total{kind=\"info\"}");

    prometheus.Signal(SIGTERM);
    prometheus.Wait(20000);
    example.WriteInput("quit\n");
    EXPECT_EQ(example.Wait(20000).iExitStatus, 0);
    rateServer.Child().WriteInput("quit\n");
    EXPECT_EQ(rateServer.Child().Wait(20000).iExitStatus, 0);
}
