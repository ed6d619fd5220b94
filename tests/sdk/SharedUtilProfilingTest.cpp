#include "SharedUtil.Profiling.h"
#include "internal/SharedUtil.TickState.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace SharedUtil;

namespace
{
    // Lists are written as letters: C clock, U unclock, X anything else; the
    // time of each event is its position x 1000 us.
    std::vector<SFrameEvent> MakeList(const std::string& strTypes)
    {
        std::vector<SFrameEvent> eventList;
        for (size_t i = 0; i < strTypes.size(); ++i)
        {
            const int iType = strTypes[i] == 'C' ? STAT_EVENT_CLOCK : strTypes[i] == 'U' ? STAT_EVENT_UNCLOCK : 0;
            eventList.push_back({iType, static_cast<uint32_t>(i * 1000)});
        }
        return eventList;
    }

    // The list as letters, each followed by the position it was made at.
    std::string Describe(const std::vector<SFrameEvent>& eventList)
    {
        std::string strText;
        for (const SFrameEvent& event : eventList)
        {
            strText += event.m_iType == STAT_EVENT_CLOCK ? 'C' : event.m_iType == STAT_EVENT_UNCLOCK ? 'U' : 'X';
            strText += std::to_string(event.m_uiTime / 1000);
        }
        return strText;
    }

    // Writes records with chosen times, so that the aggregation's figures are exact.
    class CScriptedStatEvents : public CStatEvents
    {
    public:
        void AddEventAt(const char* szSection, const char* szName, int iType, uint32_t uiTime)
        {
            AddEventAt(*this, szSection, szName, iType, uiTime);
        }
        // The same into any CStatEvents, g_StatEvents included: member pointers
        // formed through this class reach the protected fields of the base.
        static void AddEventAt(CStatEvents& events, const char* szSection, const char* szName, int iType, uint32_t uiTime)
        {
            int CStatEvents::*pPos = &CScriptedStatEvents::m_BufferPos;
            int CStatEvents::*pLimit = &CScriptedStatEvents::m_iRecordingLimit;
            SStatEventRecord* CStatEvents::*pBuffer = &CScriptedStatEvents::m_pItemBuffer;
            if (events.*pPos < events.*pLimit)
                (events.*pBuffer)[(events.*pPos)++] = {szSection, szName, iType, uiTime};
        }
        void BreakInvariant() { m_BufferPos = static_cast<int>(m_ItemBufferArray.size()) + 1; }
    };

    // Fills frames to their limit until the target reaches iTarget.
    void GrowTo(CStatEvents& events, int iTarget)
    {
        while (events.GetTargetSize() < iTarget)
        {
            while (events.GetBufferPos() < events.GetRecordingLimit())
                events.AddEvent("S", "I", STAT_EVENT_CLOCK);
            ASSERT_TRUE(events.ClearBuffer(true));
        }
    }
}

TEST(CStatEvents, RecordsNothingUntilEnabledThenTenEvents)
{
    CStatEvents events;
    EXPECT_FALSE(events.IsEnabled());
    EXPECT_EQ(events.GetRecordingLimit(), 0);
    EXPECT_EQ(events.GetTargetSize(), 10);
    EXPECT_EQ(events.GetBufferCapacity(), 10u);
    events.AddEvent("S", "I", STAT_EVENT_CLOCK);
    EXPECT_EQ(events.GetBufferPos(), 0);
    // 0 recorded equals the limit of 0.
    EXPECT_TRUE(events.ClearBuffer(true));

    events.SetEnabled(true);
    EXPECT_EQ(events.GetRecordingLimit(), 10);
    for (int i = 0; i < 12; ++i)
        events.AddEvent("S", "I", STAT_EVENT_CLOCK);
    EXPECT_EQ(events.GetBufferPos(), 10);

    // A full frame of 10 doubles the target.
    EXPECT_TRUE(events.ClearBuffer(true));
    EXPECT_EQ(events.GetTargetSize(), 20);
    EXPECT_EQ(events.GetBufferCapacity(), 20u);
    EXPECT_EQ(events.GetRecordingLimit(), 20);
    EXPECT_EQ(events.GetBufferPos(), 0);

    events.AddEvent("S", "I", STAT_EVENT_CLOCK);
    EXPECT_FALSE(events.ClearBuffer(true));
    EXPECT_EQ(events.GetTargetSize(), 19);

    // Switching off empties the buffer and stops recording.
    events.AddEvent("S", "I", STAT_EVENT_CLOCK);
    events.SetEnabled(false);
    EXPECT_EQ(events.GetBufferPos(), 0);
    EXPECT_EQ(events.GetRecordingLimit(), 0);
}

