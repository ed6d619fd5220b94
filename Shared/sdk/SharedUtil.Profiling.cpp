#include "SharedUtil.Profiling.h"

#include "SharedUtil.Assert.h"

#include <algorithm>

namespace SharedUtil
{
    CStatEvents g_StatEvents;

    namespace
    {
        // One item's events of a frame, with the names they were recorded under.
        struct SItemEvents
        {
            std::vector<SFrameEvent> m_Events;
            const char*              m_szSection = nullptr;
            const char*              m_szName = nullptr;
        };

        SString NameOf(const char* szName)
        {
            return szName ? szName : "";
        }

        int CloseOpenClocksInto(CStatEvents& reopenIn, std::vector<SFrameEvent>& eventList, const char* szSection, const char* szName)
        {
            if (eventList.empty())
                return 0;

            int iOpened = 0;
            int iClosed = 0;
            for (const SFrameEvent& event : eventList)
            {
                if (event.m_iType == STAT_EVENT_CLOCK)
                    ++iOpened;
                else if (event.m_iType == STAT_EVENT_UNCLOCK && iOpened > 0)
                    ++iClosed;
            }

            const int iOpen = std::max(iOpened - iClosed, 0);
            for (int i = 0; i < iOpen; ++i)
            {
                eventList.push_back({STAT_EVENT_UNCLOCK, GetMicrosecondCount32()});
                reopenIn.AddEvent(szSection, szName, STAT_EVENT_CLOCK);
            }
            return iOpen;
        }

        // The forced unclocks are the tail of the list. Flattening keeps only
        // the one that closes the outermost open stretch and drops those nested
        // in it, so the forced closes that still end a pair are the unclocks
        // left at the end of the list, at most iForced of them.
        int CountForcedUnclocksLeft(const std::vector<SFrameEvent>& eventList, int iForced)
        {
            int iLeft = 0;
            for (auto it = eventList.rbegin(); it != eventList.rend() && iLeft < iForced && it->m_iType == STAT_EVENT_UNCLOCK; ++it)
                ++iLeft;
            return iLeft;
        }

        // Sum of the (clock, unclock) pairs; a malformed pair discards what
        // was summed before it. Differences are taken from uiBase so that a
        // wrap of the microsecond count between two events is harmless.
        float SumMilliseconds(const std::vector<SFrameEvent>& eventList, uint32_t uiBase)
        {
            float fMs = 0;
            for (size_t i = 0; i + 1 < eventList.size(); i += 2)
            {
                const SFrameEvent& clock = eventList[i];
                const SFrameEvent& unclock = eventList[i + 1];
                if (clock.m_iType == STAT_EVENT_CLOCK && unclock.m_iType == STAT_EVENT_UNCLOCK)
                    fMs = static_cast<float>((static_cast<uint32_t>(unclock.m_uiTime - uiBase) * 0.001 -
                                              static_cast<uint32_t>(clock.m_uiTime - uiBase) * 0.001) + fMs);
                else
                    fMs = 0;
            }
            return fMs;
        }
    }

    CStatEvents::CStatEvents()
    {
        ClearBuffer(true);
    }

    CStatEvents::~CStatEvents()
    {
        // Events added by later static destructors are dropped, not written
        // into freed memory.
        m_iRecordingLimit = 0;
        m_BufferPos = 0;
        m_pItemBuffer = nullptr;
    }

    void CStatEvents::SetEnabled(bool bEnabled)
    {
        if (bEnabled == m_bEnabled)
            return;
        m_bEnabled = bEnabled;
        ClearBuffer(false);
    }

