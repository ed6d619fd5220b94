// The kernel's text files under /proc read without the C library, for code
// in the crash context: number fields, the lines of a maps file, and a loop
// that hands each line of a file to a function through two fixed buffers.
//
//     ForEachLine("/proc/self/maps", read, sizeof(read), line, sizeof(line), [&](const char* p, size_t n) {
//         SMapsLine mapping;
//         ParseMapsLine(p, n, mapping);
//     });
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

namespace SysIo
{
    enum EPermission : uint8_t
    {
        PERMISSION_READ = 1,
        PERMISSION_WRITE = 2,
        PERMISSION_EXECUTE = 4,
    };

    // "start-end perms offset dev inode   path"; the name points into the
    // line. A file that was replaced or removed while mapped is listed with
    // " (deleted)" after its name: the name here is without it, as the
    // readers look the file's symbols up by its own name.
    struct SMapsLine
    {
        bool        bDeleted = false;
        uint64_t    ullStart = 0;
        uint64_t    ullEnd = 0;
        uint64_t    ullOffset = 0;
        uint64_t    ullInode = 0;
        uint8_t     ucPermissions = 0;
        const char* pName = nullptr;
        size_t      uiNameLength = 0;
    };

    uint64_t ParseHex(const char*& pText, const char* pEnd);
    uint64_t ParseDecimal(const char*& pText, const char* pEnd);
    void     SkipSpaces(const char*& pText, const char* pEnd);
    // The field under pText and the spaces after it.
    void     SkipField(const char*& pText, const char* pEnd);
    void     ParseMapsLine(const char* pLine, size_t uiLength, SMapsLine& line);

    // Calls onLine(pLine, uiLength) for each line without its newline, and
    // onLine(nullptr, 0) for a line longer than the line buffer. False when
    // the file could not be opened.
    template <typename TOnLine>
    bool ForEachLine(const char* szPath, char* pRead, size_t uiReadSize, char* pLine, size_t uiLineSize, TOnLine onLine)
    {
        const int iFd = open(szPath, O_RDONLY | O_CLOEXEC);
        if (iFd < 0)
            return false;
        size_t uiLineLength = 0;
        bool   bLineTooLong = false;
        for (;;)
        {
            const ssize_t iRead = read(iFd, pRead, uiReadSize);
            if (iRead < 0 && errno == EINTR)
                continue;
            if (iRead <= 0)
                break;
            for (ssize_t i = 0; i < iRead; ++i)
            {
                const char c = pRead[i];
                if (c != '\n')
                {
                    if (uiLineLength < uiLineSize)
                        pLine[uiLineLength++] = c;
                    else
                        bLineTooLong = true;
                    continue;
                }
                if (bLineTooLong)
                    onLine(static_cast<const char*>(nullptr), static_cast<size_t>(0));
                else
                    onLine(static_cast<const char*>(pLine), uiLineLength);
                uiLineLength = 0;
                bLineTooLong = false;
            }
        }
        close(iFd);
        return true;
    }
}
