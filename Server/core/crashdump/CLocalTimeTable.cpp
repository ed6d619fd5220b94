/*
 * Samples the C library's zone offset ahead of time and keeps each change, in time order, in a
 * small table. A lookup walks that list, adds the offset it finds to the UTC seconds and splits
 * the sum into a calendar date by arithmetic alone. A table has to be prepared before it is asked;
 * until then the offset is 0. To keep one current, a second table is rebuilt and then published
 * through an atomic index.
 */
#include "CLocalTimeTable.h"

#include <ctime>

namespace CrashDump
{
    namespace
    {
        // Gives seconds east of UTC, 3600 for a zone one hour ahead; a time the library cannot
        // convert counts as UTC.
        int32_t OffsetByLibrary(int64_t llUnixTime)
        {
            const time_t t = static_cast<time_t>(llUnixTime);
            struct tm    local = {};
            if (!localtime_r(&t, &local))
                return 0;
            return static_cast<int32_t>(local.tm_gmtoff);
        }
    }

    void CLocalTimeTable::Prepare()
    {
        Prepare(CurrentUnixTime());
    }

    void CLocalTimeTable::Prepare(int64_t llStart)
    {
        // localtime_r is not required to look at the zone setting itself, so a changed one might
        // go unnoticed without this.
        tzset();
        m_llPreparedFrom = llStart;
        m_iFirstOffset = OffsetByLibrary(llStart);
        m_iTransitionCount = 0;

        // Zones change their offset at most a few times a year; six-hour steps
        // find each change, and halving the step pins it to the second.
        constexpr int64_t STEP = 6 * 3600;
        constexpr int64_t SPAN = 400LL * 86400;
        int32_t           iOffset = m_iFirstOffset;
        for (int64_t llAt = llStart + STEP; llAt <= llStart + SPAN && m_iTransitionCount < MAX_TRANSITIONS; llAt += STEP)
        {
            const int32_t iNext = OffsetByLibrary(llAt);
            if (iNext == iOffset)
                continue;
            int64_t llLow = llAt - STEP;   // still the old offset
            int64_t llHigh = llAt;         // already the new one
            // The low end keeps the old offset and the high end another one, so the loop stops
            // with llHigh on the first second after the change, within 15 halvings of 21600
            // seconds.
            while (llHigh - llLow > 1)
            {
                const int64_t llMiddle = llLow + (llHigh - llLow) / 2;
                if (OffsetByLibrary(llMiddle) == iOffset)
                    llLow = llMiddle;
                else
                    llHigh = llMiddle;
            }
            m_Transitions[m_iTransitionCount++] = { llHigh, iNext };
            iOffset = iNext;
        }
    }

    int64_t CLocalTimeTable::CurrentUnixTime()
    {
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        return static_cast<int64_t>(now.tv_sec);
    }

    // A time before the table's start gets the first offset, one past its span the last.
    int32_t CLocalTimeTable::GetOffset(int64_t llUnixTime) const
    {
        int32_t iOffset = m_iFirstOffset;
        for (int i = 0; i < m_iTransitionCount && m_Transitions[i].llFrom <= llUnixTime; ++i)
            iOffset = m_Transitions[i].iOffset;
        return iOffset;
    }

    SCivilTime CLocalTimeTable::ToLocal(int64_t llUnixTime) const
    {
        return FromUtc(llUnixTime + GetOffset(llUnixTime));
    }

    SCivilTime CLocalTimeTable::Now() const
    {
        return ToLocal(CurrentUnixTime());
    }

    SCivilTime CLocalTimeTable::FromUtc(int64_t llUnixTime)
    {
        int64_t llDays = llUnixTime / 86400;
        int64_t llSeconds = llUnixTime % 86400;
        // Division rounds toward zero: second -1 gives day 0 and -1 seconds, corrected here to day
        // -1 and 86399.
        if (llSeconds < 0)
        {
            llSeconds += 86400;
            --llDays;
        }

        // Days since 1970-01-01 to a date of the proleptic Gregorian calendar,
        // counted in 400-year eras that start on 1 March.
        llDays += 719468;
        // Unix time 0 is day 719468: era 4, day of era 135080, year of era 369, day of year 306,
        // month 10 from March, which comes out as 1 January 1970.
        const int64_t llEra = (llDays >= 0 ? llDays : llDays - 146096) / 146097;
        const int64_t llDayOfEra = llDays - llEra * 146097;
        const int64_t llYearOfEra = (llDayOfEra - llDayOfEra / 1460 + llDayOfEra / 36524 - llDayOfEra / 146096) / 365;
        const int64_t llDayOfYear = llDayOfEra - (365 * llYearOfEra + llYearOfEra / 4 - llYearOfEra / 100);
        const int64_t llMonthFromMarch = (5 * llDayOfYear + 2) / 153;

        SCivilTime civil;
        civil.iDay = static_cast<int>(llDayOfYear - (153 * llMonthFromMarch + 2) / 5 + 1);
        civil.iMonth = static_cast<int>(llMonthFromMarch < 10 ? llMonthFromMarch + 3 : llMonthFromMarch - 9);
        civil.iYear = static_cast<int>(llYearOfEra + llEra * 400 + (civil.iMonth <= 2 ? 1 : 0));
        civil.iHour = static_cast<int>(llSeconds / 3600);
        civil.iMinute = static_cast<int>(llSeconds / 60 % 60);
        civil.iSecond = static_cast<int>(llSeconds % 60);
        return civil;
    }

    void CCurrentLocalTime::Prepare(int64_t llNow)
    {
        const int iCurrent = m_iCurrent.load(std::memory_order_relaxed);
        m_Tables[1 - iCurrent].Prepare(llNow);
        // Pairs with the acquire load in Get(): whoever sees the new index sees the finished
        // table.
        m_iCurrent.store(1 - iCurrent, std::memory_order_release);
    }

    bool CCurrentLocalTime::Refresh(int64_t llNow)
    {
        if (llNow - Get().GetPreparedFrom() < REFRESH_SECONDS)
            return false;
        Prepare(llNow);
        return true;
    }
}
