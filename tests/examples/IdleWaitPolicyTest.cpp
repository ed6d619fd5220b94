// The mod's idle-wait policy without a network: the sleep times the core is
// given in each kind, and how long a HasPendingWork between naps may wait on
// the sockets.
#include "CIdleWaitPolicy.h"

#include <gtest/gtest.h>

// Naps keep the minimum at 1 ms even when no first sleep is asked for, while a descriptor wait
// passes the 0 through; a first sleep of 1 gives 1 in both kinds.
TEST(CIdleWaitPolicy, SleepTimesOfEachKind)
{
    const struct
    {
        const char*            szName;
        CIdleWaitPolicy::EKind kind;
        int32_t                iFirstSleepMs;
        int32_t                iMin;
        int32_t                iMax;
    } cases[] = {
        { "naps", CIdleWaitPolicy::EKind::Naps, 0, 1, CIdleWaitPolicy::IDLE_SLEEP_MS },
        { "naps after a spent budget", CIdleWaitPolicy::EKind::Naps, 1, 1, CIdleWaitPolicy::IDLE_SLEEP_MS },
        { "a descriptor wait", CIdleWaitPolicy::EKind::DescriptorWait, 0, 0, CIdleWaitPolicy::IDLE_WAIT_MS },
        { "a descriptor wait after a spent budget", CIdleWaitPolicy::EKind::DescriptorWait, 1, 1, CIdleWaitPolicy::IDLE_WAIT_MS },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CIdleWaitPolicy policy;
        policy.Choose(c.kind);
        // The other sources keep their defaults, so the rows differ only by kind and first sleep.
        CIdleWaitPolicy::SSources sources;
        sources.iFirstSleepMs = c.iFirstSleepMs;
        const CIdleWaitPolicy::SSleepTimes times = policy.GetSleepTimes(sources, 1000);
        EXPECT_EQ(times.iSleepMin, c.iMin);
        EXPECT_EQ(times.iSleepMax, c.iMax);
        EXPECT_EQ(times.iFrameRate, 0);
    }
}

TEST(CIdleWaitPolicy, ANapWaitEndsAMillisecondBeforeTheSleepAndAtTheNextSend)
{
    // The wait is the smallest of the time left less 1 ms, the time until the next send and
    // IDLE_SLEEP_MS: 1025 - 1000 - 1 = 24, cut to 3 by a send due in 3 ms. An llUntilSend of -1
    // sets no limit. The times are unsigned, so a now of 1030 past an end of 1025 must give 0, not
    // a wrapped difference.
    const struct
    {
        const char* szName;
        uint64_t    ullSleepEnd;
        uint64_t    ullNow;
        int64_t     llUntilSend;
        int         iExpected;
    } cases[] = {
        { "the whole sleep ahead", 1025, 1000, -1, 24 },
        { "two milliseconds left", 1025, 1023, -1, 1 },
        { "the last millisecond", 1025, 1024, -1, 0 },
        { "past the sleep", 1025, 1030, -1, 0 },
        { "never more than one idle frame", 5000, 1000, -1, CIdleWaitPolicy::IDLE_SLEEP_MS },
        { "a send due sooner", 1025, 1000, 3, 3 },
        { "a send due later", 1025, 1000, 100, 24 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(CIdleWaitPolicy::NapWaitMs(c.ullSleepEnd, c.ullNow, c.llUntilSend), c.iExpected);
    }
}
