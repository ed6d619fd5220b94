/*
 * Tests the tick counters, the cached tick count, time strings, the microsecond count and
 * per-thread CPU usage. The counter logic runs on a fake raw clock moved by hand, which makes
 * wraps, jumps and backward steps exact. The process-wide functions run on the real clock, so
 * their results are bracketed between two readings or given wide upper limits for busy machines.
 * Tests with several threads count faults in an atomic and check it after the threads have joined.
 * The process-wide counts keep their state from one test to the next, so some tests depend on what
 * ran before.
 */
#include "SharedUtil.Time.h"
#include "internal/SharedUtil.TickState.h"

#include "CTimeZoneScope.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <limits>
#include <cmath>
#include <regex>
#include <set>
#include <thread>
#include <vector>

using namespace SharedUtil;

namespace
{
    // A raw clock the test moves by hand.
    uint32_t g_uiFakeRaw = 0;
    // The counter calls this with no argument, so the fake time has to be a global. It keeps its
    // value between tests; each test sets it before its first reading.
    uint32_t ReadFakeRaw() { return g_uiFakeRaw; }

    // A counter on the fake clock, moved step by step.
    class CDrivenCounter
    {
    public:
        // Starts the counter with the fake clock at uiRaw; returns its first value.
        uint64_t Start(uint32_t uiRaw)
        {
            // The clock must be set before the first Read, because that reading derives the
            // starting value from it.
            g_uiFakeRaw = uiRaw;
            m_ullLast = m_Counter.Read();
            return m_ullLast;
        }

        // Moves the fake clock by llStep (wrapping); returns what the reading added.
        int64_t Step(int64_t llStep)
        {
            const uint64_t ullBefore = m_ullLast;
            // The cast makes a negative step a large unsigned one: -1 becomes 0xFFFFFFFF, and
            // adding that wraps round to one less.
            g_uiFakeRaw += static_cast<uint32_t>(llStep);
            m_ullLast = m_Counter.Read();
            // Taken as signed, so a reading lowered by a negative adjustment comes out as a
            // negative step.
            return static_cast<int64_t>(m_ullLast - ullBefore);
        }

        CTickCounter m_Counter{&ReadFakeRaw};
        uint64_t     m_ullLast = 0;
    };

    // GoogleTest builds a new fixture for each test, so each starts with a counter that has not
    // been read.
    class CDrivenCounterTest : public ::testing::Test, public CDrivenCounter
    {
    };

    // Runs work(index) on iThreads threads at once and waits for them all.
    template <typename TWork>
    void RunOnThreads(int iThreads, TWork work)
    {
        // Each thread gets its own copy of work, but what it captured by reference is shared. The
        // joins keep those captured locals alive until the last thread is done.
        std::vector<std::thread> threads;
        for (int t = 0; t < iThreads; ++t)
            threads.emplace_back(work, t);
        for (std::thread& thread : threads)
            thread.join();
    }

    // Spins until this thread has used the given CPU time (as the thread CPU
    // clock tells), however busy the machine is.
    void BurnCpu(std::chrono::milliseconds duration)
    {
        const auto ThreadCpuNs = [] {
            timespec now;
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
        };
        const int64_t         llEnd = ThreadCpuNs() + std::chrono::nanoseconds(duration).count();
        // Volatile keeps the compiler from dropping the loop, whose result is otherwise unused.
        volatile unsigned int uiSink = 0;
        while (ThreadCpuNs() < llEnd)
            for (int i = 0; i < 1000; ++i)
                uiSink = uiSink + static_cast<unsigned int>(i);
    }
}