    bool CStatEvents::ClearBuffer(bool bResize)
    {
        const size_t uiSize = m_ItemBufferArray.size();
        KVX_ASSERT_AT(m_BufferPos <= (int)m_ItemBufferArray.size(), "../Shared/sdk/SharedUtil.Profiling", 206,
                      "bool SharedUtil::CStatEvents::ClearBuffer(bool)");

        const bool bWasFull = m_BufferPos == m_iRecordingLimit;

        if (bResize)
        {
            // The target decays by about 1/10001 per clear, never below twice
            // this frame's count, and grows at most to 4 x old + 4000. 64-bit
            // intermediates: target x 10000 passes INT_MAX at a modest load.
            int64_t llTarget = static_cast<int64_t>(m_iTargetSize) * 10000 / 10001;
            llTarget = std::max<int64_t>(llTarget, 2 * static_cast<int64_t>(m_BufferPos));
            if (llTarget < 10)
                llTarget = 10;
            else
                llTarget = std::min<int64_t>(llTarget, 4 * static_cast<int64_t>(m_iTargetSize) + 4000);
            m_iTargetSize = static_cast<int>(llTarget);

            const size_t uiTarget = static_cast<size_t>(m_iTargetSize);
            if (uiSize < uiTarget)
                m_ItemBufferArray.resize(uiTarget, SStatEventRecord{});
            else if (uiTarget < uiSize / 4)
            {
                m_ItemBufferArray.resize(uiTarget);
                m_ItemBufferArray.shrink_to_fit();
            }
        }

        m_BufferPos = 0;
        m_pItemBuffer = m_ItemBufferArray.empty() ? nullptr : m_ItemBufferArray.data();
        m_iRecordingLimit = m_bEnabled ? m_iTargetSize : 0;
        return bWasFull;
    }

    void CStatEvents::GetStats(CStatResultMap& result)
    {
        std::map<SString, std::map<SString, SItemEvents>> itemEvents;
        // Times are measured from the frame's first record. 0 is a real time
        // (the stopwatch's first reading), so it cannot mean "no base yet".
        const uint32_t uiBase = m_BufferPos > 0 ? m_pItemBuffer[0].m_uiTime : 0;
        for (int i = 0; i < m_BufferPos; ++i)
        {
            const SStatEventRecord& record = m_pItemBuffer[i];
            SItemEvents& item = itemEvents[NameOf(record.m_szSection)][NameOf(record.m_szName)];
            item.m_Events.push_back({record.m_iType, record.m_uiTime});
            item.m_szSection = record.m_szSection;
            item.m_szName = record.m_szName;
        }

        const bool bWasFull = ClearBuffer(true);

        result.clear();
        for (auto& [strSection, items] : itemEvents)
        {
            for (auto& [strName, item] : items)
            {
                std::vector<SFrameEvent>& eventList = item.m_Events;
                const int                 iForced = CloseOpenClocksInto(*this, eventList, item.m_szSection, item.m_szName);
                if (eventList.size() % 2 == 0)
                    ValidateEventList(eventList);

                // A pair closed by force is no call of this frame; its call is
                // counted by the frame whose unclock ends the stretch.
                SStatResultItem& total = result[strSection][strName];
                total.m_iCalls += static_cast<int>(eventList.size() / 2) - CountForcedUnclocksLeft(eventList, iForced);
                total.m_fMilliseconds += SumMilliseconds(eventList, uiBase);
            }
        }

        // A frame whose recording was cut off is not continued into the next.
        if (bWasFull)
            ClearBuffer(false);
    }

    int FindUnclockIndex(const std::vector<SFrameEvent>& eventList, int iStartIndex)
    {
        if (iStartIndex < 0)
            return -1;

        // Depth counts the nested clocks still waiting for their unclock; a
        // counter in place of recursion keeps deep nesting off the stack.
        int iDepth = 0;
        for (size_t i = static_cast<size_t>(iStartIndex); i < eventList.size(); ++i)
        {
            const int iType = eventList[i].m_iType;
            if (iType == STAT_EVENT_UNCLOCK)
            {
                if (iDepth == 0)
                    return static_cast<int>(i);
                --iDepth;
            }
            else if (iType == STAT_EVENT_CLOCK)
                ++iDepth;
            else
                return -1;
        }
        return -1;
    }

