// The two frame sleeps of the main loop, driven through a clock of the
// test's own whose sleeps only advance its time: the sequence of sleeps they
// ask for, the pending-work checks, and the limiter's state.
#include "FrameTiming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <map>
#include <vector>

using testing::ElementsAreArray;

namespace
{
    class CFakeWaitingClock final : public CWaitingClock
    {
    public:
        uint64_t GetTickCount64() override { return m_uiNow; }
        void     SleepMilliseconds(uint32_t uiMilliseconds) override
        {
            m_Sleeps.push_back(uiMilliseconds);
            const int64_t iTaken = static_cast<int64_t>(uiMilliseconds) + m_iSleepDelta;
            m_uiNow += static_cast<uint64_t>(iTaken > 0 ? iTaken : 0);
        }
        // Ends at the first scripted event of a polled descriptor that comes
        // within the timeout, or at the timeout; time advances to then.
        int Poll(pollfd* pEntries, nfds_t uiCount, int iTimeoutMs) override
        {
            m_Polls.push_back(iTimeoutMs);
            for (nfds_t i = 0; i < uiCount; ++i)
                m_Polled.push_back({ pEntries[i].fd, pEntries[i].events });
            if (m_bInterrupted)
            {
                errno = EINTR;
                return -1;
            }
            int64_t iFirst = iTimeoutMs;
            for (nfds_t i = 0; i < uiCount; ++i)
            {
                const auto it = m_Events.find(pEntries[i].fd);
                if (pEntries[i].fd >= 0 && it != m_Events.end() && it->second.iAfterMs <= iFirst)
                    iFirst = it->second.iAfterMs;
            }
            int iReady = 0;
            for (nfds_t i = 0; i < uiCount; ++i)
            {
                const auto it = m_Events.find(pEntries[i].fd);
                pEntries[i].revents = 0;
                if (pEntries[i].fd >= 0 && it != m_Events.end() && it->second.iAfterMs <= iFirst)
                {
                    pEntries[i].revents = it->second.sEvents;
                    ++iReady;
                }
            }
            m_uiNow += static_cast<uint64_t>(iFirst);
            return iReady;
        }

        struct SEvent
        {
            int64_t iAfterMs;   // from the start of the poll
            short   sEvents;
        };

        uint64_t              m_uiNow = 100000;
        int64_t               m_iSleepDelta = 0;   // every sleep lasts this much longer than asked
        std::vector<uint32_t> m_Sleeps;
        std::map<int, SEvent> m_Events;            // by descriptor
        bool                  m_bInterrupted = false;
        std::vector<int>      m_Polls;             // the timeout of each poll
        std::vector<std::pair<int, short>> m_Polled;   // descriptor and events of every entry polled
    };

    constexpr int WORK_DESCRIPTOR = 7;
    constexpr int KEY_DESCRIPTOR = 0;
    constexpr int QUIT_DESCRIPTOR = 9;

    SIdleWaitSources WorkSources(bool bKeyWaiting = false, int iKeys = KEY_DESCRIPTOR)
    {
        SIdleWaitSources sources;
        sources.iWorkDescriptor = WORK_DESCRIPTOR;
        sources.iKeyDescriptor = iKeys;
        sources.bKeyWaiting = bKeyWaiting;
        sources.iQuitDescriptor = QUIT_DESCRIPTOR;
        return sources;
    }

    std::vector<uint32_t> Sleeps(uint32_t uiFirst, size_t uiNaps)
    {
        std::vector<uint32_t> sleeps = { uiFirst };
        sleeps.insert(sleeps.end(), uiNaps, 1);
        return sleeps;
    }
}