// Declared first: nothing in this process may have published yet.
TEST(CachedTickCount, HoldsTheLoadTimeValueUntilTheFirstUpdate)
{
    // The sleep lets the real clock move on, so an unchanged cached value shows that reading it
    // does not refresh it. An UpdateCachedTickCount64 call anywhere earlier in the process would
    // defeat this part.
    const uint64_t ullLoadTime = GetCachedTickCount64();
    EXPECT_GE(ullLoadTime, 200000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(GetCachedTickCount64(), ullLoadTime);
    EXPECT_GT(GetTickCount64(), ullLoadTime);

    // The published value must lie between a direct reading taken before the update and one taken
    // after it.
    const uint64_t ullBefore = GetTickCount64();
    UpdateCachedTickCount64();
    const uint64_t ullAfter = GetTickCount64();
    EXPECT_GE(GetCachedTickCount64(), ullBefore);
    EXPECT_LE(GetCachedTickCount64(), ullAfter);
}

TEST(CTickCounter, FirstValueLiesIn200000To499999)
{
    // The first value is 200000 + raw % 300000: 299999 gives the top of the range, 300000 starts
    // again at 200000, and 0xFFFFFFFF leaves 167295 and gives 367295.
    struct
    {
        uint32_t uiRaw;
        uint64_t ullExpected;
    } const cases[] = {
        {0, 200000},
        {1234, 201234},
        {299999, 499999},
        {300000, 200000},
        {0xFFFFFFFFu, 200000 + 0xFFFFFFFFull % 300000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.uiRaw);
        CTickCounter counter(&ReadFakeRaw);
        // Set after the counter is built, so the test also shows that the first Read, not the
        // constructor, samples the clock.
        g_uiFakeRaw = c.uiRaw;
        EXPECT_EQ(counter.Read(), c.ullExpected);
    }
}

TEST(CTickCounter, StepsAreClampedAndBackwardStepsAddNothing)
{
    // A step is the 32-bit difference between two raw readings. Up to 2^31 it counts as forward
    // and adds at most 600000; above that it counts as backwards and adds nothing. From 0xFFFFFF00
    // a step of 0x200 lands on 0x100, yet the difference is still 0x200, so a wrap is not taken
    // for a backward step.
    struct
    {
        const char* szName;
        uint32_t    uiStartRaw;
        int64_t     llStep;
        int64_t     llAdded;
    } const cases[] = {
        {"small step", 1000, 16, 16},
        {"no step", 1000, 0, 0},
        {"ten minutes", 1000, 600000, 600000},
        {"700000 ms", 1000, 700000, 600000},
        {"2^31 counts as forward", 1000, 0x80000000ll, 600000},
        {"2^31 + 1 is backwards", 1000, 0x80000001ll, 0},
        {"one back", 1000, -1, 0},
        {"far back", 5000000, -4000000, 0},
        {"raw clock wraps", 0xFFFFFF00u, 0x200, 0x200},
        {"wrap by a large step", 0xFFFFFFFFu, 700000, 600000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CDrivenCounter driven;
        driven.Start(c.uiStartRaw);
        EXPECT_EQ(driven.Step(c.llStep), c.llAdded);
        // The next step is measured from the reading just taken.
        EXPECT_EQ(driven.Step(7), 7);
    }
}

TEST_F(CDrivenCounterTest, NeverDecreasesOverWrapsAndJitter)
{
    Start(0xFFF00000u);
    // The largest step, 0x7FFFFFFF, is just short of 2^31 and so still forward, but clamped. Ten
    // steps move the raw clock by nearly 2^31, so it wraps about once in every twenty rounds, some
    // hundred times in all.
    const int64_t steps[] = {1, 5, -3, 1000, -100000, 250, 0x7FFFFFFF, 3, -1, 999};
    for (int iRound = 0; iRound < 2000; ++iRound)
    {
        const int64_t llAdded = Step(steps[iRound % 10]);
        ASSERT_GE(llAdded, 0) << "round " << iRound;
        ASSERT_LE(llAdded, 600000) << "round " << iRound;
    }
}

TEST_F(CDrivenCounterTest, AdjustmentIsAnAssignmentAppliedOnce)
{
    Start(50000);
    // The second call replaces the first: the next reading adds 10 + 7000, not 10 + 12000, and the
    // one after it adds only its own 10.
    m_Counter.SetAdjustment(5000);
    m_Counter.SetAdjustment(7000);
    EXPECT_EQ(Step(10), 7010);
    EXPECT_EQ(Step(10), 10);

    // An adjustment may lower the reading, which a backward raw clock may not.
    m_Counter.SetAdjustment(-3000);
    EXPECT_EQ(Step(0), -3000);
    EXPECT_EQ(Step(4), 4);
}

TEST_F(CDrivenCounterTest, NegativeAdjustmentStopsAtZero)
{
    const uint64_t ullFirst = Start(0);
    // From a first value of 200000 this asks for 12345 below zero. The count stops at 0 and keeps
    // no debt, so the later step of 5 reads as 5.
    m_Counter.SetAdjustment(-static_cast<int64_t>(ullFirst) - 12345);
    EXPECT_EQ(m_Counter.Read(), 0u);
    // LLONG_MIN has no positive counterpart in 64 bits, so code that simply negated the adjustment
    // would overflow here.
    m_Counter.SetAdjustment(LLONG_MIN);
    EXPECT_EQ(m_Counter.Read(), 0u);
    g_uiFakeRaw += 5;
    EXPECT_EQ(m_Counter.Read(), 5u);
}

TEST_F(CDrivenCounterTest, SwitchingTheRawSourceIsAnOrdinaryStep)
{
    Start(1000);
    // Static, so that the lambda can read it without a capture.
    static uint32_t s_uiOther = 0;
    m_Counter.SetRawSource([] { return s_uiOther; });
    // The last raw reading, 1000, came from the old source. The new one gives 701000, a step of
    // 700000 that is clamped as usual. Step(0) leaves the fake clock alone and just takes a
    // reading.
    s_uiOther = 1000 + 700000;
    EXPECT_EQ(Step(0), 600000);
    s_uiOther += 3;
    EXPECT_EQ(Step(0), 3);
}

// The first-call set-up runs once and every reading is serialised: with a raw
// clock that moves 1 ms per call, N readings return exactly the values
// first + 1 ... first + N, each once.
TEST(CTickCounterThreads, FirstCallAndReadingsAreSerialised)
{
    // fetch_add returns the value before the addition, so the set-up call sees 0 and fixes the
    // base at 200000. The first reading then sees 1 and returns 200001; the last of the 8000
    // returns 208000.
    static std::atomic<uint32_t> s_uiCalls{0};
    CTickCounter                 counter([] { return s_uiCalls.fetch_add(1); });

    constexpr int                      iThreads = 4;
    constexpr int                      iReadsPerThread = 2000;
    // Sized before the threads start, so each one appends to a vector of its own and needs no
    // lock.
    std::vector<std::vector<uint64_t>> seen(iThreads);
    RunOnThreads(iThreads, [&](int t) {
        for (int i = 0; i < iReadsPerThread; ++i)
            seen[t].push_back(counter.Read());
    });

    std::set<uint64_t> all;
    for (const std::vector<uint64_t>& values : seen)
    {
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
        all.insert(values.begin(), values.end());
    }
    // A value handed out twice would leave the set smaller than the number of readings.
    ASSERT_EQ(all.size(), static_cast<size_t>(iThreads * iReadsPerThread));
    EXPECT_EQ(*all.begin(), 200001u);
    EXPECT_EQ(*all.rbegin(), 200000u + iThreads * iReadsPerThread);
}

TEST(CCachedTickRing, ReturnsTheInitialValueThenTheLastPublished)
{
    CCachedTickRing ring(123456);
    EXPECT_EQ(ring.Read(), 123456u);
    // Publishing the value already held is allowed and changes nothing a reader can see.
    ring.Publish(123456);
    EXPECT_EQ(ring.Read(), 123456u);
    for (uint64_t v = 200000; v < 200010; ++v)
    {
        ring.Publish(v);
        EXPECT_EQ(ring.Read(), v);
    }
}

// Each published value has equal halves, so a torn read would show as
// unequal halves; every reader must see its values only ever increase.
TEST(CCachedTickRing, ReadersSeeWholeValuesThatOnlyIncrease)
{
    // k * ullStep has k in both halves as long as k fits 32 bits; the ring starts with k = 1, so
    // even a reading before the first publish passes the check.
    constexpr uint64_t ullStep = 0x100000001ull;
    CCachedTickRing    ring(ullStep);
    std::atomic<bool>  bDone{false};
    std::atomic<int>   iFaults{0};

    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            uint64_t ullPrevious = 0;
            long     lReads = 0;
            // The minimum of 1000 readings covers a reader that gets to run only after the
            // publishing has finished.
            while (!bDone.load() || lReads < 1000)
            {
                const uint64_t ullValue = ring.Read();
                if ((ullValue >> 32) != (ullValue & 0xFFFFFFFFu) || ullValue < ullPrevious)
                    ++iFaults;
                ullPrevious = ullValue;
                ++lReads;
            }
        });

    for (uint64_t k = 2; k < 300000; ++k)
        ring.Publish(k * ullStep);
    bDone = true;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(iFaults.load(), 0);
    EXPECT_EQ(ring.Read(), 299999 * ullStep);
}

