// SIGTERM, SIGINT and SIGHUP ask the server to quit as "quit" does: the mod
// is shut down and unloaded and the process ends with the mod's exit code. A
// second such signal while the server is shutting down ends it by that
// signal. A broken pipe is ignored, and a signal inherited as ignored stays
// ignored.
#include "BuildPaths.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"
#include "CTerminal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using testing::ElementsAreArray;

namespace
{
#if defined(__SANITIZE_THREAD__)
    constexpr bool RUNS_UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    constexpr bool RUNS_UNDER_THREAD_SANITIZER = true;
#else
    constexpr bool RUNS_UNDER_THREAD_SANITIZER = false;
#endif
#else
    constexpr bool RUNS_UNDER_THREAD_SANITIZER = false;
#endif

    const Lines FULL_RUN = { "LoadNet",    "CheckCompatibility", "LoadXml",  "InitNetServerInterface", "InitXMLInterface",
                             "LoadMod",    "InitServer",         "Initialize", "Startup",             "SetExitCode",
                             "Shutdown",   "UnloadMod",          "UnloadXml",  "UnloadNet" };

    // The signals in one of the masks of /proc/<pid>/status ("SigIgn",
    // "SigCgt"): bit n - 1 stands for signal n.
    bool IsInMask(pid_t pid, const char* szMask, int iSignal)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        const std::string strPrefix = std::string(szMask) + ":";
        for (std::string strLine; std::getline(file, strLine);)
            if (strLine.compare(0, strPrefix.size(), strPrefix) == 0)
                return (std::stoull(strLine.substr(strPrefix.size()), nullptr, 16) >> (iSignal - 1)) & 1;
        ADD_FAILURE() << "no " << szMask << " for process " << pid;
        return false;
    }

    // The process is inside a write to its standard output (a blocked one,
    // when the reader does not read).
    // Any of its threads: plain output is written by a thread of its own.
    bool IsWritingToStandardOutput(pid_t pid)
    {
        const std::string strTasks = "/proc/" + std::to_string(pid) + "/task";
        DIR*              pDirectory = opendir(strTasks.c_str());
        if (!pDirectory)
            return false;
        bool bWriting = false;
        while (const dirent* pEntry = readdir(pDirectory))
        {
            if (pEntry->d_name[0] == '.')
                continue;
            std::ifstream file(strTasks + "/" + pEntry->d_name + "/syscall");
            long long     llNumber = -1;
            std::string   strFirstArgument;
            if (file >> llNumber >> strFirstArgument && llNumber == SYS_write && std::stoull(strFirstArgument, nullptr, 16) == 1)
                bWriting = true;
        }
        closedir(pDirectory);
        return bWriting;
    }

    std::string ReadWholeFile(const std::string& strPath)
    {
        std::ifstream     file(strPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Waits until the mod has entered its Startup (its first record line).
    bool WaitForStartup(CRunningChild& child, const CServerDirectory& server)
    {
        return child.WaitUntil([&] { return !RecordOperations(server.RecordLines(), { "Startup" }).empty(); });
    }

    // The server started by /bin/sh, which runs strPrefix first and then
    // replaces itself with the launcher (same process), or pipes into it.
    SChildOptions ShellOptions(const CServerDirectory& server, const std::string& strScript)
    {
        SChildOptions options = server.Options({});
        options.strProgram = "/bin/sh";
        options.arguments = { "sh", "-c", strScript };
        return options;
    }
}

TEST(ServerSignals, QuitSignalShutsTheModDownAndEndsWithItsExitCode)
{
    for (int iSignal : { SIGTERM, SIGINT, SIGHUP })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7" });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 7);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            EXPECT_EQ(result.strStderr, "");
            EXPECT_THAT(LifecycleOperations(server.RecordLines()), ElementsAreArray(FULL_RUN));
        }
}

