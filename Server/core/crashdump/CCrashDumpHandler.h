// The exception handler of the crash reporting: one object per process,
// created from a dump directory, an optional filter, the callback for a
// written dump and a context pointer. With its handlers installed it catches
// SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS and SIGTRAP on any thread (on an
// alternate signal stack where the thread has one), writes a minidump into
// the directory (mode 0600) and calls the callback with the directory record
// (whose path is the written file) and the success flag. A dump that could
// not be written whole (a full disk, a file-size limit) is removed: the
// callback then gets an empty path and false. A callback that
// answers false lets the process end as it would have without the handler:
// the handlers that were there before are put back and the signal is raised
// again.
//
//     bool OnDumpWritten(const CCrashDumpDirectory& directory, void* pContext, bool bSucceeded);
//     static CCrashDumpHandler handler(CCrashDumpDirectory("/srv/dumps"), nullptr, OnDumpWritten, nullptr, true);
//
// The dump is written by a helper process that the crashing thread starts;
// it stops the other threads through ptrace, so that their registers and
// stacks are in the dump too. Where the helper cannot start or ptrace is
// refused, the crashing thread writes the dump of itself alone and the
// dump's capture-notes stream says so.
#pragma once

#include "CCrashDumpDirectory.h"
#include "CMinidumpWriter.h"
#include "CThreadCapture.h"
#include "SharedUtil.SignalStack.h"

#include <csignal>
#include <cstddef>
#include <memory>

namespace CrashDump
{
    class CCrashDumpHandler
    {
    public:
        // False means: not handled, let the process end.
        typedef bool (*FilterCallback)(void* pContext);
        typedef bool (*DumpCallback)(const CCrashDumpDirectory& directory, void* pContext, bool bSucceeded);

        CCrashDumpHandler(const CCrashDumpDirectory& directory, FilterCallback pfnFilter, DumpCallback pfnDumpWritten, void* pContext,
                          bool bInstallHandlers);
        ~CCrashDumpHandler();
        CCrashDumpHandler(const CCrashDumpHandler&) = delete;
        CCrashDumpHandler& operator=(const CCrashDumpHandler&) = delete;

        // Gives the calling thread an alternate signal stack for the rest of its
        // life when it has none, so that a stack overflow on it is caught too.
        // The installing thread gets one at installation, the threads that
        // SharedUtil starts have their own, and the launcher gives one to every
        // thread of the server process.
        static bool PrepareThread();

        // The signal of the crash being handled, for the callback; 0 before one.
        int GetCrashSignal() const { return m_Crash.iSignal; }

        // How long the crashing thread waits for the helper before it gives the
        // helper up and writes the dump of itself alone, on the monotonic clock.
        static constexpr int HELPER_TIMEOUT_MS = 4000;
        // Descriptors held from installation and closed at a crash, so that
        // the crash path can open its files in a process that has used up its
        // descriptor limit.
        static constexpr int SPARE_DESCRIPTORS = 8;

    private:
        static void SignalHandler(int iSignal, siginfo_t* pInfo, void* pUserContext);
        bool        HandleSignal(int iSignal, siginfo_t* pInfo, void* pUserContext);
        bool        WriteDump();
        bool        WriteInHelper(int iFd, bool& bHelperRan, bool& bHelperFaulted);
        // Ends the helper process; never returns.
        void        RunHelper(int iFd, int iGo);
        bool        WaitForHelper(pid_t iHelper, int& iStatus);
        bool        HelperWrote(int iStatus, bool& bHelperFaulted);
        // The notes of the dump the crashing thread writes itself, because the
        // helper did not: "writer: the crashing thread", szWhy, llValue,
        // szAfter; then that only this thread is in it.
        void        NoteFallback(const char* szWhy, int64_t llValue, const char* szAfter);
        void        InstallHandlers();
        void        RestoreHandlers();
        void        ReserveDescriptors();
        void        ReleaseDescriptors();

        CCrashDumpDirectory        m_Directory;
        FilterCallback             m_pfnFilter;
        DumpCallback               m_pfnDumpWritten;
        void*                      m_pContext;
        bool                       m_bHandlersInstalled = false;
        CrashDump::CMinidumpWriter m_Writer;
        CrashDump::CThreadCapture  m_Capture;
        CrashDump::SThreadState*   m_pStates = nullptr;   // room for the other threads, reserved at installation
        size_t                     m_uiStatesSize = 0;
        CrashDump::SCrashInfo      m_Crash;
        char                       m_szNotes[2048] = {};
        char                       m_szPath[4096] = {};
        std::unique_ptr<SharedUtil::CThreadSignalStack> m_pSignalStack;   // the installing thread's
        int                        m_iDirectoryDescriptor = -1;   // the dump directory, held open
        int                        m_SpareDescriptors[SPARE_DESCRIPTORS] = { -1, -1, -1, -1, -1, -1, -1, -1 };
    };
}
