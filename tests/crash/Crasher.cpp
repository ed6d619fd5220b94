// A small program that installs the crash-dump layer and crashes in the way
// its arguments name, for the layer's process tests and the benchmark.
//   kvx-crasher DIR KIND [--threads N] [--libraries FILE...] [--callback-crash]
//               [--deny-ptrace] [--no-handler] [--twice] [--previous-handler]
//               [--unstoppable-threads N] [--replace-library] [--traced-thread]
//               [--handled] [--not-dumpable] [--stop-helper]
// KIND is a name of CrashKinds.h, "library" (a crash inside the crash
// library, the path of which follows as --library PATH; with
// --replace-library its file is replaced on disk before the crash),
// "preparedoverflow" (a stack overflow on a second thread that asked the
// handler for an alternate stack), "scheduleroverflow" (a stack overflow in
// a task of SharedUtil's scheduler), "registers" (known values in the
// general registers, then an illegal instruction; first prints "registers
// <fault address> <stack pointer>" in hexadecimal) or "none".
// --traced-thread has another process trace one idle thread, so that the
// handler cannot.
// The callback appends "<path> <succeeded>\n" to DIR/callback.txt and
// answers false, or with --handled true: a kind that does not repeat (trap)
// then returns, and the crasher prints "dumpable <flag>" and exits with 0.
// --not-dumpable clears the process's dumpable flag before the crash.
// --stop-helper has another process stop (SIGSTOP) the handler's helper as
// soon as it appears; with --unstoppable-threads the helper takes a second
// at least, so it is always caught in time.
#include "CAsyncTaskScheduler.h"
#include "CCrashDumpHandler.h"
#include "CrashKinds.h"
#include "DenyPtrace.h"
#include "MonotonicClock.h"

#include <dlfcn.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <vector>

namespace
{
    char g_szCallbackFile[4096];
    bool g_bCrashInCallback = false;
    bool g_bHandled = false;

