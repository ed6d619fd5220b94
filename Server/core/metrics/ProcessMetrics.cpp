/*
 * Reads the process's own figures from /proc and the resource limit, and writes them as metric
 * families. ReadProcessMetrics gathers the raw text and system values and hands them to
 * ParseProcessStat, which works on its arguments alone. What could not be read is marked by a
 * false flag or a negative number, and AppendProcessMetrics then leaves the family off the page
 * instead of showing a zero. The family names start with "process_", the prefix IsCoreMetricName
 * keeps from the mod.
 */
#include "ProcessMetrics.h"

#include "ProcText.h"

#include <cinttypes>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
    // A small /proc file whole; 0 when it cannot be read.
    size_t ReadSmallFile(const char* szPath, char* pBuffer, size_t uiSize)
    {
        const int iFd = open(szPath, O_RDONLY | O_CLOEXEC);
        if (iFd < 0)
            return 0;
        size_t uiUsed = 0;
        while (uiUsed < uiSize)
        {
            // One read may bring less than the whole file, so reading goes on until the end, an
            // error or a full buffer. What came before an error is kept, and a file longer than
            // the buffer is cut.
            const ssize_t iRead = read(iFd, pBuffer + uiUsed, uiSize - uiUsed);
            if (iRead <= 0)
                break;
            uiUsed += static_cast<size_t>(iRead);
        }
        close(iFd);
        return uiUsed;
    }

    // "btime" of /proc/stat: the boot time in seconds since the epoch.
    uint64_t ReadBootTime()
    {
        char         szBuffer[16384];
        const size_t uiLength = ReadSmallFile("/proc/stat", szBuffer, sizeof(szBuffer));
        const char*  pEnd = szBuffer + uiLength;
        for (const char* pLine = szBuffer; pLine < pEnd;)
        {
            const char* pLineEnd = static_cast<const char*>(memchr(pLine, '\n', static_cast<size_t>(pEnd - pLine)));
            if (!pLineEnd)
                pLineEnd = pEnd;
            // More than six characters means at least one follows "btime ", so there is something
            // to parse.
            if (pLineEnd - pLine > 6 && memcmp(pLine, "btime ", 6) == 0)
            {
                const char* pText = pLine + 6;
                return SysIo::ParseDecimal(pText, pLineEnd);
            }
            pLine = pLineEnd + 1;
        }
        // Zero stands for unknown, and ParseProcessStat then clears bStartTime.
        return 0;
    }

    int64_t CountOpenDescriptors()
    {
        DIR* pDir = opendir("/proc/self/fd");
        if (!pDir)
            return -1;
        int64_t llCount = 0;
        // Leaves out "." and ".."; the other entries are named by descriptor number.
        while (const dirent* pEntry = readdir(pDir))
            llCount += pEntry->d_name[0] != '.';
        closedir(pDir);
        // The listing's own descriptor is not the server's.
        return llCount > 0 ? llCount - 1 : 0;
    }
}

void ParseProcessStat(const char* pText, size_t uiLength, long lTicksPerSecond, long lPageSize, uint64_t ullBootTimeSeconds,
                      SProcessMetrics& metrics)
{
    metrics.bStat = false;
    // The name in parentheses may hold spaces and parentheses: the fields
    // start after the last ')'.
    const char* pEnd = pText + uiLength;
    const char* pField = nullptr;
    for (const char* p = pText; p < pEnd; ++p)
        if (*p == ')')
            pField = p + 1;
    if (!pField || lTicksPerSecond <= 0)
        return;
    SysIo::SkipSpaces(pField, pEnd);
    // The fields after the name are numbered from 3 (state).
    uint64_t fields[25] = {};
    // Each value sits at its field number as proc(5) counts them, so fields[14] is field 14. A
    // text that ends early returns with bStat still false and the other figures untouched.
    for (int iField = 3; iField <= 24; ++iField)
    {
        if (pField >= pEnd)
            return;
        fields[iField] = SysIo::ParseDecimal(pField, pEnd);
        SysIo::SkipField(pField, pEnd);
    }
    metrics.bStat = true;
    const double dTicks = static_cast<double>(lTicksPerSecond);
    // User and system time in clock ticks: 250 and 50 at 100 per second make 3.00 s.
    metrics.dCpuSeconds = static_cast<double>(fields[14] + fields[15]) / dTicks;
    metrics.ullVirtualBytes = fields[23];
    // Field 24 counts pages: 1000 pages of 4096 bytes make 4096000 bytes.
    metrics.ullResidentBytes = fields[24] * static_cast<uint64_t>(lPageSize > 0 ? lPageSize : 0);
    metrics.bStartTime = ullBootTimeSeconds != 0;
    // Field 22 is the start in ticks after boot: a boot time of 1000000 and 12345 ticks at 100 per
    // second give 1000123.45.
    metrics.dStartTimeSeconds = static_cast<double>(ullBootTimeSeconds) + static_cast<double>(fields[22]) / dTicks;
}

SProcessMetrics ReadProcessMetrics()
{
    SProcessMetrics metrics;
    char            szStat[1024];
    const size_t    uiLength = ReadSmallFile("/proc/self/stat", szStat, sizeof(szStat));
    // The boot time does not change while the system runs.
    static const uint64_t ullBootTime = ReadBootTime();
    ParseProcessStat(szStat, uiLength, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), ullBootTime, metrics);
    metrics.llOpenDescriptors = CountOpenDescriptors();
    rlimit limit = {};
    // Without a finite limit there is no number to show, so the field is left as it was made.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        metrics.llMaxDescriptors = static_cast<int64_t>(limit.rlim_cur);
    return metrics;
}

void AppendProcessMetrics(SString& strOut, const SProcessMetrics& metrics)
{
    const auto family = [&](const char* szName, const char* szType, const char* szHelp, const SString& strValue) {
        strOut += SString("# HELP %s %s\n# TYPE %s %s\n%s %s\n", szName, szHelp, szName, szType, szName, strValue.c_str());
    };
    if (metrics.bStat)
    {
        family("process_cpu_seconds_total", "counter", "Processor time the server has used, user and system, in seconds.", SString("%.2f", metrics.dCpuSeconds));
        family("process_resident_memory_bytes", "gauge", "Memory the server holds in RAM, in bytes.", SString("%" PRIu64, metrics.ullResidentBytes));
        family("process_virtual_memory_bytes", "gauge", "Address space the server has mapped, in bytes.", SString("%" PRIu64, metrics.ullVirtualBytes));
    }
    if (metrics.bStartTime)
        family("process_start_time_seconds", "gauge", "When the server process started, in seconds since 1970-01-01 UTC.",
               SString("%.2f", metrics.dStartTimeSeconds));
    if (metrics.llOpenDescriptors >= 0)
        family("process_open_fds", "gauge", "Descriptors the server has open.", SString("%" PRId64, metrics.llOpenDescriptors));
    if (metrics.llMaxDescriptors >= 0)
        family("process_max_fds", "gauge", "Descriptors the server may have open (its soft limit).", SString("%" PRId64, metrics.llMaxDescriptors));
}
