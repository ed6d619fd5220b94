/*
 * Lays the command line over the values already in the options, reading arguments left to right
 * and giving up at the first bad one with the reason in strError. A repeated option overrides the
 * earlier one, while a second URL is an error. After a failure the options may be partly changed,
 * so they count only when the result is true.
 */
#include "UploadOptions.h"

#include <cerrno>
#include <cstdlib>

// The 10 minutes named here are RETRY_INTERVAL_MS in DumpWatch.cpp; change both together.
const char* const UPLOAD_USAGE =
    "usage: kvx-crash-upload [--dir DUMPDIR] [--keep N] [--max-size MIB] [--watch] [URL]\n"
    "  Sends the server's crash dumps to a crash collector, each once, oldest first.\n"
    "  URL            the collector (https://, or http:// to a loopback host); else KVX_CRASH_UPLOAD_URL\n"
    "  --dir DUMPDIR  the dump directory (default mods/deathmatch/dumps)\n"
    "  --keep N       done dumps kept, the newest (default 20)\n"
    "  --max-size MIB larger dumps are refused here (default 50)\n"
    "  --watch        keep running: send when a crash is recorded, retry every 10 minutes\n"
    "  exit status: 0 nothing left pending, 1 something left pending, 2 usage error\n";

namespace
{
    bool ReadCount(const char* szText, unsigned long long ullLowest, unsigned long long ullHighest, unsigned long long& ullValue)
    {
        // strtoull would accept leading blanks and a sign, and wrap "-1" to a huge number, so the
        // first character must be a digit. This also catches a missing value.
        if (!szText || *szText < '0' || *szText > '9')
            return false;
        char* pEnd = nullptr;
        // strtoull reports overflow through errno but never clears it. The check on the end
        // pointer below rejects trailing text such as "20x".
        errno = 0;
        ullValue = strtoull(szText, &pEnd, 10);
        return errno == 0 && *pEnd == 0 && ullValue >= ullLowest && ullValue <= ullHighest;
    }
}

bool ParseUploadOptions(int argc, const char* const* argv, const char* szEnvironmentUrl, SUploadOptions& options, SString& strError)
{
    for (int i = 1; i < argc; ++i)
    {
        const SString strArgument = argv[i];
        // Only looked at here; an option that takes the value skips it with its own ++i.
        const char*   szValue = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long ullValue = 0;
        if (strArgument == "--watch")
            options.bWatch = true;
        else if (strArgument == "--dir")
        {
            if (!szValue || !*szValue)
            {
                strError = "--dir needs a directory";
                return false;
            }
            options.strDirectory = szValue;
            ++i;
        }
        else if (strArgument == "--keep")
        {
            // 0 is allowed and lets retention remove every done dump.
            if (!ReadCount(szValue, 0, 1000000, ullValue))
            {
                strError = "--keep needs a count of dumps (0 or more)";
                return false;
            }
            options.uiKeep = static_cast<size_t>(ullValue);
            ++i;
        }
        else if (strArgument == "--max-size")
        {
            if (!ReadCount(szValue, 1, 1024 * 1024, ullValue))
            {
                strError = "--max-size needs a size in MiB (1 or more)";
                return false;
            }
            // The upper bound of 1048576 MiB makes at most 2^40 bytes, so the product cannot
            // overflow; 50 gives 52428800.
            options.ullMaxBytes = ullValue * 1024 * 1024;
            ++i;
        }
        else if (strArgument.StartsWith("-"))
        {
            // Checked before the URL branches, so a mistyped option is reported rather than taken
            // as the collector.
            strError = "unknown option " + strArgument;
            return false;
        }
        else if (!options.strUrl.empty())
        {
            strError = "only one URL is taken";
            return false;
        }
        else
            options.strUrl = strArgument;
    }
    // The environment is only a fallback: a URL on the command line wins.
    if (options.strUrl.empty() && szEnvironmentUrl)
        options.strUrl = szEnvironmentUrl;
    if (options.strUrl.empty())
    {
        strError = "no collector URL: give one or set KVX_CRASH_UPLOAD_URL";
        return false;
    }
    return true;
}
