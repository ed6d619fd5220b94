#include "CCrashDumpHandler.h"

#include "MonotonicClock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef PR_SET_PTRACER
#define PR_SET_PTRACER 0x59616d61
#endif

namespace CrashDump
{
    namespace
    {
        constexpr int CAUGHT_SIGNALS[] = { SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS, SIGTRAP };
        constexpr int CAUGHT_COUNT = sizeof(CAUGHT_SIGNALS) / sizeof(CAUGHT_SIGNALS[0]);

        std::atomic<CCrashDumpHandler*> g_pActiveHandler{ nullptr };
        // The thread that is handling a crash; 0 while none is.
        std::atomic<pid_t> g_iHandlingThread{ 0 };
        struct sigaction   g_PreviousActions[CAUGHT_COUNT];

        pid_t CurrentThreadId()
        {
            return static_cast<pid_t>(syscall(SYS_gettid));
        }

        void SleepNanoseconds(long lNanoseconds)
        {
            struct timespec pause = { 0, lNanoseconds };
            nanosleep(&pause, nullptr);
        }

        void SetDefaultAction(int iSignal)
        {
            struct sigaction action = {};
            action.sa_handler = SIG_DFL;
            sigemptyset(&action.sa_mask);
            sigaction(iSignal, &action, nullptr);
        }

        // After the handler returns the signal must act again: a fault that the
        // kernel raised repeats by itself when the instruction runs again; a
        // signal that was sent (abort, kill) or a trap that does not repeat is
        // raised once more, and stays pending until the handler returns.
        void RaiseAgain(int iSignal, const siginfo_t* pInfo)
        {
            if (pInfo && pInfo->si_code > 0 && iSignal != SIGTRAP)
                return;
            syscall(SYS_tgkill, getpid(), CurrentThreadId(), iSignal);
        }
    }

