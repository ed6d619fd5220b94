// Switches the process locale (all categories) for one test and restores the
// previous one when the object goes away.
#pragma once

#include <clocale>
#include <string>

class CLocaleScope
{
public:
    explicit CLocaleScope(const char* szLocale)
    {
        const char* szOld = setlocale(LC_ALL, nullptr);
        m_strOld = szOld ? szOld : "C";
        m_bSet = setlocale(LC_ALL, szLocale) != nullptr;
    }
    ~CLocaleScope() { setlocale(LC_ALL, m_strOld.c_str()); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

    // False when the locale is not installed (the old one then stays in force).
    bool IsSet() const { return m_bSet; }

private:
    std::string m_strOld;
    bool        m_bSet;
};