// The array keeps its size while the target decays, until the target falls
// below a quarter of it.
TEST(CStatEvents, BufferShrinksOnlyBelowAQuarter)
{
    CStatEvents events;
    events.SetEnabled(true);
    GrowTo(events, 160);
    ASSERT_EQ(events.GetTargetSize(), 160);
    ASSERT_EQ(events.GetBufferCapacity(), 160u);

    int iClears = 0;
    while (events.GetTargetSize() >= 40)
    {
        EXPECT_EQ(events.GetBufferCapacity(), 160u);
        EXPECT_FALSE(events.ClearBuffer(true));
        ++iClears;
    }
    EXPECT_EQ(events.GetTargetSize(), 39);
    EXPECT_EQ(events.GetBufferCapacity(), 39u);
    // Below 10001 the integer decay takes exactly 1 per idle clear.
    EXPECT_EQ(iClears, 160 - 39);

    // Twice the frame's count wins over the decay.
    for (int i = 0; i < 30; ++i)
        events.AddEvent("S", "I", STAT_EVENT_CLOCK);
    events.ClearBuffer(true);
    EXPECT_EQ(events.GetTargetSize(), 60);
    EXPECT_EQ(events.GetBufferCapacity(), 60u);
}

// Past 214748 the decay's target x 10000 no longer fits an int.
TEST(CStatEvents, LargeTargetsDecayWithoutOverflow)
{
    CStatEvents events;
    events.SetEnabled(true);
    GrowTo(events, 300000);
    const int iTarget = events.GetTargetSize();
    ASSERT_GT(iTarget, 214748);
    EXPECT_FALSE(events.ClearBuffer(true));
    EXPECT_EQ(events.GetTargetSize(), static_cast<int>(static_cast<int64_t>(iTarget) * 10000 / 10001));
    EXPECT_LT(events.GetTargetSize(), iTarget);
}

TEST(CStatEventsDeathTest, PositionPastTheArrayStops)
{
    CScriptedStatEvents events;
    events.BreakInvariant();
    EXPECT_DEATH(events.ClearBuffer(false),
                 "\\.\\./Shared/sdk/SharedUtil\\.Profiling:206: bool SharedUtil::CStatEvents::ClearBuffer\\(bool\\): "
                 "Assertion `m_BufferPos <= \\(int\\)m_ItemBufferArray\\.size\\(\\)' failed\\.");
}

TEST(FindUnclockIndex, FindsTheUnclockOfTheCurrentLevel)
{
    struct
    {
        const char* szList;
        int         iStart;
        int         iExpected;
    } const cases[] = {
        {"U", 0, 0},          {"CUU", 0, 2},       {"CCUUU", 0, 4},   {"CUCUU", 0, 4}, {"CCUU", 1, 3},
        {"CU", 0, -1},        {"C", 0, -1},        {"", 0, -1},       {"X", 0, -1},    {"CXUU", 0, -1},
        {"U", -1, -1},        {"CU", 2, -1},       {"CU", 7, -1},     {"UU", 1, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szList) + " from " + std::to_string(c.iStart));
        EXPECT_EQ(FindUnclockIndex(MakeList(c.szList), c.iStart), c.iExpected);
    }
}

TEST(FindUnclockIndex, DeepNestingNeedsNoDeepStack)
{
    constexpr int iDepth = 500000;
    const std::string strList = std::string(iDepth, 'C') + std::string(iDepth + 1, 'U');
    const std::vector<SFrameEvent> eventList = MakeList(strList);
    EXPECT_EQ(FindUnclockIndex(eventList, 0), 2 * iDepth);
    EXPECT_EQ(FindUnclockIndex(eventList, 1), 2 * iDepth - 1);
}

TEST(ValidateEventList, FlattensNestedPairsAndStopsAtTheFirstBreak)
{
    struct
    {
        const char* szList;
        const char* szExpected;
    } const cases[] = {
        {"", ""},
        {"C", "C0"},
        {"CU", "C0U1"},
        {"CCUU", "C0U3"},
        {"CCUCUU", "C0U5"},
        {"CUCCUU", "C0U1C2U5"},
        {"CCCUUU", "C0U5"},
        {"CCUUCU", "C0U3C4U5"},
        // Left as they are from the first event that breaks the pattern.
        {"UCU", "U0C1U2"},
        {"CUUC", "C0U1U2C3"},
        {"CCU", "C0C1U2"},
        {"CXU", "C0X1U2"},
        {"CCXUU", "C0C1X2U3U4"},
        {"CCUUCCU", "C0U3C4C5U6"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szList);
        std::vector<SFrameEvent> eventList = MakeList(c.szList);
        ValidateEventList(eventList);
        EXPECT_EQ(Describe(eventList), c.szExpected);
    }
}

class CGlobalStatEventsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_StatEvents.SetEnabled(true);
        g_StatEvents.ClearBuffer(false);
    }
    void TearDown() override { g_StatEvents.SetEnabled(false); }
};

TEST_F(CGlobalStatEventsTest, CloseOpenClocksClosesAndReopensEachOpenClock)
{
    struct
    {
        const char* szList;
        int         iClosed;
    } const cases[] = {
        {"", 0}, {"C", 1}, {"CC", 2}, {"CU", 0}, {"CCU", 1}, {"UC", 1}, {"CUU", 0}, {"UCU", 0}, {"CCUUC", 1},
    };
    static const char s_szSection[] = "Section";
    static const char s_szItem[] = "Item";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szList);
        g_StatEvents.ClearBuffer(false);
        std::vector<SFrameEvent> eventList = MakeList(c.szList);
        EXPECT_EQ(CloseOpenClocks(eventList, s_szSection, s_szItem), c.iClosed);
        ASSERT_EQ(eventList.size(), strlen(c.szList) + c.iClosed);
        for (size_t i = strlen(c.szList); i < eventList.size(); ++i)
            EXPECT_EQ(eventList[i].m_iType, STAT_EVENT_UNCLOCK);
        // The reopened clocks went into the process's buffer.
        EXPECT_EQ(g_StatEvents.GetBufferPos(), c.iClosed);
    }
}

// Records with fixed times: calls and milliseconds are exact.
TEST(CStatEventsStats, FoldsEachItemsEventsIntoCallsAndMilliseconds)
{
    struct SEvent
    {
        const char* szSection;
        const char* szName;
        int         iType;
        uint32_t    uiTime;
    };
    const SEvent frame[] = {
        // Nested clocks of one item: one call from the first clock to the last unclock.
        {"Net", "Nested", STAT_EVENT_CLOCK, 1000},
        {"Net", "Nested", STAT_EVENT_CLOCK, 2000},
        {"Net", "Nested", STAT_EVENT_UNCLOCK, 3000},
        {"Net", "Nested", STAT_EVENT_UNCLOCK, 5000},
        // Two plain calls.
        {"Net", "Twice", STAT_EVENT_CLOCK, 1000},
        {"Net", "Twice", STAT_EVENT_UNCLOCK, 1500},
        {"Net", "Twice", STAT_EVENT_CLOCK, 2000},
        {"Net", "Twice", STAT_EVENT_UNCLOCK, 4000},
        // Odd length: one call, and its first pair is malformed.
        {"Game", "Odd", STAT_EVENT_UNCLOCK, 6000},
        {"Game", "Odd", STAT_EVENT_CLOCK, 7000},
        {"Game", "Odd", STAT_EVENT_UNCLOCK, 8000},
        // A malformed pair after a good one discards the sum so far.
        {"Game", "Broken", STAT_EVENT_CLOCK, 1000},
        {"Game", "Broken", STAT_EVENT_UNCLOCK, 1500},
        {"Game", "Broken", STAT_EVENT_UNCLOCK, 2000},
        {"Game", "Broken", STAT_EVENT_CLOCK, 2500},
        // Null names read as empty ones; times wrap past 2^32.
        {nullptr, nullptr, STAT_EVENT_CLOCK, 0xFFFFFF00u},
        {nullptr, nullptr, STAT_EVENT_UNCLOCK, 0x00000300u},
    };
    CScriptedStatEvents events;
    events.SetEnabled(true);
    GrowTo(events, 40);
    for (const SEvent& event : frame)
        events.AddEventAt(event.szSection, event.szName, event.iType, event.uiTime);
    ASSERT_EQ(events.GetBufferPos(), 17);

    CStatResultMap result;
    result["Stale"]["Entry"].m_iCalls = 99;
    events.GetStats(result);

    struct
    {
        const char* szSection;
        const char* szName;
        int         iCalls;
        float       fMs;
    } const expected[] = {
        {"", "", 1, 1.024f},
        {"Game", "Broken", 2, 0.0f},
        {"Game", "Odd", 1, 0.0f},
        {"Net", "Nested", 1, 4.0f},
        {"Net", "Twice", 2, 2.5f},
    };
    size_t uiItems = 0;
    for (const auto& [strSection, items] : result)
        uiItems += items.size();
    EXPECT_EQ(uiItems, std::size(expected));
    for (const auto& e : expected)
    {
        SCOPED_TRACE(std::string(e.szSection) + "/" + e.szName);
        ASSERT_TRUE(result.count(e.szSection) && result[e.szSection].count(e.szName));
        EXPECT_EQ(result[e.szSection][e.szName].m_iCalls, e.iCalls);
        EXPECT_NEAR(result[e.szSection][e.szName].m_fMilliseconds, e.fMs, 1e-4);
    }
    EXPECT_EQ(events.GetBufferPos(), 0);
}

