/*
 * Checks the text form of a ledger entry in both directions. The first test formats entries with
 * FormatLedgerLine, compares the exact line and feeds it back through ParseLedgerLine; the second
 * gives the parser damaged lines that it must refuse.
 */
#include "LedgerLine.h"

#include <gtest/gtest.h>

TEST(LedgerLine, WritesOneLineThatReadsBack)
{
    struct SCase
    {
        SLedgerEntry entry;
        const char*  szLine;
    };
    // A status of 0 and an empty id are both written as "-", so a line keeps its five fields.
    const SCase cases[] = {
        { { "2027-01-03T11:20:05Z", "server_1.5.9_20270103_1119.dmp", ELedgerOutcome::Uploaded, 200, "bp-5f1c0000-0000-4000-8000-000000000001" },
          "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp uploaded 200 bp-5f1c0000-0000-4000-8000-000000000001\n" },
        { { "2027-01-03T11:21:40Z", "server_1.5.9_20270103_1120_2.dmp", ELedgerOutcome::Refused, 413, "" },
          "2027-01-03T11:21:40Z server_1.5.9_20270103_1120_2.dmp refused 413 -\n" },
        { { "2027-01-03T11:22:00Z", "server_1.5.9_20270103_1121.dmp", ELedgerOutcome::TooLarge, 0, "" },
          "2027-01-03T11:22:00Z server_1.5.9_20270103_1121.dmp too-large - -\n" },
        // An id from a body stays one field on one line.
        { { "2027-01-03T11:23:00Z", "server_1.5.9_20270103_1122.dmp", ELedgerOutcome::Uploaded, 201, "a b\nc\x1b" },
          "2027-01-03T11:23:00Z server_1.5.9_20270103_1122.dmp uploaded 201 a?b?c?\n" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szLine);
        const SString strLine = FormatLedgerLine(row.entry);
        EXPECT_EQ(strLine, row.szLine);
        SLedgerEntry read;
        // The parser takes the line without its newline, so the last character is cut off first.
        ASSERT_TRUE(ParseLedgerLine(strLine.substr(0, strLine.size() - 1), read));
        EXPECT_EQ(read.strDump, row.entry.strDump);
        EXPECT_EQ(read.eOutcome, row.entry.eOutcome);
        // The id is not compared, because formatting can change it for good: "a b\nc\x1b" is
        // written as a?b?c?.
        EXPECT_EQ(read.iStatus, row.entry.iStatus);
    }
    EXPECT_EQ(UtcTimeText(0), "1970-01-01T00:00:00Z");
    // 1798370405 is 20814 whole days plus 40805 seconds, and 40805 is 11 h 20 min 5 s.
    EXPECT_EQ(UtcTimeText(1798370405), "2026-12-27T11:20:05Z");
}

TEST(LedgerLine, RefusesWhatIsNotAWholeEntry)
{
    // In order: nothing at all, no id, a cut dump name, a staging name, a time without T and Z, an
    // unknown outcome, a four-digit status, a sixth field, and a double space.
    const char* const lines[] = {
        "",
        "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp uploaded 200",
        "2027-01-03T11:20:05Z server_1.5.9_2027",
        "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.4242.dmp uploaded 200 -",
        "2027-01-03 11:20:05 server_1.5.9_20270103_1119.dmp uploaded 200 -",
        "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp sent 200 -",
        "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp uploaded 2000 -",
        "2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp uploaded 200 - extra",
        "2027-01-03T11:20:05Z  server_1.5.9_20270103_1119.dmp uploaded 200 -",
    };
    for (const char* szLine : lines)
    {
        SCOPED_TRACE(szLine);
        SLedgerEntry entry;
        EXPECT_FALSE(ParseLedgerLine(szLine, entry));
    }
}
