// Where the exception handler writes its dumps: a directory given at
// installation and, once a dump was written, the full path of that file.
// The handler picks the file name itself (process id, thread id and a
// counter), so dumps of several processes never meet in one file.
#pragma once

#include "CFixedText.h"

namespace CrashDump
{
    class CCrashDumpDirectory
    {
    public:
        explicit CCrashDumpDirectory(const char* szDirectory)
        {
            CFixedText(m_szDirectory, sizeof(m_szDirectory)).Add(szDirectory);
        }

        const char* GetDirectory() const { return m_szDirectory; }
        // The file of the latest dump; empty before one was attempted.
        const char* GetPath() const { return m_szPath; }

        // Safe in a signal handler.
        void SetPath(const char* szPath) { CFixedText(m_szPath, sizeof(m_szPath)).Add(szPath); }

    private:
        char m_szDirectory[4096] = {};
        char m_szPath[4096] = {};
    };
}
