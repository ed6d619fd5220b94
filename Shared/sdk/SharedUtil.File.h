// File system utilities of SharedUtil. SharedUtil::File holds thin wrappers
// that forward to the system call of the same meaning and return its result
// unchanged, so callers in every module reach the file system one way. The
// free functions above them load, save, copy and list files and answer
// success as a boolean; they print nothing and raise no errors.
//
//     SString strText;
//     if (SharedUtil::FileLoad("server.log", strText))
//         SharedUtil::FileSave("backup/server.log", strText, true);
#pragma once

#include "SString.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <sys/types.h>
#include <vector>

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

    // Paths are handed to the system as they are; only the directory
    // creation and FindFiles conform them first.

    // Both follow symbolic links; anything that is not a directory counts as a file.
    [[nodiscard]] bool     FileExists(const SString& strFilename);
    [[nodiscard]] bool     DirectoryExists(const SString& strPath);
    // 0 when the file cannot be opened.
    [[nodiscard]] uint64_t FileSize(const SString& strFilename);

    // At most uiMaxSize bytes from uiOffset on. Files and offsets beyond
    // 1 GiB are refused, as is a buffer that cannot be allocated: the
    // std::nothrow tag says that lack of memory is an answer, not an exception.
    // A failed read after sizing leaves strBuffer at that size.
    [[nodiscard]] bool FileLoad(std::nothrow_t, const SString& strFilename, SString& strBuffer, unsigned int uiMaxSize = UINT_MAX,
                                unsigned int uiOffset = 0);
    // At most iMaxSize bytes from iOffset on; true with nothing read when the
    // offset is at or beyond the end or iMaxSize is 0 or less. More than
    // 999999999 bytes from the offset to the end are refused.
    [[nodiscard]] bool FileLoad(const SString& strFilename, std::vector<char>& buffer, int iMaxSize = INT_MAX, int iOffset = 0);
    [[nodiscard]] bool FileLoad(const SString& strFilename, SString& strBuffer, int iMaxSize = INT_MAX, int iOffset = 0);

    // Create or truncate; bForceDirectory creates the missing parent directories first.
    bool FileSave(const SString& strFilename, const void* pBuffer, unsigned int uiSize, bool bForceDirectory = false);
    bool FileSave(const SString& strFilename, const SString& strBuffer, bool bForceDirectory = false);
    // Append, creating the file when it is missing.
    bool FileAppend(const SString& strFilename, const SString& strBuffer, bool bForceDirectory = false);
    bool FileAppend(const SString& strFilename, const void* pBuffer, unsigned int uiSize);

    // A file or an empty directory.
    bool FileDelete(const SString& strFilename);
    // On failure the system's error number goes to *pErrorCode when that is given.
    bool FileRename(const SString& strOldFilename, const SString& strNewFilename, int* pErrorCode = nullptr);
    bool FileCopy(const SString& strSrc, const SString& strDest, bool bForceDirectory = false);

    // Creates the missing directories above the path's last component (mode
    // 0775 under the umask); a path ending in "/" gets its whole chain.
    void CreateParentDirectories(const SString& strPath);
    // Creates the directory and its missing parents; true when it exists afterwards.
    bool CreateDirectoryPath(const SString& strPath);

    // Bare names of the entries of the pattern's directory whose names match
    // its last component ("dir/*.txt"; an empty last component matches all).
    // A pattern without "/" lists the working directory. Symbolic links count
    // as files. bSortByDate orders by modification time, oldest first.
    std::vector<SString> FindFiles(const SString& strMatch, bool bFiles, bool bDirectories, bool bSortByDate = false);
}
