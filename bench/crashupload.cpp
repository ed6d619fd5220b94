// The crash uploader's cost, as whole runs of kvx-crash-upload against the
// stand-in collector of the test support on loopback:
// - one run that sends the dump of bench_crashdump's process (20 threads,
//   100 libraries), from the start of the program to its end;
// - one run with 1,000 finished dumps in the ledger and none pending, the
//   timer's usual run (target: under 50 ms), with all 1,000 dumps still in
//   the directory and with the 20 that retention keeps.
// Median and 99th percentile of 50 runs each.
#include "CChildProcess.h"
#include "CCrashCollectorStandIn.h"
#include "CTempDir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr int RUNS = 50;
    constexpr int FINISHED_DUMPS = 1000;
    using Clock = std::chrono::steady_clock;

    std::string DumpName(int iIndex)
    {
        char szName[64];
        snprintf(szName, sizeof(szName), "server_1.5.9_2026%02d%02d_%02d%02d.dmp", 1 + iIndex / (28 * 24) % 12, 1 + iIndex / 24 % 28, iIndex % 24,
                 iIndex % 60);
        return szName;
    }

    // One run of the uploader; its wall time in milliseconds, or a negative
    // value when it did not end with the expected status.
    double TimedRun(const std::string& strDumps, const std::vector<std::string>& extra, const std::string& strUrl)
    {
        SChildOptions options;
        options.strProgram = KVX_CRASH_UPLOAD;
        options.arguments = { "kvx-crash-upload", "--dir", strDumps };
        options.arguments.insert(options.arguments.end(), extra.begin(), extra.end());
        options.arguments.push_back(strUrl);
        const auto         started = Clock::now();
        const SChildResult result = RunChild(options);
        const double       dMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        if (!result.bExited || result.iExitStatus != 0)
        {
            printf("a run ended with %d: %s%s\n", result.iExitStatus, result.strStdout.c_str(), result.strStderr.c_str());
            return -1;
        }
        return dMs;
    }

    void PrintFigures(const char* szTitle, std::vector<double> milliseconds, const std::string& strExtra)
    {
        if (milliseconds.empty())
            return;
        std::sort(milliseconds.begin(), milliseconds.end());
        const size_t uiP99 = std::min(milliseconds.size() - 1, (milliseconds.size() * 99 + 99) / 100 - 1);
        printf("%-48s median %7.2f ms  p99 %7.2f ms  max %7.2f ms  %s(%zu runs)\n", szTitle, milliseconds[milliseconds.size() / 2],
               milliseconds[uiP99], milliseconds.back(), strExtra.c_str(), milliseconds.size());
    }

    std::string FirstFileName(const std::string& strDirectory)
    {
        std::string strName;
        DIR*        pDirectory = opendir(strDirectory.c_str());
        while (pDirectory && strName.empty())
        {
            const dirent* pEntry = readdir(pDirectory);
            if (!pEntry)
                break;
            if (pEntry->d_name[0] != '.')
                strName = pEntry->d_name;
        }
        if (pDirectory)
            closedir(pDirectory);
        return strName;
    }

    bool WriteLedger(const CTempDir& dir, int iCount)
    {
        std::string strLedger;
        for (int i = 0; i < iCount; ++i)
            strLedger += "2027-01-03T11:20:05Z " + DumpName(i) + " uploaded 200 bp-5ca1ab1e-0000-4000-8000-" + std::to_string(100000000000 + i) + "\n";
        return dir.WriteFile("dumps/uploaded.log", strLedger);
    }
}

int main()
{
    CCrashCollectorStandIn collector(ECollectorId::Socorro);
    if (!collector.IsReady() || !collector.Listen())
    {
        printf("the stand-in collector cannot listen on loopback\n");
        return 1;
    }

    // The dump of the crash benchmark's process, under a final name.
    CTempDir           upload;
    const SChildResult written = RunChild({ KVX_BENCH_CRASHDUMP, { "bench_crashdump", "--write-dump", upload.GetPath() } });
    const std::string strWritten = FirstFileName(upload.GetPath());
    if (!written.bExited || written.iExitStatus != 0 || strWritten.empty() || !upload.MakeDirectory("dumps") ||
        rename(upload.Path(strWritten).c_str(), upload.Path("dumps/" + DumpName(0)).c_str()) != 0)
    {
        printf("bench_crashdump --write-dump left no dump: %s%s\n", written.strStdout.c_str(), written.strStderr.c_str());
        return 1;
    }
    struct stat info = {};
    stat(upload.Path("dumps/" + DumpName(0)).c_str(), &info);

    printf("crash upload: whole runs of kvx-crash-upload to the stand-in collector on 127.0.0.1\n");
    std::vector<double> sending;
    for (int i = 0; i < RUNS; ++i)
    {
        unlink(upload.Path("dumps/uploaded.log").c_str());
        const double dMs = TimedRun(upload.Path("dumps"), {}, collector.Url());
        if (dMs >= 0)
            sending.push_back(dMs);
    }
    const size_t uiReceived = collector.Uploads().size();
    PrintFigures("one dump sent:", sending,
                 "dump " + std::to_string(static_cast<long long>(info.st_size)) + " bytes, " + std::to_string(uiReceived) + " received  ");

    // 1,000 done, none pending: every dump still there (kept), then the 20
    // that retention leaves.
    CTempDir finished;
    if (!finished.MakeDirectory("dumps") || !WriteLedger(finished, FINISHED_DUMPS))
        return 1;
    for (int i = 0; i < FINISHED_DUMPS; ++i)
        if (!finished.WriteFile("dumps/" + DumpName(i), std::string(4096, 'd')))
            return 1;
    const size_t uiBefore = collector.Uploads().size();
    std::vector<double> allKept;
    for (int i = 0; i < RUNS; ++i)
    {
        const double dMs = TimedRun(finished.Path("dumps"), { "--keep", std::to_string(FINISHED_DUMPS) }, collector.Url());
        if (dMs >= 0)
            allKept.push_back(dMs);
    }
    PrintFigures("1,000 done in the ledger, 1,000 dumps kept:", allKept, "");
    // The first of these removes the 980 beyond the newest 20.
    TimedRun(finished.Path("dumps"), {}, collector.Url());
    std::vector<double> twentyKept;
    for (int i = 0; i < RUNS; ++i)
    {
        const double dMs = TimedRun(finished.Path("dumps"), {}, collector.Url());
        if (dMs >= 0)
            twentyKept.push_back(dMs);
    }
    PrintFigures("1,000 done in the ledger, 20 dumps kept:", twentyKept, "");
    printf("sent while nothing was pending: %zu (must be 0)\n", collector.Uploads().size() - uiBefore);
    printf("target: a run with nothing pending under 50 ms\n");
    return 0;
}
