// Cost of the tick counts and of recording one profiling event, against a
// bare monotonic clock read. Prints the figures, then the ratios the frame
// loop cares about: GetTickCount64 should stay within 3x of the bare clock
// on one thread, and AddEvent under 30 ns.
#include "SharedUtil.Profiling.h"
#include "SharedUtil.Time.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>
#include <map>
#include <string>

using namespace SharedUtil;

namespace
{
    void BM_ClockGettime(benchmark::State& state)
    {
        for (auto _ : state)
        {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            benchmark::DoNotOptimize(now);
        }
    }
    BENCHMARK(BM_ClockGettime)->Threads(1)->Threads(4)->UseRealTime();

    // What GetMicrosecondCount32, and so AddEvent, reads.
    void BM_Gettimeofday(benchmark::State& state)
    {
        for (auto _ : state)
        {
            timeval now;
            gettimeofday(&now, nullptr);
            benchmark::DoNotOptimize(now);
        }
    }
    BENCHMARK(BM_Gettimeofday);

    void BM_GetTickCount64(benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize(GetTickCount64());
    }
    BENCHMARK(BM_GetTickCount64)->Threads(1)->Threads(4)->UseRealTime();

    void BM_GetCachedTickCount64(benchmark::State& state)
    {
        for (auto _ : state)
            benchmark::DoNotOptimize(GetCachedTickCount64());
    }
    BENCHMARK(BM_GetCachedTickCount64)->Threads(1)->Threads(4)->UseRealTime();

    void BM_AddEvent(benchmark::State& state)
    {
        CStatEvents events;
        events.SetEnabled(true);
        // A buffer of about a million records, so clears are rare.
        while (events.GetTargetSize() < 1000000)
        {
            while (events.GetBufferPos() < events.GetRecordingLimit())
                events.AddEvent("Bench", "Fill", STAT_EVENT_CLOCK);
            events.ClearBuffer(true);
        }
        for (auto _ : state)
        {
            if (events.GetBufferPos() == events.GetRecordingLimit())
            {
                state.PauseTiming();
                events.ClearBuffer(false);
                state.ResumeTiming();
            }
            events.AddEvent("Bench", "Event", STAT_EVENT_CLOCK);
        }
        benchmark::DoNotOptimize(events.GetBufferPos());
    }
    BENCHMARK(BM_AddEvent);

    // Keeps the real time per iteration of every run by name.
    class CRecordingReporter : public benchmark::ConsoleReporter
    {
    public:
        // Colours only on a terminal, so that logs stay plain text.
        CRecordingReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_None) {}

        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
                m_Nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            ConsoleReporter::ReportRuns(runs);
        }
        double Get(const std::string& strName) const
        {
            auto it = m_Nanoseconds.find(strName);
            return it == m_Nanoseconds.end() ? 0 : it->second;
        }

    private:
        std::map<std::string, double> m_Nanoseconds;
    };

    void PrintRatio(const char* szWhat, double dValue, double dBaseline, const char* szTarget)
    {
        if (dBaseline > 0)
            printf("%-48s %8.2f ns / %8.2f ns = %6.2fx  %s\n", szWhat, dValue, dBaseline, dValue / dBaseline, szTarget);
    }
}

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    CRecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // With N threads the run's real time is wall time over all threads'
    // calls; times N it is the latency of one call on each thread.
    const double dClock1 = reporter.Get("BM_ClockGettime/real_time/threads:1");
    const double dClock4 = 4 * reporter.Get("BM_ClockGettime/real_time/threads:4");
    const double dTick1 = reporter.Get("BM_GetTickCount64/real_time/threads:1");
    const double dTick4 = 4 * reporter.Get("BM_GetTickCount64/real_time/threads:4");
    const double dCached1 = reporter.Get("BM_GetCachedTickCount64/real_time/threads:1");
    const double dCached4 = 4 * reporter.Get("BM_GetCachedTickCount64/real_time/threads:4");
    const double dWallClock = reporter.Get("BM_Gettimeofday");
    const double dAddEvent = reporter.Get("BM_AddEvent");

    printf("\nPer call on each calling thread:\n");
    PrintRatio("GetTickCount64 / clock_gettime, 1 thread", dTick1, dClock1, dTick1 <= 3 * dClock1 ? "(target <= 3x: met)" : "(target <= 3x: MISSED)");
    PrintRatio("GetTickCount64 / clock_gettime, 4 threads", dTick4, dClock4, "");
    PrintRatio("GetCachedTickCount64 / clock_gettime, 1 thread", dCached1, dClock1, "");
    PrintRatio("GetCachedTickCount64 / clock_gettime, 4 threads", dCached4, dClock4, "");
    PrintRatio("AddEvent / gettimeofday", dAddEvent, dWallClock, "");
    printf("%-48s %8.2f ns  %s\n", "AddEvent", dAddEvent, dAddEvent < 30 ? "(target < 30 ns: met)" : "(target < 30 ns: MISSED)");
    printf("%-48s %8.2f ns\n", "AddEvent beyond its gettimeofday", dAddEvent - dWallClock);
    benchmark::Shutdown();
    return 0;
}
