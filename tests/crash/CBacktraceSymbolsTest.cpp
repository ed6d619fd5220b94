// The crash report's own symboliser against the C library's: the same line
// for every kind of address, without the loader, and within its time.
#include "BuildPaths.h"
#include "CBacktraceSymbols.h"
#include "CTempDir.h"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
    std::string Describe(const CrashDump::CBacktraceSymbols& symbols, const void* pAddress)
    {
        char                  szLine[4096];
        CFixedText            line(szLine, sizeof(szLine));
        if (!symbols.Describe(pAddress, line))
            return "(not resolved)";
        return line.GetText();
    }

    std::string LibraryLine(void* pAddress)
    {
        char** ppLines = backtrace_symbols(&pAddress, 1);
        std::string strLine = ppLines ? ppLines[0] : "";
        free(ppLines);
        return strLine;
    }

    // The part after the file's name: the C library names the program by
    // argv[0], the maps by its full path.
    std::string AfterPath(const std::string& strLine)
    {
        const size_t uiOpen = strLine.find('(');
        return uiOpen == std::string::npos ? strLine : strLine.substr(uiOpen);
    }

    // The file's name as one path: the loader names the C library by the
    // path it found it under, the maps by the file's own.
    std::string RealPath(const std::string& strLine)
    {
        const size_t uiOpen = strLine.find('(');
        if (uiOpen == std::string::npos)
            return "";
        char* szReal = realpath(strLine.substr(0, uiOpen).c_str(), nullptr);
        const std::string strReal = szReal ? szReal : "(no such file)";
        free(szReal);
        return strReal;
    }

    struct SLibraryCloser
    {
        void operator()(void* pLibrary) const { dlclose(pLibrary); }
    };
    using CLibrary = std::unique_ptr<void, SLibraryCloser>;

    void* AddressIn(const CLibrary& library, const char* szSymbol, int iOffset)
    {
        void* pSymbol = library ? dlsym(library.get(), szSymbol) : nullptr;
        return pSymbol ? static_cast<char*>(pSymbol) + iOffset : nullptr;
    }

    // The test's clock seam: while a step is set, each reading of the
    // monotonic clock is a step later than the one before, as if every
    // piece of work between two readings took that long.
    std::atomic<int64_t> g_llClockStepNs{ 0 };
    std::atomic<int64_t> g_llClockSteps{ 0 };

    class CSteppingClock
    {
    public:
        explicit CSteppingClock(int64_t llStepMs)
        {
            g_llClockSteps = 0;
            g_llClockStepNs = llStepMs * 1000000;
        }
        ~CSteppingClock() { g_llClockStepNs = 0; }
        CSteppingClock(const CSteppingClock&) = delete;
        CSteppingClock& operator=(const CSteppingClock&) = delete;
    };
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* pTime)
{
    if (syscall(SYS_clock_gettime, clock, pTime) != 0)
        return -1;
    const int64_t llStepNs = g_llClockStepNs.load();
    if (clock == CLOCK_MONOTONIC && llStepNs > 0)
    {
        const int64_t llNs = static_cast<int64_t>(pTime->tv_sec) * 1000000000LL + pTime->tv_nsec + llStepNs * ++g_llClockSteps;
        pTime->tv_sec = static_cast<time_t>(llNs / 1000000000LL);
        pTime->tv_nsec = static_cast<long>(llNs % 1000000000LL);
    }
    return 0;
}

TEST(CBacktraceSymbols, LinesHaveTheShapeOfTheCLibrarysOwn)
{
    const CLibrary library(dlopen(TestModulePath("crash_library").c_str(), RTLD_NOW));
    ASSERT_TRUE(library);
    void* pAnonymous = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pAnonymous, MAP_FAILED);

    struct SCase
    {
        const char* szName;
        void*       pAddress;
        bool        bProgram;   // compared after the file's name
    };
    // The C library's own, not a sanitizer's function of that name.
    const CLibrary libc(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD));
    ASSERT_TRUE(libc);
    std::vector<SCase> cases = {
        { "a symbol of the C library", reinterpret_cast<char*>(&gnu_get_libc_version) + 3, false },
        { "an address with two names (raise, gsignal)", AddressIn(libc, "raise", 3), false },
        { "an export of a loaded library", AddressIn(library, "CrashInLibrary", 1), false },
        { "the start of an export", AddressIn(library, "CrashInLibrary", 0), false },
        { "an export of no size", AddressIn(library, "CrashSizeZeroLabel", 0), false },
        { "a function of no export after an export of no size", AddressIn(library, "CrashSizeZeroLabel", 8), false },
        { "memory of no file", static_cast<char*>(pAnonymous) + 16, false },
    };
    // The test's own stack: frames of the program, of libraries without a
    // symbol there, and of the C library's start-up.
    void*     frames[32];
    const int iFrames = backtrace(frames, 32);
    for (int i = 0; i < iFrames; ++i)
        cases.push_back({ "a frame of the test's stack", frames[i], true });

    std::vector<void*> addresses;
    for (const SCase& test : cases)
        addresses.push_back(test.pAddress);
    CrashDump::CBacktraceSymbols symbols;
    ASSERT_TRUE(symbols.Prepare());
    symbols.Resolve(addresses.data(), static_cast<int>(addresses.size()), 5000);

    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        ASSERT_NE(test.pAddress, nullptr);
        const std::string strOurs = Describe(symbols, test.pAddress);
        const std::string strLibrary = LibraryLine(test.pAddress);
        EXPECT_EQ(AfterPath(strOurs), AfterPath(strLibrary));
        if (!test.bProgram)
        {
            EXPECT_EQ(RealPath(strOurs), RealPath(strLibrary)) << strOurs << " against " << strLibrary;
        }
    }
    EXPECT_EQ(Describe(symbols, reinterpret_cast<void*>(0x1234)), "(not resolved)") << "an address it was not given";
    munmap(pAnonymous, 4096);
}

