// The machinery behind the process tick count of SharedUtil.Time: the
// guarded, gap-limited 64-bit counter over a 32-bit raw clock, and the ring
// through which one thread publishes it to lock-free readers. They are
// classes so that tests can run their own instances on a fake raw clock;
// code outside SharedUtil uses the free functions of SharedUtil.Time.
#pragma once

#include "CMutex.h"
#include "SString.h"

#include <atomic>
#include <cstdint>
#include <ctime>

namespace SharedUtil
{
    class CTickCounter
    {
    public:
        using PFNReadRaw = uint32_t (*)();

        // Largest step one reading may add: a suspended process resumes
        // without its count leaping ahead.
        static constexpr uint32_t MAX_STEP_MS = 600000;

        explicit CTickCounter(PFNReadRaw pfnReadRaw);

        // The first reading starts the count in 200000-499999; later ones add
        // the raw step (0 for a backwards one, at most MAX_STEP_MS) and any
        // pending adjustment.
        uint64_t Read();

        // Replaces any pending adjustment; the next Read applies it once.
        void SetAdjustment(int64_t llAdjustmentMs);

        // Switches the raw clock. The next Read treats the jump between the
        // two clocks like any other step.
        void SetRawSource(PFNReadRaw pfnReadRaw);

    private:
        CMutex     m_Lock;
        PFNReadRaw m_pfnReadRaw;
        bool       m_bStarted = false;
        uint64_t   m_ullTotal = 0;
        uint32_t   m_uiLastRaw = 0;
        int64_t    m_llPendingAdjustment = 0;
    };

    // One writer publishes, any number of threads read without a lock.
    class CCachedTickRing
    {
    public:
        explicit CCachedTickRing(uint64_t ullInitial);

        // Only ever called from one thread at a time.
        void     Publish(uint64_t ullValue);
        uint64_t Read() const;

    private:
        // A slot is valid when both copies agree.
        struct SSlot
        {
            std::atomic<uint64_t> ullA;
            std::atomic<uint64_t> ullB;
        };

        std::atomic<uint8_t> m_ucIndex;
        SSlot                m_Slots[4];
    };

    // The counter behind GetTickCount64; it lives until the process ends.
    CTickCounter& GetProcessTickCounter();

    // GetTimeString for a given wall-clock reading.
    SString FormatTimeString(time_t seconds, long lMicroseconds, bool bDate, bool bMilliseconds, bool bLocal);
}
