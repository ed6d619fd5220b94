// The server host's timing, measured on the real launcher, core and test
// modules in plain mode: the processor time an idle server uses, how soon
// pending work gets its Pulse (both with the 1-ms naps and with a
// pending-work descriptor), how closely the frame-rate limiter holds its
// rate, and how long the start-up takes to the first Pulse. Prints each
// figure against its target.
#include "CRunningChild.h"
#include "CServerDirectory.h"
#include "TestClock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    // Nanoseconds the process has run on a processor (all its threads).
    long long ProcessorNanoseconds(pid_t pid)
    {
        std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
        long long     llRun = -1;
        if (schedstat >> llRun)
            return llRun;
        // Without scheduler statistics: user and system ticks from stat.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string   strAll((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(strAll.substr(strAll.rfind(')') + 2));
        std::string        strField;
        long long          llUser = 0, llSystem = 0;
        for (int i = 3; fields >> strField; ++i)
        {
            if (i == 14)
                llUser = std::stoll(strField);
            if (i == 15)
            {
                llSystem = std::stoll(strField);
                break;
            }
        }
        return (llUser + llSystem) * (1000000000LL / sysconf(_SC_CLK_TCK));
    }

    std::vector<long long> RecordValues(const CServerDirectory& server, const std::string& strOperation)
    {
        std::vector<long long> values;
        const std::string      strPrefix = strOperation + " ";
        for (const std::string& strLine : server.RecordLines())
            if (strLine.compare(0, strPrefix.size(), strPrefix) == 0)
                values.push_back(std::stoll(strLine.substr(strPrefix.size())));
        return values;
    }

    double Percentile(std::vector<long long> values, double dFraction)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        const size_t uiIndex = std::min(values.size() - 1, static_cast<size_t>(dFraction * static_cast<double>(values.size())));
        return static_cast<double>(values[uiIndex]);
    }

    // Starts a plain-mode server, waits for its first Pulse, lets it run for
    // iRunMs (calling measure at the start and the end of that time), then
    // ends it with "quit".
    template <class TMeasure>
    bool RunServer(CServerDirectory& server, std::vector<std::string> arguments, int iRunMs, TMeasure measure)
    {
        arguments.insert(arguments.begin(), { "-n", "-x" });
        CRunningChild child(server.Options(arguments), EChildInput::Pipe);
        if (!child.IsStarted() || !child.WaitForFileLine(server.RecordPath(), "Pulse 1", 1, 20000))
        {
            printf("  the server did not start:\n%s\n", child.GetStdout().c_str());
            return false;
        }
        measure(child, true);
        usleep(static_cast<useconds_t>(iRunMs) * 1000);
        measure(child, false);
        child.WriteInput("quit\n");
        const SChildResult result = child.Wait(20000);
        if (!result.bExited || result.iExitStatus != 0)
        {
            printf("  the server did not end normally (status %d, signal %d)\n", result.iExitStatus, result.iSignal);
            return false;
        }
        return true;
    }

    // The test mod without a pending-work descriptor (the naps) and with a
    // timer descriptor that becomes readable when its pending work appears.
    struct SWaitKind
    {
        const char*              szName;
        std::vector<std::string> arguments;
    };
    const SWaitKind WAIT_KINDS[] = {
        { "naps", {} },
        { "descriptor", { "--test-pending-descriptor", "timer" } },
    };

    void IdleProcessorUse(const SWaitKind& kind)
    {
        CServerDirectory         server;
        long long                llStartRun = 0, llStartTime = 0, llRun = 0, llTime = 0;
        std::vector<std::string> arguments = { "--test-quiet" };
        arguments.insert(arguments.end(), kind.arguments.begin(), kind.arguments.end());
        const bool bDone = RunServer(server, arguments, 10000, [&](CRunningChild& child, bool bStart) {
            const long long llNowRun = ProcessorNanoseconds(child.GetPid());
            const long long llNow = MonotonicMicroseconds();
            if (bStart)
            {
                llStartRun = llNowRun;
                llStartTime = llNow;
            }
            else
            {
                llRun = llNowRun - llStartRun;
                llTime = llNow - llStartTime;
            }
        });
        if (!bDone || llTime <= 0)
            return;
        const double dPercent = static_cast<double>(llRun) / 1000.0 / static_cast<double>(llTime) * 100.0;
        printf("idle processor use, default sleeps (20, 40, 0), %s, %.1f s: %.3f %% of one core (target <= 1 %%)\n", kind.szName,
               static_cast<double>(llTime) / 1e6, dPercent);
    }

    void PendingWorkLatency(const SWaitKind& kind)
    {
        // Pending work appears at a pseudo-random moment 21..39 ms after each
        // Pulse, that is during the 1-ms naps (or the wait on the
        // descriptor) that follow the 20-ms sleep.
        CServerDirectory         server;
        std::vector<std::string> arguments = { "--test-quiet", "--test-pending-delay", "21,39" };
        arguments.insert(arguments.end(), kind.arguments.begin(), kind.arguments.end());
        if (!RunServer(server, arguments, 10000, [](CRunningChild&, bool) {}))
            return;
        const std::vector<long long> latencies = RecordValues(server, "PendingLatency");
        printf("latency from pending work to its Pulse, %s, %zu frames: median %.3f ms (target 1.5), p99 %.3f ms (target 3; < 0.2 with the descriptor)\n",
               kind.szName, latencies.size(), Percentile(latencies, 0.5) / 1000.0, Percentile(latencies, 0.99) / 1000.0);
    }

    void FrameRates()
    {
        for (int iRate : { 25, 60, 100, 250 })
        {
            CServerDirectory server;
            const int        iWorkUs = 1000000 / iRate / 5;
            if (!RunServer(server,
                           { "--test-quiet", "--test-pulse-times", "--test-sleep", "20,40," + std::to_string(iRate), "--test-work-us",
                             std::to_string(iWorkUs) },
                           4000, [](CRunningChild&, bool) {}))
                continue;
            std::vector<long long> pulses = RecordValues(server, "PulseAt");
            // The first frames settle the limiter's carry; the last ones see
            // "quit" arrive.
            if (pulses.size() < 20)
            {
                printf("frame rate %d: too few frames (%zu)\n", iRate, pulses.size());
                continue;
            }
            pulses.erase(pulses.end() - 6, pulses.end());
            pulses.erase(pulses.begin(), pulses.begin() + 5);
            const double dMeanUs = static_cast<double>(pulses.back() - pulses.front()) / static_cast<double>(pulses.size() - 1);
            const double dAchieved = 1e6 / dMeanUs;
            printf("frame rate limit %3d fps, work %.1f ms: achieved %.2f fps over %zu frames, %+.2f %% (target within 1 %%)\n", iRate,
                   iWorkUs / 1000.0, dAchieved, pulses.size(), (dAchieved - iRate) / iRate * 100.0);
        }
    }

    void StartUpTime()
    {
        for (bool bCrashHandler : { false, true })
        {
            std::vector<long long> times;
            for (int i = 0; i < 20; ++i)
            {
                CServerDirectory server;
                std::vector<std::string> arguments = { "-n", "--test-quiet", "--test-pulse-times", "--test-finish-after", "1" };
                if (!bCrashHandler)
                    arguments.push_back("-x");
                const long long    llStart = MonotonicMicroseconds();
                const SChildResult result = server.Run(arguments);
                const std::vector<long long> pulses = RecordValues(server, "PulseAt");
                if (!result.bExited || result.iExitStatus != 0 || pulses.empty())
                {
                    printf("start-up: the server did not run (status %d)\n%s\n", result.iExitStatus, result.strStdout.c_str());
                    return;
                }
                times.push_back(pulses.front() - llStart);
            }
            printf("launcher start to first Pulse%s, 20 starts: median %.2f ms, max %.2f ms (target <= 20)\n",
                   bCrashHandler ? " (no -x)" : " (-x)", Percentile(times, 0.5) / 1000.0,
                   static_cast<double>(*std::max_element(times.begin(), times.end())) / 1000.0);
        }
    }
}

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    StartUpTime();
    FrameRates();
    for (const SWaitKind& kind : WAIT_KINDS)
        PendingWorkLatency(kind);
    for (const SWaitKind& kind : WAIT_KINDS)
        IdleProcessorUse(kind);
    return 0;
}
