#include "CThreadCapture.h"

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
        struct SDirectoryRecord
        {
            uint64_t       ullInode;
            int64_t        llOffset;
            unsigned short usRecordLength;
            unsigned char  ucType;
            char           szName[1];
        };

        // A thread that does not stop within the time (one waiting inside
        // vfork, for one) is left out rather than holding up the dump.
        constexpr int STOP_TIMEOUT_MS = 1000;
        constexpr int STOP_POLL_US = 50;

        bool WaitForStop(pid_t iThreadId)
        {
            for (int iWaited = 0; iWaited < STOP_TIMEOUT_MS * 1000;)
            {
                int         iStatus = 0;
                const pid_t iResult = waitpid(iThreadId, &iStatus, __WALL | WNOHANG);
                if (iResult < 0 && errno == EINTR)
                    continue;
                if (iResult < 0)
                    return false;
                if (iResult == 0)
                {
                    struct timespec pause = { 0, STOP_POLL_US * 1000 };
                    nanosleep(&pause, nullptr);
                    iWaited += STOP_POLL_US;
                    continue;
                }
                if (WIFSTOPPED(iStatus))
                    return true;
                if (WIFEXITED(iStatus) || WIFSIGNALED(iStatus))
                    return false;
            }
            return false;
        }
    }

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

        int  iCount = 0;
        int  iSeen = 0;
        int  iRefused = 0;
        int  iFirstError = 0;
        int  iNotStopped = 0;
        // Aligned for the records the kernel writes into it.
        alignas(8) char buffer[4096];
        for (;;)
        {
            const long lRead = syscall(SYS_getdents64, iDirectory, buffer, sizeof(buffer));
            if (lRead <= 0)
                break;
            for (long lOffset = 0; lOffset < lRead;)
            {
                const SDirectoryRecord* pRecord = reinterpret_cast<const SDirectoryRecord*>(buffer + lOffset);
                lOffset += pRecord->usRecordLength;
                pid_t iThreadId = 0;
                for (const char* p = pRecord->szName; *p; ++p)
                {
                    if (*p < '0' || *p > '9')
                    {
                        iThreadId = 0;
                        break;
                    }
                    iThreadId = iThreadId * 10 + (*p - '0');
                }
                if (iThreadId <= 0 || iThreadId == iSkipThread)
                    continue;
                ++iSeen;
                if (iCount >= iMaxStates || m_iAttachedCount >= MAX_ATTACHED)
                    continue;
                // Seizing sends no SIGSTOP, which would stop the whole
                // process group-wide, the crashing thread included.
                if (ptrace(PTRACE_SEIZE, iThreadId, nullptr, nullptr) != 0)
                {
                    ++iRefused;
                    if (iFirstError == 0)
                        iFirstError = errno;
                    continue;
                }
                m_Attached[m_iAttachedCount++] = iThreadId;
                // All are asked to stop first, so that they stop together.
                ptrace(PTRACE_INTERRUPT, iThreadId, nullptr, nullptr);
            }
        }
        close(iDirectory);

        for (int i = 0; i < m_iAttachedCount && iCount < iMaxStates; ++i)
        {
            const pid_t iThreadId = m_Attached[i];
            if (!WaitForStop(iThreadId))
            {
                ++iNotStopped;
                continue;
            }
            SThreadState& state = pStates[iCount];
            state.iThreadId = iThreadId;
            if (!ContextFromTracedThread(iThreadId, state.context))
                continue;
            state.ullStackPointer = StackPointerOf(state.context);
            ++iCount;
        }

        if (iRefused > 0 && iCount == 0)
            notes.Add("threads: ptrace refused (errno ")
                .AddDecimal(iFirstError)
                .Add("); only the crashing thread of ")
                .AddDecimal(iSeen + 1)
                .Add(" is in the dump\n");
        else
            notes.Add("threads: ")
                .AddDecimal(iCount + 1)
                .Add(" of ")
                .AddDecimal(iSeen + 1)
                .Add(" captured (the crashing thread from its signal, the others through ptrace)\n");
        if (iNotStopped > 0)
            notes.Add("threads: ").AddDecimal(iNotStopped).Add(" did not stop within ").AddDecimal(STOP_TIMEOUT_MS).Add(" ms and are left out\n");
        return iCount;
    }

    void CThreadCapture::Release()
    {
        for (int i = 0; i < m_iAttachedCount; ++i)
            ptrace(PTRACE_DETACH, m_Attached[i], nullptr, nullptr);
        m_iAttachedCount = 0;
    }
}
