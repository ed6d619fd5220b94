/*
 * Checks that FindReportSection picks the report with a given number, counted from 1, out of a log
 * where each whole report ends with a line of 80 minus signs. Found text must match exactly,
 * closing rule included.
 */
#include "ReportSection.h"

#include <gtest/gtest.h>

TEST(ReportSection, TheNthCrashOfAMinuteOwnsTheNthReport)
{
    const std::string strRule = std::string(80, '-') + "\n";
    // The frame line also ends in 80 minus signs, so a plain search for the rule text would end
    // this report too early; the rule has to fill its line.
    const std::string strFirst = "KVX:DQ Server v1.5.9-r21050-custom crash report.\n2024-01-31 23:59\n#0 - a " + std::string(80, '-') + "\n" + strRule;
    const std::string strSecond = "KVX:DQ Server v1.5.9-r21050-custom crash report.\n2024-01-31 23:59\n#0 - b\n" + strRule;
    const std::string strCut = "KVX:DQ Server v1.5.9-r21050-custom crash report.\n2024-01-31 23:59\n#0 - c\n";
    struct SCase
    {
        const char* szName;
        std::string strLog;
        int         iCopy;
        bool        bFound;
        std::string strReport;
    };
    const SCase cases[] = {
        { "first of two", strFirst + strSecond, 1, true, strFirst },
        { "second of two", strFirst + strSecond, 2, true, strSecond },
        { "third of two", strFirst + strSecond, 3, false, "" },
        { "a report without its rule is not whole", strFirst + strCut, 2, false, "" },
        { "81 minus signs are not a rule", "text\n" + std::string(81, '-') + "\n", 1, false, "" },
        { "empty log", "", 1, false, "" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        SString strReport;
        EXPECT_EQ(FindReportSection(row.strLog, row.iCopy, strReport), row.bFound);
        // When nothing is found, the content of strReport is left unchecked.
        if (row.bFound)
        {
            EXPECT_EQ(strReport, row.strReport);
        }
    }
}
