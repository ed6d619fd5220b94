/*
 * Lists the threads of a process from its task directory under /proc, takes hold of them with
 * ptrace, copies their registers and writes notes on the result. Capture runs the steps in a fixed
 * order: all threads are asked to stop before any is waited for, then each is waited for and read
 * against one common deadline. The ids of the seized threads stay in the object between the steps
 * and after Capture returns, so Release must follow on the same thread, as ptrace accepts requests
 * from the attaching thread only. Counts of what went wrong travel in an SOutcome to the report.
 */
#include "CThreadCapture.h"

#include "MonotonicClock.h"
#include "ProcText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace CrashDump
{
    namespace
    {
        // The record layout of the getdents64 system call, read directly because opendir would
        // take heap memory. szName is only the start of a null-terminated name that runs on past
        // the struct, so usRecordLength, not sizeof, leads to the next record.
        struct SDirectoryRecord
        {
            uint64_t       ullInode;
            int64_t        llOffset;
            unsigned short usRecordLength;
            unsigned char  ucType;
            char           szName[1];
        };

        // A thread that does not stop within the time (one waiting inside
        // vfork, for one) is left out rather than holding up the dump. The
        // time counts on the monotonic clock from the moment all threads
        // were asked to stop, so that it holds for any number of them.
        constexpr int  STOP_TIMEOUT_MS = 1000;
        constexpr long STOP_POLL_NS = 50000;

        // Polls with WNOHANG, since a blocking waitpid has no time limit. False covers a timeout,
        // a thread that ended and a failed wait alike.
        bool WaitForStop(pid_t iThreadId, int64_t llDeadlineNs)
        {
            for (;;)
            {
                int         iStatus = 0;
                const pid_t iResult = waitpid(iThreadId, &iStatus, __WALL | WNOHANG);
                if (iResult < 0 && errno == EINTR)
                    continue;
                if (iResult < 0)
                    return false;
                if (iResult == 0)
                {
                    // Checked only after a poll that found nothing, so a thread that has already
                    // stopped is still accepted when earlier ones used up the time.
                    if (SysIo::MonotonicNs() >= llDeadlineNs)
                        return false;
                    struct timespec pause = { 0, STOP_POLL_NS };
                    nanosleep(&pause, nullptr);
                    continue;
                }
                if (WIFSTOPPED(iStatus))
                    return true;
                if (WIFEXITED(iStatus) || WIFSIGNALED(iStatus))
                    return false;
            }
        }

        // The process that traces the thread, from its status file; 0 for none.
        pid_t TracerOf(pid_t iProcessId, pid_t iThreadId)
        {
            char       szPath[96];
            CFixedText path(szPath, sizeof(szPath));
            path.Add("/proc/").AddDecimal(iProcessId).Add("/task/").AddDecimal(iThreadId).Add("/status");
            char  read[1024];
            char  line[256];
            pid_t iTracer = 0;
            SysIo::ForEachLine(path.GetText(), read, sizeof(read), line, sizeof(line), [&iTracer](const char* pLine, size_t uiLength) {
                static const char FIELD[] = "TracerPid:";
                // The line is compared by length, without relying on a terminator. For
                // "TracerPid:\t4321" the field name takes 10 characters, the loop skips the tab
                // and 4321 is parsed.
                if (!pLine || uiLength < sizeof(FIELD) - 1 || memcmp(pLine, FIELD, sizeof(FIELD) - 1) != 0)
                    return;
                const char* pText = pLine + sizeof(FIELD) - 1;
                const char* pEnd = pLine + uiLength;
                while (pText < pEnd && (*pText == '\t' || *pText == ' '))
                    ++pText;
                iTracer = static_cast<pid_t>(SysIo::ParseDecimal(pText, pEnd));
            });
            return iTracer;
        }

        // A thread's id from its entry in the task directory; 0 for "." and
        // "..", and for anything else that is not a number.
        pid_t ThreadIdOf(const char* szName)
        {
            const char* pText = szName;
            const char* pEnd = szName + FixedTextLength(szName);
            const uint64_t ullId = SysIo::ParseDecimal(pText, pEnd);
            // The parse must have reached the end of the name, so "12a" gives 0, and the number
            // must fit a positive pid_t.
            return pText == pEnd && ullId <= 0x7FFFFFFF ? static_cast<pid_t>(ullId) : 0;
        }
    }

    // Fills pStates from index 0 without gaps. The threads are still attached on return, and a
    // second call without Release would add to the same list.
    int CThreadCapture::Capture(pid_t iProcessId, pid_t iSkipThread, SThreadState* pStates, int iMaxStates, CFixedText& notes)
    {
        char       szPath[64];
        CFixedText path(szPath, sizeof(szPath));
        path.Add("/proc/").AddDecimal(iProcessId).Add("/task");
        const int iDirectory = open(szPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (iDirectory < 0)
        {
            notes.Add("threads: the thread list could not be read (errno ").AddDecimal(errno).Add("); only the crashing thread\n");
            return 0;
        }
        SOutcome outcome;
        AttachAll(iDirectory, iProcessId, iSkipThread, iMaxStates, outcome);
        close(iDirectory);
        const int iCount = ReadStopped(pStates, iMaxStates, outcome);
        Report(outcome, iCount, notes);
        return iCount;
    }

    void CThreadCapture::AttachAll(int iDirectory, pid_t iProcessId, pid_t iSkipThread, int iMaxStates, SOutcome& outcome)
    {
        // Aligned for the records the kernel writes into it.
        alignas(8) char buffer[4096];
        for (;;)
        {
            // Zero is the end of the directory and a negative result an error; either way the
            // threads attached so far are kept.
            const long lRead = syscall(SYS_getdents64, iDirectory, buffer, sizeof(buffer));
            if (lRead <= 0)
                break;
            for (long lOffset = 0; lOffset < lRead;)
            {
                const SDirectoryRecord* pRecord = reinterpret_cast<const SDirectoryRecord*>(buffer + lOffset);
                // Advanced before the checks below, whose continue would otherwise read the same
                // record forever.
                lOffset += pRecord->usRecordLength;
                const pid_t iThreadId = ThreadIdOf(pRecord->szName);
                if (iThreadId <= 0 || iThreadId == iSkipThread)
                    continue;
                // Counted before the capacity check, so that the total in the notes includes
                // threads that were never attached.
                ++outcome.iSeen;
                if (iMaxStates <= 0 || m_iAttachedCount >= MAX_ATTACHED)
                    continue;
                // Seizing sends no SIGSTOP, which would stop the whole
                // process group-wide, the crashing thread included.
                if (ptrace(PTRACE_SEIZE, iThreadId, nullptr, nullptr) != 0)
                {
                    // Saved first, because the file reads in TracerOf can change errno.
                    const int   iError = errno;
                    const pid_t iTracer = TracerOf(iProcessId, iThreadId);
                    if (iTracer != 0)
                    {
                        // A debugger or another tool has it: no thread can
                        // have two tracers.
                        ++outcome.iHeld;
                        // With several tracers, the last one found is named in the notes.
                        outcome.iHeldBy = iTracer;
                        continue;
                    }
                    ++outcome.iRefused;
                    if (outcome.iFirstError == 0)
                        outcome.iFirstError = iError;
                    continue;
                }
                m_Attached[m_iAttachedCount++] = iThreadId;
                // All are asked to stop first, so that they stop together.
                ptrace(PTRACE_INTERRUPT, iThreadId, nullptr, nullptr);
            }
        }
    }

    int CThreadCapture::ReadStopped(SThreadState* pStates, int iMaxStates, SOutcome& outcome) const
    {
        int           iCount = 0;
        // 1000 ms becomes 1,000,000,000 ns, added once for all threads and not per thread.
        const int64_t llDeadline = SysIo::MonotonicNs() + STOP_TIMEOUT_MS * 1000000LL;
        // More threads may be attached than pStates can hold; those beyond iMaxStates are not read
        // but stay in the list for Release.
        for (int i = 0; i < m_iAttachedCount && iCount < iMaxStates; ++i)
        {
            const pid_t iThreadId = m_Attached[i];
            if (!WaitForStop(iThreadId, llDeadline))
            {
                ++outcome.iNotStopped;
                continue;
            }
            SThreadState& state = pStates[iCount];
            state.iThreadId = iThreadId;
            // On failure the slot is not counted, and the next thread overwrites it. The loss
            // shows only as a lower captured number in the notes.
            if (!ContextFromTracedThread(iThreadId, state.context))
                continue;
            state.ullStackPointer = StackPointerOf(state.context);
            ++iCount;
        }
        return iCount;
    }

    // The crashing thread is skipped in the listing, hence the + 1 on both numbers: 7 seen and 5
    // read gives "6 of 8 captured".
    void CThreadCapture::Report(const SOutcome& outcome, int iCount, CFixedText& notes)
    {
        // Chosen only when no other thread was read. If some were refused and others read, the
        // refused ones show just as the difference between the two numbers.
        if (outcome.iRefused > 0 && iCount == 0)
            notes.Add("threads: ptrace refused (errno ")
                .AddDecimal(outcome.iFirstError)
                .Add("); only the crashing thread of ")
                .AddDecimal(outcome.iSeen + 1)
                .Add(" is in the dump\n");
        else
            notes.Add("threads: ")
                .AddDecimal(iCount + 1)
                .Add(" of ")
                .AddDecimal(outcome.iSeen + 1)
                .Add(" captured (the crashing thread from its signal, the others through ptrace)\n");
        if (outcome.iHeld > 0)
            notes.Add("threads: ")
                .AddDecimal(outcome.iHeld)
                .Add(" held by another tracer (process ")
                .AddDecimal(outcome.iHeldBy)
                .Add(") and left out\n");
        if (outcome.iNotStopped > 0)
            notes.Add("threads: ")
                .AddDecimal(outcome.iNotStopped)
                .Add(" did not stop within ")
                .AddDecimal(STOP_TIMEOUT_MS)
                .Add(" ms and are left out\n");
    }

    void CThreadCapture::Release()
    {
        for (int i = 0; i < m_iAttachedCount; ++i)
            ptrace(PTRACE_DETACH, m_Attached[i], nullptr, nullptr);
        // Empties the list, so that a repeated call does nothing and a later Capture starts
        // afresh.
        m_iAttachedCount = 0;
    }
}
