// The dumps of a dump directory as the core names them. A final name is
// "server_<version>_<YYYYMMDD>_<HHMM>[_N].dmp"; the names a dump passes
// through on its way there (the crash handler's own, the per-process
// ".<pid>" one) are not, so a dump still being written is never listed.
//
//     std::vector<SDumpFile> dumps;
//     SString                strError;
//     if (ListDumps("mods/deathmatch/dumps", dumps, strError))
//         for (const SDumpFile& dump : dumps)   // oldest first
//             printf("%s %s\n", dump.strName.c_str(), dump.name.strVersion.c_str());
#pragma once

#include "SString.h"

#include <cstdint>
#include <vector>

struct SDumpName
{
    SString strVersion;   // "1.5.9"
    SString strStamp;     // "YYYYMMDD_HHMM", local time of the crash
    int     iCopy = 1;    // 2, 3, ... for later crashes of the same minute
};

struct SDumpFile
{
    SString   strName;
    SDumpName name;
    uint64_t  ullSize = 0;
    int64_t   llModifiedNs = 0;
};

[[nodiscard]] bool ParseDumpName(const SString& strName, SDumpName& name);

// The per-crash report log the core writes beside a dump of that minute.
SString ReportLogName(const SDumpName& name);

// The final-named dumps of the directory, oldest first (by modification
// time, then by name). False, with the system's reason, when the directory
// cannot be read.
[[nodiscard]] bool ListDumps(const SString& strDirectory, std::vector<SDumpFile>& dumps, SString& strError);
