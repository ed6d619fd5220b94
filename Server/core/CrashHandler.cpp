#include "CrashHandler.h"

#include "Console.h"
#include "CrashReport.h"
#include "ModDirectory.h"
#include "SharedUtil.File.h"
#include "SharedUtil.Path.h"
#include "BoundedWrite.h"
#include "TransferAll.h"
#include "crashdump/CBacktraceSymbols.h"
#include "crashdump/CCrashDumpHandler.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

SString g_strDumpDirectory;
SString g_strDumpStagePath;

namespace
{
    constexpr size_t PATH_SIZE = 4096;
    // Reading the symbols of the report's frames stops after this long.
    constexpr int SYMBOL_TIME_LIMIT_MS = 500;
    // Copies of the same minute's name tried before the dump keeps a name
    // of its own.
    constexpr int MAX_DUMP_COPIES = 1000;
    // How long the crash line may wait for standard error to take it.
    constexpr int CRASH_LINE_LIMIT_MS = 100;
    // What the console queued for standard output before the crash gets
    // this long to go out ahead of the crash line.
    constexpr int CONSOLE_OUTPUT_LIMIT_MS = 100;

    // Copies of the paths for the crash context, which reads no SString.
    char g_szDumpDirectory[PATH_SIZE];

    CrashDump::CCurrentLocalTime            g_LocalTime;
    CrashDump::SCivilTime                   g_InstallTime;
    CrashDump::CBacktraceSymbols g_Symbols;
    void*                        g_Addresses[CRASH_REPORT_MAX_CAPTURED];
    char                         g_szReport[512 * 1024];
    char                         g_szStagePath[PATH_SIZE];
    char                         g_szFinalPath[PATH_SIZE];
    char                         g_szFilePath[PATH_SIZE];
    char                         g_szTemporaryPath[PATH_SIZE];
    char                         g_szCrashLine[3 * PATH_SIZE];
    // Set on the main thread, read by whichever thread crashes.
    std::atomic<int>             g_iCrashLogDescriptor{ -1 };

    std::unique_ptr<CrashDump::CCrashDumpHandler> g_pExceptionHandler;

    // Safe in a signal handler: mkdir for every directory above the last "/".
    void CreateParentDirectoriesInHandler(const char* szPath)
    {
        char   szPrefix[PATH_SIZE];
        size_t uiLength = 0;
        for (; szPath[uiLength] != 0 && uiLength + 1 < sizeof(szPrefix); ++uiLength)
        {
            if (szPath[uiLength] == '/' && uiLength > 0)
            {
                szPrefix[uiLength] = 0;
                mkdir(szPrefix, 0775);
            }
            szPrefix[uiLength] = szPath[uiLength];
        }
    }

