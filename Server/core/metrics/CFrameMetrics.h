// The main loop's own figures, kept on the main thread: frames, the three
// frame histograms, resets and the frame-rate limit. Each frame costs four
// monotonic clock reads and a few adds; once a second the figures are due
// for a snapshot (the caller adds what other units know and publishes it).
// Runs on the main thread only.
//
//     metrics.FrameStart();
//     ... console, input ...
//     metrics.PulseStart(); mod.Pulse(); metrics.PulseEnd();
//     if (metrics.WorkEnd(iFrameRate)) { SMetricsSnapshot s = metrics.MakeSnapshot(); ...; Publish(s); }
#pragma once

#include "SMetricsSnapshot.h"

#include <cstdint>

class CFrameMetrics
{
public:
    static constexpr int64_t PUBLISH_INTERVAL_NS = 1000000000;

    // The forms without a time read the monotonic clock (nanoseconds).
    void FrameStart();
    void FrameStart(int64_t llNowNs);
    void PulseStart();
    void PulseStart(int64_t llNowNs);
    void PulseEnd();
    void PulseEnd(int64_t llNowNs);
    // The frame's work is done and its sleep comes next. True when a
    // snapshot is due (the first frame, then once a second).
    bool WorkEnd(int32_t iFrameRateLimit);
    bool WorkEnd(int32_t iFrameRateLimit, int64_t llNowNs);

    // A "reset": the next frame starts a new run, so the pause between the
    // runs is no frame interval.
    void NoteReset();

    // The figures kept here; the rest of the record stays as it was made.
    SMetricsSnapshot MakeSnapshot() const;

    uint64_t GetFrameCount() const { return m_ullFrames; }

private:
    uint64_t          m_ullFrames = 0;
    uint64_t          m_ullResets = 0;
    int32_t           m_iFrameRateLimit = 0;
    int64_t           m_llFrameStartNs = 0;
    int64_t           m_llPulseStartNs = 0;
    bool              m_bHaveFrameStart = false;
    int64_t           m_llNextPublishNs = 0;
    CMetricsHistogram m_FrameWork;
    CMetricsHistogram m_FrameInterval;
    CMetricsHistogram m_Pulse;
};
