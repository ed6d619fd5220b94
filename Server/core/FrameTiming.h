// The two ways the main loop sleeps between frames, apart from the server so
// that tests can drive them with a clock of their own:
//  - the idle sleep: one coarse sleep of at most 50 ms, then 1-ms naps that
//    end on pending work or when the maximum sleep has passed;
//  - the frame-rate limiter, which sleeps only the part of the remaining
//    period above 30 % of it and carries the timing error into the next frame.
//
//     IdleSleep(GetSystemFrameClock(), 20, 40, [&] { return HasWork(); });
#pragma once

#include <cstdint>
#include <functional>

class CFrameClock
{
public:
    // Milliseconds that never step back (the process tick count).
    virtual uint64_t GetTickCount64() = 0;
    // A microsecond sleep of uiMilliseconds * 1000.
    virtual void     SleepMilliseconds(uint32_t uiMilliseconds) = 0;

protected:
    ~CFrameClock() = default;
};

// The tick count of SharedUtil and usleep.
CFrameClock& GetSystemFrameClock();

// Clamps a sleep or nap count to 1..50.
int32_t ClampSleepTime(int32_t iMilliseconds);

void IdleSleep(CFrameClock& clock, int32_t iSleepMin, int32_t iSleepMax, const std::function<bool()>& hasPendingWork);

// dLastFrameTime and dFrameTimeCarry are the limiter's state in
// milliseconds; iFrameRate must be above 0.
void LimitFrameRate(CFrameClock& clock, int32_t iFrameRate, double& dLastFrameTime, double& dFrameTimeCarry);
