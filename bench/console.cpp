// Cost of the full-screen console under a pseudo-terminal: one per-frame
// update with an unchanged status text (target < 50 us), and the throughput
// of Printf lines into the log area against the same lines written in plain
// mode to the same terminal.
//
// The program forks: the child runs the benchmarks with a pseudo-terminal of
// 24 x 80 as its standard input and output (so the console sees a terminal,
// and plain output is line-buffered as on an operator's screen), while the
// parent reads everything the terminal receives, as a terminal emulator
// would. The figures go to the parent's standard output.
#include "Console.h"
#include "Options.h"
#include "TransferAll.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <map>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    constexpr int TERMINAL_ROWS = 24;
    constexpr int TERMINAL_COLUMNS = 80;

    // A status text as a mod would fill it: 77 bytes with six markers.
    const char* const STATUS_TEXT = "\x86" "KVX:DQ" "\x81" " | " "\x83" "Players: 12/32" "\x81" " | Map: harbour | "
                                    "\x85" "Frame 16 ms" "\x81" " | Up 3d 04:12 ....";

    const char* const LOG_LINE = "[12:34:56] Player %d joined the game from 192.0.2.%d (serial 0123456789ABCDEF)\n";

    enum class EMode
    {
        Closed,
        FullScreen,
        Plain,
    };
    EMode g_eMode = EMode::Closed;

    void SwitchTo(EMode eMode)
    {
        if (g_eMode == eMode)
            return;
        if (g_eMode != EMode::Closed)
            CloseConsole();
        g_eMode = EMode::Closed;
        if (eMode == EMode::Closed)
            return;
        g_bSilentMode = false;
        g_bNoCursesMode = g_bSimpleConsole = eMode == EMode::Plain;
        OpenConsole();
        g_eMode = eMode;
    }

    void Print(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
    void Print(const char* szFormat, ...)
    {
        va_list vl;
        va_start(vl, szFormat);
        ConsolePrintV(szFormat, vl);
        va_end(vl);
    }

    // The mod's part: the text and its terminator in the zeroed buffer.
    void FillStatus(char* szBuffer, size_t uiSize)
    {
        memcpy(szBuffer, STATUS_TEXT, std::min(strlen(STATUS_TEXT), uiSize - 1));
    }

    // What the main loop does for the console in one frame: the update
    // (both rows to the terminal, then the status text drawn for the next
    // frame) and the keyboard poll, whose read brings the log area out.
    void ConsoleFrame(char* szStatus)
    {
        RefreshConsoleWindows();
        DrawStatusBar(szStatus);
        uint32_t uiKey = 0;
        benchmark::DoNotOptimize(ReadConsoleKey(uiKey));
    }

    // UpdateConsole of the server object less the call into the mod for
    // its text, which is the mod's cost: both rows to the terminal and the
    // same text drawn again.
    void BM_UpdateConsoleUnchangedStatus(benchmark::State& state)
    {
        SwitchTo(EMode::FullScreen);
        char szStatus[80] = {};
        FillStatus(szStatus, sizeof(szStatus));
        ConsoleFrame(szStatus);
        for (auto _ : state)
        {
            RefreshConsoleWindows();
            DrawStatusBar(szStatus);
        }
    }
    BENCHMARK(BM_UpdateConsoleUnchangedStatus);

    // state.range(0) lines per frame.
    void BM_PrintfFullScreen(benchmark::State& state)
    {
        SwitchTo(EMode::FullScreen);
        char szStatus[80] = {};
        FillStatus(szStatus, sizeof(szStatus));
        int i = 0;
        for (auto _ : state)
        {
            for (int64_t iLine = 0; iLine < state.range(0); ++iLine, ++i)
                Print(LOG_LINE, i, i & 0xFF);
            ConsoleFrame(szStatus);
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
    BENCHMARK(BM_PrintfFullScreen)->Arg(1)->Arg(10)->Arg(100);

    void BM_PrintfPlain(benchmark::State& state)
    {
        SwitchTo(EMode::Plain);
        int i = 0;
        for (auto _ : state)
        {
            for (int64_t iLine = 0; iLine < state.range(0); ++iLine, ++i)
                Print(LOG_LINE, i, i & 0xFF);
            // The plain frame's keyboard poll.
            uint32_t uiKey = 0;
            benchmark::DoNotOptimize(ReadConsoleKey(uiKey));
        }
        state.SetItemsProcessed(state.iterations() * state.range(0));
    }
    BENCHMARK(BM_PrintfPlain)->Arg(1)->Arg(10)->Arg(100);

    class CRecordingReporter : public benchmark::ConsoleReporter
    {
    public:
        CRecordingReporter() : ConsoleReporter(OO_None) {}

        void ReportRuns(const std::vector<Run>& runs) override
        {
            for (const Run& run : runs)
            {
                m_Nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
                auto it = run.counters.find("items_per_second");
                if (it != run.counters.end())
                    m_ItemsPerSecond[run.benchmark_name()] = it->second;
            }
            ConsoleReporter::ReportRuns(runs);
        }
        double Nanoseconds(const std::string& strName) const
        {
            auto it = m_Nanoseconds.find(strName);
            return it == m_Nanoseconds.end() ? 0 : it->second;
        }
        double ItemsPerSecond(const std::string& strName) const
        {
            auto it = m_ItemsPerSecond.find(strName);
            return it == m_ItemsPerSecond.end() ? 0 : it->second;
        }

    private:
        std::map<std::string, double> m_Nanoseconds;
        std::map<std::string, double> m_ItemsPerSecond;
    };

    // Runs in the child, on the pseudo-terminal; the report goes to iReport.
    int RunBenchmarks(int argc, char** argv, int iReport)
    {
        setenv("TERM", "xterm-256color", 1);
        setenv("LANG", "C.UTF-8", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        unsetenv("LINES");
        unsetenv("COLUMNS");

        benchmark::Initialize(&argc, argv);
        std::ostringstream report;
        CRecordingReporter reporter;
        reporter.SetOutputStream(&report);
        reporter.SetErrorStream(&report);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        SwitchTo(EMode::Closed);

        const double dUpdate = reporter.Nanoseconds("BM_UpdateConsoleUnchangedStatus") / 1000.0;
        char         szLine[256];
        report << "\nOn a pseudo-terminal of " << TERMINAL_ROWS << " x " << TERMINAL_COLUMNS << ":\n";
        snprintf(szLine, sizeof(szLine), "%-52s %9.2f us  %s\n", "UpdateConsole, unchanged status text", dUpdate,
                 dUpdate > 0 && dUpdate < 50 ? "(target < 50 us: met)" : "(target < 50 us: MISSED)");
        report << szLine;
        for (int iLines : { 1, 10, 100 })
        {
            const std::string strArg = "/" + std::to_string(iLines);
            const double      dFull = reporter.ItemsPerSecond("BM_PrintfFullScreen" + strArg);
            const double      dPlain = reporter.ItemsPerSecond("BM_PrintfPlain" + strArg);
            if (dPlain <= 0)
                continue;
            snprintf(szLine, sizeof(szLine), "Printf lines, %3d per frame: full-screen %9.0f/s, plain %9.0f/s = %5.2fx\n", iLines,
                     dFull, dPlain, dFull / dPlain);
            report << szLine;
        }
        benchmark::Shutdown();
        const std::string strReport = report.str();
        SysIo::WriteAll(iReport, strReport.data(), strReport.size());
        return 0;
    }
}

int main(int argc, char** argv)
{
    const int iMaster = posix_openpt(O_RDWR | O_NOCTTY);
    char      szSlave[128];
    if (iMaster < 0 || grantpt(iMaster) != 0 || unlockpt(iMaster) != 0 || ptsname_r(iMaster, szSlave, sizeof(szSlave)) != 0)
    {
        perror("pseudo-terminal");
        return 1;
    }
    winsize size = {};
    size.ws_row = TERMINAL_ROWS;
    size.ws_col = TERMINAL_COLUMNS;
    ioctl(iMaster, TIOCSWINSZ, &size);

    // The parent keeps the terminal's end open too, so that reading never
    // meets a terminal without a side before the child has opened it.
    const int iSlave = open(szSlave, O_RDWR | O_NOCTTY);
    if (iSlave < 0)
    {
        perror("pseudo-terminal");
        return 1;
    }

    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
    {
        perror("fork");
        return 1;
    }
    if (pid == 0)
    {
        close(iMaster);
        setsid();
        ioctl(iSlave, TIOCSCTTY, 0);
        const int iReport = dup(STDOUT_FILENO);
        if (iReport < 0)
            _exit(1);
        dup2(iSlave, STDIN_FILENO);
        dup2(iSlave, STDOUT_FILENO);
        close(iSlave);
        _exit(RunBenchmarks(argc, argv, iReport));
    }

    // The terminal's side: read everything until the child has ended.
    char buffer[65536];
    int  iStatus = 0;
    for (bool bEnded = false; !bEnded;)
    {
        bEnded = waitpid(pid, &iStatus, WNOHANG) == pid;
        pollfd fd = { iMaster, POLLIN, 0 };
        while (poll(&fd, 1, bEnded ? 0 : 100) > 0 && read(iMaster, buffer, sizeof(buffer)) > 0)
        {
        }
    }
    close(iSlave);
    close(iMaster);
    return WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : 1;
}
