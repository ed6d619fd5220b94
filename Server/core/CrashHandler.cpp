#include "CrashHandler.h"

#include "Console.h"
#include "CrashReport.h"
#include "SharedUtil.File.h"
#include "SharedUtil.Path.h"
#include "crashdump/CCrashDumpHandler.h"

#include <cerrno>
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

    // Copies of the two paths for the crash context, which reads no SString.
    char g_szDumpDirectory[PATH_SIZE];
    char g_szDumpStagePath[PATH_SIZE];

    CLocalTimeTable g_LocalTime;
    // The symboliser writes each address's string into this pipe, from
    // which the report takes it: the form that allocates nothing.
    int   g_iSymbolPipe[2] = { -1, -1 };
    void* g_Addresses[CRASH_REPORT_MAX_CAPTURED];
    char  g_szReport[512 * 1024];
    char  g_szFinalPath[PATH_SIZE];
    char  g_szFilePath[PATH_SIZE];

    std::unique_ptr<CCrashDumpHandler> g_pExceptionHandler;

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

    void WriteAll(int iFd, const char* pText, size_t uiLength)
    {
        while (uiLength > 0)
        {
            const ssize_t iWritten = write(iFd, pText, uiLength);
            if (iWritten < 0 && errno == EINTR)
                continue;
            if (iWritten <= 0)
                return;
            pText += iWritten;
            uiLength -= static_cast<size_t>(iWritten);
        }
    }

    // The same as appending with mode "ab": created when missing.
    void AppendToFile(const char* szPath, const char* pText, size_t uiLength)
    {
        const int iFd = open(szPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        if (iFd < 0)
            return;
        WriteAll(iFd, pText, uiLength);
        close(iFd);
    }

    void JoinDumpPath(CFixedText& path, const char* szName)
    {
        path.Add(g_szDumpDirectory).Add("/").Add(szName);
    }

    void DrainSymbolPipe()
    {
        char szDiscard[4096];
        while (read(g_iSymbolPipe[0], szDiscard, sizeof(szDiscard)) > 0)
        {
        }
    }

    bool LookUpSymbol(void* pAddress, CFixedText& symbol, void*)
    {
        if (g_iSymbolPipe[0] < 0)
            return false;
        DrainSymbolPipe();
        backtrace_symbols_fd(&pAddress, 1, g_iSymbolPipe[1]);
        char    szLine[4096];
        ssize_t iRead;
        bool    bAny = false;
        while ((iRead = read(g_iSymbolPipe[0], szLine, sizeof(szLine))) > 0)
        {
            bAny = true;
            size_t uiLength = static_cast<size_t>(iRead);
            if (szLine[uiLength - 1] == '\n')
                --uiLength;
            symbol.Add(szLine, uiLength);
        }
        return bAny;
    }

    void PrepareBacktrace()
    {
        if (g_iSymbolPipe[0] >= 0)
            return;
        if (pipe2(g_iSymbolPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        {
            g_iSymbolPipe[0] = g_iSymbolPipe[1] = -1;
            return;
        }
        // The first backtrace loads the unwinder, which allocates: do it
        // now, and the symboliser once too.
        void* addresses[4];
        const int iCount = backtrace(addresses, 4);
        if (iCount > 0)
            backtrace_symbols_fd(addresses, 1, g_iSymbolPipe[1]);
        DrainSymbolPipe();
    }

    // Runs on the crashing thread inside the signal handler: no heap, no
    // stdio, no locks. The files and texts are those the core writes at a
    // crash; only the means are the safe ones.
    bool OnMinidumpWritten(const CCrashDumpDirectory& descriptor, void*, bool)
    {
        // The dump: to the installation-time name, then to the name of now.
        SharedUtil::File::Rename(descriptor.GetPath(), g_szDumpStagePath);
        CFixedText finalPath(g_szFinalPath, sizeof(g_szFinalPath));
        char       szName[128];
        CFixedText name(szName, sizeof(szName));
        AddDumpFileName(name, g_LocalTime.Now());
        JoinDumpPath(finalPath, name.GetText());
        SharedUtil::File::Rename(g_szDumpStagePath, finalPath.GetText());

        // The report, to the per-crash log and the pending-upload log.
        const int        iCaptured = backtrace(g_Addresses, CRASH_REPORT_MAX_CAPTURED);
        const SCivilTime reportTime = g_LocalTime.Now();
        CFixedText       report(g_szReport, sizeof(g_szReport));
        BuildCrashReport(report, reportTime, g_Addresses, iCaptured, LookUpSymbol, nullptr);
        name.Clear();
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

        // The marker: the dump's final path, replaced, without a newline.
        CFixedText markerPath(g_szFilePath, sizeof(g_szFilePath));
        JoinDumpPath(markerPath, "server_pending_upload_filename");
        CreateParentDirectoriesInHandler(markerPath.GetText());
        const int iFd = open(markerPath.GetText(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (iFd >= 0)
        {
            WriteAll(iFd, finalPath.GetText(), finalPath.GetLength());
            close(iFd);
        }
        return false;
    }
}

void InstallCrashHandler(const SString& strBaseDirectory)
{
    SString strBase = strBaseDirectory;
    if (strBase.empty())
        strBase = SharedUtil::GetCurrentWorkingDirectory();
    g_strDumpDirectory = SharedUtil::JoinPath(strBase, "mods/deathmatch/dumps");

    const time_t now = time(nullptr);
    struct tm    local = {};
    localtime_r(&now, &local);
    SCivilTime installTime;
    installTime.iYear = local.tm_year + 1900;
    installTime.iMonth = local.tm_mon + 1;
    installTime.iDay = local.tm_mday;
    installTime.iHour = local.tm_hour;
    installTime.iMinute = local.tm_min;
    char       szName[128];
    CFixedText name(szName, sizeof(szName));
    AddDumpFileName(name, installTime);
    g_strDumpStagePath = SharedUtil::JoinPath(g_strDumpDirectory, name.GetText());
    SharedUtil::CreateParentDirectories(g_strDumpStagePath);

    CFixedText(g_szDumpDirectory, sizeof(g_szDumpDirectory)).Add(g_strDumpDirectory.c_str());
    CFixedText(g_szDumpStagePath, sizeof(g_szDumpStagePath)).Add(g_strDumpStagePath.c_str());
    g_LocalTime.Prepare();
    PrepareBacktrace();

    // Once per process: a restart keeps the directory of the first run.
    if (!g_pExceptionHandler)
        g_pExceptionHandler = std::make_unique<CCrashDumpHandler>(CCrashDumpDirectory(g_strDumpDirectory.c_str()), nullptr,
                                                                  OnMinidumpWritten, nullptr, true);
}

void RemoveCrashHandler()
{
    g_pExceptionHandler.reset();
}