// The stopwatch's first reading is 0; a frame that starts there is measured
// from it like any other.
TEST(CStatEventsStats, FirstRecordAtTimeZeroIsTheBase)
{
    CScriptedStatEvents events;
    events.SetEnabled(true);
    events.AddEventAt("Net", "First", STAT_EVENT_CLOCK, 0);
    events.AddEventAt("Net", "Second", STAT_EVENT_CLOCK, 200);
    events.AddEventAt("Net", "Second", STAT_EVENT_UNCLOCK, 300);
    events.AddEventAt("Net", "First", STAT_EVENT_UNCLOCK, 500);
    CStatResultMap result;
    events.GetStats(result);
    EXPECT_EQ(result["Net"]["First"].m_iCalls, 1);
    EXPECT_NEAR(result["Net"]["First"].m_fMilliseconds, 0.5f, 1e-5);
    EXPECT_NEAR(result["Net"]["Second"].m_fMilliseconds, 0.1f, 1e-5);
}

// A clock still open when the frame is folded counts no call in that frame
// but its time so far; it goes on in the next frame, which counts the call.
TEST(CStatEventsStats, ClockLeftOpenContinuesIntoTheNextFrame)
{
    CStatEvents events;
    events.SetEnabled(true);
    events.AddEvent("Net", "Open", STAT_EVENT_CLOCK);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    CStatResultMap result;
    events.GetStats(result);
    EXPECT_EQ(result["Net"]["Open"].m_iCalls, 0);
    EXPECT_GE(result["Net"]["Open"].m_fMilliseconds, 5.0f);
    EXPECT_EQ(events.GetBufferPos(), 1);

    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    events.AddEvent("Net", "Open", STAT_EVENT_UNCLOCK);
    events.GetStats(result);
    EXPECT_EQ(result["Net"]["Open"].m_iCalls, 1);
    EXPECT_GE(result["Net"]["Open"].m_fMilliseconds, 5.0f);
    EXPECT_LT(result["Net"]["Open"].m_fMilliseconds, 5000.0f);
    EXPECT_EQ(events.GetBufferPos(), 0);
}

// When a frame reached its limit, the clocks reopened for the next frame are
// dropped again.
TEST(CStatEventsStats, FrameCutOffIsNotContinued)
{
    CStatEvents events;
    events.SetEnabled(true);
    for (int i = 0; i < 9; ++i)
        events.AddEvent("S", "Loop", i % 2 ? STAT_EVENT_UNCLOCK : STAT_EVENT_CLOCK);
    events.AddEvent("S", "Open", STAT_EVENT_CLOCK);
    ASSERT_EQ(events.GetBufferPos(), events.GetRecordingLimit());

    CStatResultMap result;
    events.GetStats(result);
    EXPECT_EQ(events.GetBufferPos(), 0);
    EXPECT_EQ(events.GetTargetSize(), 20);
    EXPECT_EQ(result["S"]["Loop"].m_iCalls, 4);    // four pairs; the fifth clock was closed by force
    EXPECT_EQ(result["S"]["Open"].m_iCalls, 0);
}

