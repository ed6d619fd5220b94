/*
 * Recognises finished dumps by their file names and lists those of a directory in a fixed order.
 * ListDumps passes each directory entry through ParseDumpName, drops whatever is not a regular
 * file, and sorts the rest by age once the whole directory has been read. ReportLogName builds the
 * log's name from the parsed stamp alone, so all copies of one minute share a log.
 */
#include "DumpFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
    // The core's build type text, which names its report logs.
    constexpr const char* REPORT_LOG_PREFIX = "server_custom_";

    bool AllDigits(const SString& strText)
    {
        return !strText.empty() && strText.find_first_not_of("0123456789") == std::string::npos;
    }
}

bool ParseDumpName(const SString& strName, SDumpName& name)
{
    if (!strName.StartsWith("server_") || !strName.EndsWith(".dmp"))
        return false;
    // 7 and 4 are the lengths of "server_" and ".dmp", which cannot overlap, so the length never
    // goes below zero. "server_1.5.9_20270103_1119_2.dmp" leaves "1.5.9_20270103_1119_2", four
    // parts.
    const SString         strMiddle = strName.substr(7, strName.size() - 7 - 4);
    std::vector<SString> parts;
    strMiddle.SplitAll("_", parts);
    if (parts.size() != 3 && parts.size() != 4)
        return false;
    const SString& strVersion = parts[0];
    if (strVersion.empty() || strVersion.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    // Only length and digits are checked, not whether the date or time exists.
    if (parts[1].size() != 8 || !AllDigits(parts[1]) || parts[2].size() != 4 || !AllDigits(parts[2]))
        return false;
    int iCopy = 1;
    if (parts.size() == 4)
    {
        // The core numbers copies from 2 on, without leading zeros.
        if (!AllDigits(parts[3]) || parts[3][0] == '0' || parts[3].size() > 6)
            return false;
        // At most six digits get here, so atoi cannot overflow an int.
        iCopy = atoi(parts[3].c_str());
        if (iCopy < 2)
            return false;
    }
    // Written only after every check has passed, so a rejected name leaves the caller's struct as
    // it was.
    name.strVersion = strVersion;
    name.strStamp = parts[1] + "_" + parts[2];
    name.iCopy = iCopy;
    return true;
}

SString ReportLogName(const SDumpName& name)
{
    return REPORT_LOG_PREFIX + name.strStamp + ".log";
}

bool ListDumps(const SString& strDirectory, std::vector<SDumpFile>& dumps, SString& strError)
{
    dumps.clear();
    DIR* pDirectory = opendir(strDirectory.c_str());
    if (!pDirectory)
    {
        strError = strerror(errno);
        return false;
    }
    for (;;)
    {
        // readdir answers null both at the end and on an error; only errno tells.
        errno = 0;
        const dirent* pEntry = readdir(pDirectory);
        if (!pEntry)
            break;
        SDumpFile dump;
        dump.strName = pEntry->d_name;
        if (!ParseDumpName(dump.strName, dump.name))
            continue;
        struct stat info = {};
        // A dump removed since the listing is simply not there.
        if (fstatat(dirfd(pDirectory), pEntry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        dump.ullSize = static_cast<uint64_t>(info.st_size);
        dump.llModifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
        dumps.push_back(dump);
    }
    // Saved before closedir, which may change errno.
    const int iError = errno;
    closedir(pDirectory);
    if (iError != 0)
    {
        strError = strerror(iError);
        return false;
    }
    // Names are unique within a directory, so the tie-break makes the order the same on every run.
    std::sort(dumps.begin(), dumps.end(), [](const SDumpFile& a, const SDumpFile& b) {
        return a.llModifiedNs != b.llModifiedNs ? a.llModifiedNs < b.llModifiedNs : a.strName < b.strName;
    });
    return true;
}
