// Stops the other threads of a crashed process through ptrace and reads
// their registers. It runs in the helper process that the exception handler
// starts at a crash (a thread cannot trace its own process); the threads stay
// stopped until Release() or the helper's end, so that their stacks can be
// copied as they were. Only system calls: safe in the crash context.
#pragma once

#include "CFixedText.h"
#include "CpuContext.h"

#include <sys/types.h>

namespace CrashDump
{
    class CThreadCapture
    {
    public:
        // Fills pStates with every thread of iProcessId but iSkipThread and
        // answers their number; writes one line on the outcome to notes.
        int  Capture(pid_t iProcessId, pid_t iSkipThread, SThreadState* pStates, int iMaxStates, CFixedText& notes);
        void Release();

    private:
        static constexpr int MAX_ATTACHED = 1024;
        pid_t                m_Attached[MAX_ATTACHED] = {};
        int                  m_iAttachedCount = 0;
    };
}
