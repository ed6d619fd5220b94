/*
 * Turns clock readings at the stages of a frame into three histograms: start to start, start to
 * end of work, and the pulse alone. The calls must come in the order FrameStart, PulseStart,
 * PulseEnd, WorkEnd, as each duration is taken from the last stored start.
 */
#include "CFrameMetrics.h"

#include "MonotonicClock.h"

void CFrameMetrics::FrameStart()
{
    FrameStart(SysIo::MonotonicNs());
}

void CFrameMetrics::FrameStart(int64_t llNowNs)
{
    // The first frame of a run has no earlier start to measure from.
    if (m_bHaveFrameStart)
        m_FrameInterval.Observe(llNowNs - m_llFrameStartNs);
    m_llFrameStartNs = llNowNs;
    m_bHaveFrameStart = true;
}

void CFrameMetrics::PulseStart()
{
    PulseStart(SysIo::MonotonicNs());
}

void CFrameMetrics::PulseStart(int64_t llNowNs)
{
    m_llPulseStartNs = llNowNs;
}

void CFrameMetrics::PulseEnd()
{
    PulseEnd(SysIo::MonotonicNs());
}

void CFrameMetrics::PulseEnd(int64_t llNowNs)
{
    m_Pulse.Observe(llNowNs - m_llPulseStartNs);
}

bool CFrameMetrics::WorkEnd(int32_t iFrameRateLimit)
{
    return WorkEnd(iFrameRateLimit, SysIo::MonotonicNs());
}

bool CFrameMetrics::WorkEnd(int32_t iFrameRateLimit, int64_t llNowNs)
{
    m_FrameWork.Observe(llNowNs - m_llFrameStartNs);
    ++m_ullFrames;
    m_iFrameRateLimit = iFrameRateLimit;
    if (llNowNs < m_llNextPublishNs)
        return false;
    // Counted from now, not from the time that was due: a late frame at 5.3 s makes the next
    // snapshot due at 6.3 s.
    m_llNextPublishNs = llNowNs + PUBLISH_INTERVAL_NS;
    return true;
}

void CFrameMetrics::NoteReset()
{
    ++m_ullResets;
    m_bHaveFrameStart = false;
    // The new run's first frame publishes at once, with the mod's new text.
    m_llNextPublishNs = 0;
}

SMetricsSnapshot CFrameMetrics::MakeSnapshot() const
{
    SMetricsSnapshot snapshot;
    snapshot.ullResets = m_ullResets;
    snapshot.iFrameRateLimit = m_iFrameRateLimit;
    snapshot.frameWork = m_FrameWork;
    snapshot.frameInterval = m_FrameInterval;
    snapshot.pulse = m_Pulse;
    return snapshot;
}
