#include "CMetricsPublisher.h"

#include <utility>

void CMetricsPublisher::Publish(std::shared_ptr<const SMetricsSnapshot> pSnapshot)
{
    // The old snapshot is released outside the lock, on this thread unless a
    // scrape still holds it.
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pLatest.swap(pSnapshot);
    }
}

std::shared_ptr<const SMetricsSnapshot> CMetricsPublisher::Latest() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pLatest;
}