// The process's own ring, read while one thread keeps publishing.
TEST(CachedTickCount, FollowsTheTickCountAcrossThreads)
{
    std::atomic<bool>        bDone{false};
    std::atomic<int>         iFaults{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            uint64_t ullPrevious = 0;
            while (!bDone.load())
            {
                const uint64_t ullValue = GetCachedTickCount64();
                // Values below 200000 would mean a reader saw something other than the load-time
                // value or a later count.
                if (ullValue < ullPrevious || ullValue < 200000)
                    ++iFaults;
                ullPrevious = ullValue;
            }
        });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (std::chrono::steady_clock::now() < end)
        UpdateCachedTickCount64();
    bDone = true;
    for (std::thread& reader : readers)
        reader.join();

    EXPECT_EQ(iFaults.load(), 0);
    const uint64_t ullCached = GetCachedTickCount64();
    // The cached value is an earlier reading of the same count, so it cannot be ahead of a fresh
    // one.
    EXPECT_LE(ullCached, GetTickCount64());
}

TEST(TickCount64, IsMonotonicOnManyThreadsAndFollowsTheClock)
{
    std::atomic<int> iFaults{0};
    RunOnThreads(4, [&](int) {
        uint64_t ullPrevious = GetTickCount64();
        for (int i = 0; i < 20000; ++i)
        {
            const uint64_t ullValue = GetTickCount64();
            if (ullValue < ullPrevious)
                ++iFaults;
            ullPrevious = ullValue;
        }
    });
    EXPECT_EQ(iFaults.load(), 0);

    const uint64_t ullBefore = GetTickCount64();
    // The sleep lasts at least 30 ms, and a count of whole milliseconds then moves by at least 30
    // wherever in a millisecond it began. The upper limit is wide because a busy machine may wake
    // the thread late.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const uint64_t ullElapsed = GetTickCount64() - ullBefore;
    EXPECT_GE(ullElapsed, 30u);
    EXPECT_LT(ullElapsed, 30000u);
}