TEST(ServerSignals, SecondSignalDuringASlowShutdownEndsTheProcessByIt)
{
    const std::pair<int, int> signalPairs[] = { { SIGTERM, SIGTERM }, { SIGINT, SIGINT }, { SIGINT, SIGTERM },
                                                { SIGTERM, SIGINT },  { SIGHUP, SIGHUP }, { SIGHUP, SIGTERM } };
    for (const auto& signals : signalPairs)
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(signals.first)) + " then " + strsignal(signals.second) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-slow-shutdown", "15000" });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
            ASSERT_TRUE(child.Signal(signals.first));
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Shutdown")) << server.Record();
            ASSERT_TRUE(child.Signal(signals.second));
            const SChildResult result = child.Wait(10000);
            EXPECT_FALSE(result.bTimedOut);
            EXPECT_FALSE(result.bExited) << "exit status " << result.iExitStatus;
            EXPECT_EQ(result.iSignal, signals.second);
            EXPECT_EQ(CountLines(server.Record(), "ShutdownDone"), 0u);
        }
}

TEST(ServerSignals, OtherSignalsKeepTheirInheritedDefault)
{
    // The core handles only the quit signals and the broken pipe: a user
    // signal ends the server as it would any program, without the mod's
    // shutdown.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    CRunningChild child(server.Options({ "-x", "--test-sleep", "2,5,0" }), EChildInput::Pipe);
    ASSERT_TRUE(child.IsStarted());
    ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
    ASSERT_TRUE(child.Signal(SIGUSR1));
    const SChildResult result = child.Wait();
    EXPECT_FALSE(result.bExited);
    EXPECT_EQ(result.iSignal, SIGUSR1);
    EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
}

TEST(ServerSignals, SignalsInheritedAsIgnoredStayIgnored)
{
    struct SCase
    {
        const char* szName;
        const char* szTrap;     // what the shell ignores before it becomes the server
        int         iIgnored;   // sent first, and must change nothing; 0 for none
        int         iQuit;      // then ends the server as "quit" does
    };
    const SCase cases[] = {
        { "nothing inherited as ignored", "", 0, SIGHUP },
        { "hang-up ignored (nohup)", "trap '' HUP; ", SIGHUP, SIGTERM },
        { "hang-up and broken pipe ignored", "trap '' HUP PIPE; ", SIGHUP, SIGTERM },
        { "interrupt ignored (a shell's background job)", "trap '' INT; ", SIGINT, SIGTERM },
        { "terminate ignored", "trap '' TERM; ", SIGTERM, SIGINT },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(ShellOptions(server, std::string(c.szTrap) + "exec ./kvx-server -x --test-sleep 2,5,0 --test-exit-code 4"),
                            EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 1")) << server.Record();
        // While the server runs, a broken pipe is ignored in every case, an
        // inherited ignored signal keeps no handler, and the quit is caught.
        EXPECT_TRUE(IsInMask(child.GetPid(), "SigIgn", SIGPIPE));
        if (c.iIgnored != 0)
        {
            EXPECT_TRUE(IsInMask(child.GetPid(), "SigIgn", c.iIgnored));
            EXPECT_FALSE(IsInMask(child.GetPid(), "SigCgt", c.iIgnored));
        }
        EXPECT_TRUE(IsInMask(child.GetPid(), "SigCgt", c.iQuit));
        if (c.iIgnored != 0)
        {
            ASSERT_TRUE(child.Signal(c.iIgnored));
            // Frames go on after it; a handler would have ended the loop by
            // then, and the record grows no "Shutdown" until the quit.
            const size_t uiPulses = RecordOperations(server.RecordLines(), { "Pulse" }).size();
            ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse " + std::to_string(uiPulses + 10))) << server.Record();
            EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 0u);
        }
        ASSERT_TRUE(child.Signal(c.iQuit));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 4);
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 1u);
    }
}

TEST(ServerSignals, AReaderThatGoesAwayDoesNotEndTheServer)
{
    // head takes three lines and exits; the mod goes on printing far more
    // than the pipe holds, and ends its run after its frames as usual.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const SChildResult result = RunChild(ShellOptions(
        server, "{ ./kvx-server -n -x --test-print-lines 20000 --test-sleep 2,5,0 --test-finish-after 20 --test-exit-code 5; "
                "echo \"server:$?\" >&2; } | head -n 3"));
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_EQ(result.strStdout, std::string(KVX_BANNER) + "line 1\n");
    EXPECT_EQ(result.strStderr, "server:5\n");
    EXPECT_THAT(LifecycleOperations(server.RecordLines()), ElementsAreArray(FULL_RUN));
}

