/*
 * Counts the entries of a process's fd directory, skipping dot entries and the descriptor number
 * that the scan itself occupies.
 */
#include "OpenDescriptors.h"

#include <dirent.h>
#include <string>

int CountOpenDescriptors(pid_t pid)
{
    DIR* pDir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!pDir)
        return -1;
    const int iOwn = dirfd(pDir);
    int       iCount = 0;
    while (dirent* pEntry = readdir(pDir))
        if (pEntry->d_name[0] != '.' && std::to_string(iOwn) != pEntry->d_name)
            ++iCount;
    closedir(pDir);
    return iCount;
}
