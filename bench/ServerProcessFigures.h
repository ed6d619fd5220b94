// Figures of a server process for the benchmarks that run the laid-out
// server: the processor time of all its threads and percentiles of the
// times measured against it.
#pragma once

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

// Nanoseconds that one thread has run, from its schedstat file.
inline long long SchedstatNanoseconds(const std::string& strPath)
{
    std::ifstream file(strPath);
    long long     llRun = 0;
    return file >> llRun ? llRun : 0;
}

// Nanoseconds that all threads of a process have run, from the scheduler's
// statistics (finer than the clock ticks of /proc/PID/stat).
inline long long ProcessRunNanoseconds(pid_t pid)
{
    long long llTotal = 0;
    DIR*      pTasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!pTasks)
        return 0;
    while (dirent* pEntry = readdir(pTasks))
    {
        if (pEntry->d_name[0] == '.')
            continue;
        llTotal += SchedstatNanoseconds("/proc/" + std::to_string(pid) + "/task/" + pEntry->d_name + "/schedstat");
    }
    closedir(pTasks);
    return llTotal;
}

// The value below which dShare of the values lie (values must not be empty).
inline double Percentile(std::vector<double> values, double dShare)
{
    std::sort(values.begin(), values.end());
    const size_t uiIndex = std::min(values.size() - 1, static_cast<size_t>(dShare * static_cast<double>(values.size())));
    return values[uiIndex];
}
