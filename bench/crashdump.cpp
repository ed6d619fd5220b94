// Time from a fatal signal to the finished minidump, and the dump's size,
// for a process with 20 threads and 100 loaded libraries (target: median
// under 10 ms). Each round forks a child that loads the libraries, starts
// the threads, installs the crash-dump handler and crashes; the child notes
// the clock just before the fault and again in the callback, which runs
// once the dump file is complete and closed. A second set of rounds refuses
// ptrace, so the dump holds the crashing thread only.
//
// Then the whole server with the crash test mod, whose worker crashes while
// the mod's static destructor joins it inside the core's dlclose: time from
// typing "quit" to the end of the process, dump and report written (target:
// under 1 s).
//
// With "--write-dump DIR" it leaves one dump of the first kind in DIR and
// ends (the upload benchmark sends that dump).
#include "CCrashDumpHandler.h"
#include "DenyPtrace.h"
#include "MonotonicClock.h"
#if defined(KVX_BENCH_SERVER)
#include "CRunningChild.h"
#include "CServerDirectory.h"
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    // CrashingChild starts its loop at 1, so it creates 19 threads and its own main thread makes
    // 20.
    constexpr int THREADS = 20;   // the main thread included
    constexpr int LIBRARIES = 100;
    constexpr int ROUNDS = 15;
    constexpr int UNLOAD_ROUNDS = 10;

    // Both values are in seconds from Now(). The child writes them, and the parent reads them only
    // after waitpid has returned.
    struct STimes
    {
        double dFault;
        double dDumpDone;
    };
    // Points into a MAP_SHARED mapping made before the first fork. An ordinary global would be
    // copied for the child, and the parent would never see its times.
    STimes* g_pTimes = nullptr;   // shared with the children

    // The target is volatile so that the store through it counts as an access to keep, not as a
    // dead write to drop.
    volatile int* g_pNull = nullptr;

    double Now()
    {
        return static_cast<double>(SysIo::MonotonicNs()) * 1e-9;
    }

    bool OnDumpWritten(const CrashDump::CCrashDumpDirectory&, void*, bool)
    {
        g_pTimes->dDumpDone = Now();
        return false;
    }

    // pause() returns after a signal handler has run, so the loop puts the thread back to sleep.
    void* Idle(void*)
    {
        for (;;)
            pause();
        return nullptr;
    }

    [[noreturn]] void CrashingChild(const std::vector<std::string>& libraries, const std::string& strDumps, bool bDenyPtrace)
    {
        for (const std::string& strLibrary : libraries)
            if (!dlopen(strLibrary.c_str(), RTLD_NOW | RTLD_LOCAL))
                _exit(3);
        for (int i = 1; i < THREADS; ++i)
        {
            pthread_t thread;
            pthread_create(&thread, nullptr, Idle, nullptr);
        }
        if (bDenyPtrace)
            DenyPtrace();
        static CrashDump::CCrashDumpHandler handler(CrashDump::CCrashDumpDirectory(strDumps.c_str()), nullptr, OnDumpWritten, nullptr, true);
        usleep(20000);   // the threads settle into their wait
        g_pTimes->dFault = Now();
        *g_pNull = 1;
        _exit(4);
    }

    // Returns the size of the last .dmp file found, or -1 if there is none, and deletes each one.
    // The deletion keeps one round's dump out of the next round's figure and leaves the directory
    // empty for rmdir in main.
    off_t DumpSize(const std::string& strDirectory)
    {
        off_t size = -1;
        DIR*  pDirectory = opendir(strDirectory.c_str());
        while (pDirectory)
        {
            const dirent* pEntry = readdir(pDirectory);
            if (!pEntry)
                break;
            const std::string strName = pEntry->d_name;
            // The length test must come first: for "." the expression size() - 4 would wrap around
            // to a huge position and substr would throw.
            if (strName.size() < 4 || strName.substr(strName.size() - 4) != ".dmp")
                continue;
            const std::string strPath = strDirectory + "/" + strName;
            struct stat       info = {};
            if (stat(strPath.c_str(), &info) == 0)
                size = info.st_size;
            unlink(strPath.c_str());
        }
        if (pDirectory)
            closedir(pDirectory);
        return size;
    }

    bool CopyFile(const std::string& strFrom, const std::string& strTo)
    {
        FILE* pIn = fopen(strFrom.c_str(), "rb");
        FILE* pOut = fopen(strTo.c_str(), "wb");
        bool  bOk = pIn && pOut;
        char  buffer[65536];
        size_t uiRead;
        while (bOk && (uiRead = fread(buffer, 1, sizeof(buffer), pIn)) > 0)
            bOk = fwrite(buffer, 1, uiRead, pOut) == uiRead;
        if (pIn)
            fclose(pIn);
        if (pOut)
            fclose(pOut);
        return bOk;
    }

    // Takes the vector by value because it sorts it. The median is the element at size / 2: index
    // 7 of 15 rounds, and for 10 rounds index 5, the upper of the two middle values.
    void PrintFigures(const char* szTitle, std::vector<double> milliseconds, const std::string& strExtra)
    {
        if (milliseconds.empty())
            return;
        std::sort(milliseconds.begin(), milliseconds.end());
        printf("%-44s min %6.2f ms  median %6.2f ms  max %6.2f ms  %s(%zu rounds)\n", szTitle, milliseconds.front(),
               milliseconds[milliseconds.size() / 2], milliseconds.back(), strExtra.c_str(), milliseconds.size());
    }

