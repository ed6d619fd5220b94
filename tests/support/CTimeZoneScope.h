// Switches the process time zone (TZ, then tzset) for one test and restores
// the previous setting when the object goes away. POSIX zone texts such as
// "KVX-05:30" (five and a half hours east of UTC) need no zone database.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

class CTimeZoneScope
{
public:
    explicit CTimeZoneScope(const char* szZone)
    {
        const char* szOld = getenv("TZ");
        m_bHadOld = szOld != nullptr;
        m_strOld = szOld ? szOld : "";
        setenv("TZ", szZone, 1);
        tzset();
    }
    ~CTimeZoneScope()
    {
        if (m_bHadOld)
            setenv("TZ", m_strOld.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    CTimeZoneScope(const CTimeZoneScope&) = delete;
    CTimeZoneScope& operator=(const CTimeZoneScope&) = delete;

private:
    std::string m_strOld;
    bool        m_bHadOld;
};