TEST(ServerSignals, UnbufferedOutputIsWrittenBeforeAnAbruptEnd)
{
    // With "-u" every print reaches the pipe at once, so a server that is
    // ended without a chance to flush has still written all it printed.
    for (const Lines& mode : { Lines{ "-u" }, Lines{ "-n", "-u" }, Lines{ "-u", "-s" } })
    {
        SCOPED_TRACE(testing::PrintToString(mode));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = mode;
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-print", "from the mod\\n" });
        CRunningChild child(server.Options(arguments), EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        ASSERT_TRUE(child.Signal(SIGKILL));
        const SChildResult result = child.Wait();
        EXPECT_EQ(result.iSignal, SIGKILL);
        const bool bSilent = std::find(mode.begin(), mode.end(), "-s") != mode.end();
        EXPECT_EQ(result.strStdout, bSilent ? "" : std::string(KVX_BANNER) + "from the mod\n");
    }
}

TEST(ServerSignals, SigtermWhileTheLastOutputIsBlockedEndsByIt)
{
    // Standard output is a FIFO that the test keeps full and never reads:
    // the text still buffered when the run is over cannot go out. A SIGTERM
    // then must end the process by SIGTERM, not be taken for a quit request
    // of a run that is already over, nor reach a handler that is gone.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const std::string strFifo = server.Path("out.fifo");
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const int iReader = open(strFifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(iReader, 0);
    const int iFiller = open(strFifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(iFiller, 0);
    const std::string strBlock(4096, 'f');
    while (write(iFiller, strBlock.data(), strBlock.size()) > 0)
    {
    }
    // Now the FIFO holds less than one block of room at most.
    while (write(iFiller, "f", 1) == 1)
    {
    }

    const std::string strFinish = server.Path("finish");
    CRunningChild     child(ShellOptions(server, "exec ./kvx-server -n --test-sleep 2,5,0 --test-print 'kept in the buffer\\n' "
                                                 "--test-finish-on-file " + strFinish + " --test-finish-after-ms 60000 >out.fifo"),
                            EChildInput::Pipe);
    ASSERT_TRUE(child.IsStarted());
    ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
    ASSERT_TRUE(server.WriteFile("finish", ""));
    ASSERT_TRUE(child.WaitUntil([&] { return CountLines(server.Record(), "UnloadNet") == 1 && IsWritingToStandardOutput(child.GetPid()); }))
        << server.Record();
    ASSERT_TRUE(child.Signal(SIGTERM));
    const SChildResult result = child.Wait(10000);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_FALSE(result.bExited) << "exit status " << result.iExitStatus;
    EXPECT_EQ(result.iSignal, SIGTERM);
    close(iFiller);
    close(iReader);
}

TEST(ServerSignals, CoreLeavesEverySignalDispositionAsItFoundIt)
{
    // A program loads core.so, runs it to a failed start and to a normal
    // end, unloads it, and compares: the quit signals, the broken pipe, the
    // crash handler's signals and alternate stack, and what curses took.
    struct SCase
    {
        const char* szName;
        const char* szShellPrefix;   // run before the probe replaces the shell
        bool        bTerminal;       // full-screen console in a pseudo-terminal
        const char* szMode;
    };
    const SCase cases[] = {
        { "plain", "", false, "-n" },
        { "silent", "", false, "-s" },
        { "plain, hang-up and broken pipe inherited as ignored", "trap '' HUP PIPE; ", false, "-n" },
        { "plain, the program's own broken-pipe handler", "PROBE_OWN_SIGPIPE=1; export PROBE_OWN_SIGPIPE; ", false, "-n" },
        { "full-screen", "", true, "-f" },
        { "full-screen, hang-up inherited as ignored", "trap '' HUP; ", true, "-f" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const std::string strReport = server.Path("report.txt");
        const std::string strScript = std::string(c.szShellPrefix) + "exec " + BuildPath("tests/disposition_probe") + " " + strReport +
                                      " " + c.szMode + " --test-refuse-startup -- " + c.szMode + " --test-sleep 2,5,0 --test-finish-after 2";
        if (c.bTerminal)
        {
            STerminalOptions options;
            const SChildOptions child = ShellOptions(server, strScript);
            options.strProgram = child.strProgram;
            options.arguments = child.arguments;
            options.strWorkingDirectory = child.strWorkingDirectory;
            options.extraEnvironment = child.extraEnvironment;
            CTerminal terminal(options);
            // The failed start waits for its key on a terminal.
            ASSERT_TRUE(terminal.WaitForScreenText("Press Q to shut down the server!", 20000)) << terminal.DumpScreen();
            ASSERT_TRUE(terminal.Type("q"));
            const STerminalExit result = terminal.WaitForExit(20000);
            EXPECT_TRUE(result.bExited);
            EXPECT_EQ(result.iExitStatus, 0) << ReadWholeFile(strReport);
        }
        else
        {
            const SChildResult result = RunChild(ShellOptions(server, strScript));
            EXPECT_TRUE(result.bExited);
            EXPECT_EQ(result.iExitStatus, 0) << ReadWholeFile(strReport);
        }
        EXPECT_EQ(ReadWholeFile(strReport), "run 1 ended with 3\nrun 2 ended with 0\ndone\n");
        EXPECT_EQ(CountLines(server.Record(), "Shutdown"), 2u);
    }
}

TEST(ServerSignals, QuitSignalDuringStartupEndsTheRunBeforeItsFirstFrame)
{
    for (int iSignal : { SIGTERM, SIGINT })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            if (RUNS_UNDER_THREAD_SANITIZER && iSignal == SIGINT)
            {
                // Seen under ThreadSanitizer only: now and then its runtime
                // never passes on a SIGINT that comes during Startup, and the
                // server runs on (about 1 run in 4 of this test; never in the
                // other flavours). The SIGTERM rows still run here.
                printf("[ LIMIT    ] SIGINT during Startup is not checked under ThreadSanitizer\n");
                continue;
            }
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-startup-wait",
                                                server.Path("go") });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(WaitForStartup(child, server)) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            ASSERT_TRUE(server.WriteFile("go", ""));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 7);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            const Lines lines = server.RecordLines();
            EXPECT_TRUE(RecordOperations(lines, { "Pulse" }).empty()) << server.Record();
            Lines expected = FULL_RUN;
            expected.insert(std::find(expected.begin(), expected.end(), "Shutdown"), "StartupDone");
            EXPECT_THAT(LifecycleOperations(lines), ElementsAreArray(expected));
        }
}