// Clocks still open at the end of a frame count no call there, however many
// there are and however deeply nested; the frame that closes the stretch
// counts it once, as one frame holding all the events would.
TEST(CStatEventsStats, OpenClocksCountNoCallAndTheClosingFrameCountsOne)
{
    struct
    {
        const char* szFrame;      // C clock, U unclock
        int         iCalls;       // in the frame
        int         iReopened;    // clocks carried into the next frame
    } const cases[] = {
        {"C", 0, 1},
        {"CC", 0, 2},
        {"CCU", 0, 1},
        {"CCC", 0, 3},
        {"CCCU", 0, 2},
        {"CUCC", 1, 2},
        {"CUCUCC", 2, 2},
        {"CCUU", 1, 0},
        // A full frame: the reopened clocks are dropped with the cut-off.
        {"CCCCCCCCCC", 0, 0},
        {"CUCUCUCUCC", 4, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szFrame);
        CStatEvents events;
        events.SetEnabled(true);
        for (const char* p = c.szFrame; *p; ++p)
            events.AddEvent("S", "I", *p == 'C' ? STAT_EVENT_CLOCK : STAT_EVENT_UNCLOCK);

        CStatResultMap result;
        events.GetStats(result);
        EXPECT_EQ(result["S"]["I"].m_iCalls, c.iCalls);
        ASSERT_EQ(events.GetBufferPos(), c.iReopened);

        if (c.iReopened == 0)
            continue;
        for (int i = 0; i < c.iReopened; ++i)
            events.AddEvent("S", "I", STAT_EVENT_UNCLOCK);
        events.GetStats(result);
        EXPECT_EQ(result["S"]["I"].m_iCalls, 1);
        EXPECT_EQ(events.GetBufferPos(), 0);
    }
}

TEST_F(CGlobalStatEventsTest, ScopeRecordsClockAndUnclock)
{
    {
        CStatClockScope outer("Scope", "Outer");
        CStatClockScope inner("Scope", "Inner");
        EXPECT_EQ(g_StatEvents.GetBufferPos(), 2);
    }
    EXPECT_EQ(g_StatEvents.GetBufferPos(), 4);
    CStatResultMap result;
    g_StatEvents.GetStats(result);
    EXPECT_EQ(result["Scope"]["Outer"].m_iCalls, 1);
    EXPECT_EQ(result["Scope"]["Inner"].m_iCalls, 1);
}

namespace
{
    uint32_t g_uiFrozenRaw = 0;
    uint32_t ReadFrozenRaw() { return g_uiFrozenRaw; }
}

// The process's tick count runs on a clock the test moves, so the period
// roll happens exactly where the test puts it.
class CProfileTableTest : public CGlobalStatEventsTest
{
protected:
    void SetUp() override
    {
        CGlobalStatEventsTest::SetUp();
        g_uiFrozenRaw = GetTickCount32();
        GetProcessTickCounter().SetRawSource(&ReadFrozenRaw);
    }
    void TearDown() override
    {
        GetProcessTickCounter().SetRawSource(&GetTickCount32);
        CGlobalStatEventsTest::TearDown();
    }

