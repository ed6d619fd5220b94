// What telling the supervisors costs: the notifier's per-frame call with no
// back-end, with the service manager's socket, and with both back-ends
// against the stand-ins of the test support (target: under 1 microsecond on
// average); then the frame rate of the real server at 60 and 250 frames per
// second without and with both back-ends active (target: within 1 % of the
// limit, as without them).
#include "CLifecycleNotifier.h"
#include "CNotifySocket.h"
#include "CRunningChild.h"
#include "CSdkServerStandIn.h"
#include "CServerDirectory.h"
#include "CTempDir.h"
#include "InterleavedRuns.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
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
        std::vector<long long> pulses = PulseTimes(server);
        if (pulses.size() < 20)
            return 0.0;
        // The first frames settle the limiter's carry; the last ones see
        // "quit" arrive.
        pulses.erase(pulses.end() - 6, pulses.end());
        pulses.erase(pulses.begin(), pulses.begin() + 5);
        return 1e6 * static_cast<double>(pulses.size() - 1) / static_cast<double>(pulses.back() - pulses.front());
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

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    InitializeInterleaved(argc, argv);
    printf("notifier per frame (target under 1 us on average):\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FrameRates();
    return 0;
}
