/*
 * Checks a crash dump against one row of the crash-kind table: the row's signal number becomes the
 * name searched for in the output of two readers, and its function must show up in the crashed
 * thread's frames. ExpectDumpReadable runs the stackwalk first, because its parsed threads later
 * decide whether lldb's backtrace can be checked too. The other helpers prepare a child's
 * environment, skip kinds under a sanitizer and look at files.
 */
#include "CrashTestSupport.h"

#include "CTempDir.h"

#include <algorithm>
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

const std::vector<SCrashKind>& CrashKinds()
{
    // Built on the first call and kept until exit, so the returned reference stays valid.
    static const std::vector<SCrashKind> kinds = {
        { "null", SIGSEGV, "CrashByNullWrite" },
        { "abort", SIGABRT, "CrashByAbort" },
        { "divide", SIGFPE, "CrashByDivisionByZero" },
        { "illegal", SIGILL, "CrashByIllegalInstruction" },
        { "bus", SIGBUS, "CrashByBusError" },
        { "overflow", SIGSEGV, "CrashByStackOverflow" },
        { "thread", SIGSEGV, "CrashByNullWrite" },
        { "library", SIGSEGV, "CrashByNullWrite" },
        { "doublefree", SIGABRT, "CrashByDoubleFree" },
        { "locked", SIGSEGV, "CrashWhileAllocatorLocked" },
        { "trap", SIGTRAP, "CrashByTrap" },
    };
    return kinds;
}

const char* SignalName(int iSignal)
{
    // The spelling has to match what the readers print, since ExpectDumpReadable compares it with
    // their text.
    switch (iSignal)
    {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGBUS: return "SIGBUS";
        case SIGTRAP: return "SIGTRAP";
        default: return "?";
    }
}

std::vector<std::string> SanitizerEnvironment()
{
    const std::string strSignals = "handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigill=0:handle_sigfpe=0:handle_sigtrap=0";
    // detect_leaks=0 keeps a leak report from changing the exit status of a child that ends
    // normally.
    return { "ASAN_OPTIONS=" + strSignals + ":allow_user_segv_handler=1:detect_leaks=0:use_sigaltstack=0",
             "TSAN_OPTIONS=" + strSignals + ":report_signal_unsafe=0" };
}

bool SkippedUnderSanitizer(const SCrashKind& kind)
{
#if defined(KVX_TEST_ASAN) || defined(KVX_TEST_TSAN)
    // szKind is a plain pointer; the copy makes == compare text, not addresses.
    const std::string strKind = kind.szKind;
    if (strKind == "doublefree" || strKind == "locked")
    {
        printf("[ SKIPPED  ] crash kind %s: the sanitizer's allocator replaces the C library's; it handles a double free "
               "itself and has no lock of that kind\n",
               kind.szKind);
        return true;
    }
#endif
#if defined(KVX_TEST_TSAN)
    if (std::string(kind.szKind) == "overflow")
    {
        printf("[ SKIPPED  ] crash kind overflow: ThreadSanitizer's signal wrapper runs before the handler on the alternate "
               "stack and does not always get through a stack overflow\n");
        return true;
    }
#endif
    (void)kind;
    return false;
}

std::string UniqueSecret()
{
    std::random_device device;
    // The process id separates test processes running side by side, the random numbers separate
    // calls within one.
    return "kvx-secret-" + std::to_string(getpid()) + "-" + std::to_string(device()) + std::to_string(device());
}

std::vector<std::string> FilesEndingWith(const std::string& strDirectory, const std::string& strSuffix)
{
    std::vector<std::string> names;
    DIR*                     pDirectory = opendir(strDirectory.c_str());
    // A directory that cannot be opened gives the same empty list as one without matches.
    if (!pDirectory)
        return names;
    while (const dirent* pEntry = readdir(pDirectory))
    {
        const std::string strName = pEntry->d_name;
        // The size check must come first, or the subtraction would wrap for a name shorter than
        // the suffix. For "a.dmp" and ".dmp" the comparison starts at 5 - 4 = 1.
        if (strName.size() >= strSuffix.size() && strName.compare(strName.size() - strSuffix.size(), strSuffix.size(), strSuffix) == 0)
            names.push_back(strName);
    }
    closedir(pDirectory);
    std::sort(names.begin(), names.end());
    return names;
}

unsigned int FileMode(const std::string& strPath)
{
    struct stat info = {};
    // 0 means that stat failed, but a file with no permission bits gives it too.
    if (stat(strPath.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

bool PathExists(const std::string& strPath)
{
    return access(strPath.c_str(), F_OK) == 0;
}

void ExpectDumpReadable(const std::string& strDump, const SCrashKind& kind, const CSymbolStore& symbols)
{
    const std::string strSignal = SignalName(kind.iSignal);

    const SStackwalk walk = RunStackwalk(strDump, symbols);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(walk.bRan) << walk.strOutput;
    // Only the start is compared, because more can follow the name, as in "SIGSEGV /SEGV_MAPERR".
    EXPECT_EQ(walk.strCrashReason.substr(0, strSignal.size()), strSignal) << walk.strOutput;
    EXPECT_TRUE(walk.CrashedThreadHasFunction(kind.szFunction, CRASH_TOP_FRAMES)) << walk.strOutput;

    EXPECT_EQ(RunMinidumpDump(strDump), 0);

    const SLldbResult lldb = RunLldb(strDump);
    ASSERT_TRUE(lldb.bRan) << lldb.strOutput;
    EXPECT_NE(lldb.strOutput.find("stop reason = signal " + strSignal), std::string::npos) << lldb.strOutput;
    // lldb echoes each command. Searching from the echo of bt keeps a function named in the thread
    // list from passing as part of the backtrace.
    const size_t uiBacktrace = lldb.strOutput.find("(lldb) bt");
    ASSERT_NE(uiBacktrace, std::string::npos) << lldb.strOutput;
    const std::vector<SStackFrame>* pCrashed =
        walk.iCrashedThread >= 0 && static_cast<size_t>(walk.iCrashedThread) < walk.threads.size() ? &walk.threads[walk.iCrashedThread] : nullptr;
    if (pCrashed && !pCrashed->empty() && pCrashed->front().strModule == "linux-gate.so")
    {
        // The crashing thread stopped in the 32-bit vdso (raise's system
        // call): the debugger has no unwind tables for it from a dump.
        printf("[ LIMIT    ] crash kind %s: lldb cannot unwind out of the 32-bit vdso; its backtrace is not checked\n", kind.szKind);
        return;
    }
    EXPECT_NE(lldb.strOutput.find(kind.szFunction, uiBacktrace), std::string::npos) << lldb.strOutput;
}
