/*
 * Supplies clock strings, tick counts, a stopwatch and a CPU meter. GetTickCount32 is the raw
 * source handed to the process-wide counter, which GetTickCount64 reads as a 64-bit value; the
 * cached ring is seeded from that value and refreshed by UpdateCachedTickCount64. Loading the
 * library builds both shared objects, counter first. Clock strings and the stopwatch use the wall
 * clock instead, so they follow changes to the system time.
 */
#include "SharedUtil.Time.h"

#include "SharedUtil.Assert.h"
#include "internal/SharedUtil.TickState.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace SharedUtil
{
    namespace
    {
        // Built at library load, before the statics of units that read ticks
        // later, so that it is destroyed after them. It must be destroyed at
        // all: a library that is unloaded would otherwise leave its memory
        // behind with nothing pointing at it.
        CCachedTickRing& GetCachedTickRing()
        {
            // Evaluating the argument constructs the counter before the ring is complete, so the
            // counter is destroyed after the ring.
            static CCachedTickRing ring(GetTickCount64());
            return ring;
        }

        // Performs the first-reading set-up and fills the ring at library load.
        [[maybe_unused]] const bool g_bTickStateReady = (GetCachedTickRing(), true);

        // Captures the stopwatch's origin when constructed.
        struct SMicrosecondBase
        {
            timeval m_Base;
            SMicrosecondBase() { gettimeofday(&m_Base, nullptr); }
        };
    }

    CTickCounter& GetProcessTickCounter()
    {
        // A function-local static is built on first use, so code running during static
        // initialisation can already read ticks.
        static CTickCounter counter(&GetTickCount32);
        return counter;
    }

    // Expects lMicroseconds in 0 to 999999, the range gettimeofday gives.
    SString FormatTimeString(time_t seconds, long lMicroseconds, bool bDate, bool bMilliseconds, bool bLocal)
    {
        tm  tmResult;
        tm* tmp = bLocal ? localtime_r(&seconds, &tmResult) : gmtime_r(&seconds, &tmResult);
        KVX_ASSERT_AT(tmp, "../Shared/sdk/SharedUtil.Time", 114, "SString SharedUtil::GetTimeString(bool, bool, bool)");

        char szBuffer[200] = {};
        // The two-digit year is the established form of these lines.
        const char* szFormat = bDate ? "%y-%m-%d %H:%M:%S" : "%H:%M:%S";
        strftime(szBuffer, sizeof(szBuffer), szFormat, tmp);
        if (!bMilliseconds)
            return szBuffer;

        // Division truncates, so 999999 gives .999 and never carries into the seconds already
        // formatted.
        return SString("%s.%03d", szBuffer, static_cast<int>(lMicroseconds / 1000));
    }

    SString GetTimeString(bool bDate, bool bMilliseconds, bool bLocal)
    {
        timeval now;
        gettimeofday(&now, nullptr);
        return FormatTimeString(now.tv_sec, now.tv_usec, bDate, bMilliseconds, bLocal);
    }

    uint32_t GetTickCount32()
    {
        timespec now;
        // The sum is made in 64 bits and then cut to 32, which gives a clean wrap: 4294967 s and
        // 296 ms make 4294967296, returned as 0.
        if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
            return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 + (now.tv_nsec / 1000) / 1000);

        // Fallback when the monotonic clock fails; this clock can step when the system time is
        // set.
        timeval wallNow;
        gettimeofday(&wallNow, nullptr);
        return static_cast<uint32_t>(static_cast<uint64_t>(wallNow.tv_sec) * 1000 + wallNow.tv_usec / 1000);
    }

    uint64_t GetTickCount64()
    {
        return GetProcessTickCounter().Read();
    }

    void SetTickCountAdjustment(int64_t llAdjustmentMs)
    {
        GetProcessTickCounter().SetAdjustment(llAdjustmentMs);
    }

    double GetSecondCount()
    {
        return GetTickCount64() * 0.001;
    }

    void UpdateCachedTickCount64()
    {
        GetCachedTickRing().Publish(GetTickCount64());
    }

    uint64_t GetCachedTickCount64()
    {
        return GetCachedTickRing().Read();
    }

    uint32_t GetMicrosecondCount32()
    {
        // Must come before the reading of now, so that the first call returns a value close to 0.
        static const SMicrosecondBase base;
        timeval now;
        gettimeofday(&now, nullptr);
        // The microsecond part may be negative and the seconds make up for it: from 10.9 s to 12.1
        // s is 2000000 - 800000 = 1200000.
        const int64_t llMicroseconds = static_cast<int64_t>(now.tv_sec - base.m_Base.tv_sec) * 1000000 + (now.tv_usec - base.m_Base.tv_usec);
        return static_cast<uint32_t>(llMicroseconds);
    }

    void ReseedRandom()
    {
        // The rand term lets two calls within the same millisecond seed differently.
        srand(static_cast<unsigned int>(rand()) + static_cast<uint32_t>(GetTickCount64()));
    }

    int GetCurrentCpuNumber()
    {
        return sched_getcpu();
    }

    void GetThreadCpuTimes(uint64_t& ullUserMicroseconds, uint64_t& ullKernelMicroseconds)
    {
        // Cleared first so that the early return leaves both outputs defined.
        ullUserMicroseconds = 0;
        ullKernelMicroseconds = 0;
        rusage usage;
        if (getrusage(RUSAGE_THREAD, &usage) != 0)
            return;
        ullUserMicroseconds = static_cast<uint64_t>(usage.ru_utime.tv_sec) * 1000000 + static_cast<uint64_t>(usage.ru_utime.tv_usec);
        ullKernelMicroseconds = static_cast<uint64_t>(usage.ru_stime.tv_sec) * 1000000 + static_cast<uint64_t>(usage.ru_stime.tv_usec);
    }

    void UpdateThreadCpuUsage(SThreadCpuUsage& usage, const uint64_t* pullCurrentTimeMs)
    {
        const uint64_t ullNow = pullCurrentTimeMs ? *pullCurrentTimeMs : GetTickCount64();
        // In a fresh record the previous values are 0, so the first update sets the thread's whole
        // CPU time against the whole tick count.
        const uint64_t ullElapsedMs = ullNow - usage.m_ullPrevMeasureTimeMs;
        if (ullElapsedMs <= 1000)
            return;

        usage.m_iProcessorNumber = GetCurrentCpuNumber();

        uint64_t ullUser, ullKernel;
        GetThreadCpuTimes(ullUser, ullKernel);

        const float fElapsed = static_cast<float>(ullElapsedMs);
        if (fElapsed > 0)
        {
            // Microseconds of CPU per millisecond of wall time, times 0.1, is a percentage.
            const float    fScale = 0.1f / fElapsed;
            // For example, 500000 us of user time over 2000 ms: the scale is 0.00005, giving 25
            // percent.
            const uint64_t ullUserDelta = ullUser - usage.m_ullPrevUserTimeUs;
            const uint64_t ullKernelDelta = ullKernel - usage.m_ullPrevKernelTimeUs;
            usage.m_fUserPercent = static_cast<float>(ullUserDelta) * fScale;
            usage.m_fKernelPercent = static_cast<float>(ullKernelDelta) * fScale;
            usage.m_fTotalPercent = static_cast<float>(ullUserDelta + ullKernelDelta) * fScale;
        }
        else
        {
            usage.m_fUserPercent = 0;
            usage.m_fKernelPercent = 0;
            usage.m_fTotalPercent = 0;
        }

        // The baselines move only with a completed measurement; calls that return early leave
        // them, so the interval keeps growing until it passes 1000 ms.
        usage.m_ullPrevMeasureTimeMs = ullNow;
        usage.m_ullPrevUserTimeUs = ullUser;
        usage.m_ullPrevKernelTimeUs = ullKernel;

        // With a divisor of 4 the weight is 0.25, so an average of 10 and a latest value of 30
        // give 15.
        const float fWeight = usage.m_fSmoothingDivisor > 0 ? 1 / usage.m_fSmoothingDivisor : 1;
        usage.m_fUserPercentAvg += (usage.m_fUserPercent - usage.m_fUserPercentAvg) * fWeight;
        usage.m_fKernelPercentAvg += (usage.m_fKernelPercent - usage.m_fKernelPercentAvg) * fWeight;
        usage.m_fTotalPercentAvg += (usage.m_fTotalPercent - usage.m_fTotalPercentAvg) * fWeight;
    }

    void WriteDebugLine(const char* szText)
    {
        // Null text counts as empty; the stamp is local time with milliseconds.
        SString strLine = GetTimeString(false, true, true) + " - " + (szText ? szText : "");
        // Text that already ends in a newline does not get a second one.
        if (strLine.empty() || strLine.back() != '\n')
            strLine += "\n";
        // No destination: the line is dropped here.
        static_cast<void>(strLine);
    }
}
