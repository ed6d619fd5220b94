// Preloaded into the server (LD_PRELOAD): a write to the crash marker's
// temporary file ("server_pending_upload_filename.<pid>.tmp") fails with
// ENOSPC, as on a disk that filled up after the dump; every other write
// goes through. It runs inside the crash handler, so it only makes system
// calls.
#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    bool IsMarkersTemporaryFile(int iFd)
    {
        char szLink[32] = "/proc/self/fd/";
        // The descriptor's number, written without the C library's formatting.
        char   szDigits[16];
        size_t uiDigits = 0;
        for (unsigned int uiValue = static_cast<unsigned int>(iFd); uiDigits == 0 || uiValue != 0; uiValue /= 10)
            szDigits[uiDigits++] = static_cast<char>('0' + uiValue % 10);
        size_t uiAt = strlen(szLink);
        while (uiDigits > 0)
            szLink[uiAt++] = szDigits[--uiDigits];
        szLink[uiAt] = 0;

        char          szPath[4096];
        const ssize_t iLength = syscall(SYS_readlink, szLink, szPath, sizeof(szPath) - 1);
        if (iLength <= 0)
            return false;
        szPath[iLength] = 0;
        const char* szName = strrchr(szPath, '/');
        const char  szMarker[] = "/server_pending_upload_filename.";
        const size_t uiPathLength = static_cast<size_t>(iLength);
        return szName && strncmp(szName, szMarker, sizeof(szMarker) - 1) == 0 && uiPathLength > 4 &&
               strcmp(szPath + uiPathLength - 4, ".tmp") == 0;
    }
}

extern "C" __attribute__((visibility("default"))) ssize_t write(int iFd, const void* pData, size_t uiSize)
{
    if (iFd > 2 && IsMarkersTemporaryFile(iFd))
    {
        errno = ENOSPC;
        return -1;
    }
    return syscall(SYS_write, iFd, pData, uiSize);
}