TEST(CBacktraceSymbols, ReplacedFileAndUsedUpTimeGiveTheOffsetForm)
{
    // A library whose file was replaced on disk (as an update of a mod
    // does): the maps say "(deleted)", and the file of that name now, a
    // different library of the same layout, is not the module's own.
    CTempDir dir;
    ASSERT_TRUE(dir.CopyFile(TestModulePath("crash_library"), "replaced.so"));
    const CLibrary library(dlopen(dir.Path("replaced.so").c_str(), RTLD_NOW));
    ASSERT_TRUE(library);
    ASSERT_EQ(unlink(dir.Path("replaced.so").c_str()), 0);
    ASSERT_TRUE(dir.CopyFile(TestModulePath("crash_library_other"), "replaced.so"));
    void* pReplaced = AddressIn(library, "CrashInLibrary", 1);
    void* pLibc = reinterpret_cast<char*>(&gnu_get_libc_version) + 3;

    struct SCase
    {
        const char* szName;
        void*       pAddress;
        int         iTimeLimitMs;
        std::string strPath;   // the file named; empty: the C library's
    };
    const SCase cases[] = {
        { "a replaced file", pReplaced, 5000, dir.Path("replaced.so") },
        { "no time left for symbols", pLibc, 0, "" },
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        CrashDump::CBacktraceSymbols symbols;
        ASSERT_TRUE(symbols.Prepare());
        void* addresses[] = { test.pAddress };
        symbols.Resolve(addresses, 1, test.iTimeLimitMs);
        const std::string strLine = Describe(symbols, test.pAddress);
        const size_t      uiOpen = strLine.find('(');
        ASSERT_NE(uiOpen, std::string::npos) << strLine;
        EXPECT_EQ(strLine.substr(uiOpen, 4), "(+0x") << strLine;
        if (test.strPath.empty())
        {
            EXPECT_EQ(RealPath(strLine), RealPath(LibraryLine(pLibc))) << strLine;
        }
        else
        {
            EXPECT_EQ(strLine.substr(0, uiOpen), test.strPath) << strLine;
        }
        EXPECT_EQ(strLine.find("deleted"), std::string::npos) << strLine;
    }
}

TEST(CBacktraceSymbols, TimeThatRunsOutWithinAModulesSymbolsEndsTheirReading)
{
    // A module with more dynamic symbols than are read at a time, and an
    // address at every 46th of them.
    const CLibrary library(dlopen(TestModulePath("many_symbols").c_str(), RTLD_NOW));
    ASSERT_TRUE(library);
    std::vector<void*>       addresses;
    std::vector<std::string> names;
    for (int i = 0; i < CrashDump::CBacktraceSymbols::MAX_ADDRESSES; ++i)
    {
        names.push_back("ManySymbols" + std::to_string(i * 46));
        addresses.push_back(AddressIn(library, names.back().c_str(), 0));
        ASSERT_NE(addresses.back(), nullptr) << names.back();
    }
    const auto countNamed = [&](const CrashDump::CBacktraceSymbols& symbols) {
        int iNamed = 0;
        for (size_t i = 0; i < addresses.size(); ++i)
            iNamed += Describe(symbols, addresses[i]).find("(" + names[i] + "+0)") != std::string::npos ? 1 : 0;
        return iNamed;
    };

    // With time enough, every one is named.
    CrashDump::CBacktraceSymbols symbols;
    ASSERT_TRUE(symbols.Prepare());
    symbols.Resolve(addresses.data(), static_cast<int>(addresses.size()), 5000);
    EXPECT_EQ(countNamed(symbols), CrashDump::CBacktraceSymbols::MAX_ADDRESSES);

    // Each look at the clock a third of the limit later than the one
    // before: the time is up after a few reads, long before the module's
    // last symbols.
    {
        const CSteppingClock clock(300);
        symbols.Resolve(addresses.data(), static_cast<int>(addresses.size()), 1000);
    }
    const int iNamed = countNamed(symbols);
    printf("%d of %d named before the time ran out\n", iNamed, CrashDump::CBacktraceSymbols::MAX_ADDRESSES);
    EXPECT_LT(iNamed, CrashDump::CBacktraceSymbols::MAX_ADDRESSES);
    for (size_t i = 0; i < addresses.size(); ++i)
    {
        const std::string strLine = Describe(symbols, addresses[i]);
        EXPECT_TRUE(strLine.find("(" + names[i] + "+0)") != std::string::npos || strLine.find("(+0x") != std::string::npos) << strLine;
    }
}