    bool OnDumpWritten(const CrashDump::CCrashDumpDirectory& directory, void*, bool bSucceeded)
    {
        char       szLine[4200];
        CFixedText line(szLine, sizeof(szLine));
        line.Add(directory.GetPath()).Add(bSucceeded ? " 1\n" : " 0\n");
        const int iFd = open(g_szCallbackFile, O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (iFd >= 0)
        {
            ssize_t iIgnored = write(iFd, line.GetText(), line.GetLength());
            (void)iIgnored;
            close(iFd);
        }
        if (g_bCrashInCallback)
            CrashByNullWrite();
        return g_bHandled;
    }

    // An earlier SIGSEGV handler of the program's own, which the layer must
    // hand the signal back to.
    void PreviousHandler(int)
    {
        _exit(77);
    }

    std::atomic<int>   g_iIdleStarted{ 0 };
    // The thread ids of the unstoppable threads, once each has started.
    constexpr int      MAX_UNSTOPPABLE = 16;
    std::atomic<pid_t> g_iUnstoppableIds[MAX_UNSTOPPABLE];
    std::atomic<int>   g_iUnstoppableCount{ 0 };
    std::atomic<pid_t> g_iIdleThreadId{ 0 };

    // A thread that waits inside vfork cannot be stopped by ptrace until its
    // child goes: the helper that tries waits for it. The child lets go of
    // the standard streams and leaves after eight seconds.
    void* UnstoppableThread(void*)
    {
        const int iIndex = g_iUnstoppableCount++;
        if (iIndex < MAX_UNSTOPPABLE)
            g_iUnstoppableIds[iIndex] = static_cast<pid_t>(syscall(SYS_gettid));
        ++g_iIdleStarted;
        if (vfork() == 0)
        {
            for (int iFd = 0; iFd < 3; ++iFd)
                syscall(SYS_close, iFd);
            struct timespec pause = { 8, 0 };
            syscall(SYS_nanosleep, &pause, nullptr);
            syscall(SYS_exit, 0);
        }
        return nullptr;
    }
    pthread_barrier_t g_Barrier;

    void* IdleThread(void*)
    {
        g_iIdleThreadId = static_cast<pid_t>(syscall(SYS_gettid));
        ++g_iIdleStarted;
        for (;;)
            pause();
        return nullptr;
    }

    void* OverflowOnPreparedThread(void*)
    {
        if (!CrashDump::CCrashDumpHandler::PrepareThread())
            _exit(5);
        CrashByStackOverflow(0);
        return nullptr;
    }

    // A new file under the library's name, as an update would leave it:
    // the loaded module's file is then gone from the disk.
    bool ReplaceOnDisk(const std::string& strPath)
    {
        std::ifstream in(strPath, std::ios::binary);
        std::string   strContent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        strContent += "replaced";
        const std::string strNew = strPath + ".new";
        std::ofstream     out(strNew, std::ios::binary);
        out << strContent;
        out.close();
        return out && rename(strNew.c_str(), strPath.c_str()) == 0;
    }

    // Another process traces the thread until this one ends.
    bool HaveTraced(pid_t iThreadId)
    {
        int iReady[2];
        if (pipe(iReady) != 0)
            return false;
        const pid_t iParent = getpid();
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
        const pid_t iTracer = fork();
        if (iTracer == 0)
        {
            prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
            const char cResult = ptrace(PTRACE_SEIZE, iThreadId, nullptr, nullptr) == 0 ? 1 : 0;
            ssize_t    iIgnored = write(iReady[1], &cResult, 1);
            (void)iIgnored;
            // Until the traced process is gone.
            while (kill(iParent, 0) == 0)
                usleep(10000);
            _exit(0);
        }
        char cResult = 0;
        const bool bRead = iTracer > 0 && read(iReady[0], &cResult, 1) == 1;
        close(iReady[0]);
        close(iReady[1]);
        return bRead && cResult == 1;
    }

    // The pids in /proc/PID/task/TID/children: the children one thread of
    // the process started.
    std::vector<pid_t> ChildrenOfThread(pid_t iProcess, pid_t iThread)
    {
        std::vector<pid_t> children;
        char               szPath[64];
        snprintf(szPath, sizeof(szPath), "/proc/%d/task/%d/children", static_cast<int>(iProcess), static_cast<int>(iThread));
        std::ifstream in(szPath);
        long          lPid = 0;
        while (in >> lPid)
            children.push_back(static_cast<pid_t>(lPid));
        return children;
    }

    // Until each unstoppable thread waits inside vfork, that is, its child
    // is there (bounded).
    void WaitUntilUnstoppableThreadsWait(int iCount)
    {
        for (int i = 0; i < iCount && i < MAX_UNSTOPPABLE; ++i)
            for (int iTry = 0; iTry < 5000 && ChildrenOfThread(getpid(), g_iUnstoppableIds[i]).empty(); ++iTry)
                usleep(1000);
        usleep(10000);   // from the child's start into the wait
    }

    // Another process stops the crash's helper, the first child of the main
    // thread other than itself, as soon as it appears, and kills it once
    // this process has ended, so that a helper the handler never gave up
    // does not outlive it. Both are held by pidfds: no number used again is
    // ever hit.
    bool StopHelperWhenItAppears()
    {
        const pid_t iParent = getpid();
        const pid_t iWatcher = fork();
        if (iWatcher != 0)
            return iWatcher > 0;
        for (int iFd = 0; iFd < 3; ++iFd)
            close(iFd);
        const int iParentFd = static_cast<int>(syscall(SYS_pidfd_open, iParent, 0));
        if (iParentFd < 0)
            _exit(1);
        const pid_t iSelf = getpid();
        int         iHelperFd = -1;
        pollfd      parentEnd = { iParentFd, POLLIN, 0 };
        while (iHelperFd < 0 && poll(&parentEnd, 1, 0) == 0)
        {
            // The main thread is the one that crashes and starts the helper.
            for (pid_t iChild : ChildrenOfThread(iParent, iParent))
                if (iChild != iSelf && iHelperFd < 0)
                {
                    iHelperFd = static_cast<int>(syscall(SYS_pidfd_open, iChild, 0));
                    syscall(SYS_pidfd_send_signal, iHelperFd, SIGSTOP, nullptr, 0);
                }
            usleep(200);
        }
        // A bound of its own, should the end of this process never be seen.
        poll(&parentEnd, 1, 120000);
        if (iHelperFd >= 0)
            syscall(SYS_pidfd_send_signal, iHelperFd, SIGKILL, nullptr, 0);
        _exit(0);
    }

    // The stack the "registers" kind moves to: a known stack pointer, with
    // room below it for the dump's copy.
    alignas(64) char g_RegisterStack[64 * 1024];
    char* const      g_pRegisterStackTop = g_RegisterStack + sizeof(g_RegisterStack) / 2;
}

// The illegal instruction of the "registers" kind.
extern "C" char kvx_registers_fault[] __attribute__((visibility("hidden")));

namespace
{
    // Every general register gets the value the crash tests expect, then the
    // instruction at kvx_registers_fault faults. Never returns.
    [[noreturn]] KVX_CRASH_FUNCTION void CrashWithKnownRegisters()
    {
        printf("registers %llx %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(kvx_registers_fault)),
               static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_pRegisterStackTop)));
        fflush(stdout);
#if defined(__x86_64__)
        __asm__ volatile("movq %0, %%rsp\n\t"
                         "movabsq $0x1111111111111111, %%rax\n\t"
                         "movabsq $0x2222222222222222, %%rbx\n\t"
                         "movabsq $0x3333333333333333, %%rcx\n\t"
                         "movabsq $0x4444444444444444, %%rdx\n\t"
                         "movabsq $0x5555555555555555, %%rsi\n\t"
                         "movabsq $0x6666666666666666, %%rdi\n\t"
                         "movabsq $0x7777777777777777, %%rbp\n\t"
                         "movabsq $0x8888888888888888, %%r8\n\t"
                         "movabsq $0x9999999999999999, %%r9\n\t"
                         "movabsq $0xaaaaaaaaaaaaaaaa, %%r10\n\t"
                         "movabsq $0xbbbbbbbbbbbbbbbb, %%r11\n\t"
                         "movabsq $0xcccccccccccccccc, %%r12\n\t"
                         "movabsq $0xdddddddddddddddd, %%r13\n\t"
                         "movabsq $0xeeeeeeeeeeeeeeee, %%r14\n\t"
                         "movabsq $0x0f0f0f0f0f0f0f0f, %%r15\n\t"
                         ".globl kvx_registers_fault\n\t"
                         ".hidden kvx_registers_fault\n"
                         "kvx_registers_fault:\n\t"
                         "ud2"
                         :
                         : "m"(g_pRegisterStackTop));
#else
        __asm__ volatile("movl %0, %%esp\n\t"
                         "movl $0x11111111, %%eax\n\t"
                         "movl $0x22222222, %%ebx\n\t"
                         "movl $0x33333333, %%ecx\n\t"
                         "movl $0x44444444, %%edx\n\t"
                         "movl $0x55555555, %%esi\n\t"
                         "movl $0x66666666, %%edi\n\t"
                         "movl $0x77777777, %%ebp\n\t"
                         ".globl kvx_registers_fault\n\t"
                         ".hidden kvx_registers_fault\n"
                         "kvx_registers_fault:\n\t"
                         "ud2"
                         :
                         : "m"(g_pRegisterStackTop));
#endif
        __builtin_unreachable();
    }

    void* CrashTogether(void*)
    {
        pthread_barrier_wait(&g_Barrier);
        CrashByNullWrite();
        return nullptr;
    }
}

