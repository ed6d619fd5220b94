// File system utilities of SharedUtil. SharedUtil::File holds thin wrappers
// that forward to the system call of the same meaning and return its result
// unchanged, so callers in every module reach the file system one way.
#pragma once

#include <cstdio>
#include <sys/types.h>

namespace SharedUtil
{
    namespace File
    {
        FILE* Fopen(const char* szPath, const char* szMode);
        int   Mkdir(const char* szPath, mode_t mode);
        int   Chdir(const char* szPath);
        int   Rmdir(const char* szPath);
        int   Delete(const char* szPath);
        int   Rename(const char* szOldPath, const char* szNewPath);
    }
}
