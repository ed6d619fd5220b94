/*
 * Converts ledger entries to text lines and back. A line is five fields joined by single blanks,
 * and the parser insists on exactly five, so a field must neither be empty nor contain a blank.
 * Absent values are therefore written as "-" and turned back into 0 or an empty string on reading.
 */
#include "LedgerLine.h"

#include "DumpFiles.h"

#include <cstdlib>
#include <vector>

namespace
{
    constexpr size_t MAX_CRASH_ID = 128;

    // Makes any text fit one field: empty becomes "-", the rest is cut to 128 bytes and each byte
    // outside the kept set is replaced, so "a b" is written as "a?b". The replacement is not
    // undone on reading.
    SString FieldText(const SString& strText)
    {
        if (strText.empty())
            return "-";
        SString strField = strText.substr(0, MAX_CRASH_ID);
        for (char& c : strField)
        {
            const bool bKept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
                               c == '_' || c == '-';
            if (!bKept)
                c = '?';
        }
        return strField;
    }

    bool IsUtcTimeText(const SString& strText)
    {
        // A "d" stands for any digit and every other character for itself. Only the shape is
        // tested, so month 99 would pass.
        static const char szShape[] = "dddd-dd-ddTdd:dd:ddZ";
        if (strText.size() != sizeof(szShape) - 1)
            return false;
        for (size_t i = 0; i < strText.size(); ++i)
        {
            const bool bDigit = strText[i] >= '0' && strText[i] <= '9';
            if (szShape[i] == 'd' ? !bDigit : strText[i] != szShape[i])
                return false;
        }
        return true;
    }
}

const char* OutcomeText(ELedgerOutcome eOutcome)
{
    switch (eOutcome)
    {
        case ELedgerOutcome::Uploaded:
            return "uploaded";
        case ELedgerOutcome::Refused:
            return "refused";
        case ELedgerOutcome::TooLarge:
            return "too-large";
    }
    return "uploaded";
}

SString UtcTimeText(time_t when)
{
    struct tm utc = {};
    gmtime_r(&when, &utc);
    // struct tm counts years from 1900 and months from 0: 127 and 0 are written as 2027-01.
    return SString("%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}

SString FormatLedgerLine(const SLedgerEntry& entry)
{
    const SString strStatus = entry.iStatus > 0 ? SString("%d", entry.iStatus) : SString("-");
    return entry.strTime + " " + entry.strDump + " " + OutcomeText(entry.eOutcome) + " " + strStatus + " " + FieldText(entry.strCrashId) + "\n";
}

bool ParseLedgerLine(const SString& strLine, SLedgerEntry& entry)
{
    std::vector<SString> fields;
    strLine.SplitAll(" ", fields);
    if (fields.size() != 5)
        return false;
    SDumpName name;
    if (!IsUtcTimeText(fields[0]) || !ParseDumpName(fields[1], name))
        return false;
    bool bKnown = false;
    // Matching against OutcomeText keeps reading and writing on the same words. A new outcome must
    // be added to this list too, or its lines are rejected. The entry is filled from here on,
    // before the last checks, so its content counts only when the result is true.
    for (ELedgerOutcome eOutcome : { ELedgerOutcome::Uploaded, ELedgerOutcome::Refused, ELedgerOutcome::TooLarge })
        if (fields[2] == OutcomeText(eOutcome))
        {
            entry.eOutcome = eOutcome;
            bKnown = true;
        }
    if (!bKnown)
        return false;
    if (fields[3] == "-")
        entry.iStatus = 0;
    else if (fields[3].size() == 3 && fields[3].find_first_not_of("0123456789") == std::string::npos)
        entry.iStatus = atoi(fields[3].c_str());
    else
        return false;
    if (fields[4].empty())
        return false;
    entry.strTime = fields[0];
    entry.strDump = fields[1];
    entry.strCrashId = fields[4] == "-" ? SString() : fields[4];
    return true;
}
