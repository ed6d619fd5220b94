// The standard process metrics of the server's own process, read from /proc
// by the thread that serves the page: processor time, memory, descriptors and
// the start time. A figure that cannot be read is left out of the page.
//
//     SProcessMetrics process = ReadProcessMetrics();
//     AppendProcessMetrics(strPage, process);
#pragma once

#include "SString.h"

#include <cstdint>

struct SProcessMetrics
{
    bool     bStat = false;              // /proc/self/stat was read
    double   dCpuSeconds = 0.0;          // user and system time
    uint64_t ullResidentBytes = 0;
    uint64_t ullVirtualBytes = 0;
    bool     bStartTime = false;         // the boot time was read as well
    double   dStartTimeSeconds = 0.0;    // since the epoch
    int64_t  llOpenDescriptors = -1;     // -1: not read
    int64_t  llMaxDescriptors = -1;      // -1: not read or no limit
};

// Parses the text of /proc/<pid>/stat; bStat stays false on a short or
// broken text. The times are in clock ticks and memory in pages.
void ParseProcessStat(const char* pText, size_t uiLength, long lTicksPerSecond, long lPageSize, uint64_t ullBootTimeSeconds,
                      SProcessMetrics& metrics);

SProcessMetrics ReadProcessMetrics();

// The six families in the text format, each with its HELP and TYPE.
void AppendProcessMetrics(SString& strOut, const SProcessMetrics& metrics);
