// Where the main thread and the HTTP thread meet, and the only thing they
// share: the latest snapshot of the frame metrics behind a mutex that is
// held only to swap or copy a pointer, and three figures as atomics the main
// thread sets at the end of every frame without a lock: the two health
// facts and the frame count, which a rate over a few seconds needs as of
// the scrape rather than of the last snapshot. A scrape therefore never
// waits for a frame, and a frame never for a scrape.
//
//     publisher.Publish(std::make_shared<const SMetricsSnapshot>(snapshot));  // main thread
//     std::shared_ptr<const SMetricsSnapshot> pLatest = publisher.Latest();   // any thread
#pragma once

#include "SMetricsSnapshot.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class CMetricsPublisher
{
public:
    void                                    Publish(std::shared_ptr<const SMetricsSnapshot> pSnapshot);
    // Null until the first Publish.
    std::shared_ptr<const SMetricsSnapshot> Latest() const;

    // The mod has started and no reset or shutdown is under way.
    void SetReady(bool bReady) { m_bReady.store(bReady, std::memory_order_relaxed); }
    bool IsReady() const { return m_bReady.load(std::memory_order_relaxed); }

    // The main loop finished a frame (or a run began) at this monotonic
    // time, in nanoseconds.
    void    NoteAlive(int64_t llNowNs) { m_llAliveNs.store(llNowNs, std::memory_order_relaxed); }
    int64_t GetAliveNs() const { return m_llAliveNs.load(std::memory_order_relaxed); }
    // Frames the main loop has finished in all.
    void     NoteFrames(uint64_t ullFrames) { m_ullFrames.store(ullFrames, std::memory_order_relaxed); }
    uint64_t GetFrames() const { return m_ullFrames.load(std::memory_order_relaxed); }

private:
    mutable std::mutex                      m_Mutex;
    std::shared_ptr<const SMetricsSnapshot> m_pLatest;
    std::atomic<bool>                       m_bReady{ false };
    std::atomic<int64_t>                    m_llAliveNs{ 0 };
    std::atomic<uint64_t>                   m_ullFrames{ 0 };
};
