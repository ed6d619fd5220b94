// The server object's life: construction, the run method's start-up and
// shutdown sequence, the option parser, daemon mode and the server interface.
// The main loop, the console update and the input line have files of their
// own beside this one.
#include "CServerImpl.h"

#include "CLifecycleNotifier.h"
#include "CModManagerImpl.h"
#include "CServerMetrics.h"
#include "Console.h"
#include "ConsoleMode.h"
#include "CrashHandler.h"
#include "KvxModuleExports.h"
#include "LogReopenSignal.h"
#include "ModDirectory.h"
#include "Options.h"
#include "QuitSignals.h"
#include "SharedUtil.Assert.h"
#include "SharedUtil.File.h"
#include "SharedUtil.Path.h"
#include "StartupReport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

CServerImpl::CServerImpl()
{
    m_History.push_back(SHistoryEntry());
    m_pModManager = new CModManagerImpl(this);
}

CServerImpl::~CServerImpl()
{
    // The mod goes first; the module libraries close after the strings, XML
    // before network, as the members are declared.
    delete m_pModManager;
    m_pModManager = nullptr;
    SetConsoleLogCopy(nullptr);
    SetCrashLogDescriptor(-1);
}

bool CServerImpl::ParseArguments(int iArgumentCount, char* szArguments[])
{
    if (!isatty(STDOUT_FILENO))
    {
        g_bSimpleConsole = true;
        g_bNoCursesMode = true;
    }

    m_strMetricsSource.clear();
    m_strMetricsValue.clear();
    if (const char* szMetrics = getenv("KVX_METRICS"); szMetrics && *szMetrics)
    {
        m_strMetricsSource = "KVX_METRICS";
        m_strMetricsValue = szMetrics;
    }

    for (int i = 0; i < iArgumentCount; ++i)
    {
        const char* szArgument = szArguments[i];
        if (strcmp(szArgument, "-D") == 0)
        {
            // Without a directory the server would run from the current
            // one, or take the next option for the directory.
            if (i + 1 >= iArgumentCount || szArguments[i + 1][0] == '-')
                return false;
            m_strBaseDirectory = szArguments[++i];
        }
        else if (strcmp(szArgument, "-s") == 0)
            g_bSilentMode = true;
        else if (strcmp(szArgument, "-d") == 0)
            g_bDaemonMode = true;
        else if (strcmp(szArgument, "-n") == 0)
        {
            g_bSimpleConsole = true;
            g_bNoCursesMode = true;
        }
        else if (strcmp(szArgument, "-t") == 0)
            g_bSimpleConsole = true;
        else if (strcmp(szArgument, "-f") == 0)
        {
            g_bSimpleConsole = false;
            g_bNoCursesMode = false;
        }
        else if (strcmp(szArgument, "-u") == 0 && !m_bStreamsUnbuffered)
        {
            // Once: it holds for the process's life, and after a restart
            // the console's output queue may be writing to the stream.
            m_bStreamsUnbuffered = true;
            setbuf(stdout, nullptr);
            setbuf(stderr, nullptr);
        }
        else if (strcmp(szArgument, "-x") == 0)
            g_bNoCrashReports = true;
        else if (strcmp(szArgument, "--metrics") == 0)
        {
            // A missing value is reported when the endpoint starts.
            m_strMetricsSource = "--metrics";
            m_strMetricsValue = i + 1 < iArgumentCount ? szArguments[++i] : "";
        }
    }
    return true;
}

void CServerImpl::Daemonize() const
{
    // The process the operator started stays until the start-up's outcome
    // is known, so that a failure is seen and its status reaches the shell.
    OpenStartupChannel();
    // The output queue's writer thread would not follow the fork; a
    // restart's detached server has its lines from the last run written
    // first.
    StopConsoleOutputQueue();
    const pid_t pid = fork();
    if (pid == -1)
    {
        // Without a child there is no server: say so and fail, rather than
        // leaving as if the server had gone to the background.
        PrintMessage("ERROR: Could not run in the background: fork failed (%s)\n", strerror(errno));
        exit(EXIT_FAILURE);
    }
    if (pid != 0)
        WaitForStartupOutcome(pid);
    UseStartupChannelInChild();

    close(STDIN_FILENO);
    KVX_ASSERT_AT(open("/dev/null", O_RDONLY) == 0, "../Server/core/CServerImpl", 150, "void CServerImpl::Daemonize() const");
    close(STDOUT_FILENO);
    KVX_ASSERT_AT(open("/dev/null", O_WRONLY) == 1, "../Server/core/CServerImpl", 153, "void CServerImpl::Daemonize() const");
    close(STDERR_FILENO);
    KVX_ASSERT_AT(open("/dev/null", O_WRONLY) == 2, "../Server/core/CServerImpl", 156, "void CServerImpl::Daemonize() const");
}

