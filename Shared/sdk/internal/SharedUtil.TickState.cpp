#include "internal/SharedUtil.TickState.h"

namespace SharedUtil
{
    CTickCounter::CTickCounter(PFNReadRaw pfnReadRaw) : m_pfnReadRaw(pfnReadRaw)
    {
    }

    uint64_t CTickCounter::Read()
    {
        CMutexLock lock(m_Lock);

        if (!m_bStarted)
        {
            // Never start at 0, so that "0" can mean "never" to callers.
            m_ullTotal = 200000 + m_pfnReadRaw() % 300000;
            m_uiLastRaw = m_pfnReadRaw();
            m_bStarted = true;
        }

        const uint32_t uiNow = m_pfnReadRaw();
        // Unsigned 32-bit difference: a wrap of the raw clock is an ordinary step.
        uint32_t uiDelta = uiNow - m_uiLastRaw;
        m_uiLastRaw = uiNow;

        if (uiDelta > 0x80000000u)
            uiDelta = 0;            // the clock went backwards
        else if (uiDelta > MAX_STEP_MS)
            uiDelta = MAX_STEP_MS;

        m_ullTotal += uiDelta;

        const int64_t llAdjustment = m_llPendingAdjustment;
        m_llPendingAdjustment = 0;
        if (llAdjustment >= 0)
            m_ullTotal += static_cast<uint64_t>(llAdjustment);
        else
        {
            // Lowering the count past 0 would wrap it to the top of the range.
            const uint64_t ullLower = 0 - static_cast<uint64_t>(llAdjustment);
            m_ullTotal = ullLower < m_ullTotal ? m_ullTotal - ullLower : 0;
        }
        return m_ullTotal;
    }

    void CTickCounter::SetAdjustment(int64_t llAdjustmentMs)
    {
        CMutexLock lock(m_Lock);
        m_llPendingAdjustment = llAdjustmentMs;
    }

    void CTickCounter::SetRawSource(PFNReadRaw pfnReadRaw)
    {
        CMutexLock lock(m_Lock);
        m_pfnReadRaw = pfnReadRaw;
    }

    CCachedTickRing::CCachedTickRing(uint64_t ullInitial) : m_ucIndex(0)
    {
        for (SSlot& slot : m_Slots)
        {
            slot.ullA.store(ullInitial, std::memory_order_relaxed);
            slot.ullB.store(ullInitial, std::memory_order_relaxed);
        }
    }

    void CCachedTickRing::Publish(uint64_t ullValue)
    {
        const uint8_t ucIndex = m_ucIndex.load(std::memory_order_relaxed);
        if (m_Slots[ucIndex].ullA.load(std::memory_order_relaxed) == ullValue)
            return;

        const uint8_t ucNext = (ucIndex + 1) & 3;
        // Pairs with the reader's fence: a reader that sees these copies also
        // sees every earlier index store, so it can tell the slot was reused.
        std::atomic_thread_fence(std::memory_order_release);
        m_Slots[ucNext].ullA.store(ullValue, std::memory_order_relaxed);
        m_Slots[ucNext].ullB.store(ullValue, std::memory_order_relaxed);
        m_ucIndex.store(ucNext, std::memory_order_release);
    }

    uint64_t CCachedTickRing::Read() const
    {
        for (;;)
        {
            const uint8_t  ucIndex = m_ucIndex.load(std::memory_order_acquire);
            const uint64_t ullA = m_Slots[ucIndex].ullA.load(std::memory_order_relaxed);
            const uint64_t ullB = m_Slots[ucIndex].ullB.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            // A reader that stalled while the writer went round the ring and
            // back into this slot could otherwise return a value older than
            // one it returned before; a moved index sends it round again.
            if (ullA == ullB && m_ucIndex.load(std::memory_order_relaxed) == ucIndex)
                return ullA;
        }
    }
}
