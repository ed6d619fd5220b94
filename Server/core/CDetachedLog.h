// The log of a server that runs detached (-d), whose console goes to
// /dev/null: a copy of everything the console prints, in a file, each line
// stamped with the local date and time. The file is rotated when it is
// opened (beyond 10 MiB, keeping 5 backups) and written through a buffer
// that the main loop flushes once per frame.
//
//     CDetachedLog log;
//     if (log.Open(strModDirectory + "/logs/server.log"))
//         log.Write("KVX:VELK Server for KVX:DQ\n");
//     log.Flush();
#pragma once

#include "SString.h"

#include <cstdio>

class CDetachedLog
{
public:
    static constexpr unsigned int ROTATE_LIMIT_KB = 10 * 1024;
    static constexpr unsigned int ROTATE_BACKUPS = 5;

    CDetachedLog() = default;
    ~CDetachedLog();
    CDetachedLog(const CDetachedLog&) = delete;
    CDetachedLog& operator=(const CDetachedLog&) = delete;

    // Closes a file already open, makes the directory, rotates and opens the
    // file for appending; false when it cannot be opened.
    bool Open(const SString& strPath);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    // The open file's descriptor, for the crash path's line; -1 when closed.
    int  GetDescriptor() const { return m_pFile ? fileno(m_pFile) : -1; }

    // Text as printed: a line may come in several pieces; the stamp goes
    // before the first piece of each line.
    void Write(const char* szText);
    void Flush();

private:
    FILE* m_pFile = nullptr;
    bool  m_bLineStart = true;
};