int main(int argc, char* argv[])
{
    if (argc < 3)
    {
        fprintf(stderr, "usage: kvx-crasher DIR KIND [options]\n");
        return 2;
    }
    const std::string strDirectory = argv[1];
    const std::string strKind = argv[2];
    int               iThreads = 0;
    bool              bHandler = true;
    bool              bTwice = false;
    int               iUnstoppable = 0;
    bool              bReplaceLibrary = false;
    bool              bTracedThread = false;
    bool              bStopHelper = false;
    std::string       strLibrary;
    std::vector<std::string> libraries;
    for (int i = 3; i < argc; ++i)
    {
        const std::string strOption = argv[i];
        if (strOption == "--threads" && i + 1 < argc)
            iThreads = atoi(argv[++i]);
        else if (strOption == "--library" && i + 1 < argc)
            strLibrary = argv[++i];
        else if (strOption == "--libraries")
            while (i + 1 < argc && argv[i + 1][0] != '-')
                libraries.push_back(argv[++i]);
        else if (strOption == "--callback-crash")
            g_bCrashInCallback = true;
        else if (strOption == "--deny-ptrace")
        {
            if (!DenyPtrace())
            {
                fprintf(stderr, "seccomp refused\n");
                return 3;
            }
        }
        else if (strOption == "--no-handler")
            bHandler = false;
        else if (strOption == "--twice")
            bTwice = true;
        else if (strOption == "--unstoppable-threads" && i + 1 < argc)
            iUnstoppable = atoi(argv[++i]);
        else if (strOption == "--replace-library")
            bReplaceLibrary = true;
        else if (strOption == "--traced-thread")
            bTracedThread = true;
        else if (strOption == "--previous-handler")
            signal(SIGSEGV, PreviousHandler);
        else if (strOption == "--handled")
            g_bHandled = true;
        else if (strOption == "--not-dumpable")
            prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        else if (strOption == "--stop-helper")
            bStopHelper = true;
    }
    CFixedText(g_szCallbackFile, sizeof(g_szCallbackFile)).Add(strDirectory.c_str()).Add("/callback.txt");

    for (const std::string& strPath : libraries)
        if (!dlopen(strPath.c_str(), RTLD_NOW | RTLD_LOCAL))
        {
            fprintf(stderr, "cannot load %s\n", strPath.c_str());
            return 3;
        }
    for (int i = 0; i < iThreads; ++i)
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, IdleThread, nullptr);
    }
    for (int i = 0; i < iUnstoppable; ++i)
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, UnstoppableThread, nullptr);
    }
    while (g_iIdleStarted < iThreads + iUnstoppable)
        usleep(1000);
    WaitUntilUnstoppableThreadsWait(iUnstoppable);
    if (bTracedThread && (iThreads == 0 || !HaveTraced(g_iIdleThreadId)))
    {
        fprintf(stderr, "no thread could be traced\n");
        return 3;
    }

    if (bStopHelper && !StopHelperWhenItAppears())
    {
        fprintf(stderr, "no watcher for the helper\n");
        return 3;
    }

    std::unique_ptr<CrashDump::CCrashDumpHandler> pHandler;
    if (bHandler)
        pHandler = std::make_unique<CrashDump::CCrashDumpHandler>(CrashDump::CCrashDumpDirectory(strDirectory.c_str()), nullptr, OnDumpWritten, nullptr, true);

    // The moment of the fault, for the benchmark: printed and flushed first.
    const int64_t llNowNs = SysIo::MonotonicNs();
    printf("crashing at %lld.%09lld\n", static_cast<long long>(llNowNs / 1000000000), static_cast<long long>(llNowNs % 1000000000));
    fflush(stdout);

    if (bTwice)
    {
        pthread_barrier_init(&g_Barrier, nullptr, 2);
        pthread_t thread;
        pthread_create(&thread, nullptr, CrashTogether, nullptr);
        CrashTogether(nullptr);
    }
    if (strKind == "library")
    {
        void* pLibrary = dlopen(strLibrary.c_str(), RTLD_NOW);
        void (*pfnCrash)() = pLibrary ? reinterpret_cast<void (*)()>(dlsym(pLibrary, "CrashInLibrary")) : nullptr;
        if (!pfnCrash || (bReplaceLibrary && !ReplaceOnDisk(strLibrary)))
        {
            fprintf(stderr, "no crash library\n");
            return 3;
        }
        pfnCrash();
    }
    else if (strKind == "preparedoverflow")
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, OverflowOnPreparedThread, nullptr);
        pthread_join(thread, nullptr);
    }
    else if (strKind == "scheduleroverflow")
    {
        SharedUtil::CAsyncTaskScheduler scheduler(1);
        scheduler.AddTask([] { CrashByStackOverflow(0); }, [] {});
        for (;;)
            pause();
    }
    else if (strKind == "registers")
        CrashWithKnownRegisters();
    else if (strKind != "none" && !CrashByName(strKind))
    {
        fprintf(stderr, "unknown kind %s\n", strKind.c_str());
        return 2;
    }
    if (g_bHandled)
        printf("dumpable %d\n", prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
    return 0;
}
