/*
 * Only plans the removal: counts the done dumps present, then marks the surplus from the front of
 * the list, which must be oldest first.
 */
#include "Retention.h"

SRetentionPlan PlanRetention(const std::vector<SDumpFile>& dumps, const std::set<SString>& done, size_t uiKeep)
{
    size_t uiDone = 0;
    for (const SDumpFile& dump : dumps)
        uiDone += done.count(dump.strName);

    SRetentionPlan    plan;
    std::set<SString> removedLogs;
    std::set<SString> neededLogs;
    // With 23 done and 20 to keep, the 3 oldest done dumps go; the comparison prevents an unsigned
    // wrap.
    size_t            uiToRemove = uiDone > uiKeep ? uiDone - uiKeep : 0;
    for (const SDumpFile& dump : dumps)
    {
        const SString strLog = ReportLogName(dump.name);
        if (uiToRemove > 0 && done.count(dump.strName))
        {
            plan.dumps.push_back(dump.strName);
            removedLogs.insert(strLog);
            --uiToRemove;
        }
        else
            neededLogs.insert(strLog);
    }
    for (const SString& strLog : removedLogs)
        if (!neededLogs.count(strLog))
            plan.logs.push_back(strLog);
    return plan;
}
