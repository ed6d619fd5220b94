// The log of a server that runs detached (-d), whose console goes to
// /dev/null: a copy of everything the console prints, in a file, each line
// stamped with the local date and time. The file is rotated when it is
// opened and, between frames, once it has grown beyond 10 MiB (keeping 5
// backups), and opened again on request (after an outside rotation). It is
// only ever a regular file of its own: a symbolic link or anything else at
// its path is refused. Text goes through a buffer that the main loop
// flushes once per frame.
//
//     CDetachedLog log;
//     SString strProblem;
//     if (log.Open(strModDirectory + "/logs/server.log", &strProblem))
//         log.Write("KVX:VELK Server for KVX:DQ\n");
//     log.Flush();
//     log.RotateIfFull();
#pragma once

#include "SString.h"

#include <cstdio>

class CDetachedLog
{
public:
    static constexpr unsigned int ROTATE_LIMIT_KB = 10 * 1024;
    static constexpr unsigned int ROTATE_BACKUPS = 5;
    // A new file is readable by its owner's group, not by everyone.
    static constexpr unsigned int FILE_MODE = 0640;

    CDetachedLog() = default;
    ~CDetachedLog();
    CDetachedLog(const CDetachedLog&) = delete;
    CDetachedLog& operator=(const CDetachedLog&) = delete;

    // Closes a file already open, makes the directory, rotates and opens the
    // file for appending; false, with the reason in pstrProblem, when it
    // cannot be opened or is not a regular file.
    bool Open(const SString& strPath, SString* pstrProblem = nullptr);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }
    // The open file's descriptor, for the crash path's line; -1 when closed.
    // Reopen and RotateIfFull keep its number.
    int  GetDescriptor() const { return m_pFile ? fileno(m_pFile) : -1; }

    // Text as printed: a line may come in several pieces; the stamp goes
    // before the first piece of each line.
    void Write(const char* szText);
    void Flush();

    // The file at the path, opened afresh (after a rotation by another
    // program); false, writing on into the old one, when it cannot be.
    bool Reopen(SString* pstrProblem = nullptr);
    // Between frames, after Flush: rotates the file by the rule of the
    // start once it has grown beyond the limit. Looks at the file only
    // when something was written since the last look.
    void RotateIfFull();

private:
    // The descriptor of the file at strPath, checked; -1 with the reason.
    static int OpenFile(const SString& strPath, SString* pstrProblem);

    FILE*   m_pFile = nullptr;
    SString m_strPath;
    bool    m_bLineStart = true;
    bool    m_bWrittenSinceLook = false;
};
