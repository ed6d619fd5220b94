// The two ways the main loop sleeps between frames, apart from the server so
// that tests can drive them with a clock of their own:
//  - the idle sleep: one coarse sleep of at most 50 ms, then 1-ms naps that
//    end on pending work or when the maximum sleep has passed;
//  - the frame-rate limiter, which sleeps only the part of the remaining
//    period above 30 % of it and carries the timing error into the next frame.
// A mod that offers a pending-work descriptor is served by one poll on it (and
// on the console's keys and the quit signals) in place of the naps, and may
// ask for no first sleep at all.
//
//     IdleSleep(GetSystemWaitingClock(), 20, 40, [&] { return HasWork(); });
#pragma once

#include <cstdint>
#include <functional>
#include <poll.h>

// The seam for time and waiting: the tick count, and the two ways to wait
// (a sleep, a poll on descriptors). The system's is real; a test's counts.
class CWaitingClock
{
public:
    // Milliseconds that never step back (the process tick count).
    virtual uint64_t GetTickCount64() = 0;
    // A microsecond sleep of uiMilliseconds * 1000.
    virtual void     SleepMilliseconds(uint32_t uiMilliseconds) = 0;
    // poll(2): waits up to iTimeoutMs for the entries' events.
    virtual int      Poll(pollfd* pEntries, nfds_t uiCount, int iTimeoutMs) = 0;

protected:
    ~CWaitingClock() = default;
};

// The tick count of SharedUtil and usleep.
CWaitingClock& GetSystemWaitingClock();

// Clamps a sleep or nap count to 1..50.
int32_t ClampSleepTime(int32_t iMilliseconds);
// The first sleep of a mod with a work descriptor: 0..50. Its poll wakes for
// the work, so the sleep only bounds the frame rate, and a mod that asks for
// 0 (or less) has its next frame start as soon as work comes.
int32_t ClampFirstWaitTime(int32_t iMilliseconds);

// What the idle sleep may wait on in place of its naps. Without a work
// descriptor it naps as designed and looks at nothing else here.
struct SIdleWaitSources
{
    int  iWorkDescriptor = -1;   // readable when the mod has pending work
    int  iKeyDescriptor = -1;    // where the console reads keys; -1: none
    bool bKeyWaiting = false;    // a key is already read ahead, out of poll's sight
    int  iQuitDescriptor = -1;   // readable once a quit signal has come; -1: none
};

struct SIdleWaitResult
{
    bool  bWorkDescriptorInvalid = false;   // poll found it not open; the sleep napped instead
    short sKeyEvents = 0;                   // what poll reported for the key descriptor
};

// With a work descriptor: the same deadline, the first sleep of
// ClampFirstWaitTime, then one HasPendingWork check and one poll for the time
// left until the deadline (which the naps, at most 50, may not reach).
SIdleWaitResult IdleSleep(CWaitingClock& clock, int32_t iSleepMin, int32_t iSleepMax, const std::function<bool()>& hasPendingWork,
                          const SIdleWaitSources& sources = {});

// dLastFrameTime and dFrameTimeCarry are the limiter's state in
// milliseconds; iFrameRate must be above 0.
void LimitFrameRate(CWaitingClock& clock, int32_t iFrameRate, double& dLastFrameTime, double& dFrameTimeCarry);