void CServerImpl::KeepDetachedLog()
{
    if (!m_DetachedLog.IsOpen())
        return;
    m_DetachedLog.Flush();
    if (TakeLogReopenRequest())
    {
        SString strProblem;
        if (!m_DetachedLog.Reopen(&strProblem))
            PrintMessage("WARNING: Cannot open the log again after SIGUSR1: %s; writing on into the old one\n", strProblem.c_str());
    }
    m_DetachedLog.RotateIfFull();
}

void CServerImpl::SettleBaseDirectory()
{
    if (m_strBaseDirectory.empty())
        m_strBaseDirectory = SharedUtil::GetCurrentWorkingDirectory();
    m_strBaseDirectory = m_strBaseDirectory.Replace("\\", "/");
    // Trailing separators go, but the root stays the root.
    while (m_strBaseDirectory.EndsWith("/") && m_strBaseDirectory != "/")
        m_strBaseDirectory = m_strBaseDirectory.StripTrailing("/");
    if (m_strBaseDirectory.empty())
        m_strBaseDirectory = "/";
}

namespace
{
    // What the operator who started a detached server is told of it.
    SString StartedInBackgroundLine(const SString& strLogPath)
    {
        const int iId = static_cast<int>(getpid());
        return SString("The server runs in the background as process %d (stop it with: kill %d); its log is %s\n", iId, iId, strLogPath.c_str());
    }
}

int CServerImpl::PromptAndEnd(int iResult)
{
    PrintPrompt("Press Q to shut down the server!\n");
    return EndFailedStart(iResult);
}

int CServerImpl::EndFailedStart(int iResult)
{
    if (IsScreenMode(GetConsoleMode()))
    {
        if (CanWaitForKey())
            WaitForKey('q');
        CloseConsole();
        // The console took its text with it.
        PrintStartupTranscript();
    }
    return iResult;
}

// The network and XML modules: 0 when both are loaded, compatible and
// initialised, else the run's result after its message and prompt.
int CServerImpl::StartModules()
{
    if (!m_NetworkLibrary.Load(SharedUtil::PathBelow(m_strBaseDirectory, "net.so").c_str()))
    {
        PrintMessage("ERROR: Loading network library (%s) failed!\n", "net.so");
        return PromptAndEnd(1);
    }

    auto pfnCheck = reinterpret_cast<pfnCheckCompatibility>(m_NetworkLibrary.GetProcedureAddress("CheckCompatibility"));
    if (!pfnCheck || !pfnCheck(KVX_NET_MODULE_VERSION, 1))
    {
        uint32_t uiModuleVersion = 0;
        if (pfnCheck)
            pfnCheck(1, reinterpret_cast<uintptr_t>(&uiModuleVersion));
        PrintMessage("Network module not compatible! (Expected 0x%x, got 0x%x)\n", KVX_NET_MODULE_VERSION, uiModuleVersion);
        PrintPrompt("Press Q to shut down the server!\n");
        PrintMessage("\n\n\n(If this is a custom build,\n");
        PrintMessage(" 1. Update source to latest\n");
        PrintMessage(" 2. Get latest net module (run install-data)\n");
        PrintMessage(" 3. Check KVXDQ_VERSION_TYPE in version is set correctly)\n");
        return EndFailedStart(2);
    }

    if (!m_XMLLibrary.Load(SharedUtil::PathBelow(m_strBaseDirectory, "xmll.so").c_str()))
    {
        PrintMessage("ERROR: Loading XML library (%s) failed!\n", "xmll.so");
        return PromptAndEnd(1);
    }

    auto pfnInitNet = reinterpret_cast<pfnInitNetServerInterface>(m_NetworkLibrary.GetProcedureAddress("InitNetServerInterface"));
    auto pfnInitXml = reinterpret_cast<pfnInitXMLInterface>(m_XMLLibrary.GetProcedureAddress("InitXMLInterface"));
    if (!pfnInitNet || !pfnInitXml)
    {
        PrintMessage("ERROR: No suitable initialization functions found!\n");
        return PromptAndEnd(2);
    }

    m_pNetwork = pfnInitNet();
    m_pXML = pfnInitXml(m_strModDirectory.c_str());
    if (!m_pNetwork || !m_pXML)
    {
        PrintMessage("ERROR: Initialization functions failed!\n");
        return PromptAndEnd(2);
    }
    return 0;
}

