// The crash's own report in a per-crash report log. The core appends one
// report per crash to the log of the report's minute, each ending with a
// rule of 80 minus signs, so the N-th crash of a minute (the dump's copy
// number) owns the N-th report of that minute's log.
//
//     SString strReport;
//     if (FindReportSection(strLogText, 2, strReport))   // for server_..._HHMM_2.dmp
//         ...
#pragma once

#include "SString.h"

// The iCopy-th report of the log, rule included; false when the log has
// fewer whole reports.
[[nodiscard]] bool FindReportSection(const SString& strLog, int iCopy, SString& strReport);
