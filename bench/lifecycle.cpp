// What telling the supervisors costs: the notifier's per-frame call with no
// back-end, with the service manager's socket, and with both back-ends
// against the stand-ins of the test support (target: under 1 microsecond on
// average); then the frame rate of the real server at 60 and 250 frames per
// second without and with both back-ends active (target: within 1 % of the
// limit, as without them). Then the metrics endpoint: its cost per frame
// (the main loop's calls, once-a-second snapshots with a mod's text
// included) against none, the frame rate at 250 fps with a scrape every
// 100 ms against none, and the time a scrape takes on an idle server that
// waits on its pending-work descriptor for 500 ms per frame.
#include "CHttpClient.h"
#include "CLifecycleNotifier.h"
#include "CServerMetrics.h"
#include "CNotifySocket.h"
#include "CRunningChild.h"
#include "CSdkServerStandIn.h"
#include "CServerDirectory.h"
#include "CTempDir.h"
#include "InterleavedRuns.h"
#include "MetricsStartLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // The environment a supervised server sees; the stand-ins live for the
    // whole program.
    struct SSupervisors
    {
        CTempDir          dir;
        CNotifySocket     socket{ dir.GetPath(), ENotifyName::File };
        CSdkServerStandIn sdk;

        SSupervisors() { sdk.Listen(); }

        std::vector<std::string> Environment(bool bSystemd, bool bFleet) const
        {
            std::vector<std::string> environment;
            if (bSystemd)
            {
                environment.push_back("NOTIFY_SOCKET=" + socket.GetAddress());
                // A ping every 500 ms: more often than a unit's 30 s asks for.
                environment.push_back("WATCHDOG_USEC=1000000");
            }
            if (bFleet)
                environment.push_back("AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()));
            return environment;
        }
    };

    SSupervisors& Supervisors()
    {
        static SSupervisors supervisors;
        return supervisors;
    }

    void NotifierAlive(benchmark::State& state, bool bSystemd, bool bFleet)
    {
        for (const char* szName : { "NOTIFY_SOCKET", "WATCHDOG_USEC", "WATCHDOG_PID", "AGONES_SDK_HTTP_PORT" })
            unsetenv(szName);
        for (const std::string& strVariable : Supervisors().Environment(bSystemd, bFleet))
        {
            const size_t uiEquals = strVariable.find('=');
            setenv(strVariable.substr(0, uiEquals).c_str(), strVariable.substr(uiEquals + 1).c_str(), 1);
        }

        CLifecycleNotifier notifier([] { return SString("KVX Deathmatch  players 0/32"); });
        notifier.AddBackendsFromEnvironment();
        notifier.Started();
        for (auto _ : state)
            notifier.Alive();
        notifier.Ending(false);
        for (const char* szName : { "NOTIFY_SOCKET", "WATCHDOG_USEC", "AGONES_SDK_HTTP_PORT" })
            unsetenv(szName);
    }

    void BM_AliveWithoutBackends(benchmark::State& state) { NotifierAlive(state, false, false); }
    void BM_AliveWithTheServiceManager(benchmark::State& state) { NotifierAlive(state, true, false); }
    void BM_AliveWithBothBackends(benchmark::State& state) { NotifierAlive(state, true, true); }
    // Long enough for the watchdog, the health pings and the status reads
    // to be due many times within one measurement.
    BENCHMARK(BM_AliveWithoutBackends)->MinTime(3.0);
    BENCHMARK(BM_AliveWithTheServiceManager)->MinTime(3.0);
    BENCHMARK(BM_AliveWithBothBackends)->MinTime(3.0);

    std::vector<long long> PulseTimes(const CServerDirectory& server)
    {
        std::vector<long long> values;
        for (const std::string& strLine : RecordOperations(server.RecordLines(), { "PulseAt" }))
            values.push_back(std::stoll(strLine.substr(8)));
        return values;
    }

    // The rate of the recorded Pulses, or 0 for too few.
    double RateOfPulses(const CServerDirectory& server)
    {
        std::vector<long long> pulses = PulseTimes(server);
        if (pulses.size() < 20)
            return 0.0;
        // The first frames settle the limiter's carry; the last ones see
        // "quit" arrive.
        pulses.erase(pulses.end() - 6, pulses.end());
        pulses.erase(pulses.begin(), pulses.begin() + 5);
        return 1e6 * static_cast<double>(pulses.size() - 1) / static_cast<double>(pulses.back() - pulses.front());
    }

    // The achieved rate over iRunMs of a server limited to iRate, or 0.
    double AchievedFrameRate(int iRate, bool bSupervised, int iRunMs)
    {
        CServerDirectory server;
        const int        iWorkUs = 1000000 / iRate / 5;
        SChildOptions    options = server.Options({ "-n", "-x", "--test-quiet", "--test-pulse-times", "--test-status", "bench", "--test-sleep",
                                                    "20,40," + std::to_string(iRate), "--test-work-us", std::to_string(iWorkUs) });
        for (const std::string& strVariable : Supervisors().Environment(bSupervised, bSupervised))
            options.extraEnvironment.push_back(strVariable);
        CRunningChild child(options, EChildInput::Pipe);
        if (!child.IsStarted() || !child.WaitForFileLine(server.RecordPath(), "Pulse 1"))
            return 0.0;
        child.WaitUntil([] { return false; }, iRunMs);
        child.WriteInput("quit\n");
        if (child.Wait(20000).iExitStatus != 0)
            return 0.0;
        return RateOfPulses(server);
    }

    void FrameRates()
    {
        for (int iRate : { 60, 250 })
        {
            // Alternating rounds, so that the machine's load falls on both alike.
            double dPlain = 0.0, dSupervised = 0.0;
            const int iRounds = 3;
            for (int i = 0; i < iRounds; ++i)
            {
                dPlain += AchievedFrameRate(iRate, false, 4000) / iRounds;
                dSupervised += AchievedFrameRate(iRate, true, 4000) / iRounds;
            }
            printf("frame rate limit %3d fps, %d rounds of 4 s: without supervisors %.2f fps (%+.2f %%), with both back-ends %.2f fps "
                   "(%+.2f %%), ratio %.4f (target within 1 %% of the limit)\n",
                   iRate, iRounds, dPlain, (dPlain - iRate) / iRate * 100.0, dSupervised, (dSupervised - iRate) / iRate * 100.0,
                   dPlain > 0 ? dSupervised / dPlain : 0.0);
        }
        printf("stand-ins received: %zu WATCHDOG=1, %zu /health, %zu /ready, %zu /shutdown\n", Supervisors().socket.Count("WATCHDOG=1"),
               Supervisors().sdk.Count("/health"), Supervisors().sdk.Count("/ready"), Supervisors().sdk.Count("/shutdown"));
    }
}