TEST(TickCount64, AdjustmentAppliesOnceToTheProcessCount)
{
    const uint64_t ullBefore = GetTickCount64();
    // The added 100000 stays in the process-wide count after this test, so other tests must
    // compare readings with each other and not with the system clock.
    SetTickCountAdjustment(100000);
    const uint64_t ullAdjusted = GetTickCount64();
    const uint64_t ullNext = GetTickCount64();
    EXPECT_GE(ullAdjusted - ullBefore, 100000u);
    EXPECT_LT(ullAdjusted - ullBefore, 110000u);
    // If the adjustment were applied at each reading, this difference would be at least 100000.
    EXPECT_LT(ullNext - ullAdjusted, 10000u);

    // A little slack: 32-bit x87 code may keep one side in extended precision.
    const double   dSeconds = GetSecondCount();
    const uint64_t ullAfter = GetTickCount64();
    EXPECT_GE(dSeconds, ullNext * 0.001 - 1e-9);
    EXPECT_LE(dSeconds, ullAfter * 0.001 + 1e-9);
}

TEST(TickCount32, FollowsTheMonotonicClock)
{
    timespec now;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
    // The seconds are widened before the multiplication, as a 32-bit time_t times 1000 could
    // overflow. The result is then cut to 32 bits, as the raw count is.
    const uint32_t uiExpected = static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    const uint32_t uiRaw = GetTickCount32();
    // Unsigned subtraction stays right across a wrap of the 32-bit count, and a raw count behind
    // the expected one turns into a huge number and fails as well.
    EXPECT_LE(uiRaw - uiExpected, 1000u);
}

TEST(TimeString, FormatsFixedTimes)
{
    // Microseconds are cut, not rounded: 999999 gives .999 and leaves the second alone, and 7999
    // gives .007.
    struct
    {
        time_t      seconds;
        long        lMicroseconds;
        bool        bDate;
        bool        bMilliseconds;
        const char* szExpected;
    } const cases[] = {
        {0, 45000, true, true, "70-01-01 00:00:00.045"},
        {1700000000, 999999, false, true, "22:13:20.999"},
        {1700000000, 999999, false, false, "22:13:20"},
        {1700000000, 1000, true, false, "23-11-14 22:13:20"},
        {1700000007, 7999, true, true, "23-11-14 22:13:27.007"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szExpected);
        EXPECT_EQ(FormatTimeString(c.seconds, c.lMicroseconds, c.bDate, c.bMilliseconds, false), c.szExpected);
    }
}

