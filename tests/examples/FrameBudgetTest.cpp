// The example mod's frame budget, on a clock of the test's own: how much
// work one frame takes on, and what first sleep it asks for after it.
#include "CFrameBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
    struct SFrame
    {
        int64_t llStartUs;
        int     iPieces;      // pieces of work done
        int32_t iFirstSleep;  // asked for after the frame
    };

    // Frames as the mod runs them: pieces of work while they wait and the
    // budget lasts, then the first sleep asked for; work that waits ends it
    // at once. iWaiting pieces wait in all (-1: more keep coming).
    std::vector<SFrame> RunFrames(int iFrames, int64_t llPieceUs, int iWaiting)
    {
        std::vector<SFrame> frames;
        CFrameBudget        budget;
        int64_t             llNowUs = 1000000;
        for (int iFrame = 0; iFrame < iFrames; ++iFrame)
        {
            SFrame frame = { llNowUs, 0, 0 };
            budget.Begin(llNowUs);
            while (!budget.IsSpent(llNowUs) && iWaiting != 0)
            {
                llNowUs += llPieceUs;
                ++frame.iPieces;
                if (iWaiting > 0)
                    --iWaiting;
            }
            frame.iFirstSleep = budget.GetFirstSleep();
            frames.push_back(frame);
            llNowUs += frame.iFirstSleep * 1000LL;
        }
        return frames;
    }
}

TEST(FrameBudget, AFrameTakesWorkUntilItsBudgetAndYieldsOnlyThen)
{
    struct SCase
    {
        const char* szName;
        int64_t     llPieceUs;
        int         iWaiting;
        int         iPieces;       // of the first frame
        int32_t     iFirstSleep;   // after it
    };
    const SCase cases[] = {
        { "nothing waits: no first sleep", 3, 0, 0, 0 },
        { "one request: answered, no first sleep", 3, 1, 1, 0 },
        { "a burst that fits the budget", 3, 600, 600, 0 },
        { "a burst just over it: the budget's worth, then a yield", 3, 700, 667, CFrameBudget::YIELD_MS },
        { "work that never stops", 3, -1, 667, CFrameBudget::YIELD_MS },
        // A frame always does one piece, however long it takes.
        { "one piece longer than the budget", 5000, -1, 1, CFrameBudget::YIELD_MS },
        { "exactly the budget is spent", CFrameBudget::BUDGET_US, 1, 1, CFrameBudget::YIELD_MS },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::vector<SFrame> frames = RunFrames(1, c.llPieceUs, c.iWaiting);
        EXPECT_EQ(frames[0].iPieces, c.iPieces);
        EXPECT_EQ(frames[0].iFirstSleep, c.iFirstSleep);
    }
}

TEST(FrameBudget, WorkThatNeverStopsGetsFramesNoCloserThanTheBudgetAndTheYield)
{
    for (int64_t llPieceUs : { 1, 3, 50, 700 })
    {
        SCOPED_TRACE("pieces of " + std::to_string(llPieceUs) + " us");
        const std::vector<SFrame> frames = RunFrames(50, llPieceUs, -1);
        for (size_t i = 1; i < frames.size(); ++i)
        {
            EXPECT_GE(frames[i].llStartUs - frames[i - 1].llStartUs, CFrameBudget::BUDGET_US + CFrameBudget::YIELD_MS * 1000);
            // No more than the budget and the one piece begun within it.
            EXPECT_LT(frames[i].llStartUs - frames[i - 1].llStartUs, CFrameBudget::BUDGET_US + llPieceUs + CFrameBudget::YIELD_MS * 1000);
        }
    }
}

TEST(FrameBudget, AFrameAfterAYieldStartsAfresh)
{
    // A burst: two full frames, then what is left fits; the frame after it
    // asks for no first sleep again.
    const std::vector<SFrame> frames = RunFrames(4, 3, 1500);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].iPieces, 667);
    EXPECT_EQ(frames[1].iPieces, 667);
    EXPECT_EQ(frames[2].iPieces, 166);
    EXPECT_EQ(frames[3].iPieces, 0);
    EXPECT_EQ(frames[0].iFirstSleep, CFrameBudget::YIELD_MS);
    EXPECT_EQ(frames[1].iFirstSleep, CFrameBudget::YIELD_MS);
    EXPECT_EQ(frames[2].iFirstSleep, 0);
    EXPECT_EQ(frames[3].iFirstSleep, 0);
}

TEST(FrameBudget, TheClockGoesForward)
{
    const int64_t llFirst = CFrameBudget::NowMicroseconds();
    int64_t       llLast = llFirst;
    for (int i = 0; i < 1000; ++i)
    {
        const int64_t llNow = CFrameBudget::NowMicroseconds();
        EXPECT_GE(llNow, llLast);
        llLast = llNow;
    }
    EXPECT_GT(llFirst, 0);
}
