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
        // What became of the threads, for the notes line.
        struct SOutcome
        {
            int   iSeen = 0;
            int   iRefused = 0;
            int   iFirstError = 0;
            int   iNotStopped = 0;
            int   iHeld = 0;
            pid_t iHeldBy = 0;
        };

        // Seizes every listed thread but iSkipThread and asks each to stop.
        void AttachAll(int iDirectory, pid_t iProcessId, pid_t iSkipThread, int iMaxStates, SOutcome& outcome);
        // The registers of the attached threads that stopped in time.
        int  ReadStopped(SThreadState* pStates, int iMaxStates, SOutcome& outcome) const;
        static void Report(const SOutcome& outcome, int iCount, CFixedText& notes);

        static constexpr int MAX_ATTACHED = 1024;
        pid_t                m_Attached[MAX_ATTACHED] = {};
        int                  m_iAttachedCount = 0;
    };
}