TEST(TimeString, CurrentTimeHasTheDocumentedShapes)
{
    const SString strFull = GetTimeString(true, true, true);
    // regex_match has to match the whole string, so an extra or missing field fails too.
    EXPECT_TRUE(std::regex_match(strFull, std::regex(R"(\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d\d\d)"))) << strFull;

    // Bracketed with the clock the time string reads: time() runs behind it
    // for a moment after each second changes.
    timeval tvBefore, tvAfter;
    gettimeofday(&tvBefore, nullptr);
    const SString strPlain = GetTimeString(false, false, false);
    gettimeofday(&tvAfter, nullptr);
    const time_t before = tvBefore.tv_sec;
    const time_t after = tvAfter.tv_sec;
    EXPECT_TRUE(std::regex_match(strPlain, std::regex(R"(\d\d:\d\d:\d\d)"))) << strPlain;
    // The second may change between the two clock readings, so either one may be the second that
    // was formatted.
    EXPECT_TRUE(strPlain == FormatTimeString(before, 0, false, false, false) || strPlain == FormatTimeString(after, 0, false, false, false))
        << strPlain;
}

// The machines run in UTC, where the local and the UTC forms agree; in
// another zone they differ by its offset.
TEST(TimeString, LocalTimeFollowsTheTimeZone)
{
    struct
    {
        // POSIX zone strings count hours west of UTC as positive, so "KVX-05:30" lies 19800
        // seconds east and 22:13:20 becomes 03:43:20 on the next day.
        const char* szZone;
        int         iOffsetSeconds;    // east of UTC
        const char* szLocal;           // of 1700000000.045, 23-11-14 22:13:20.045 UTC
    } const cases[] = {
        {"KVX-05:30", 19800, "23-11-15 03:43:20.045"},
        {"KVX+08", -28800, "23-11-14 14:13:20.045"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szZone);
        CTimeZoneScope zone(c.szZone);
        EXPECT_EQ(FormatTimeString(1700000000, 45000, true, true, true), c.szLocal);
        // The UTC form must not change with the zone in force.
        EXPECT_EQ(FormatTimeString(1700000000, 45000, true, true, false), "23-11-14 22:13:20.045");

        // The clock GetTimeString reads: time() may lag it by a tick at a
        // change of second.
        timeval before, after;
        gettimeofday(&before, nullptr);
        const SString strLocal = GetTimeString(true, false, true);
        gettimeofday(&after, nullptr);
        // Adding the zone's offset and formatting as UTC gives the text expected of the local
        // form, without using the local conversion under test.
        EXPECT_TRUE(strLocal == FormatTimeString(before.tv_sec + c.iOffsetSeconds, 0, true, false, false) ||
                    strLocal == FormatTimeString(after.tv_sec + c.iOffsetSeconds, 0, true, false, false))
            << strLocal;
    }
}

TEST(TimeStringDeathTest, UnconvertibleTimeStops)
{
    // The largest 64-bit time lies in a year too large for the int in struct tm, so the conversion
    // fails; the largest 32-bit time is in 2038 and converts.
    if (sizeof(time_t) < 8)
        GTEST_SKIP() << "every 32-bit time converts";
    // The pattern is matched against the error output of the dying process. The message names
    // GetTimeString although FormatTimeString is called, so rewording it breaks this test.
    EXPECT_DEATH(FormatTimeString(std::numeric_limits<time_t>::max(), 0, true, false, false),
                 "\\.\\./Shared/sdk/SharedUtil\\.Time:114: SString SharedUtil::GetTimeString\\(bool, bool, bool\\): Assertion `tmp' failed\\.");
}