    void ValidateEventList(std::vector<SFrameEvent>& eventList)
    {
        if (eventList.size() < 2)
            return;

        for (size_t i = 0; i + 1 < eventList.size(); i += 2)
        {
            if (eventList[i].m_iType != STAT_EVENT_CLOCK)
                return;
            if (eventList[i + 1].m_iType == STAT_EVENT_UNCLOCK)
                continue;

            // Step over the nested clocks, each with its own unclock.
            size_t j = i + 1;
            while (eventList[j].m_iType == STAT_EVENT_CLOCK)
            {
                const int iNestedUnclock = FindUnclockIndex(eventList, static_cast<int>(j + 1));
                if (iNestedUnclock == -1)
                    return;
                j = static_cast<size_t>(iNestedUnclock) + 1;
                if (j >= eventList.size())
                    return;
            }
            if (eventList[j].m_iType != STAT_EVENT_UNCLOCK)
                return;

            const size_t iClockIdx = i;
            const size_t iUnclockIdx = j;
            KVX_ASSERT_AT(iUnclockIdx != iClockIdx + 1, "../Shared/sdk/SharedUtil.Profiling", 128,
                          "void SharedUtil::ValidateEventList(std::vector<SharedUtil::SFrameEvent>&)");
            eventList.erase(eventList.begin() + static_cast<std::ptrdiff_t>(iClockIdx + 1),
                            eventList.begin() + static_cast<std::ptrdiff_t>(iUnclockIdx));
        }
    }

    int CloseOpenClocks(std::vector<SFrameEvent>& eventList, const char* szSection, const char* szName)
    {
        return CloseOpenClocksInto(g_StatEvents, eventList, szSection, szName);
    }

    void CProfileTable::Update()
    {
        g_StatEvents.AddEvent("Profiling", "Compile stats", STAT_EVENT_CLOCK);

        // Signed: a negative tick adjustment may put now before the start.
        const int64_t llElapsedMs = static_cast<int64_t>(GetTickCount64() - m_ullPeriodStartMs);
        const bool    bNewPeriod = llElapsedMs >= 2000;
        const float   fElapsed = static_cast<float>(llElapsedMs * 0.001);    // seconds
        if (bNewPeriod)
            m_ullPeriodStartMs = GetTickCount64();

        for (auto& [strSection, items] : m_Entries)
        {
            for (auto& [strName, entry] : items)
            {
                entry.m_iFrameCalls = 0;
                entry.m_fFrameMs = 0;
                if (bNewPeriod)
                {
                    entry.m_iPrevPeriodCalls = entry.m_iPeriodCalls;
                    entry.m_iPeriodCalls = 0;
                    entry.m_fPrevPeriodPeakMs = entry.m_fPeriodPeakMs;
                    entry.m_fPeriodPeakMs = 0;
                    entry.m_fPrevPeriodTotalMs = entry.m_fPeriodTotalMs;
                    entry.m_fPrevPeriodPercent = entry.m_fPeriodTotalMs / fElapsed * 0.1f;
                    entry.m_fPeriodTotalMs = 0;
                }
            }
        }

        CStatResultMap frameStats;
        g_StatEvents.GetStats(frameStats);
        for (const auto& [strSection, items] : frameStats)
        {
            for (const auto& [strName, stats] : items)
            {
                SProfileEntry& entry = m_Entries[strSection][strName];
                entry.m_iFrameCalls += stats.m_iCalls;
                entry.m_fFrameMs += stats.m_fMilliseconds;
            }
        }

        for (auto& [strSection, items] : m_Entries)
        {
            for (auto& [strName, entry] : items)
            {
                entry.m_fPeriodPeakMs = std::max(entry.m_fPeriodPeakMs, entry.m_fFrameMs);
                entry.m_iPeriodCalls += entry.m_iFrameCalls;
                entry.m_fPeriodTotalMs += entry.m_fFrameMs;
            }
        }

        // Folded in by the next update.
        g_StatEvents.AddEvent("Profiling", "Compile stats", STAT_EVENT_UNCLOCK);
    }
}