int CServerImpl::Run(int iArgumentCount, char* szArguments[])
{
    if (!ParseArguments(iArgumentCount, szArguments))
    {
        PrintMessage("ERROR: -D needs a directory, as in -D /opt/kvx-server\n");
        return 1;
    }
    // Before the crash handler, which would make the directory for its
    // dumps, and with the separators it is settled with.
    const SString strBase = m_strBaseDirectory.Replace("\\", "/");
    if (!strBase.empty() && !SharedUtil::DirectoryExists(strBase))
    {
        PrintMessage("ERROR: The base directory %s (-D) %s\n", m_strBaseDirectory.c_str(),
                     SharedUtil::FileExists(strBase) ? "is not a directory" : "does not exist");
        return 1;
    }

    // Before daemonising, so that the background process is covered too.
    SString strDumpProblem;
    if (!g_bNoCrashReports)
        InstallCrashHandler(m_strBaseDirectory, strDumpProblem);

    SettleBaseDirectory();
    m_strModDirectory = SharedUtil::PathBelow(m_strBaseDirectory, KVX_MOD_DIRECTORY);
    m_pModManager->SetBaseDirectory(m_strBaseDirectory);
    // Detached, the console prints into /dev/null; the log keeps a copy. It
    // is opened before the fork: a server that could not keep one is told
    // of on the terminal and does not start.
    const SString strLogPath = SharedUtil::PathBelow(m_strModDirectory, "logs/server.log");
    SetConsoleLogCopy(nullptr);
    SetCrashLogDescriptor(-1);
    if (g_bDaemonMode)
    {
        SString strLogProblem;
        if (!m_DetachedLog.Open(strLogPath, &strLogProblem))
        {
            PrintMessage("ERROR: Cannot open the log %s: %s; the server does not run in the background without it\n", strLogPath.c_str(),
                         strLogProblem.c_str());
            return 1;
        }
        Daemonize();
    }

    // Before curses sets up, so that it leaves these signals to us.
    InstallQuitSignalHandlers();
    if (g_bDaemonMode)
        InstallLogReopenSignal();
    OpenConsole();

    if (m_DetachedLog.IsOpen())
    {
        SetConsoleLogCopy(&m_DetachedLog);
        SetCrashLogDescriptor(m_DetachedLog.GetDescriptor());
    }

    if (GetConsoleMode() != EConsoleMode::Silent)
        PrintMessage("KVX:VELK Server for KVX:DQ\n\n");
    if (!strDumpProblem.empty())
        PrintMessage("WARNING: %s\n", strDumpProblem.c_str());
    if (g_bDaemonMode)
    {
        if (const int iOther = m_PidFile.Claim(SharedUtil::PathBelow(m_strModDirectory, "logs/server.pid")))
            PrintMessage("WARNING: This server shares its log %s with process %d, another server started in this directory\n",
                         strLogPath.c_str(), iOther);
    }

    if (const int iMetricsResult = StartMetrics(); iMetricsResult != 0)
        return iMetricsResult;

    const int iModulesResult = StartModules();
    if (iModulesResult != 0)
        return iModulesResult;

    // Before the mod starts: it listens on or advertises the fleet's port.
    if (!m_bFleetRead)
    {
        m_bFleetRead = true;
        m_FleetGameServer.ReadFromEnvironment();
    }

    if (!m_pModManager->Load("deathmatch", iArgumentCount, szArguments))
    {
        if (!m_bRequestedQuit && !IsQuitSignalled())
            return PromptAndEnd(3);
        CloseConsole();
        return 0;
    }
    EndStartupTranscript(g_bDaemonMode ? StartedInBackgroundLine(strLogPath) : SString());

    StartLifecycle();
    if (m_pMetrics)
        m_pMetrics->SetReady(true);
    MainLoop();
    CloseConsole();

    // A quit signal ends the process even when "reset" came in the same frame.
    if (m_bRequestedReset && !IsQuitSignalled())
    {
        m_bRequestedQuit = false;
        m_bRequestedReset = false;
        if (m_pMetrics)
            m_pMetrics->Frame().NoteReset();
        // The next run forks again; the notifier's worker and the HTTP
        // thread would not follow.
        if (g_bDaemonMode)
        {
            m_pLifecycle.reset();
            if (m_pMetrics)
                m_pMetrics->Stop();
        }
        return KVX_RESULT_RESTART;
    }
    EndLifecycle();
    return 0;
}

void* CServerImpl::GetNetworkInterface()
{
    return m_pNetwork;
}

CModManager* CServerImpl::GetModManager()
{
    return m_pModManager;
}

void* CServerImpl::GetXMLInterface()
{
    return m_pXML;
}

const char* CServerImpl::GetModDirectory()
{
    return m_strModDirectory.c_str();
}

SString CServerImpl::MakeAbsolutePath(const char* szRelative)
{
    return SharedUtil::PathBelow(m_strBaseDirectory, SString(szRelative));
}

void CServerImpl::Printf(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    ConsolePrintV(szFormat, vl);
    va_end(vl);
}

bool CServerImpl::IsRequestingExit()
{
    return m_bRequestedQuit;
}
