// Local time for code inside a signal handler, where localtime() cannot be
// called (it reads the zone files and takes the C library's lock). Prepare()
// runs at installation and records the zone's offset from UTC together with
// every change of it over the following 400 days; ToLocal then needs only
// arithmetic and the clock system call. CCurrentLocalTime keeps such a table
// current for a process that runs longer than that.
#pragma once

#include <atomic>
#include <cstdint>

namespace CrashDump
{
    struct SCivilTime
    {
        int iYear = 1970;
        int iMonth = 1;   // 1-12
        int iDay = 1;     // 1-31
        int iHour = 0;
        int iMinute = 0;
        int iSecond = 0;
    };

    class CLocalTimeTable
    {
    public:
        // Not safe in a signal handler; call again to follow a changed zone.
        void Prepare();
        // The same from the given time on.
        void Prepare(int64_t llFrom);
        int64_t GetPreparedFrom() const { return m_llPreparedFrom; }

        // Safe in a signal handler.
        SCivilTime        Now() const;
        SCivilTime        ToLocal(int64_t llUnixTime) const;
        int32_t           GetOffset(int64_t llUnixTime) const;
        static SCivilTime FromUtc(int64_t llUnixTime);
        static int64_t    CurrentUnixTime();

    private:
        struct STransition
        {
            int64_t llFrom;   // first second of the new offset
            int32_t iOffset;
        };
        static constexpr int MAX_TRANSITIONS = 32;

        int64_t     m_llPreparedFrom = 0;
        int32_t     m_iFirstOffset = 0;
        int         m_iTransitionCount = 0;
        STransition m_Transitions[MAX_TRANSITIONS] = {};
    };

    // Two tables, one of which the crash path reads while the other is rebuilt:
    // Refresh, called often from ordinary code (the main loop), rebuilds once a
    // day, so that the table always covers the next 399 days at least.
    class CCurrentLocalTime
    {
    public:
        static constexpr int64_t REFRESH_SECONDS = 86400;

        // Not safe in a signal handler.
        void Prepare(int64_t llNow);
        // Not safe in a signal handler, and not for two threads at once; true
        // when it rebuilt the table (a day or more after the last build).
        bool Refresh(int64_t llNow);

        // Safe in a signal handler, also while Refresh runs on another thread.
        const CLocalTimeTable& Get() const { return m_Tables[m_iCurrent.load(std::memory_order_acquire)]; }

    private:
        CLocalTimeTable  m_Tables[2];
        std::atomic<int> m_iCurrent{ 0 };
    };
}
