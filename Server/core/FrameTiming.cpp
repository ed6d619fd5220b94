#include "FrameTiming.h"

#include "SharedUtil.Time.h"

#include <algorithm>
#include <cstdint>
#include <unistd.h>

namespace
{
    class CSystemWaitingClock final : public CWaitingClock
    {
    public:
        uint64_t GetTickCount64() override { return SharedUtil::GetTickCount64(); }
        void     SleepMilliseconds(uint32_t uiMilliseconds) override { usleep(uiMilliseconds * 1000); }
        int      Poll(pollfd* pEntries, nfds_t uiCount, int iTimeoutMs) override { return poll(pEntries, uiCount, iTimeoutMs); }
    };

    // The limiter's factors are single-precision constants; the arithmetic
    // around them is double.
    constexpr float SLEEP_SHARE_KEPT = 0.3f;
    constexpr float CARRY_LOWEST = -0.9f;
    constexpr float CARRY_HIGHEST = 0.1f;

    // Up to iNaps times: stop on pending work, nap 1 ms, stop at the deadline.
    void Nap(CWaitingClock& clock, int32_t iNaps, uint64_t ullDeadline, const std::function<bool()>& hasPendingWork)
    {
        for (int32_t i = 0; i < iNaps; ++i)
        {
            if (hasPendingWork())
                break;
            clock.SleepMilliseconds(1);
            if (clock.GetTickCount64() >= ullDeadline)
                break;
        }
    }
}

CWaitingClock& GetSystemWaitingClock()
{
    static CSystemWaitingClock clock;
    return clock;
}

int32_t ClampSleepTime(int32_t iMilliseconds)
{
    return std::clamp(iMilliseconds, 1, 50);
}

int32_t ClampFirstWaitTime(int32_t iMilliseconds)
{
    return std::clamp(iMilliseconds, 0, 50);
}

SIdleWaitResult IdleSleep(CWaitingClock& clock, int32_t iSleepMin, int32_t iSleepMax, const std::function<bool()>& hasPendingWork,
                          const SIdleWaitSources& sources)
{
    const uint64_t ullDeadline = clock.GetTickCount64() + static_cast<uint64_t>(static_cast<int64_t>(iSleepMax));
    const int32_t  iShorter = std::min(iSleepMin, iSleepMax);

    if (sources.iWorkDescriptor < 0)
        clock.SleepMilliseconds(static_cast<uint32_t>(ClampSleepTime(iShorter)));
    else if (const int32_t iFirst = ClampFirstWaitTime(iShorter); iFirst > 0)
        clock.SleepMilliseconds(static_cast<uint32_t>(iFirst));

    // max - shorter cannot overflow for the values a mod can sensibly give,
    // but a 64-bit difference keeps hostile ones defined.
    const int64_t llNaps = static_cast<int64_t>(iSleepMax) - iShorter;
    const int32_t iNaps = ClampSleepTime(static_cast<int32_t>(std::min<int64_t>(llNaps, 50)));

    SIdleWaitResult result;
    if (sources.iWorkDescriptor < 0)
    {
        Nap(clock, iNaps, ullDeadline, hasPendingWork);
        return result;
    }

    if (hasPendingWork() || sources.bKeyWaiting)
        return result;
    const uint64_t ullNow = clock.GetTickCount64();
    if (ullNow >= ullDeadline)
        return result;
    // Until the deadline: the limit of 50 is on the number of naps, which
    // this wait replaces, so the maximum sleep holds in full.
    const int iTimeout = static_cast<int>(std::min<uint64_t>(ullDeadline - ullNow, INT32_MAX));

    // A negative descriptor is left out by poll: no keys, no events. A quit
    // signal that came after the last look at the quit flag is waiting in
    // its descriptor, so it ends the wait as one during the poll does.
    pollfd entries[3] = { { sources.iWorkDescriptor, POLLIN, 0 },
                          { sources.iKeyDescriptor, POLLIN, 0 },
                          { sources.iQuitDescriptor, POLLIN, 0 } };
    // A signal (a quit, a resized terminal) ends the wait: the next frame
    // comes at once and sees it.
    if (clock.Poll(entries, 3, iTimeout) < 0)
        return result;
    result.sKeyEvents = entries[1].revents;
    if (entries[0].revents & POLLNVAL)
    {
        result.bWorkDescriptorInvalid = true;
        Nap(clock, iNaps, ullDeadline, hasPendingWork);
    }
    return result;
}

void LimitFrameRate(CWaitingClock& clock, int32_t iFrameRate, double& dLastFrameTime, double& dFrameTimeCarry)
{
    const double dPeriod = 1000.0 / iFrameRate;

    double dNow = static_cast<double>(clock.GetTickCount64());
    double dElapsed = dNow - dLastFrameTime + dFrameTimeCarry;
    if (dPeriod > dElapsed)
    {
        const double dWait = (dPeriod - dElapsed) - SLEEP_SHARE_KEPT * dPeriod;
        if (dWait >= 1)
            clock.SleepMilliseconds(static_cast<uint32_t>(dWait));
        dNow = static_cast<double>(clock.GetTickCount64());
        dElapsed = dNow - dLastFrameTime + dFrameTimeCarry;
    }

    double dError = dElapsed - dPeriod;
    if (CARRY_LOWEST * dPeriod > dError)
        dError = CARRY_LOWEST * dPeriod;
    else if (dError > CARRY_HIGHEST * dPeriod)
        dError = CARRY_HIGHEST * dPeriod;

    dLastFrameTime = dNow;
    dFrameTimeCarry = dError;
}
