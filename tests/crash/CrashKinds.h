// The ways a test program crashes on purpose, shared by the small crasher
// and the crash test mod. Each kind has a function of its own name, so that
// the tests can look for it in the dump's stack of the crashing thread.
// Header-only and file-local, so every program carries its own copy.
#pragma once

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

// The sanitizers must not step in first: the faults are what is tested.
#if defined(__clang__)
#define KVX_CRASH_FUNCTION __attribute__((noinline, used, no_sanitize("address", "undefined", "thread"))) static
#else
#define KVX_CRASH_FUNCTION __attribute__((noinline, used, no_sanitize_address, no_sanitize_undefined)) static
#endif

namespace
{
    volatile int*       g_pNullTarget = nullptr;
    volatile int        g_iZero = 0;
    std::atomic<bool>   g_bAllocatorHeld{ false };
    volatile uintptr_t  g_uiDepthSink = 0;
    volatile uintptr_t  g_uiDepthLimit = UINTPTR_MAX;

    KVX_CRASH_FUNCTION void CrashByNullWrite()
    {
        *g_pNullTarget = 42;
    }

    KVX_CRASH_FUNCTION void CrashByAbort()
    {
        abort();
    }

    KVX_CRASH_FUNCTION void CrashByDivisionByZero()
    {
        // The hardware division, so that no compiler check gets in the way.
        int iDividend = 7;
        int iDivisor = g_iZero;
        __asm__ volatile("cltd\n\tidivl %1" : "+a"(iDividend) : "r"(iDivisor) : "edx", "cc");
        g_uiDepthSink = static_cast<uintptr_t>(iDividend);
    }

    KVX_CRASH_FUNCTION void CrashByIllegalInstruction()
    {
        __asm__ volatile("ud2");
    }

    KVX_CRASH_FUNCTION void CrashByTrap()
    {
        // A breakpoint instruction: SIGTRAP, reported after the instruction,
        // so some code follows it inside this function.
        __asm__ volatile("int3");
        g_uiDepthSink = g_uiDepthSink + 1;
    }

