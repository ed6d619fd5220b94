/*
 * Steps from rule to rule, moving the start past each one, until the iCopy-th closes its section.
 * Text after the last rule is never returned, and an iCopy below 1 gives false.
 */
#include "ReportSection.h"

bool FindReportSection(const SString& strLog, int iCopy, SString& strReport)
{
    const std::string strRule = std::string(80, '-') + "\n";
    size_t            uiStart = 0;
    for (int iSection = 1; iSection <= iCopy; ++iSection)
    {
        // A rule counts only as a whole line.
        size_t uiRule = uiStart;
        // In a line of 81 minus signs the match starts at the second one, after a "-", and is
        // skipped.
        while ((uiRule = strLog.find(strRule, uiRule)) != std::string::npos && uiRule > 0 && strLog[uiRule - 1] != '\n')
            uiRule += strRule.size();
        if (uiRule == std::string::npos)
            return false;
        const size_t uiEnd = uiRule + strRule.size();
        if (iSection == iCopy)
        {
            strReport = strLog.substr(uiStart, uiEnd - uiStart);
            return true;
        }
        uiStart = uiEnd;
    }
    return false;
}
