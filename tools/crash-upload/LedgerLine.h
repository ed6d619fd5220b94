// One line of the upload ledger, "uploaded.log" in the dump directory: the
// UTC time, the dump's name, what became of it, the collector's HTTP status
// ("-" when none) and its crash id ("-" when none), separated by blanks.
//
//     2027-01-03T11:20:05Z server_1.5.9_20270103_1119.dmp uploaded 200 bp-5f1c...
//     2027-01-03T11:21:40Z server_1.5.9_20270103_1120.dmp refused 413 -
//     2027-01-03T11:22:00Z server_1.5.9_20270103_1121.dmp too-large - -
//
// Every line names a dump that is done with: it is never sent again.
#pragma once

#include "SString.h"

#include <ctime>

enum class ELedgerOutcome
{
    Uploaded,   // the collector took it (2xx)
    Refused,    // the collector refused it (a 4xx other than 429)
    TooLarge,   // larger than --max-size, never sent
};

struct SLedgerEntry
{
    SString        strTime;       // "YYYY-MM-DDTHH:MM:SSZ"
    SString        strDump;
    ELedgerOutcome eOutcome = ELedgerOutcome::Uploaded;
    int            iStatus = 0;   // 0: none
    SString        strCrashId;    // empty: none
};

// "YYYY-MM-DDTHH:MM:SSZ"
SString UtcTimeText(time_t when);

// The line, "\n" included. A crash id is written with anything but
// letters, digits and ".:_-" as "?", so that it stays one field.
SString FormatLedgerLine(const SLedgerEntry& entry);
// A line without its "\n"; false for one that is not a whole entry.
[[nodiscard]] bool ParseLedgerLine(const SString& strLine, SLedgerEntry& entry);
const char* OutcomeText(ELedgerOutcome eOutcome);
