// A histogram of durations as the metrics page shows it: fixed buckets from
// 50 us to 1 s, counted in nanoseconds so that an observation is a few
// integer compares and adds on the frame's path. Copied whole into each
// snapshot; written by one thread only.
//
//     CMetricsHistogram pulse;
//     pulse.Observe(llEndNs - llStartNs);
//     pulse.AppendText(strPage, "kvx_pulse_seconds", "Time the mod's Pulse took");
#pragma once

#include "SString.h"

#include <cstddef>
#include <cstdint>

class CMetricsHistogram
{
public:
    // The upper bounds of the buckets, in nanoseconds; the last bucket
    // (+Inf) takes everything above.
    static constexpr size_t  BUCKET_COUNT = 14;
    static constexpr int64_t BUCKET_BOUNDS_NS[BUCKET_COUNT] = {
        50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000, 25000000, 50000000, 100000000, 250000000, 500000000, 1000000000,
    };

    // A negative duration (a clock that cannot step back never gives one)
    // counts as 0.
    void Observe(int64_t llNanoseconds)
    {
        const uint64_t ullNs = llNanoseconds > 0 ? static_cast<uint64_t>(llNanoseconds) : 0;
        size_t         i = 0;
        while (i < BUCKET_COUNT && static_cast<int64_t>(ullNs) > BUCKET_BOUNDS_NS[i])
            ++i;
        ++m_Counts[i];
        ++m_ullCount;
        m_ullSumNs += ullNs;
    }

    uint64_t GetCount() const { return m_ullCount; }
    uint64_t GetSumNs() const { return m_ullSumNs; }
    // Observations in bucket uiIndex alone (BUCKET_COUNT: above the last bound).
    uint64_t GetBucket(size_t uiIndex) const { return uiIndex <= BUCKET_COUNT ? m_Counts[uiIndex] : 0; }

    // The family in the text format: HELP, TYPE, the cumulative buckets with
    // their bounds in seconds, the sum in seconds and the count.
    void AppendText(SString& strOut, const char* szName, const char* szHelp) const;

private:
    uint64_t m_Counts[BUCKET_COUNT + 1] = {};
    uint64_t m_ullCount = 0;
    uint64_t m_ullSumNs = 0;
};
