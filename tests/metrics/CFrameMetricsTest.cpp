// The main loop's figures with a clock the test sets: the work, interval
// and Pulse histograms, the once-a-second snapshot and the pause of a reset.
#include "CFrameMetrics.h"

#include <gtest/gtest.h>

namespace
{
    constexpr int64_t MS = 1000000;

    // One frame starting at llStartNs: work of 2 ms with a Pulse of 1 ms.
    bool RunFrame(CFrameMetrics& metrics, int64_t llStartNs, int32_t iRate = 0)
    {
        metrics.FrameStart(llStartNs);
        metrics.PulseStart(llStartNs + MS / 2);
        metrics.PulseEnd(llStartNs + MS / 2 + MS);
        return metrics.WorkEnd(iRate, llStartNs + 2 * MS);
    }
}

TEST(CFrameMetrics, FramesFillTheirHistogramsAndASnapshotIsDueOnceASecond)
{
    CFrameMetrics     metrics;
    std::vector<bool> due;
    // 25 frames 100 ms apart: 2.4 s from the first start to the last.
    for (int i = 0; i < 25; ++i)
        due.push_back(RunFrame(metrics, 1000 * MS + i * 100 * MS, 10));
    // The first frame, then the first one a second after the last snapshot.
    for (size_t i = 0; i < due.size(); ++i)
        EXPECT_EQ(due[i], i == 0 || i == 10 || i == 20) << "frame " << i;

    const SMetricsSnapshot snapshot = metrics.MakeSnapshot();
    EXPECT_EQ(metrics.GetFrameCount(), 25u);
    EXPECT_EQ(snapshot.iFrameRateLimit, 10);
    EXPECT_EQ(snapshot.frameWork.GetCount(), 25u);
    EXPECT_EQ(snapshot.frameWork.GetSumNs(), 25u * 2 * MS);
    EXPECT_EQ(snapshot.pulse.GetCount(), 25u);
    EXPECT_EQ(snapshot.pulse.GetSumNs(), 25u * MS);
    // The first frame has no interval before it.
    EXPECT_EQ(snapshot.frameInterval.GetCount(), 24u);
    EXPECT_EQ(snapshot.frameInterval.GetSumNs(), 24u * 100 * MS);
    EXPECT_EQ(snapshot.frameInterval.GetBucket(10), 24u);   // le 0.1
    EXPECT_EQ(snapshot.ullResets, 0u);
}

TEST(CFrameMetrics, AResetCountsAndItsPauseIsNoFrameInterval)
{
    CFrameMetrics metrics;
    RunFrame(metrics, 0);
    RunFrame(metrics, 50 * MS);
    metrics.NoteReset();
    // The new run begins 3 s later; its first frame publishes at once.
    EXPECT_TRUE(RunFrame(metrics, 3050 * MS));
    RunFrame(metrics, 3100 * MS);
    const SMetricsSnapshot snapshot = metrics.MakeSnapshot();
    EXPECT_EQ(snapshot.ullResets, 1u);
    EXPECT_EQ(metrics.GetFrameCount(), 4u);
    EXPECT_EQ(snapshot.frameInterval.GetCount(), 2u);
    EXPECT_EQ(snapshot.frameInterval.GetSumNs(), 100u * MS);
}
