// Time for the server and its libraries: clock strings for log and console
// lines, a 64-bit millisecond tick count that never follows the clock back
// and never leaps more than ten minutes per reading, a lock-free cached copy
// of it for other threads, a microsecond stopwatch and a per-thread CPU meter.
//
//     uint64_t ullStart = SharedUtil::GetTickCount64();
//     ...
//     uint64_t ullElapsedMs = SharedUtil::GetTickCount64() - ullStart;
#pragma once

#include "SString.h"

#include <cstdint>

namespace SharedUtil
{
    // Current time as "yy-mm-dd HH:MM:SS" (bDate) or "HH:MM:SS", with ".mmm"
    // appended when bMilliseconds; local time or UTC.
    SString GetTimeString(bool bDate, bool bMilliseconds, bool bLocal);

    // Raw monotonic milliseconds; wraps every 2^32 ms.
    uint32_t GetTickCount32();

    // Milliseconds that never decrease (but for negative adjustments) and
    // grow by at most 600000 per reading. Safe on any thread.
    uint64_t GetTickCount64();

    // Added once, at the next GetTickCount64 reading; replaces a pending one.
    void SetTickCountAdjustment(int64_t llAdjustmentMs);

    // GetTickCount64 in seconds.
    double GetSecondCount();

    // One designated thread publishes GetTickCount64 with
    // UpdateCachedTickCount64; any thread reads the last published value
    // with GetCachedTickCount64, without a lock.
    void     UpdateCachedTickCount64();
    uint64_t GetCachedTickCount64();

    // Wall-clock microseconds since the first call; wraps after about 71.6
    // minutes, so only differences of two readings mean anything.
    uint32_t GetMicrosecondCount32();

    // Reseeds srand from rand and the tick count.
    void ReseedRandom();

    // The CPU the caller runs on, -1 when the OS cannot tell.
    int GetCurrentCpuNumber();

    // CPU time used so far by the calling thread, in microseconds; 0 and 0
    // when the OS cannot tell.
    void GetThreadCpuTimes(uint64_t& ullUserMicroseconds, uint64_t& ullKernelMicroseconds);

    // CPU usage of one thread, owned by the caller and updated only by the
    // thread it describes. Percentages are of wall time over the last
    // interval.
    struct SThreadCpuUsage
    {
        int      m_iProcessorNumber = -1;
        float    m_fUserPercent = 0;
        float    m_fKernelPercent = 0;
        float    m_fTotalPercent = 0;
        float    m_fUserPercentAvg = 0;
        float    m_fKernelPercentAvg = 0;
        float    m_fTotalPercentAvg = 0;
        uint64_t m_ullPrevMeasureTimeMs = 0;
        uint64_t m_ullPrevUserTimeUs = 0;
        uint64_t m_ullPrevKernelTimeUs = 0;
        // N of the exponential averages: each update moves them 1/N of the
        // way to the latest percentages. 1 follows the latest values; 0 (or
        // less) is taken as 1.
        float m_fSmoothingDivisor = 1;
    };

    // Refreshes the record when more than 1000 ms have passed since its last
    // update; now is *pullCurrentTimeMs if given, else GetTickCount64.
    void UpdateThreadCpuUsage(SThreadCpuUsage& usage, const uint64_t* pullCurrentTimeMs = nullptr);

    // Debug lines have no destination in this system: the line is built
    // (time stamp, " - ", text, newline) and dropped.
    void WriteDebugLine(const char* szText);
}