namespace
{
    long long NowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }

    template <class T>
    T Median(std::vector<T> values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? T() : values[values.size() / 2];
    }

    template <class T>
    T Percentile(std::vector<T> values, double dFraction)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? T() : values[std::min(values.size() - 1, static_cast<size_t>(dFraction * static_cast<double>(values.size())))];
    }

    // The metrics port of a server that has begun its frames; 0 if it did not.
    uint16_t WaitForMetricsPort(const CServerDirectory& server, CRunningChild& child)
    {
        std::string strHost;
        uint16_t    usPort = 0;
        if (!child.IsStarted() || !child.WaitForFileLine(server.RecordPath(), "Pulse 1") ||
            !child.WaitUntil([&] { return ReadMetricsStartLine(child.GetStdout(), strHost, usPort); }))
            return 0;
        return usPort;
    }

    // A mod's text of the example's size.
    uint32_t FetchBenchModText(char* pBuffer, uint32_t uiSize)
    {
        static const std::string strText = [] {
            std::string strAll = "# HELP mod_queries_total Queries.\n# TYPE mod_queries_total counter\n";
            for (const char* szKind : { "info", "players", "rules", "challenge" })
                strAll += std::string("mod_queries_total{kind=\"") + szKind + "\"} 12345\n";
            return strAll;
        }();
        memcpy(pBuffer, strText.data(), std::min<size_t>(strText.size(), uiSize));
        return static_cast<uint32_t>(strText.size());
    }

    // The main loop's calls around a frame's work, as CServerImpl makes
    // them; pMetrics null is the server without the endpoint.
    long long FrameLoopNs(CServerMetrics* pMetrics, int iFrames)
    {
        std::atomic<int> iWork{ 0 };
        const long long  llStart = NowNs();
        for (int i = 0; i < iFrames; ++i)
        {
            if (pMetrics)
                pMetrics->Frame().FrameStart();
            iWork.fetch_add(1, std::memory_order_relaxed);
            if (pMetrics)
                pMetrics->Frame().PulseStart();
            iWork.fetch_add(1, std::memory_order_relaxed);
            if (pMetrics)
                pMetrics->Frame().PulseEnd();
            if (pMetrics && pMetrics->EndFrameWork(250))
                pMetrics->Publish({}, FetchBenchModText);
        }
        return NowNs() - llStart;
    }

    void MetricsFrameCost()
    {
        CServerMetrics         metrics;
        constexpr int          FRAMES = 200000;
        std::vector<double>    costs;
        FrameLoopNs(&metrics, FRAMES);
        // Rounds of both, in turn; each long enough for the once-a-second
        // snapshot to fall into some of them.
        for (int iRound = 0; iRound < 31; ++iRound)
        {
            const long long llOff = iRound % 2 ? FrameLoopNs(nullptr, FRAMES) : 0;
            const long long llOn = FrameLoopNs(&metrics, FRAMES);
            const long long llOffAfter = iRound % 2 ? 0 : FrameLoopNs(nullptr, FRAMES);
            costs.push_back(static_cast<double>(llOn - (llOff + llOffAfter)) / FRAMES);
        }
        printf("metrics per frame, %zu rounds of %d frames: on against off, median %.1f ns, p90 %.1f ns (target median under 200 ns)\n",
               costs.size(), FRAMES, Median(costs), Percentile(costs, 0.9));
    }

    // The achieved rate of a server at 250 fps with the endpoint on, and a
    // scrape every 100 ms when bScrape.
    double ScrapedFrameRate(bool bScrape, int iRunMs, std::vector<long long>* pLatencies)
    {
        CServerDirectory server;
        SChildOptions options = server.Options({ "-n", "-u", "-x", "--test-quiet", "--test-pulse-times", "--test-sleep", "20,40,250", "--test-work-us",
                                                 "800", "--metrics", "127.0.0.1:0" });
        CRunningChild child(options, EChildInput::Pipe);
        const uint16_t usPort = WaitForMetricsPort(server, child);
        if (usPort == 0)
            return 0.0;
        const long long llEndNs = NowNs() + static_cast<long long>(iRunMs) * 1000000;
        while (NowNs() < llEndNs)
        {
            if (bScrape)
            {
                const SHttpResponse answer = HttpRequest("127.0.0.1", usPort, "GET", "/metrics", 2000);
                if (pLatencies && answer.iStatus == 200)
                    pLatencies->push_back(answer.llMicroseconds);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        child.WriteInput("quit\n");
        if (child.Wait(20000).iExitStatus != 0)
            return 0.0;
        return RateOfPulses(server);
    }

    void ScrapedFrameRates()
    {
        std::vector<double>    ratios;
        std::vector<long long> latencies;
        double                 dQuiet = 0.0, dScraped = 0.0;
        const int              iRounds = 3;
        for (int i = 0; i < iRounds; ++i)
        {
            const double dNone = ScrapedFrameRate(false, 4000, nullptr);
            const double dWith = ScrapedFrameRate(true, 4000, &latencies);
            dQuiet += dNone / iRounds;
            dScraped += dWith / iRounds;
            ratios.push_back(dNone > 0 ? dWith / dNone : 0.0);
        }
        printf("frame rate limit 250 fps, %d rounds of 4 s, metrics on: no scrapes %.2f fps, a scrape every 100 ms %.2f fps, median ratio %.4f "
               "(target at least 0.999); %zu scrapes of the busy server: p50 %.3f ms, p99 %.3f ms\n",
               iRounds, dQuiet, dScraped, Median(ratios), latencies.size(), Percentile(latencies, 0.5) / 1000.0, Percentile(latencies, 0.99) / 1000.0);
    }

    void IdleScrapeLatency()
    {
        CServerDirectory server;
        SChildOptions    options = server.Options({ "-n", "-u", "-x", "--test-quiet", "--test-pulse-times", "--test-sleep", "1,500,0",
                                                    "--test-pending-descriptor", "timer", "--metrics", "127.0.0.1:0" });
        CRunningChild    child(options, EChildInput::Pipe);
        const uint16_t   usPort = WaitForMetricsPort(server, child);
        if (usPort == 0)
        {
            printf("idle scrape latency: the server did not start\n");
            return;
        }
        std::vector<long long> latencies;
        for (int i = 0; i < 400; ++i)
        {
            const SHttpResponse answer = HttpRequest("127.0.0.1", usPort, "GET", "/metrics", 2000);
            if (answer.iStatus == 200)
                latencies.push_back(answer.llMicroseconds);
            // Scrapes fall at every point of the 500-ms frames.
            std::this_thread::sleep_for(std::chrono::microseconds(7300));
        }
        child.WriteInput("quit\n");
        child.Wait(20000);
        const size_t uiFrames = PulseTimes(server).size();
        printf("scrape latency of an idle server (waits on its descriptor, 500-ms frames; %zu frames in the run), %zu scrapes: p50 %.3f ms, "
               "p99 %.3f ms, max %.3f ms (target under 2 ms)\n",
               uiFrames, latencies.size(), Percentile(latencies, 0.5) / 1000.0, Percentile(latencies, 0.99) / 1000.0,
               Percentile(latencies, 1.0) / 1000.0);
    }
}

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    InitializeInterleaved(argc, argv);
    printf("notifier per frame (target under 1 us on average):\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FrameRates();
    MetricsFrameCost();
    ScrapedFrameRates();
    IdleScrapeLatency();
    return 0;
}