TEST(FrameTiming, ClampSleepTimeKeepsOneToFifty)
{
    const std::pair<int32_t, int32_t> cases[] = {
        { INT32_MIN, 1 }, { -5, 1 }, { 0, 1 }, { 1, 1 }, { 20, 20 }, { 50, 50 }, { 51, 50 }, { INT32_MAX, 50 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(ClampSleepTime(c.first), c.second) << c.first;
}

TEST(FrameTiming, IdleSleepNapsUntilPendingWorkOrTheDeadline)
{
    struct SCase
    {
        const char*           szName;
        int32_t               iMin;
        int32_t               iMax;
        int                   iPendingAfter;   // checks answered false before the first true; -1: never
        int64_t               iSleepDelta;
        std::vector<uint32_t> sleeps;
        int                   iChecks;
    };
    const SCase cases[] = {
        { "defaults, never pending: 20 ms, then naps up to 40 ms", 20, 40, -1, 0, Sleeps(20, 20), 20 },
        { "defaults, always pending: stops at the first check", 20, 40, 0, 0, Sleeps(20, 0), 1 },
        { "defaults, pending at the sixth check", 20, 40, 5, 0, Sleeps(20, 5), 6 },
        { "100/200: first sleep and naps limited to 50", 100, 200, -1, 0, Sleeps(50, 50), 50 },
        { "min above max (30, 10): the smaller first, one nap", 30, 10, -1, 0, Sleeps(10, 1), 1 },
        { "negative min (-5, 40): 1 ms, naps bounded by the deadline", -5, 40, -1, 0, Sleeps(1, 39), 39 },
        { "0, 0: one millisecond each", 0, 0, -1, 0, Sleeps(1, 1), 1 },
        { "20, 1000: at most 50 naps", 20, 1000, -1, 0, Sleeps(20, 50), 50 },
        // The deadline counts from the start of the sleep, so sleeps that
        // overrun end the naps sooner.
        { "defaults, every sleep 1 ms late", 20, 40, -1, 1, Sleeps(20, 10), 10 },
        // A negative maximum puts the deadline before the start (sign-extended).
        { "both negative (-20, -10): the deadline has passed", -20, -10, -1, 0, Sleeps(1, 1), 1 },
        { "the widest range does not overflow", INT32_MIN, INT32_MAX, -1, 0, Sleeps(1, 50), 50 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeWaitingClock clock;
        clock.m_iSleepDelta = c.iSleepDelta;
        int iChecks = 0;
        IdleSleep(clock, c.iMin, c.iMax, [&] { return ++iChecks > c.iPendingAfter && c.iPendingAfter >= 0; });
        EXPECT_THAT(clock.m_Sleeps, ElementsAreArray(c.sleeps));
        EXPECT_EQ(iChecks, c.iChecks);
    }
}

TEST(FrameTiming, IdleSleepChecksForWorkBeforeEveryNap)
{
    // Counted apart from the case table: the checks of a sleep that never
    // finds work are one per nap.
    const std::pair<int32_t, int32_t> ranges[] = { { 20, 40 }, { 100, 200 }, { 30, 10 }, { -5, 40 } };
    for (const auto& range : ranges)
    {
        SCOPED_TRACE(std::to_string(range.first) + "," + std::to_string(range.second));
        CFakeWaitingClock clock;
        int             iChecks = 0;
        std::vector<size_t> napsBeforeCheck;
        IdleSleep(clock, range.first, range.second, [&] {
            napsBeforeCheck.push_back(clock.m_Sleeps.size() - 1);
            ++iChecks;
            return false;
        });
        ASSERT_FALSE(clock.m_Sleeps.empty());
        EXPECT_EQ(static_cast<size_t>(iChecks), clock.m_Sleeps.size() - 1);
        for (size_t i = 0; i < napsBeforeCheck.size(); ++i)
            EXPECT_EQ(napsBeforeCheck[i], i);
    }
}

TEST(FrameTiming, LimiterFirstFrameDoesNotSleepAndCarriesATenthOfAPeriod)
{
    CFakeWaitingClock clock;
    double          dLast = 0.0, dCarry = 0.0;
    LimitFrameRate(clock, 25, dLast, dCarry);
    EXPECT_TRUE(clock.m_Sleeps.empty());
    EXPECT_EQ(dLast, 100000.0);
    // The factor is the single-precision 0.1.
    EXPECT_DOUBLE_EQ(dCarry, static_cast<double>(0.1f) * 40.0);
    EXPECT_NE(dCarry, 4.0);
}

TEST(FrameTiming, LimiterSleepsTheWholeMillisecondsAboveThirtyPercentOfAPeriod)
{
    struct SCase
    {
        int32_t  iRate;
        double   dSinceLastFrame;
        uint32_t uiSleep;   // 0: no sleep
    };
    // With no carry, the wait is period - elapsed - 0.3f * period; the
    // single-precision 0.3 is a little above 0.3, so a wait that would be a
    // whole number in double precision falls just below it.
    const SCase cases[] = {
        { 25, 10.0, 17 },    // 40 - 10 - 12.0000005
        { 25, 26.0, 1 },     // 1.9999995
        { 25, 27.0, 0 },     // 0.9999995: below one millisecond
        { 60, 5.0, 6 },      // 16.667 - 5 - 5.0000002
        { 100, 1.0, 5 },     // 10 - 1 - 3.0000001
        { 250, 0.0, 2 },     // 4 - 0 - 1.2
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE("rate " + std::to_string(c.iRate) + ", " + std::to_string(c.dSinceLastFrame) + " ms since the last frame");
        CFakeWaitingClock clock;
        double          dLast = static_cast<double>(clock.m_uiNow) - c.dSinceLastFrame, dCarry = 0.0;
        LimitFrameRate(clock, c.iRate, dLast, dCarry);
        if (c.uiSleep == 0)
            EXPECT_TRUE(clock.m_Sleeps.empty());
        else
            EXPECT_THAT(clock.m_Sleeps, ElementsAreArray({ c.uiSleep }));
        // The clock is read again after the sleep; the carry is what is left.
        EXPECT_EQ(dLast, static_cast<double>(clock.m_uiNow));
        EXPECT_DOUBLE_EQ(dCarry, c.dSinceLastFrame + c.uiSleep - 1000.0 / c.iRate);
    }
}

TEST(FrameTiming, LimiterSteadyStateAt25FramesPerSecond)
{
    struct SCase
    {
        uint64_t              uiWork;   // milliseconds of work in every frame after the first
        std::vector<uint32_t> sleeps;   // of the frames after the first
    };
    // Second frame: floor(40 - (work + 4) - 12) with the single-precision
    // factors (0.3f * 40 is a little above 12); after it the carry is -13
    // and every frame lasts the full period.
    const SCase cases[] = {
        { 10, { 13, 30, 30, 30, 30, 30 } },
        { 0, { 23, 40, 40, 40, 40, 40 } },
        { 8, { 15, 32, 32, 32, 32, 32 } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE("work " + std::to_string(c.uiWork));
        CFakeWaitingClock clock;
        double          dLast = 0.0, dCarry = 0.0;
        LimitFrameRate(clock, 25, dLast, dCarry);
        std::vector<uint64_t> frameStarts;
        for (size_t i = 0; i < c.sleeps.size(); ++i)
        {
            frameStarts.push_back(clock.m_uiNow);
            clock.m_uiNow += c.uiWork;
            LimitFrameRate(clock, 25, dLast, dCarry);
            EXPECT_EQ(dLast, static_cast<double>(clock.m_uiNow));
        }
        EXPECT_THAT(clock.m_Sleeps, ElementsAreArray(c.sleeps));
        EXPECT_NEAR(dCarry, -13.0, 1e-6);
        for (size_t i = 2; i < frameStarts.size(); ++i)
            EXPECT_EQ(frameStarts[i] - frameStarts[i - 1], 40u);
    }
}

TEST(FrameTiming, LimiterNeverSleepsWhenAFrameTakesLongerThanAPeriod)
{
    CFakeWaitingClock clock;
    double          dLast = 0.0, dCarry = 0.0;
    for (int i = 0; i < 20; ++i)
    {
        clock.m_uiNow += 60;
        LimitFrameRate(clock, 25, dLast, dCarry);
        // Lateness is carried at most a tenth of a period.
        EXPECT_DOUBLE_EQ(dCarry, static_cast<double>(0.1f) * 40.0);
    }
    EXPECT_TRUE(clock.m_Sleeps.empty());
}

TEST(FrameTiming, LimiterAt2000FramesPerSecondNeverSleeps)
{
    // The period is 0.5 ms: even the most negative carry leaves a wait below 1.
    for (uint64_t uiWork : { 0u, 1u })
    {
        SCOPED_TRACE("work " + std::to_string(uiWork));
        CFakeWaitingClock clock;
        double          dLast = 0.0, dCarry = 0.0;
        for (int i = 0; i < 1000; ++i)
        {
            clock.m_uiNow += (i % 2) * uiWork;
            LimitFrameRate(clock, 2000, dLast, dCarry);
            EXPECT_GE(dCarry, -0.45 - 1e-6);
            EXPECT_LE(dCarry, 0.05 + 1e-6);
        }
        EXPECT_TRUE(clock.m_Sleeps.empty());
    }
}

TEST(FrameTiming, LimiterHoldsTheMeanRateAndKeepsTheCarryInBounds)
{
    // Work of a fifth of a period, whole milliseconds as the tick count has
    // them: the carry makes up for the sleeps being whole milliseconds too.
    for (int iRate : { 25, 60, 100, 250 })
    {
        SCOPED_TRACE("rate " + std::to_string(iRate));
        const double    dPeriod = 1000.0 / iRate;
        CFakeWaitingClock clock;
        double          dLast = 0.0, dCarry = 0.0;
        LimitFrameRate(clock, iRate, dLast, dCarry);
        const int      iFrames = 1000;
        const uint64_t uiWork = static_cast<uint64_t>(dPeriod / 5);
        uint64_t       uiStart = 0;
        for (int i = 0; i < iFrames; ++i)
        {
            if (i == 100)
                uiStart = clock.m_uiNow;
            clock.m_uiNow += uiWork;
            LimitFrameRate(clock, iRate, dLast, dCarry);
            EXPECT_GE(dCarry, -0.9 * dPeriod - 1e-3);
            EXPECT_LE(dCarry, 0.1 * dPeriod + 1e-3);
        }
        const double dMean = static_cast<double>(clock.m_uiNow - uiStart) / (iFrames - 100);
        EXPECT_NEAR(dMean, dPeriod, dPeriod * 0.01);
    }
}

TEST(FrameTiming, LimiterCarriesAtMostNineTenthsOfAPeriodOfEarliness)
{
    // Sleeps that are cut short (a signal ends usleep early) leave the frame
    // early; the earliness carried is clamped to 0.9f of a period.
    CFakeWaitingClock clock;
    clock.m_iSleepDelta = -1000;
    double dLast = 0.0, dCarry = 0.0;
    LimitFrameRate(clock, 25, dLast, dCarry);
    LimitFrameRate(clock, 25, dLast, dCarry);
    EXPECT_NEAR(dCarry, -36.0, 1e-5);   // 4 - 40, just inside the bound
    LimitFrameRate(clock, 25, dLast, dCarry);
    EXPECT_DOUBLE_EQ(dCarry, -static_cast<double>(0.9f) * 40.0);
    EXPECT_THAT(clock.m_Sleeps, ElementsAreArray({ 23u, 63u }));
}

TEST(FrameTiming, IdleSleepWithADescriptorPollsOnceInPlaceOfTheNaps)
{
    struct SCase
    {
        const char*      szName;
        int32_t          iMin;
        int32_t          iMax;
        int64_t          iSleepDelta;
        uint32_t         uiFirst;
        std::vector<int> polls;   // timeouts
    };
    // The deadline is that of the naps, the first sleep limited to 0..50;
    // the poll lasts what is left until the deadline, also where 50 naps
    // would end sooner.
    const SCase cases[] = {
        { "defaults: 20 ms, then 20 ms of poll", 20, 40, 0, 20, { 20 } },
        { "100/200: first sleep limited to 50, then the 150 ms left", 100, 200, 0, 50, { 150 } },
        { "20, 1000: the 980 ms left", 20, 1000, 0, 20, { 980 } },
        { "min 0: no first sleep, the whole 40 ms of poll", 0, 40, 0, 0, { 40 } },
        { "min 1: 1 ms, then the 39 ms left", 1, 40, 0, 1, { 39 } },
        { "negative min (-5, 40): as 0, no first sleep", -5, 40, 0, 0, { 40 } },
        { "defaults, the first sleep 1 ms late: 19 ms left", 20, 40, 1, 20, { 19 } },
        { "min above max (30, 10): the deadline has come, no poll", 30, 10, 0, 10, {} },
        { "0, 0: no time left to wait", 0, 0, 0, 0, {} },
        { "both negative (-20, -10): the deadline has passed", -20, -10, 0, 0, {} },
        { "the widest range does not overflow", INT32_MIN, INT32_MAX, 0, 0, { INT32_MAX } },
        { "a first sleep cut short leaves the whole maximum", 1, INT32_MAX, -1, 1, { INT32_MAX } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeWaitingClock clock;
        clock.m_iSleepDelta = c.iSleepDelta;
        const uint64_t uiStart = clock.m_uiNow;
        int            iChecks = 0;
        const SIdleWaitResult result = IdleSleep(clock, c.iMin, c.iMax, [&] { return ++iChecks, false; }, WorkSources());
        // No first sleep is no call at all, not a sleep of 0.
        if (c.uiFirst == 0)
            EXPECT_TRUE(clock.m_Sleeps.empty());
        else
            EXPECT_THAT(clock.m_Sleeps, ElementsAreArray({ c.uiFirst }));
        EXPECT_THAT(clock.m_Polls, ElementsAreArray(c.polls));
        EXPECT_EQ(iChecks, 1);
        EXPECT_FALSE(result.bWorkDescriptorInvalid);
        EXPECT_EQ(result.sKeyEvents, 0);
        int64_t iPolled = 0;
        for (int iTimeout : c.polls)
            iPolled += iTimeout;
        EXPECT_EQ(clock.m_uiNow - uiStart, static_cast<uint64_t>(static_cast<int64_t>(c.uiFirst) + c.iSleepDelta + iPolled));
    }
}

TEST(FrameTiming, IdleSleepPollsTheWorkKeyAndQuitDescriptorsForInput)
{
    for (int iKeys : { KEY_DESCRIPTOR, -1 })
    {
        SCOPED_TRACE("key descriptor " + std::to_string(iKeys));
        CFakeWaitingClock clock;
        (void)IdleSleep(clock, 20, 40, [] { return false; }, WorkSources(false, iKeys));
        const std::vector<std::pair<int, short>> expected = { { WORK_DESCRIPTOR, POLLIN }, { iKeys, POLLIN }, { QUIT_DESCRIPTOR, POLLIN } };
        EXPECT_EQ(clock.m_Polled, expected);
    }
}

TEST(FrameTiming, IdleSleepWithADescriptorEndsOnTheFirstEvent)
{
    struct SCase
    {
        const char*           szName;
        std::map<int, CFakeWaitingClock::SEvent> events;
        bool                  bPending;      // HasPendingWork's answer
        bool                  bKeyWaiting;
        uint64_t              uiSlept;       // from the start of the sleep
        std::vector<int>      polls;
        short                 sKeyEvents;
    };
    const SCase cases[] = {
        { "work after 7 ms of the poll", { { WORK_DESCRIPTOR, { 7, POLLIN } } }, false, false, 27, { 20 }, 0 },
        { "work already waiting", { { WORK_DESCRIPTOR, { 0, POLLIN } } }, false, false, 20, { 20 }, 0 },
        { "a key after 3 ms", { { KEY_DESCRIPTOR, { 3, POLLIN } } }, false, false, 23, { 20 }, POLLIN },
        { "a key before the work", { { WORK_DESCRIPTOR, { 9, POLLIN } }, { KEY_DESCRIPTOR, { 4, POLLIN } } }, false, false, 24, { 20 }, POLLIN },
        { "the keyboard hangs up", { { KEY_DESCRIPTOR, { 0, POLLHUP } } }, false, false, 20, { 20 }, POLLHUP },
        // A quit signal that came after the last look at the flag.
        { "a quit signal already waiting", { { QUIT_DESCRIPTOR, { 0, POLLIN } } }, false, false, 20, { 20 }, 0 },
        { "a quit signal after 2 ms", { { WORK_DESCRIPTOR, { 9, POLLIN } }, { QUIT_DESCRIPTOR, { 2, POLLIN } } }, false, false, 22, { 20 }, 0 },
        { "an event after the deadline is not waited for", { { WORK_DESCRIPTOR, { 21, POLLIN } } }, false, false, 40, { 20 }, 0 },
        // Work the mod reports, or a key curses has read ahead, ends the
        // sleep before the poll.
        { "pending work at the check", {}, true, false, 20, {}, 0 },
        { "a key read ahead", {}, false, true, 20, {}, 0 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeWaitingClock clock;
        clock.m_Events = c.events;
        const uint64_t        uiStart = clock.m_uiNow;
        int                   iChecks = 0;
        const SIdleWaitResult result =
            IdleSleep(clock, 20, 40, [&] { return ++iChecks, c.bPending; }, WorkSources(c.bKeyWaiting));
        EXPECT_EQ(clock.m_uiNow - uiStart, c.uiSlept);
        EXPECT_THAT(clock.m_Sleeps, ElementsAreArray({ 20u }));
        EXPECT_THAT(clock.m_Polls, ElementsAreArray(c.polls));
        EXPECT_EQ(iChecks, 1);
        EXPECT_EQ(result.sKeyEvents, c.sKeyEvents);
        EXPECT_FALSE(result.bWorkDescriptorInvalid);
    }
}

TEST(FrameTiming, WorkThatNeverStopsGetsTheFirstSleepAsTheGapBetweenFrames)
{
    // The descriptor is always readable and the mod always has work: the
    // first sleep is all that parts two frames, so a mod that yields with a
    // millisecond after a frame that took its budget is never run closer
    // than that, and one that asks for 0 runs its next frame at once.
    const std::pair<int32_t, uint32_t> cases[] = { { 0, 0 }, { -1, 0 }, { 1, 1 }, { 5, 5 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE("first sleep " + std::to_string(c.first));
        CFakeWaitingClock clock;
        clock.m_Events[WORK_DESCRIPTOR] = { 0, POLLIN };
        std::vector<uint64_t> frameStarts;
        for (int iFrame = 0; iFrame < 5; ++iFrame)
        {
            frameStarts.push_back(clock.m_uiNow);
            (void)IdleSleep(clock, c.first, 500, [] { return true; }, WorkSources());
        }
        for (size_t i = 1; i < frameStarts.size(); ++i)
            EXPECT_EQ(frameStarts[i] - frameStarts[i - 1], c.second);
        EXPECT_EQ(clock.m_Sleeps, std::vector<uint32_t>(c.second == 0 ? 0 : 5, c.second));
        EXPECT_TRUE(clock.m_Polls.empty());
    }
}

TEST(FrameTiming, IdleSleepNapsWhenTheDescriptorIsNotOpen)
{
    // poll marks a closed descriptor at once; the rest of the sleep is the
    // designed naps, deadline and all.
    CFakeWaitingClock clock;
    clock.m_Events[WORK_DESCRIPTOR] = { 0, POLLNVAL };
    int                   iChecks = 0;
    const SIdleWaitResult result = IdleSleep(clock, 20, 40, [&] { return ++iChecks, false; }, WorkSources());
    EXPECT_TRUE(result.bWorkDescriptorInvalid);
    EXPECT_THAT(clock.m_Polls, ElementsAreArray({ 20 }));
    EXPECT_THAT(clock.m_Sleeps, ElementsAreArray(Sleeps(20, 20)));
    EXPECT_EQ(iChecks, 1 + 20);
}

TEST(FrameTiming, IdleSleepEndsWhenASignalCutsThePollShort)
{
    CFakeWaitingClock clock;
    clock.m_bInterrupted = true;
    const uint64_t        uiStart = clock.m_uiNow;
    int                   iChecks = 0;
    const SIdleWaitResult result = IdleSleep(clock, 20, 40, [&] { return ++iChecks, false; }, WorkSources());
    EXPECT_EQ(clock.m_uiNow - uiStart, 20u);
    EXPECT_THAT(clock.m_Sleeps, ElementsAreArray({ 20u }));
    EXPECT_EQ(iChecks, 1);
    EXPECT_FALSE(result.bWorkDescriptorInvalid);
    EXPECT_EQ(result.sKeyEvents, 0);
}

TEST(FrameTiming, IdleSleepWithoutADescriptorNapsAndNeverPolls)
{
    // Key and quit descriptors alone change nothing: the designed naps.
    for (bool bKeyWaiting : { false, true })
    {
        SCOPED_TRACE(bKeyWaiting ? "a key read ahead" : "no key");
        CFakeWaitingClock clock;
        clock.m_Events[KEY_DESCRIPTOR] = { 0, POLLIN };
        int iChecks = 0;
        SIdleWaitSources sources = WorkSources(bKeyWaiting);
        sources.iWorkDescriptor = -1;
        (void)IdleSleep(clock, 20, 40, [&] { return ++iChecks, false; }, sources);
        EXPECT_THAT(clock.m_Sleeps, ElementsAreArray(Sleeps(20, 20)));
        EXPECT_EQ(iChecks, 20);
        EXPECT_TRUE(clock.m_Polls.empty());
    }
}
