/*
 * Joins the frame figures, the caller's counts and the mod's checked text into one snapshot, and
 * keeps the publisher's health clock and frame count fresh between snapshots. EndFrameWork runs at
 * the end of each frame's work, and its true answer tells the caller to call Publish. The
 * publisher outlives the endpoint built on it, so the figures survive a failed or repeated Start.
 */
#include "CServerMetrics.h"

#include "KvxModuleExports.h"
#include "ModMetricsText.h"
#include "MonotonicClock.h"

#include <algorithm>
#include <memory>

CServerMetrics::CServerMetrics() : m_ModBuffer(KVX_MOD_METRICS_TEXT_SIZE)
{
}

CServerMetrics::~CServerMetrics() = default;

bool CServerMetrics::Start(const SMetricsAddress& address, SString& strError)
{
    RunStarting();
    auto pEndpoint = std::make_unique<CMetricsEndpoint>(m_Publisher);
    if (!pEndpoint->Start(address, strError))
        return false;
    // Reached only after a successful start; on failure the local endpoint is destroyed and
    // IsServing answers as before.
    m_pEndpoint = std::move(pEndpoint);
    return true;
}

void CServerMetrics::RunStarting()
{
    m_Publisher.SetReady(false);
    m_Publisher.NoteAlive(SysIo::MonotonicNs());
}

bool CServerMetrics::EndFrameWork(int32_t iFrameRateLimit)
{
    const int64_t llNowNs = SysIo::MonotonicNs();
    m_Publisher.NoteAlive(llNowNs);
    const bool bDue = m_Frame.WorkEnd(iFrameRateLimit, llNowNs);
    m_Publisher.NoteFrames(m_Frame.GetFrameCount());
    return bDue;
}

void CServerMetrics::Publish(const SExtras& extras, const FFetchModText& fetchModText)
{
    auto pSnapshot = std::make_shared<SMetricsSnapshot>(m_Frame.MakeSnapshot());
    pSnapshot->ullConsoleLines = extras.ullConsoleLines;
    pSnapshot->ullConsoleLinesDropped = extras.ullConsoleLinesDropped;
    pSnapshot->ullSystemdFailures = extras.ullSystemdFailures;
    pSnapshot->ullAgonesFailures = extras.ullAgonesFailures;

    const uint32_t uiSize = static_cast<uint32_t>(m_ModBuffer.size());
    const uint32_t uiLength = fetchModText ? fetchModText(m_ModBuffer.data(), uiSize) : 0;
    size_t         uiTaken = std::min(uiLength, uiSize);
    // With a 100-byte buffer and a length of 130, 100 bytes are taken and then cut back to just
    // after the last newline. The missing part counts as one invalid line, however many it held.
    if (uiLength > uiSize)
    {
        // The text did not fit: the line that was cut is left out.
        while (uiTaken > 0 && m_ModBuffer[uiTaken - 1] != '\n')
            --uiTaken;
        ++m_ullModInvalidLines;
    }
    m_ullModInvalidLines += CheckModMetricsText(m_ModBuffer.data(), uiTaken, pSnapshot->strModText);
    pSnapshot->ullModInvalidLines = m_ullModInvalidLines;
    m_Publisher.Publish(std::move(pSnapshot));
}