    KVX_CRASH_FUNCTION void CrashByBusError()
    {
        // A file mapping beyond the file's end: touching it is SIGBUS.
        char szPath[] = "/tmp/kvx-crash-busXXXXXX";
        const int iFd = mkstemp(szPath);
        unlink(szPath);
        void* pMapping = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, iFd, 0);
        *static_cast<volatile char*>(pMapping) = 1;
    }

    KVX_CRASH_FUNCTION void CrashByStackOverflow(uintptr_t uiDepth)
    {
        volatile char buffer[4096];
        buffer[0] = static_cast<char>(uiDepth);
        buffer[sizeof(buffer) - 1] = 0;
        if (uiDepth < g_uiDepthLimit)
            CrashByStackOverflow(uiDepth + 1);
        g_uiDepthSink = g_uiDepthSink + buffer[0];
    }

    // A stack overflow through frames of 1 MiB each: the frame that passes
    // the stack's end leaves the stack pointer that far below the last
    // memory of the stack.
    KVX_CRASH_FUNCTION void CrashByStackOverflowInBigFrames(uintptr_t uiDepth)
    {
        volatile char buffer[1024 * 1024];
        buffer[0] = static_cast<char>(uiDepth);   // its lowest address first
        buffer[sizeof(buffer) - 1] = 0;
        if (uiDepth < g_uiDepthLimit)
            CrashByStackOverflowInBigFrames(uiDepth + 1);
        g_uiDepthSink = g_uiDepthSink + buffer[0];
    }

    // A SIGSEGV that a process sends with kill(), as an operator's
    // "kill -SEGV" does: no fault, no address.
    KVX_CRASH_FUNCTION void CrashByKill()
    {
        kill(getpid(), SIGSEGV);
        g_uiDepthSink = g_uiDepthSink + 1;
    }

    KVX_CRASH_FUNCTION void CrashByDoubleFree()
    {
        void* volatile pBlock = malloc(64);
        free(pBlock);
        free(pBlock);
        // Keeps the second free a call, so that this frame stays on the stack.
        g_uiDepthSink = g_uiDepthSink + 1;
    }

    KVX_CRASH_FUNCTION void CrashDeep(int iDepth)
    {
        if (iDepth <= 0)
            CrashByNullWrite();
        else
            CrashDeep(iDepth - 1);
        g_uiDepthSink = g_uiDepthSink + 1;
    }

    void* CrashOnSecondThreadMain(void*)
    {
        CrashByNullWrite();
        return nullptr;
    }

    KVX_CRASH_FUNCTION void CrashOnSecondThread()
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, CrashOnSecondThreadMain, nullptr);
        pthread_join(thread, nullptr);
    }

    ssize_t WriteForever(void*, const char*, size_t)
    {
        g_bAllocatorHeld = true;
        for (;;)
            pause();
    }

    // The C library's malloc_stats writes to stderr while it holds the main
    // arena's lock; a stderr whose writes never return keeps the lock held.
    void* HoldAllocatorLock(void*)
    {
        cookie_io_functions_t functions = {};
        functions.write = WriteForever;
        FILE* pStream = fopencookie(nullptr, "w", functions);
        setvbuf(pStream, nullptr, _IONBF, 0);
        stderr = pStream;
        malloc_stats();
        return nullptr;
    }

    KVX_CRASH_FUNCTION void CrashWhileAllocatorLocked()
    {
        pthread_t thread;
        pthread_create(&thread, nullptr, HoldAllocatorLock, nullptr);
        while (!g_bAllocatorHeld)
            usleep(1000);
        *g_pNullTarget = 7;
    }

    // Every descriptor the process may have is in use at the crash.
    KVX_CRASH_FUNCTION void CrashWithEveryDescriptorInUse()
    {
        struct rlimit limit = {};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur > 256)
            limit.rlim_cur = 256;
        setrlimit(RLIMIT_NOFILE, &limit);
        while (open("/dev/null", O_RDONLY) >= 0)
        {
        }
        *g_pNullTarget = 3;
    }

    // Files may not grow beyond 16 KiB: the report fits, the dump does not.
    KVX_CRASH_FUNCTION void CrashUnderFileSizeLimit()
    {
        struct rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 16 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        *g_pNullTarget = 4;
    }

    // A second thread crashes two seconds later, whatever the first is doing then.
    KVX_CRASH_FUNCTION void CrashOnAThreadLater()
    {
        std::thread([] {
            usleep(2000000);
            CrashByNullWrite();
        }).detach();
    }

    // A stack overflow on a thread of the standard library's own making.
    KVX_CRASH_FUNCTION void CrashByStackOverflowOnStdThread()
    {
        std::thread thread([] { CrashByStackOverflow(0); });
        thread.join();
    }

    // Runs the crash of the given name; false for an unknown name.
    [[maybe_unused]] bool CrashByName(const std::string& strKind)
    {
        if (strKind == "null")
            CrashByNullWrite();
        else if (strKind == "abort")
            CrashByAbort();
        else if (strKind == "divide")
            CrashByDivisionByZero();
        else if (strKind == "illegal")
            CrashByIllegalInstruction();
        else if (strKind == "trap")
            CrashByTrap();
        else if (strKind == "bus")
            CrashByBusError();
        else if (strKind == "overflow")
            CrashByStackOverflow(0);
        else if (strKind == "bigframeoverflow")
            CrashByStackOverflowInBigFrames(0);
        else if (strKind == "kill")
            CrashByKill();
        else if (strKind == "thread")
            CrashOnSecondThread();
        else if (strKind == "doublefree")
            CrashByDoubleFree();
        else if (strKind == "locked")
            CrashWhileAllocatorLocked();
        else if (strKind == "deep")
            CrashDeep(150);
        else if (strKind == "descriptors")
            CrashWithEveryDescriptorInUse();
        else if (strKind == "sizelimit")
            CrashUnderFileSizeLimit();
        else if (strKind == "later")
            CrashOnAThreadLater();
        else if (strKind == "threadoverflow")
            CrashByStackOverflowOnStdThread();
        else
            return false;
        return true;
    }
}
