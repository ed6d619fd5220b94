// Local time for code inside a signal handler, where localtime() cannot be
// called (it reads the zone files and takes the C library's lock). Prepare()
// runs at installation and records the zone's offset from UTC together with
// every change of it over the following 400 days; ToLocal then needs only
// arithmetic and the clock system call.
#pragma once

#include <cstdint>

struct SCivilTime
{
    int iYear = 1970;
    int iMonth = 1;   // 1-12
    int iDay = 1;     // 1-31
    int iHour = 0;
    int iMinute = 0;
    int iSecond = 0;
};

class CLocalTimeTable
{
public:
    // Not safe in a signal handler; call again to follow a changed zone.
    void Prepare();

    // Safe in a signal handler.
    SCivilTime        Now() const;
    SCivilTime        ToLocal(int64_t llUnixTime) const;
    int32_t           GetOffset(int64_t llUnixTime) const;
    static SCivilTime FromUtc(int64_t llUnixTime);
    static int64_t    CurrentUnixTime();

private:
    struct STransition
    {
        int64_t llFrom;   // first second of the new offset
        int32_t iOffset;
    };
    static constexpr int MAX_TRANSITIONS = 32;

    int32_t     m_iFirstOffset = 0;
    int         m_iTransitionCount = 0;
    STransition m_Transitions[MAX_TRANSITIONS] = {};
};
