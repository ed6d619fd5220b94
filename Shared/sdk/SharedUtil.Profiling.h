// A lightweight frame profiler. Code brackets a measured stretch with a
// clock and an unclock event named by a section and an item; the events go
// into a preallocated buffer at almost no cost, and once per frame the buffer
// is folded into calls and milliseconds per section and item, which a
// CProfileTable keeps per frame and per period of at least two seconds.
//
//     g_StatEvents.SetEnabled(true);
//     CProfileTable table;
//     ...each frame:
//     {
//         CStatClockScope clock("Net", "Receive");     // clock ... unclock
//         ReceivePackets();
//     }
//     table.Update();
//
// Recording has no lock: events are added only on the thread that also runs
// GetStats and CProfileTable::Update.
#pragma once

#include "SString.h"
#include "SharedUtil.Time.h"

#include <cstdint>
#include <map>
#include <vector>

namespace SharedUtil
{
    constexpr int STAT_EVENT_CLOCK = 1;      // start of a measured stretch
    constexpr int STAT_EVENT_UNCLOCK = 2;    // its end

    // The text pointers are stored, not the text: they must stay valid until
    // the next aggregation (string literals, typically). Null reads as "".
    struct SStatEventRecord
    {
        const char* m_szSection;
        const char* m_szName;
        int         m_iType;
        uint32_t    m_uiTime;    // GetMicrosecondCount32
    };

    struct SFrameEvent
    {
        int      m_iType;
        uint32_t m_uiTime;
    };

    struct SStatResultItem
    {
        int   m_iCalls = 0;
        float m_fMilliseconds = 0;
    };

    // Section name -> item name -> figures, in byte-wise name order.
    using CStatResultMap = std::map<SString, std::map<SString, SStatResultItem>>;

    class CStatEvents
    {
    public:
        // Disabled, with room for 10 events once enabled.
        CStatEvents();
        ~CStatEvents();
        CStatEvents(const CStatEvents&) = delete;
        CStatEvents& operator=(const CStatEvents&) = delete;

        // A change empties the buffer.
        void SetEnabled(bool bEnabled);
        bool IsEnabled() const { return m_bEnabled; }

        // Records the event, or drops it once the frame's recording limit is
        // reached (always, while disabled).
        void AddEvent(const char* szSection, const char* szName, int iType)
        {
            if (m_BufferPos < m_iRecordingLimit)
            {
                SStatEventRecord& record = m_pItemBuffer[m_BufferPos++];
                record.m_szSection = szSection;
                record.m_szName = szName;
                record.m_iType = iType;
                record.m_uiTime = GetMicrosecondCount32();
            }
        }

        // Empties the buffer; with bResize, first adapts the target size to
        // the load. Returns true when the recording limit had been reached.
        bool ClearBuffer(bool bResize);

        // Folds the buffer into result (which is cleared first) and empties
        // the buffer. Stretches still open are closed for this frame, where
        // they count no call, and reopened in the fresh buffer, unless the
        // frame was cut off.
        void GetStats(CStatResultMap& result);

        int    GetBufferPos() const { return m_BufferPos; }
        int    GetTargetSize() const { return m_iTargetSize; }
        int    GetRecordingLimit() const { return m_iRecordingLimit; }
        size_t GetBufferCapacity() const { return m_ItemBufferArray.size(); }

    protected:
        bool                          m_bEnabled = false;
        SStatEventRecord*             m_pItemBuffer = nullptr;
        int                           m_BufferPos = 0;
        int                           m_iTargetSize = 0;
        int                           m_iRecordingLimit = 0;
        std::vector<SStatEventRecord> m_ItemBufferArray;
    };

    // The process's profiler, disabled until someone enables it.
    extern CStatEvents g_StatEvents;

    // Makes every top-level clock of one item's list be followed directly by
    // its own unclock, dropping the nested events between. Stops unchanged at
    // the first event that breaks the pattern.
    void ValidateEventList(std::vector<SFrameEvent>& eventList);

    // The unclock that closes the nesting level starting at iStartIndex, or
    // -1 when there is none.
    int FindUnclockIndex(const std::vector<SFrameEvent>& eventList, int iStartIndex);

    // Closes every open clock of the list now and reopens it through
    // g_StatEvents, so the stretch continues into the next frame. Returns how
    // many it closed.
    int CloseOpenClocks(std::vector<SFrameEvent>& eventList, const char* szSection, const char* szName);

    struct SProfileEntry
    {
        int   m_iFrameCalls = 0;
        int   m_iPrevPeriodCalls = 0;
        int   m_iPeriodCalls = 0;
        float m_fFrameMs = 0;
        float m_fPrevPeriodPeakMs = 0;
        float m_fPeriodPeakMs = 0;
        float m_fPrevPeriodTotalMs = 0;
        float m_fPrevPeriodPercent = 0;    // of the period's wall time
        float m_fPeriodTotalMs = 0;
    };

    using CProfileEntryMap = std::map<SString, std::map<SString, SProfileEntry>>;

    class CProfileTable
    {
    public:
        // Once per frame: folds g_StatEvents into the table, and after two
        // seconds or more moves the period's figures to the previous-period
        // fields. The update measures itself as "Profiling"/"Compile stats".
        void Update();

        const CProfileEntryMap& GetEntries() const { return m_Entries; }

    private:
        CProfileEntryMap m_Entries;
        // GetTickCount64 milliseconds: exact after any uptime, where seconds
        // in a float lose the two-second period within months.
        uint64_t m_ullPeriodStartMs = 0;
    };

    // Records a clock on g_StatEvents now and the matching unclock at the end
    // of the scope.
    class CStatClockScope
    {
    public:
        CStatClockScope(const char* szSection, const char* szName) : m_szSection(szSection), m_szName(szName)
        {
            g_StatEvents.AddEvent(m_szSection, m_szName, STAT_EVENT_CLOCK);
        }
        ~CStatClockScope() { g_StatEvents.AddEvent(m_szSection, m_szName, STAT_EVENT_UNCLOCK); }
        CStatClockScope(const CStatClockScope&) = delete;
        CStatClockScope& operator=(const CStatClockScope&) = delete;

    private:
        const char* m_szSection;
        const char* m_szName;
    };
}