    CCrashDumpHandler::CCrashDumpHandler(const CCrashDumpDirectory& directory, FilterCallback pfnFilter, DumpCallback pfnDumpWritten,
                                         void* pContext, bool bInstallHandlers)
        : m_Directory(directory), m_pfnFilter(pfnFilter), m_pfnDumpWritten(pfnDumpWritten), m_pContext(pContext)
    {
        // Everything the crash needs is reserved here: no allocation happens later.
        m_Writer.Prepare();
        m_uiStatesSize = sizeof(CrashDump::SThreadState) * CrashDump::CMinidumpWriter::MAX_THREADS;
        void* pStates = mmap(nullptr, m_uiStatesSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        m_pStates = pStates == MAP_FAILED ? nullptr : static_cast<CrashDump::SThreadState*>(pStates);
        m_iDirectoryDescriptor = open(m_Directory.GetDirectory(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ReserveDescriptors();
        if (bInstallHandlers)
            InstallHandlers();
    }

    CCrashDumpHandler::~CCrashDumpHandler()
    {
        if (m_bHandlersInstalled)
            RestoreHandlers();
        // Taken back only on the installing thread; elsewhere the memory stays,
        // as the stack may still be in use.
        m_pSignalStack.reset();
        if (m_pStates)
            munmap(m_pStates, m_uiStatesSize);
        ReleaseDescriptors();
        if (m_iDirectoryDescriptor >= 0)
            close(m_iDirectoryDescriptor);
    }

    void CCrashDumpHandler::ReserveDescriptors()
    {
        // Copies of the directory's descriptor, or of one for /dev/null.
        const int iSource = m_iDirectoryDescriptor >= 0 ? m_iDirectoryDescriptor : open("/dev/null", O_RDONLY | O_CLOEXEC);
        for (int& iSpare : m_SpareDescriptors)
            if (iSpare < 0 && iSource >= 0)
                iSpare = fcntl(iSource, F_DUPFD_CLOEXEC, 0);
        if (iSource >= 0 && iSource != m_iDirectoryDescriptor)
            close(iSource);
    }

    // Safe in a signal handler.
    void CCrashDumpHandler::ReleaseDescriptors()
    {
        for (int& iSpare : m_SpareDescriptors)
        {
            if (iSpare >= 0)
                close(iSpare);
            iSpare = -1;
        }
    }

    bool CCrashDumpHandler::PrepareThread()
    {
        thread_local SharedUtil::CThreadSignalStack t_SignalStack;
        return t_SignalStack.IsReady();
    }

    void CCrashDumpHandler::InstallHandlers()
    {
        m_pSignalStack = std::make_unique<SharedUtil::CThreadSignalStack>();

        // One handler object owns the signals at a time.
        CCrashDumpHandler* pExpected = nullptr;
        if (!g_pActiveHandler.compare_exchange_strong(pExpected, this))
            return;
        for (int i = 0; i < CAUGHT_COUNT; ++i)
        {
            struct sigaction action = {};
            action.sa_sigaction = SignalHandler;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            sigaction(CAUGHT_SIGNALS[i], &action, &g_PreviousActions[i]);
        }
        m_bHandlersInstalled = true;
    }

    void CCrashDumpHandler::RestoreHandlers()
    {
        for (int i = 0; i < CAUGHT_COUNT; ++i)
            sigaction(CAUGHT_SIGNALS[i], &g_PreviousActions[i], nullptr);
        m_bHandlersInstalled = false;
        CCrashDumpHandler* pExpected = this;
        g_pActiveHandler.compare_exchange_strong(pExpected, nullptr);
    }

    // Runs on the crashing thread inside the signal handler: no heap, no stdio,
    // no locks.
    void CCrashDumpHandler::SignalHandler(int iSignal, siginfo_t* pInfo, void* pUserContext)
    {
        const int   iSavedErrno = errno;
        const pid_t iThread = CurrentThreadId();
        for (;;)
        {
            pid_t iExpected = 0;
            if (g_iHandlingThread.compare_exchange_strong(iExpected, iThread))
                break;
            if (iExpected == iThread)
            {
                // A fault inside the crash handling itself: straight to the
                // default action, without a second dump.
                SetDefaultAction(iSignal);
                RaiseAgain(iSignal, pInfo);
                return;
            }
            // Another thread crashed first; it ends the process when it is
            // done. Should it hand back instead, this crash is handled next.
            const int64_t llGiveUp = SysIo::MonotonicNs() + (2LL * HELPER_TIMEOUT_MS + 5000) * 1000000LL;
            while (g_iHandlingThread.load() != 0 && SysIo::MonotonicNs() < llGiveUp)
                SleepNanoseconds(1000000L);
            if (g_iHandlingThread.load() != 0)
            {
                SetDefaultAction(iSignal);
                RaiseAgain(iSignal, pInfo);
                return;
            }
        }

        CCrashDumpHandler* pHandler = g_pActiveHandler.load();
        if (pHandler && pHandler->HandleSignal(iSignal, pInfo, pUserContext))
        {
            g_iHandlingThread.store(0);
            errno = iSavedErrno;
            return;
        }
        if (pHandler)
            pHandler->RestoreHandlers();
        else
            SetDefaultAction(iSignal);
        RaiseAgain(iSignal, pInfo);
    }

    bool CCrashDumpHandler::HandleSignal(int iSignal, siginfo_t* pInfo, void* pUserContext)
    {
        if (m_pfnFilter && !m_pfnFilter(m_pContext))
            return false;

        // What the crash path opens needs free descriptors, and a write that
        // passes a file-size limit must fail rather than end the process with
        // SIGXFSZ, so that the dump is known to be incomplete.
        ReleaseDescriptors();
        struct sigaction ignore = {};
        struct sigaction previousSizeAction = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, &previousSizeAction);

        m_Crash = CrashDump::SCrashInfo();
        m_Crash.iSignal = iSignal;
        m_Crash.iCode = pInfo ? pInfo->si_code : 0;
        // A signal that a process sent (kill, abort's raise) carries the
        // sender's process id where a fault carries its address.
        const bool bSentByProcess = !pInfo || pInfo->si_code <= 0;
        m_Crash.ullFaultAddress = bSentByProcess ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pInfo->si_addr));
        m_Crash.iProcessId = getpid();
        m_Crash.crashingThread.iThreadId = CurrentThreadId();
        CrashDump::ContextFromSignal(*static_cast<const ucontext_t*>(pUserContext), m_Crash.crashingThread.context);
        m_Crash.crashingThread.ullStackPointer = CrashDump::StackPointerOf(m_Crash.crashingThread.context);

        const bool bSucceeded = WriteDump();
        const bool bHandled = m_pfnDumpWritten && m_pfnDumpWritten(m_Directory, m_pContext, bSucceeded);
        if (bHandled)
        {
            // The process goes on: it gets its own SIGXFSZ action back, and the
            // crash path its spare descriptors.
            sigaction(SIGXFSZ, &previousSizeAction, nullptr);
            ReserveDescriptors();
        }
        return bHandled;
    }

