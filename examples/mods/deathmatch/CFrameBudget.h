// CFrameBudget is the time one frame of the mod may spend on work that keeps
// coming, such as datagrams: while work waits the frame goes on with it for
// at most BUDGET_US, then leaves the rest to the next frames. A frame that
// took its whole budget yields: the idle sleep after it begins with
// YIELD_MS, so that a flood gets frames no closer than the budget and the
// yield together, and the console, the timers and the machine keep some of
// the processor. After any other frame the sleep begins with nothing, and
// work that comes starts the next frame at once.
//
//     budget.Begin(CFrameBudget::NowMicroseconds());
//     while (!budget.IsSpent(CFrameBudget::NowMicroseconds()) && HandleOneDatagram()) {}
//     *piSleepMin = budget.GetFirstSleep();
#pragma once

#include <cstdint>

class CFrameBudget
{
public:
    static constexpr int64_t BUDGET_US = 2000;
    static constexpr int32_t YIELD_MS = 1;

    // A monotonic clock, finer than the millisecond tick count that the
    // budget would be too short for.
    static int64_t NowMicroseconds();

    // The frame's work begins.
    void Begin(int64_t llNowUs);
    // True once the frame has taken its budget; asked before each piece of
    // work, so that a frame always does at least one.
    bool IsSpent(int64_t llNowUs);
    // The first sleep, in milliseconds, after the frame that began last.
    int32_t GetFirstSleep() const { return m_bSpent ? YIELD_MS : 0; }

private:
    int64_t m_llStartUs = 0;
    bool    m_bSpent = false;
};