TEST(ServerSignals, QuitSignalDuringARefusedStartupEndsWithoutPrompt)
{
    // The operator asked to stop while the mod was starting: the mod's
    // refusal is no failure to report.
    for (int iSignal : { SIGTERM, SIGINT })
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(strsignal(iSignal)) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            std::vector<std::string> arguments = mode.arguments;
            arguments.insert(arguments.end(), { "-x", "--test-refuse-startup", "--test-startup-wait", server.Path("go") });
            CRunningChild child(server.Options(arguments), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());
            ASSERT_TRUE(WaitForStartup(child, server)) << server.Record();
            ASSERT_TRUE(child.Signal(iSignal));
            ASSERT_TRUE(server.WriteFile("go", ""));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
            EXPECT_EQ(result.iExitStatus, 0);
            EXPECT_EQ(result.strStdout, mode.bBanner ? KVX_BANNER : "");
            EXPECT_THAT(LifecycleOperations(server.RecordLines()),
                        ElementsAreArray({ "LoadNet", "CheckCompatibility", "LoadXml", "InitNetServerInterface", "InitXMLInterface", "LoadMod",
                                           "InitServer", "Initialize", "Startup", "StartupDone", "Shutdown", "UnloadMod", "UnloadXml",
                                           "UnloadNet" }));
        }
}

TEST(ServerSignals, QuitSignalDuringTheShutdownOfAResetEndsTheProcess)
{
    for (int iSignal : { SIGTERM, SIGINT })
    {
        SCOPED_TRACE(strsignal(iSignal));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options({ "-x", "--test-sleep", "2,5,0", "--test-exit-code", "7", "--test-shutdown-wait", server.Path("go") }),
                            EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 2")) << server.Record();
        ASSERT_TRUE(child.WriteInput("reset\n"));
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Shutdown")) << server.Record();
        ASSERT_TRUE(child.Signal(iSignal));
        ASSERT_TRUE(server.WriteFile("go", ""));
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 7);
        EXPECT_EQ(result.strStdout, KVX_BANNER) << "no second run";
        const Lines lines = server.RecordLines();
        EXPECT_EQ(RecordOperations(lines, { "Startup" }).size(), 1u) << server.Record();
        EXPECT_EQ(CountLines(server.Record(), "ShutdownDone"), 1u) << "the first signal lets the shutdown finish";
    }
}
