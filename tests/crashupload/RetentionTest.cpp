/*
 * Checks which dumps and logs PlanRetention selects for removal. The helper turns names into
 * parsed dump records; the table then refers to those records by index, for the done set as well
 * as for the expected removals.
 */
#include "Retention.h"

#include <gtest/gtest.h>

namespace
{
    std::vector<SDumpFile> Dumps(const std::vector<const char*>& names)
    {
        std::vector<SDumpFile> dumps;
        for (const char* szName : names)
        {
            SDumpFile dump;
            dump.strName = szName;
            // EXPECT is used since the ASSERT macros return without a value and so do not compile
            // in a function that returns a vector.
            EXPECT_TRUE(ParseDumpName(dump.strName, dump.name)) << szName;
            dumps.push_back(dump);
        }
        return dumps;
    }
}

TEST(Retention, RemovesOnlyOldDoneDumpsAndLogsNoDumpNeeds)
{
    const std::vector<SDumpFile> dumps = Dumps({
        "server_1.5.9_20270101_1000.dmp",    // 0
        "server_1.5.9_20270101_1000_2.dmp",  // 1
        "server_1.5.9_20270101_1100.dmp",    // 2
        "server_1.5.9_20270101_1200.dmp",    // 3
        "server_1.5.9_20270101_1300.dmp",    // 4
    });
    struct SCase
    {
        const char*              szName;
        std::vector<int>         done;
        size_t                   uiKeep;
        std::vector<int>         removed;
        std::vector<const char*> logs;
    };
    // In the second row dumps 0, 3 and 4 are done and one is kept: 4 stays as the newest, 0 and 3
    // go. The 1200 log goes with dump 3, while the 1000 log stays for pending dump 1.
    const SCase cases[] = {
        { "three done, keep 2: the oldest done goes", { 0, 2, 4 }, 2, { 0 }, {} },
        { "its log stays while a pending dump of that minute needs it", { 0, 3, 4 }, 1, { 0, 3 }, { "server_custom_20270101_1200.log" } },
        { "both of a minute gone: their log goes", { 0, 1, 4 }, 1, { 0, 1 }, { "server_custom_20270101_1000.log" } },
        { "keep 0: every done one goes", { 0, 1, 2, 3, 4 }, 0, { 0, 1, 2, 3, 4 },
          { "server_custom_20270101_1000.log", "server_custom_20270101_1100.log", "server_custom_20270101_1200.log", "server_custom_20270101_1300.log" } },
        { "fewer done than kept", { 3 }, 2, {}, {} },
        { "pending ones are never removed", {}, 0, {}, {} },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        std::set<SString> done;
        for (int i : row.done)
            done.insert(dumps[i].strName);
        const SRetentionPlan plan = PlanRetention(dumps, done, row.uiKeep);
        std::vector<SString> removed;
        for (int i : row.removed)
            removed.push_back(dumps[i].strName);
        // Vectors compare element by element, so the plan must also list removals in the order of
        // the input, oldest first, and name a log shared by two dumps once.
        EXPECT_EQ(plan.dumps, removed);
        EXPECT_EQ(plan.logs, std::vector<SString>(row.logs.begin(), row.logs.end()));
    }
}
