// What a run removes afterwards: of the dumps the ledger lists as done,
// all but the newest uiKeep, and the per-crash report log of each once no
// dump that stays still needs it. A pending dump is never removed; the
// pending-upload files are the core's and stay as they are.
//
//     SRetentionPlan plan = PlanRetention(dumps, done, 20);
//     for (const SString& strName : plan.dumps) ...
#pragma once

#include "DumpFiles.h"
#include "SString.h"

#include <set>
#include <vector>

struct SRetentionPlan
{
    std::vector<SString> dumps;   // oldest first
    std::vector<SString> logs;
};

// dumps oldest first, as ListDumps gives them; done: the ledger's names.
SRetentionPlan PlanRetention(const std::vector<SDumpFile>& dumps, const std::set<SString>& done, size_t uiKeep);
