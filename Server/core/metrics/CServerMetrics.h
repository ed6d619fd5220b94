// Everything the server keeps for its metrics endpoint, made only when the
// endpoint is asked for: the main loop's figures (main thread), the
// publisher both threads share and the endpoint with its HTTP thread. Once a
// second the main thread gathers a snapshot (its figures, the console's and
// the supervisors' counts and the mod's checked text) and publishes it.
//
//     CServerMetrics metrics;
//     if (!metrics.Start(address, strError)) ...
//     metrics.Frame().FrameStart(); ...
//     if (metrics.Frame().WorkEnd(iRate)) metrics.Publish(extras, fetchModText);
#pragma once

#include "CFrameMetrics.h"
#include "CMetricsEndpoint.h"
#include "CMetricsPublisher.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CServerMetrics
{
public:
    // What other units count, gathered by the caller at each publish.
    struct SExtras
    {
        uint64_t ullConsoleLines = 0;
        uint64_t ullConsoleLinesDropped = 0;
        uint64_t ullSystemdFailures = 0;
        uint64_t ullAgonesFailures = 0;
    };
    // The mod's "GetMetricsText": writes up to uiSize bytes, answers the
    // whole text's length (0 without the export).
    using FFetchModText = std::function<uint32_t(char* pBuffer, uint32_t uiSize)>;

    CServerMetrics();
    ~CServerMetrics();
    CServerMetrics(const CServerMetrics&) = delete;
    CServerMetrics& operator=(const CServerMetrics&) = delete;

    // Starts the endpoint; false with the reason in strError.
    bool           Start(const SMetricsAddress& address, SString& strError);
    // Ends the endpoint's thread (before the process forks); the figures
    // stay for the next Start.
    void           Stop() { m_pEndpoint.reset(); }
    bool           IsServing() const { return m_pEndpoint != nullptr; }
    uint16_t       GetPort() const { return m_pEndpoint ? m_pEndpoint->GetPort() : 0; }
    CFrameMetrics& Frame() { return m_Frame; }
    const CMetricsPublisher& GetPublisher() const { return m_Publisher; }

    // Main thread: checks the mod's text and hands a new snapshot to the
    // HTTP thread.
    void Publish(const SExtras& extras, const FFetchModText& fetchModText);

    // Main thread: a run begins (the health clock starts afresh, so that a
    // slow start-up has the same 5 s as a frame), the mod is up, or it is
    // going (a reset or the end).
    void RunStarting();
    void SetReady(bool bReady) { m_Publisher.SetReady(bReady); }
    // Main thread, at the end of each frame's work: the health clock, and
    // true when a snapshot is due (then Publish).
    bool EndFrameWork(int32_t iFrameRateLimit);

private:
    CFrameMetrics     m_Frame;
    CMetricsPublisher m_Publisher;
    std::vector<char> m_ModBuffer;
    uint64_t          m_ullModInvalidLines = 0;
    // Declared last: its thread ends before the publisher goes.
    std::unique_ptr<CMetricsEndpoint> m_pEndpoint;
};