#if defined(KVX_BENCH_SERVER)
    void RunUnloadRounds()
    {
        std::vector<double> milliseconds;
        for (int iRound = 0; iRound < UNLOAD_ROUNDS; ++iRound)
        {
            CServerDirectory server({ "contract_net", "contract_xml", "crash_mod" });
            SChildOptions    options = server.Options({ "-n", "-u" });
            options.stdinText = "crash atunload\n";
            CRunningChild child(options, EChildInput::Pipe);
            // The clock must not start before the mod reports that it is armed, or start-up would
            // be counted as shutdown time.
            if (!child.WaitUntil([&child] { return child.GetStdout().find("armed for unload") != std::string::npos; }, 10000))
            {
                printf("round %d: the server did not start\n", iRound);
                continue;
            }
            const double       dQuit = Now();
            const bool         bWritten = child.WriteInput("quit\n");
            const SChildResult result = child.Wait(10000);
            const double       dEnd = Now();
            // Only an end by SIGSEGV counts. A normal exit or a timeout would measure something
            // other than the crash during unload.
            if (!bWritten || result.iSignal != SIGSEGV)
            {
                printf("round %d: the server did not end by SIGSEGV (signal %d, timed out %d)\n", iRound, result.iSignal, result.bTimedOut);
                continue;
            }
            milliseconds.push_back((dEnd - dQuit) * 1000.0);
        }
        printf("\nserver: a worker crashes while dlclose of the mod joins it; \"quit\" typed to process end\n");
        PrintFigures("crash inside dlclose:", milliseconds, "");
        printf("target: under 1 s\n");
    }
#endif

    // One crashing child; true when it crashed and its dump was finished.
    bool WriteOneDump(const std::vector<std::string>& libraries, const std::string& strDumps, bool bDenyPtrace, int* piStatus = nullptr)
    {
        *g_pTimes = {};
        const pid_t child = fork();
        if (child == 0)
            CrashingChild(libraries, strDumps, bDenyPtrace);
        int iStatus = 0;
        waitpid(child, &iStatus, 0);
        if (piStatus)
            *piStatus = iStatus;
        return WIFSIGNALED(iStatus) && g_pTimes->dDumpDone != 0;
    }

    void RunRounds(const char* szTitle, const std::vector<std::string>& libraries, const std::string& strDumps, bool bDenyPtrace)
    {
        std::vector<double> milliseconds;
        off_t               size = 0;
        for (int iRound = 0; iRound < ROUNDS; ++iRound)
        {
            int iStatus = 0;
            if (!WriteOneDump(libraries, strDumps, bDenyPtrace, &iStatus))
            {
                printf("round %d: the child did not crash as planned (status 0x%x)\n", iRound, iStatus);
                continue;
            }
            milliseconds.push_back((g_pTimes->dDumpDone - g_pTimes->dFault) * 1000.0);
            size = DumpSize(strDumps);
        }
        PrintFigures(szTitle, milliseconds, "dump " + std::to_string(static_cast<long long>(size)) + " bytes  ");
    }
}

int main(int argc, char** argv)
{
    // "--write-dump DIR": one dump of the rounds' process, left in DIR for
    // the upload benchmark, and nothing else.
    const char* szKeepDumpIn = argc == 3 && std::string(argv[1]) == "--write-dump" ? argv[2] : nullptr;
    void* pShared = mmap(nullptr, sizeof(STimes), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pShared == MAP_FAILED)
        return 1;
    g_pTimes = static_cast<STimes*>(pShared);

    char szTemplate[] = "/tmp/kvx-bench-crashXXXXXX";
    if (!mkdtemp(szTemplate))
        return 1;
    const std::string strRoot = szTemplate;
    const std::string strDumps = strRoot + "/dumps";
    mkdir(strDumps.c_str(), 0700);
    std::vector<std::string> libraries;
    for (int i = 0; i < LIBRARIES; ++i)
    {
        // Copies of one library under different names load as different modules.
        const std::string strPath = strRoot + "/library" + std::to_string(i) + ".so";
        if (!CopyFile(KVX_BENCH_LIBRARY, strPath))
        {
            printf("cannot copy %s\n", KVX_BENCH_LIBRARY);
            return 1;
        }
        libraries.push_back(strPath);
    }

    if (szKeepDumpIn)
    {
        const bool bWritten = WriteOneDump(libraries, szKeepDumpIn, false);
        for (const std::string& strPath : libraries)
            unlink(strPath.c_str());
        rmdir(strDumps.c_str());
        rmdir(strRoot.c_str());
        return bWritten ? 0 : 1;
    }

    printf("crash dump: %d threads, %d extra libraries, fatal signal to finished dump\n", THREADS, LIBRARIES);
    RunRounds("all threads (helper process, ptrace):", libraries, strDumps, false);
    RunRounds("crashing thread only (ptrace refused):", libraries, strDumps, true);
    printf("target: median under 10 ms\n");
#if defined(KVX_BENCH_SERVER)
    RunUnloadRounds();
#endif

    for (const std::string& strPath : libraries)
        unlink(strPath.c_str());
    rmdir(strDumps.c_str());
    rmdir(strRoot.c_str());
    return 0;
}
