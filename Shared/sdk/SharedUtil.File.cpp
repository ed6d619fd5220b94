#include "SharedUtil.File.h"

#include <sys/stat.h>
#include <unistd.h>

namespace SharedUtil
{
    FILE* File::Fopen(const char* szPath, const char* szMode) { return fopen(szPath, szMode); }
    int   File::Mkdir(const char* szPath, mode_t mode) { return mkdir(szPath, mode); }
    int   File::Chdir(const char* szPath) { return chdir(szPath); }
    int   File::Rmdir(const char* szPath) { return rmdir(szPath); }
    int   File::Delete(const char* szPath) { return remove(szPath); }
    int   File::Rename(const char* szOldPath, const char* szNewPath) { return rename(szOldPath, szNewPath); }
}