TEST(MicrosecondCount, FirstCallsOnManyThreadsShareOneBase)
{
    std::atomic<int> iFaults{0};
    RunOnThreads(4, [&](int) {
        // The count runs from a base shared by the process. A thread that measured from a base
        // later than its own reading would wrap to a value near 2^32, far above this limit of ten
        // seconds.
        if (GetMicrosecondCount32() > 10000000u)
            ++iFaults;
    });
    EXPECT_EQ(iFaults.load(), 0);

    const uint32_t uiBefore = GetMicrosecondCount32();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Unsigned subtraction gives the right time even if the 32-bit count wraps in between, which
    // it does about every 71 minutes.
    const uint32_t uiElapsed = GetMicrosecondCount32() - uiBefore;
    EXPECT_GE(uiElapsed, 20000u);
    EXPECT_LT(uiElapsed, 20000000u);
}

TEST(ThreadCpu, TimesGrowWithWork)
{
    uint64_t ullUserBefore = 1, ullKernelBefore = 1;
    GetThreadCpuTimes(ullUserBefore, ullKernelBefore);
    BurnCpu(std::chrono::milliseconds(30));
    uint64_t ullUser = 0, ullKernel = 0;
    GetThreadCpuTimes(ullUser, ullKernel);
    // User and kernel time are summed because the split between them is not predictable. Only 10
    // of the 30 ms burnt are demanded, which leaves room for coarse accounting.
    EXPECT_GE(ullUser + ullKernel, ullUserBefore + ullKernelBefore + 10000);

    const int iCpu = GetCurrentCpuNumber();
    EXPECT_GE(iCpu, 0);
    EXPECT_LT(iCpu, CPU_SETSIZE);
}

TEST(ThreadCpu, UsageUpdatesOnlyAfterMoreThanOneSecond)
{
    // The usage starts with previous CPU times of 0, so the first update charges everything this
    // thread has used so far. Burning 20 ms makes sure that is enough to measure.
    BurnCpu(std::chrono::milliseconds(20));

    SThreadCpuUsage usage;
    usage.m_ullPrevMeasureTimeMs = 5000;
    usage.m_fSmoothingDivisor = 4;

    // Exactly 1000 ms after the previous measurement is not enough, and nothing in usage may
    // change; 6001 is the first time that updates it.
    uint64_t ullNow = 6000;
    UpdateThreadCpuUsage(usage, &ullNow);
    EXPECT_EQ(usage.m_ullPrevMeasureTimeMs, 5000u);
    EXPECT_EQ(usage.m_iProcessorNumber, -1);
    EXPECT_EQ(usage.m_ullPrevUserTimeUs, 0u);

    ullNow = 6001;
    UpdateThreadCpuUsage(usage, &ullNow);
    EXPECT_EQ(usage.m_ullPrevMeasureTimeMs, 6001u);
    EXPECT_GE(usage.m_iProcessorNumber, 0);
    const uint64_t ullUsed = usage.m_ullPrevUserTimeUs + usage.m_ullPrevKernelTimeUs;
    EXPECT_GE(ullUsed, 10000u);
    // Microseconds of CPU over 1001 ms of wall time, in percent; the averages
    // move a quarter of the way from 0.
    EXPECT_FLOAT_EQ(usage.m_fUserPercent, static_cast<float>(usage.m_ullPrevUserTimeUs) * (0.1f / 1001));
    // For example, 10010 microseconds of CPU over 1001 ms give 10010 * 0.1 / 1001 = 1 percent.
    EXPECT_FLOAT_EQ(usage.m_fTotalPercent, static_cast<float>(ullUsed) * (0.1f / 1001));
    EXPECT_FLOAT_EQ(usage.m_fTotalPercentAvg, usage.m_fTotalPercent / 4);
    EXPECT_FLOAT_EQ(usage.m_fUserPercentAvg, usage.m_fUserPercent / 4);
}

TEST(ThreadCpu, ZeroSmoothingDivisorFollowsTheLatestValues)
{
    BurnCpu(std::chrono::milliseconds(20));
    SThreadCpuUsage usage;
    // Dividing by this would give an infinity or a NaN. The averages must take the latest values
    // outright instead.
    usage.m_fSmoothingDivisor = 0;
    uint64_t ullNow = 2000;
    UpdateThreadCpuUsage(usage, &ullNow);
    EXPECT_TRUE(std::isfinite(usage.m_fTotalPercentAvg));
    EXPECT_GT(usage.m_fTotalPercent, 0);
    EXPECT_FLOAT_EQ(usage.m_fTotalPercentAvg, usage.m_fTotalPercent);
    EXPECT_FLOAT_EQ(usage.m_fKernelPercentAvg, usage.m_fKernelPercent);
}