    // The same as appending with mode "ab": created when missing.
    void AppendToFile(const char* szPath, const char* pText, size_t uiLength)
    {
        const int iFd = open(szPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (iFd < 0)
            return;
        SysIo::WriteAll(iFd, pText, uiLength);
        close(iFd);
    }

    // Replaces the file with the text as a whole or not at all: the text
    // goes to a name of this process first, so that a full disk leaves the
    // earlier content rather than an empty or cut file.
    void ReplaceFile(const char* szPath, const char* pText, size_t uiLength)
    {
        CFixedText temporary(g_szTemporaryPath, sizeof(g_szTemporaryPath));
        temporary.Add(szPath).Add(".").AddDecimal(getpid()).Add(".tmp");
        const int iFd = open(temporary.GetText(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (iFd < 0)
            return;
        const bool bWritten = SysIo::WriteAll(iFd, pText, uiLength);
        const bool bClosed = close(iFd) == 0;
        if (!bWritten || !bClosed || rename(temporary.GetText(), szPath) != 0)
            unlink(temporary.GetText());
    }

    void JoinDumpPath(CFixedText& path, const char* szName)
    {
        path.Add(g_szDumpDirectory).Add("/").Add(szName);
    }

    // A move that never replaces a file: false with EEXIST when the name is
    // taken. Where the file system cannot rename that way, a hard link and
    // the removal of the old name do the same.
    bool MoveWithoutReplacing(const char* szFrom, const char* szTo)
    {
        if (renameat2(AT_FDCWD, szFrom, AT_FDCWD, szTo, RENAME_NOREPLACE) == 0)
            return true;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        if (link(szFrom, szTo) != 0)
            return false;
        unlink(szFrom);
        return true;
    }

    // Moves the dump to the dump name of the time, or of its next free copy
    // (_2, _3, ...); false when none could be had. path is the name taken.
    bool MoveToDumpName(const char* szFrom, const CrashDump::SCivilTime& time, CFixedText& path)
    {
        for (int iCopy = 1; iCopy <= MAX_DUMP_COPIES; ++iCopy)
        {
            char       szName[128];
            CFixedText name(szName, sizeof(szName));
            AddDumpFileName(name, time, iCopy);
            path.Clear();
            JoinDumpPath(path, name.GetText());
            if (MoveWithoutReplacing(szFrom, path.GetText()))
                return true;
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    // The operator's terminal shows no more than the shell's note of the
    // signal: one line says what was written and how to read it, to
    // standard error and to the detached server's log.
    void PrintCrashLine(const char* szDumpPath)
    {
        const int  iSignal = g_pExceptionHandler ? g_pExceptionHandler->GetCrashSignal() : 0;
        CFixedText line(g_szCrashLine, sizeof(g_szCrashLine));
        AddCrashLine(line, iSignal, szDumpPath, g_szDumpDirectory);
        // A terminal whose output is stopped (Ctrl-S) takes nothing: the
        // line is given up after a while rather than keeping the process.
        SysIo::WriteWithinTime(STDERR_FILENO, line.GetText(), line.GetLength(), CRASH_LINE_LIMIT_MS);
        const int iLog = g_iCrashLogDescriptor.load();
        if (iLog < 0)
            return;
        line.Clear();
        AddLogStamp(line, g_LocalTime.Get().Now());
        AddCrashLine(line, iSignal, szDumpPath, g_szDumpDirectory);
        SysIo::WriteAll(iLog, line.GetText(), line.GetLength());
    }

    // Whether a dump could be written into the directory now: it exists or
    // can be made, and a file can be created in it. A check of the
    // permission bits alone would miss a read-only mount and a service's
    // file-system sandbox.
    bool CanWriteDumps(const SString& strDirectory, int& iError)
    {
        struct stat info = {};
        if (stat(strDirectory.c_str(), &info) != 0)
        {
            // CreateParentDirectories tells no reason: this mkdir does.
            if (mkdir(strDirectory.c_str(), 0775) != 0 && errno != EEXIST)
            {
                iError = errno;
                return false;
            }
        }
        else if (!S_ISDIR(info.st_mode))
        {
            iError = ENOTDIR;
            return false;
        }
        const SString strProbe = SharedUtil::JoinPath(strDirectory, SString(".write-check.%d", static_cast<int>(getpid())));
        const int     iFd = open(strProbe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (iFd < 0)
        {
            iError = errno;
            return false;
        }
        close(iFd);
        unlink(strProbe.c_str());
        return true;
    }

    bool LookUpSymbol(void* pAddress, CFixedText& symbol, void*)
    {
        return g_Symbols.Describe(pAddress, symbol);
    }

    // The first backtrace loads the unwinder, which allocates: done here,
    // so that the one at the crash does not.
    void PrepareBacktrace()
    {
        void* addresses[4];
        backtrace(addresses, 4);
        g_Symbols.Prepare();
    }

    // Runs on the crashing thread inside the signal handler: no heap, no
    // stdio, no locks (neither the C library's nor the dynamic loader's).
    // The files and texts are those the core writes at a crash; only the
    // means are the safe ones.
    bool OnMinidumpWritten(const CrashDump::CCrashDumpDirectory& descriptor, void*, bool bSucceeded)
    {
        // The dump: to a name of this process, then to the name of now. A
        // name that is taken is never replaced: the dump takes the next
        // copy's name. A dump that was not written whole is not presented
        // as one, so neither moved nor named in the marker.
        const bool bDumpWritten = bSucceeded && descriptor.GetPath()[0] != 0;
        CFixedText finalPath(g_szFinalPath, sizeof(g_szFinalPath));
        if (bDumpWritten)
        {
            const char* szCurrent = descriptor.GetPath();
            char        szName[128];
            CFixedText  name(szName, sizeof(szName));
            AddDumpStageName(name, g_InstallTime, getpid());
            CFixedText stagePath(g_szStagePath, sizeof(g_szStagePath));
            JoinDumpPath(stagePath, name.GetText());
            if (MoveWithoutReplacing(szCurrent, stagePath.GetText()))
                szCurrent = stagePath.GetText();
            if (!MoveToDumpName(szCurrent, g_LocalTime.Get().Now(), finalPath))
            {
                finalPath.Clear();
                finalPath.Add(szCurrent);
            }
        }

        // The report, to the per-crash log and the pending-upload log.
        const int iCaptured = backtrace(g_Addresses, CRASH_REPORT_MAX_CAPTURED);
        g_Symbols.Resolve(g_Addresses, iCaptured < CRASH_REPORT_MAX_USED ? iCaptured : CRASH_REPORT_MAX_USED, SYMBOL_TIME_LIMIT_MS);
        const CrashDump::SCivilTime reportTime = g_LocalTime.Get().Now();
        CFixedText       report(g_szReport, sizeof(g_szReport));
        BuildCrashReport(report, reportTime, g_Addresses, iCaptured, LookUpSymbol, nullptr);
        char       szName[128];
        CFixedText name(szName, sizeof(szName));
        AddReportLogName(name, reportTime);
        CFixedText logPath(g_szFilePath, sizeof(g_szFilePath));
        JoinDumpPath(logPath, name.GetText());
        CreateParentDirectoriesInHandler(logPath.GetText());
        AppendToFile(logPath.GetText(), report.GetText(), report.GetLength());
        logPath.Clear();
        JoinDumpPath(logPath, "server_pending_upload.log");
        AppendToFile(logPath.GetText(), report.GetText(), report.GetLength());

        // The terminal back to its settings. CloseConsole would go through
        // curses, which allocates and may be what crashed; this is its part
        // that is safe here.
        RestoreTerminalInHandler();

        // The marker: the path of the file really written, replaced,
        // without a newline.
        if (bDumpWritten)
        {
            CFixedText markerPath(g_szFilePath, sizeof(g_szFilePath));
            JoinDumpPath(markerPath, "server_pending_upload_filename");
            CreateParentDirectoriesInHandler(markerPath.GetText());
            ReplaceFile(markerPath.GetText(), finalPath.GetText(), finalPath.GetLength());
        }
        AwaitConsoleOutputInHandler(CONSOLE_OUTPUT_LIMIT_MS);
        PrintCrashLine(bDumpWritten ? finalPath.GetText() : nullptr);
        return false;
    }
}

bool InstallCrashHandler(const SString& strBaseDirectory, SString& strProblem)
{
    SString strBase = strBaseDirectory;
    if (strBase.empty())
        strBase = SharedUtil::GetCurrentWorkingDirectory();
    g_strDumpDirectory = SharedUtil::JoinPath(strBase, KVX_MOD_DIRECTORY, "dumps");

    const time_t now = time(nullptr);
    struct tm    local = {};
    localtime_r(&now, &local);
    g_InstallTime.iYear = local.tm_year + 1900;
    g_InstallTime.iMonth = local.tm_mon + 1;
    g_InstallTime.iDay = local.tm_mday;
    g_InstallTime.iHour = local.tm_hour;
    g_InstallTime.iMinute = local.tm_min;
    // The process id of the crash goes into the name the dump passes
    // through, so this one is what it is while the process stays the same.
    char       szName[128];
    CFixedText name(szName, sizeof(szName));
    AddDumpStageName(name, g_InstallTime, getpid());
    g_strDumpStagePath = SharedUtil::JoinPath(g_strDumpDirectory, name.GetText());
    SharedUtil::CreateParentDirectories(g_strDumpStagePath);
    int        iError = 0;
    const bool bWritable = CanWriteDumps(g_strDumpDirectory, iError);
    strProblem = bWritable ? SString() : SString("Crash dumps cannot be written to %s: %s", g_strDumpDirectory.c_str(), strerror(iError));

    CFixedText(g_szDumpDirectory, sizeof(g_szDumpDirectory)).Add(g_strDumpDirectory.c_str());
    g_LocalTime.Prepare(CrashDump::CLocalTimeTable::CurrentUnixTime());
    PrepareBacktrace();

    // Once per process: a restart keeps the directory of the first run.
    if (!g_pExceptionHandler)
        g_pExceptionHandler = std::make_unique<CrashDump::CCrashDumpHandler>(CrashDump::CCrashDumpDirectory(g_strDumpDirectory.c_str()), nullptr,
                                                                  OnMinidumpWritten, nullptr, true);
    return bWritable;
}

void SetCrashLogDescriptor(int iFd)
{
    g_iCrashLogDescriptor.store(iFd);
}

void RemoveCrashHandler()
{
    g_pExceptionHandler.reset();
}

void KeepCrashTimeCurrent()
{
    if (g_pExceptionHandler)
        g_LocalTime.Refresh(CrashDump::CLocalTimeTable::CurrentUnixTime());
}