    static void Work(int iCalls)
    {
        for (int i = 0; i < iCalls; ++i)
        {
            CStatClockScope clock("Net", "Receive");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
};

TEST_F(CProfileTableTest, FramesAccumulateAndThePeriodRollsAfterTwoSeconds)
{
    CProfileTable table;
    Work(2);
    table.Update();    // the first update starts a period
    const SProfileEntry first = table.GetEntries().at("Net").at("Receive");
    EXPECT_EQ(first.m_iFrameCalls, 2);
    EXPECT_EQ(first.m_iPeriodCalls, 2);
    EXPECT_GT(first.m_fFrameMs, 0.4f);
    EXPECT_EQ(first.m_fPeriodTotalMs, first.m_fFrameMs);
    EXPECT_EQ(first.m_fPeriodPeakMs, first.m_fFrameMs);

    g_uiFrozenRaw += 1000;
    Work(3);
    table.Update();
    const SProfileEntry second = table.GetEntries().at("Net").at("Receive");
    EXPECT_EQ(second.m_iFrameCalls, 3);
    EXPECT_EQ(second.m_iPeriodCalls, 5);
    EXPECT_EQ(second.m_iPrevPeriodCalls, 0);
    EXPECT_FLOAT_EQ(second.m_fPeriodTotalMs, first.m_fFrameMs + second.m_fFrameMs);
    EXPECT_EQ(second.m_fPeriodPeakMs, std::max(first.m_fFrameMs, second.m_fFrameMs));
    // The first update's own pair was folded in by the second.
    EXPECT_EQ(table.GetEntries().at("Profiling").at("Compile stats").m_iFrameCalls, 1);

    g_uiFrozenRaw += 1500;
    Work(1);
    table.Update();
    const SProfileEntry third = table.GetEntries().at("Net").at("Receive");
    EXPECT_EQ(third.m_iPrevPeriodCalls, 5);
    EXPECT_FLOAT_EQ(third.m_fPrevPeriodTotalMs, second.m_fPeriodTotalMs);
    EXPECT_EQ(third.m_fPrevPeriodPeakMs, second.m_fPeriodPeakMs);
    // Milliseconds over 2.5 seconds, in percent.
    EXPECT_NEAR(third.m_fPrevPeriodPercent, second.m_fPeriodTotalMs / 2.5f * 0.1f, 1e-3);
    EXPECT_EQ(third.m_iFrameCalls, 1);
    EXPECT_EQ(third.m_iPeriodCalls, 1);
    EXPECT_EQ(third.m_fPeriodTotalMs, third.m_fFrameMs);
    EXPECT_EQ(third.m_fPeriodPeakMs, third.m_fFrameMs);

    // An idle frame keeps the entry, with zero frame figures.
    g_uiFrozenRaw += 10;
    table.Update();
    const SProfileEntry idle = table.GetEntries().at("Net").at("Receive");
    EXPECT_EQ(idle.m_iFrameCalls, 0);
    EXPECT_EQ(idle.m_fFrameMs, 0.0f);
    EXPECT_EQ(idle.m_iPeriodCalls, 1);
    EXPECT_EQ(idle.m_iPrevPeriodCalls, 5);
}

// The period rolls at exactly 2000 ms, at a short uptime and after 200 days,
// where seconds in a float are two seconds apart. The frames' milliseconds
// are scripted, so the percentages are known: 10 ms in 2 s is 0.5 %, 5 ms in
// 2.5 s is 0.2 %.
TEST_F(CProfileTableTest, PeriodRollsAtTwoSecondsAfterAnyUptime)
{
    struct
    {
        const char* szName;
        int64_t     llUptimeAdded;
    } const cases[] = {
        {"short uptime", 0},
        {"after 200 days", 200ll * 24 * 3600 * 1000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SetTickCountAdjustment(c.llUptimeAdded);
        CProfileTable table;
        // One frame: a Net/Receive call of uiMicroseconds, then the update.
        const auto Frame = [&table](uint32_t uiMicroseconds) {
            // After every record already in the buffer, so no time difference wraps.
            const uint32_t uiStart = GetMicrosecondCount32() + 1000;
            CScriptedStatEvents::AddEventAt(g_StatEvents, "Net", "Receive", STAT_EVENT_CLOCK, uiStart);
            CScriptedStatEvents::AddEventAt(g_StatEvents, "Net", "Receive", STAT_EVENT_UNCLOCK, uiStart + uiMicroseconds);
            table.Update();
            return table.GetEntries().at("Net").at("Receive");
        };

        Frame(4000);    // the first update starts a period
        g_uiFrozenRaw += 1999;
        const SProfileEntry before = Frame(6000);
        EXPECT_EQ(before.m_iPeriodCalls, 2);
        EXPECT_FLOAT_EQ(before.m_fPeriodTotalMs, 10.0f);
        EXPECT_FLOAT_EQ(before.m_fPeriodPeakMs, 6.0f);
        EXPECT_EQ(before.m_iPrevPeriodCalls, 0);
        EXPECT_EQ(before.m_fPrevPeriodPercent, 0.0f);

        g_uiFrozenRaw += 1;
        const SProfileEntry rolled = Frame(5000);
        EXPECT_EQ(rolled.m_iPrevPeriodCalls, 2);
        EXPECT_FLOAT_EQ(rolled.m_fPrevPeriodTotalMs, 10.0f);
        EXPECT_FLOAT_EQ(rolled.m_fPrevPeriodPeakMs, 6.0f);
        EXPECT_FLOAT_EQ(rolled.m_fPrevPeriodPercent, 0.5f);
        EXPECT_EQ(rolled.m_iPeriodCalls, 1);
        EXPECT_FLOAT_EQ(rolled.m_fPeriodTotalMs, 5.0f);

        // The new period started at the roll: 1999 ms later it still runs;
        // the update 2500 ms after the roll is the first to see it over.
        g_uiFrozenRaw += 1999;
        EXPECT_EQ(Frame(0).m_iPeriodCalls, 2);
        g_uiFrozenRaw += 501;
        const SProfileEntry second = Frame(0);
        EXPECT_EQ(second.m_iPrevPeriodCalls, 2);
        EXPECT_EQ(second.m_iPeriodCalls, 1);
        EXPECT_FLOAT_EQ(second.m_fPrevPeriodTotalMs, 5.0f);
        EXPECT_FLOAT_EQ(second.m_fPrevPeriodPeakMs, 5.0f);
        EXPECT_FLOAT_EQ(second.m_fPrevPeriodPercent, 0.2f);
    }
}