    bool CCrashDumpHandler::WriteDump()
    {
        // A name of the handler's own; O_EXCL makes sure no other file is hit.
        // The name is made relative to the directory's descriptor where there
        // is one, so that the file lands in the directory of installation.
        int         iFd = -1;
        const char* szName = m_szPath;
        for (int iAttempt = 0; iAttempt < 100 && iFd < 0; ++iAttempt)
        {
            CFixedText path(m_szPath, sizeof(m_szPath));
            path.Add(m_Directory.GetDirectory()).Add("/");
            szName = m_szPath + path.GetLength();
            path.Add("crash-").AddDecimal(m_Crash.iProcessId).Add("-");
            path.AddDecimal(m_Crash.crashingThread.iThreadId).Add("-").AddDecimal(iAttempt).Add(".dmp");
            iFd = m_iDirectoryDescriptor >= 0 ? openat(m_iDirectoryDescriptor, szName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)
                                              : open(path.GetText(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (iFd < 0 && errno != EEXIST)
                break;
        }
        if (iFd < 0)
        {
            m_Directory.SetPath("");
            return false;
        }
        m_Directory.SetPath(m_szPath);
        // The umask may only narrow the mode; the dump holds process memory.
        fchmod(iFd, 0600);

        bool bHelperRan = false;
        bool bHelperFaulted = false;
        bool bWritten = WriteInHelper(iFd, bHelperRan, bHelperFaulted);
        if (!bWritten)
        {
            if (!bHelperRan)
                NoteFallback(" (no helper process: errno ", errno, ")");
            bWritten = ftruncate(iFd, 0) == 0 && m_Writer.Write(iFd, m_Crash, nullptr, 0, false, m_szNotes, !bHelperFaulted);
        }
        // A write can fail at close on some file systems too.
        bWritten = close(iFd) == 0 && bWritten;
        if (!bWritten)
        {
            // Cut short: not a dump.
            if (m_iDirectoryDescriptor >= 0)
                unlinkat(m_iDirectoryDescriptor, szName, 0);
            else
                unlink(m_szPath);
            m_Directory.SetPath("");
        }
        return bWritten;
    }

    // Starts the helper, a copy of the process made by the clone system call
    // directly (fork would run the C library's fork handlers and take its locks),
    // and waits a bounded time for it. The helper shares the dump's descriptor.
    // Runs on the crashing thread inside the signal handler.
    bool CCrashDumpHandler::WriteInHelper(int iFd, bool& bHelperRan, bool& bHelperFaulted)
    {
        int iSync[2];
        if (pipe2(iSync, O_CLOEXEC) != 0)
            return false;
        const int iWasDumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        if (iWasDumpable == 0)
            prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);

        // No exit signal: the helper does not disturb the process's own SIGCHLD
        // handling and is not reaped by its waits.
        const long lHelper = syscall(SYS_clone, 0L, nullptr, nullptr, nullptr, nullptr);
        if (lHelper == 0)
        {
            close(iSync[1]);
            RunHelper(iFd, iSync[0]);
        }

        const int iCloneError = errno;
        close(iSync[0]);
        bool bWritten = false;
        if (lHelper > 0)
        {
            bHelperRan = true;
            const pid_t iHelper = static_cast<pid_t>(lHelper);
            prctl(PR_SET_PTRACER, iHelper, 0, 0, 0);
            const char cGo = 1;
            while (write(iSync[1], &cGo, 1) < 0 && errno == EINTR)
            {
            }
            int iStatus = 0;
            if (!WaitForHelper(iHelper, iStatus))
            {
                kill(iHelper, SIGKILL);
                waitpid(iHelper, &iStatus, __WALL);
                NoteFallback("; the helper did not finish within ", HELPER_TIMEOUT_MS, " ms");
            }
            else
                bWritten = HelperWrote(iStatus, bHelperFaulted);
            prctl(PR_SET_PTRACER, 0, 0, 0, 0);
        }
        close(iSync[1]);
        if (iWasDumpable == 0)
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        errno = iCloneError;
        return bWritten;
    }

    // Runs in the helper, a copy of the crashed process: it waits for the go
    // from the crashing thread, which has made it the tracer, then stops the
    // other threads and writes the dump. A fault here ends the helper, not a
    // wait for it.
    void CCrashDumpHandler::RunHelper(int iFd, int iGo)
    {
        for (int iSignal : CAUGHT_SIGNALS)
            SetDefaultAction(iSignal);
        char cGo = 0;
        while (read(iGo, &cGo, 1) < 0 && errno == EINTR)
        {
        }
        CFixedText notes(m_szNotes, sizeof(m_szNotes));
        notes.Add("writer: helper process ").AddDecimal(getpid()).Add("\n");
        const int iOthers = m_pStates ? m_Capture.Capture(m_Crash.iProcessId, m_Crash.crashingThread.iThreadId, m_pStates,
                                                          CrashDump::CMinidumpWriter::MAX_THREADS - 1, notes)
                                      : 0;
        const bool bWritten = m_Writer.Write(iFd, m_Crash, m_pStates, iOthers, true, m_szNotes);
        m_Capture.Release();
        syscall(SYS_exit_group, bWritten ? 0 : 1);
    }

    // False when the helper did not end within HELPER_TIMEOUT_MS.
    bool CCrashDumpHandler::WaitForHelper(pid_t iHelper, int& iStatus)
    {
        // Polled in steps of a fifth of a millisecond: the dump itself takes a
        // few milliseconds.
        constexpr long POLL_NS = 200000;
        const int64_t  llGiveUp = SysIo::MonotonicNs() + HELPER_TIMEOUT_MS * 1000000LL;
        for (;;)
        {
            const pid_t iResult = waitpid(iHelper, &iStatus, __WALL | WNOHANG);
            if (iResult == iHelper)
                return true;
            if ((iResult < 0 && errno != EINTR) || SysIo::MonotonicNs() >= llGiveUp)
                return false;
            SleepNanoseconds(POLL_NS);
        }
    }

    // Whether the helper that ended with iStatus wrote the dump; if not, the
    // notes say why for the dump the crashing thread writes instead.
    bool CCrashDumpHandler::HelperWrote(int iStatus, bool& bHelperFaulted)
    {
        if (WIFSIGNALED(iStatus))
        {
            bHelperFaulted = true;
            NoteFallback("; the helper ended by signal ", WTERMSIG(iStatus), "");
            return false;
        }
        if (!(WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 0))
        {
            NoteFallback("; the helper failed (status ", iStatus, ")");
            return false;
        }
        return true;
    }

    void CCrashDumpHandler::NoteFallback(const char* szWhy, int64_t llValue, const char* szAfter)
    {
        CFixedText notes(m_szNotes, sizeof(m_szNotes));
        notes.Add("writer: the crashing thread").Add(szWhy).AddDecimal(llValue).Add(szAfter).Add("\n");
        notes.Add("threads: only the crashing thread\n");
    }
}
