// The core's crash reporting with the crash test mod: in plain mode (the
// command fed on standard input) and on the full-screen console in a
// pseudo-terminal, every crash kind ends the server by its signal and leaves
// the dump under its final name, the two report logs and the marker in
// mods/deathmatch/dumps, and the readers accept the dump.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"
#include "CTempDir.h"
#include "CTerminal.h"
#include "CTimeZoneScope.h"
#include "CrashTestSupport.h"

#include <algorithm>
#include <ctime>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace
{
    const std::string DUMPS = "mods/deathmatch/dumps";

    // What a finished crash left behind.
    struct SCrashFiles
    {
        // The tests address these by position and rely on name order: server_custom_ comes before
        // server_pending_upload.log, and a stamp followed by ".dmp" comes before the same stamp
        // with "_2.dmp", because '.' sorts before '_'.
        std::vector<std::string> dumps;
        std::vector<std::string> logs;
        std::string              strDirectory;
    };

    // "_YYYYMMDD_HHMM" names for every minute from one time to another.
    std::set<std::string> MinuteStamps(time_t from, time_t to)
    {
        std::set<std::string> stamps;
        // The range is a minute wider at both ends, and the step of 30 seconds is too short to
        // skip a minute. With both times at 12:00:10 the samples run from 11:59:10 to 12:01:10 and
        // give the minutes 1159, 1200 and 1201. A stamp has 13 characters, such as 20240131_2359,
        // with no underscore in front.
        for (time_t t = from - 60; t <= to + 60; t += 30)
        {
            struct tm local = {};
            // Local time, so the server has to run in the same time zone as this test for its file
            // names to match.
            localtime_r(&t, &local);
            char szStamp[32];
            strftime(szStamp, sizeof(szStamp), "%Y%m%d_%H%M", &local);
            stamps.insert(szStamp);
        }
        return stamps;
    }

    // An empty line stays as an empty entry, but a final newline adds none: "a\n\nb\n" gives "a",
    // "" and "b". ExpectCrashFiles therefore checks the last newline on the text itself.
    std::vector<std::string> Lines(const std::string& strText)
    {
        std::vector<std::string> lines;
        std::istringstream       stream(strText);
        std::string              strLine;
        while (std::getline(stream, strLine))
            lines.push_back(strLine);
        return lines;
    }

    class CoreCrash : public testing::Test
    {
    protected:
        void SetUp() override
        {
            const std::string strMissing = ReadersMissing();
            ASSERT_TRUE(strMissing.empty()) << "minidump readers missing (scripts/setup.sh installs them): " << strMissing;
            ASSERT_TRUE(m_Server.IsReady());
        }

        // Goes into each server start of these tests, so the secret is in the process whether it
        // runs on a pipe or in a terminal. m_ExtraEnvironment comes last and has to be filled
        // before the run it is meant for.
        std::vector<std::string> Environment() const
        {
            std::vector<std::string> environment = SanitizerEnvironment();
            environment.push_back("KVX_CRASH_SECRET=" + m_strSecret);
            environment.insert(environment.end(), m_ExtraEnvironment.begin(), m_ExtraEnvironment.end());
            return environment;
        }

        // Feeds a whole session on standard input and waits for the server to end. strBefore needs
        // its own newline, because the crash command is joined straight onto it: "reset\n" with
        // the kind "null" becomes the two lines "reset" and "crash null".
        SChildResult RunPlain(const std::string& strKind, const std::vector<std::string>& extra = {}, const std::string& strBefore = "")
        {
            std::vector<std::string> arguments = { "-n" };
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            SChildOptions options = m_Server.Options(arguments);
            const std::vector<std::string> environment = Environment();
            // Appended, not assigned, so that any environment already set by m_Server.Options is
            // kept.
            options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
            options.stdinText = strBefore + "crash " + strKind + "\n";
            options.iTimeoutMs = 30000;
            return RunChild(options);
        }

        SCrashFiles Files() const
        {
            SCrashFiles files;
            files.strDirectory = m_Server.Path(DUMPS);
            files.dumps = FilesEndingWith(files.strDirectory, ".dmp");
            files.logs = FilesEndingWith(files.strDirectory, ".log");
            return files;
        }

        // The suffix "_filename" catches the marker, server_pending_upload_filename. The pending
        // log has to go as well: later crashes append to it, while ExpectCrashFiles wants it equal
        // to the report of a single crash.
        void RemoveFiles() const
        {
            const std::string strDirectory = m_Server.Path(DUMPS);
            for (const char* szSuffix : { ".dmp", ".log", "_filename" })
                for (const std::string& strName : FilesEndingWith(strDirectory, szSuffix))
                    unlink((strDirectory + "/" + strName).c_str());
        }

        // Dump, report logs and marker of one crash between the two times.
        void ExpectCrashFiles(time_t before, time_t after, int iMinimumAddresses = 1)
        {
            // Holds only while the directory has the files of one crash. A failed ASSERT leaves
            // this method alone, and the calling test goes on.
            const SCrashFiles           files = Files();
            const std::set<std::string> stamps = MinuteStamps(before, after);
            ASSERT_EQ(files.dumps.size(), 1u) << "exactly the final dump; the handler's own name and the stage name are gone";
            const std::string strDump = files.dumps[0];
            // "server_1.5.9_" has 13 characters and the stamp another 13, so in
            // server_1.5.9_20240131_2359.dmp the stamp is at 13 to 25 and ".dmp" starts at 26. The
            // length check below also refuses a "_2" copy, which would have 32 characters instead
            // of 30.
            ASSERT_EQ(strDump.substr(0, 13), "server_1.5.9_");
            EXPECT_TRUE(stamps.count(strDump.substr(13, 13))) << strDump;
            EXPECT_EQ(strDump.size(), std::string("server_1.5.9_20240131_2359.dmp").size());
            EXPECT_EQ(FileMode(files.strDirectory + "/" + strDump), 0600u);

            ASSERT_EQ(files.logs.size(), 2u);
            EXPECT_EQ(files.logs[1], "server_pending_upload.log");
            const std::string strLog = files.logs[0];
            ASSERT_EQ(strLog.substr(0, 14), "server_custom_");
            EXPECT_TRUE(stamps.count(strLog.substr(14, 13))) << strLog;
            const std::string strReport = ReadFileText(files.strDirectory + "/" + strLog);
            EXPECT_EQ(ReadFileText(files.strDirectory + "/server_pending_upload.log"), strReport);

            ASSERT_FALSE(strReport.empty());
            EXPECT_EQ(strReport.back(), '\n');
            const std::vector<std::string> lines = Lines(strReport);
            ASSERT_GE(lines.size(), 6u) << strReport;
            EXPECT_EQ(lines[0], "KVX:DQ Server v1.5.9-r21050-custom crash report.");
            // The time line is the log name's minute.
            const std::string strStamp = strLog.substr(14, 13);
            // The stamp 20240131_2359 becomes 2024-01-31 23:59, passing over the underscore at
            // index 8. A report that took its time from a second look at the clock would fail here
            // whenever a minute ended between the two.
            EXPECT_EQ(lines[1], strStamp.substr(0, 4) + "-" + strStamp.substr(4, 2) + "-" + strStamp.substr(6, 2) + " " +
                                    strStamp.substr(9, 2) + ":" + strStamp.substr(11, 2));
            int iCount = -1;
            // The return value says only that a number was read, so the next check rebuilds the
            // whole line and compares it, which also catches wrong text behind the number. iCount
            // starts at -1, so an unreadable line fails the minimum below too.
            EXPECT_EQ(sscanf(lines[2].c_str(), "Caught %d addresses ...", &iCount), 1) << lines[2];
            EXPECT_EQ(lines[2], "Caught " + std::to_string(iCount) + " addresses ...");
            EXPECT_GE(iCount, iMinimumAddresses);
            EXPECT_LE(iCount, 100);
            EXPECT_EQ(lines[3], "");
            EXPECT_EQ(lines[4], "Backtrace:");
            // The symboliser gives every address a string: one line each.
            ASSERT_EQ(lines.size(), static_cast<size_t>(6 + iCount)) << strReport;
            // The frames start after five header lines. With 3 addresses they are lines[5] to
            // lines[7], the closing rule is lines[8] and the total is 9. Searching with rfind from
            // position 0 tests the start of the line only.
            for (int i = 0; i < iCount; ++i)
                EXPECT_EQ(lines[5 + i].rfind("#" + std::to_string(i) + " - ", 0), 0u) << lines[5 + i];
            EXPECT_EQ(lines.back(), std::string(80, '-'));
            EXPECT_NE(strReport.find("deathmatch.so"), std::string::npos) << "the mod's frames are in the backtrace";

            // The marker holds the dump's full path and nothing else, not even a newline.
            EXPECT_EQ(ReadFileText(files.strDirectory + "/server_pending_upload_filename"), files.strDirectory + "/" + strDump);

            const std::string strContent = ReadFileText(files.strDirectory + "/" + strDump);
            EXPECT_EQ(strContent.find(m_strSecret), std::string::npos) << "the environment is in the dump";
        }

        // Has to run before RemoveFiles, because it opens the dump itself. It wants exactly one
        // dump, as ExpectCrashFiles does, and collects the symbols anew on each call.
        void ExpectReadable(const SCrashKind& kind)
        {
            const SCrashFiles files = Files();
            ASSERT_EQ(files.dumps.size(), 1u);
            CSymbolStore symbols(m_Server.Path("symbols"));
            ASSERT_TRUE(symbols.Add(m_Server.Path("mods/deathmatch/deathmatch.so")));
            ASSERT_TRUE(symbols.Add(m_Server.Path("core.so")));
            ASSERT_TRUE(symbols.AddCLibrary());
            ExpectDumpReadable(files.strDirectory + "/" + files.dumps[0], kind, symbols);
        }

        // The report script also reads the store beside the server directory,
        // <top>/../symbols: in a parent of the test's own, not in the shared
        // temporary directory, where any earlier run may have left one.
        CTempDir m_Parent;
        // The network and XML modules are compatible and answer non-null.
        CServerDirectory m_Server{ { "contract_net", "contract_xml", "crash_mod" }, "", m_Parent.GetPath() };
        std::string      m_strSecret = UniqueSecret();
        std::vector<std::string> m_ExtraEnvironment;
    };
}

TEST_F(CoreCrash, PlainConsoleEveryKindLeavesDumpReportAndMarker)
{
    for (const SCrashKind& kind : CrashKinds())
    {
        SCOPED_TRACE(kind.szKind);
        if (std::string(kind.szKind) == "library" || SkippedUnderSanitizer(kind))
            continue;   // every kind here crashes inside the mod library
        // The two times enclose the run, because a name carries only the minute and a run may
        // cross from one minute into the next.
        const time_t       before = time(nullptr);
        const SChildResult result = RunPlain(kind.szKind);
        const time_t       after = time(nullptr);
        EXPECT_FALSE(result.bTimedOut);
        EXPECT_EQ(result.iSignal, kind.iSignal) << result.strStdout << result.strStderr;
        ExpectCrashFiles(before, after);
        ExpectReadable(kind);
        RemoveFiles();
    }
}

TEST_F(CoreCrash, FullScreenConsoleEveryKindRestoresTheTerminal)
{
    for (const SCrashKind& kind : CrashKinds())
    {
        SCOPED_TRACE(kind.szKind);
        if (std::string(kind.szKind) == "library" || SkippedUnderSanitizer(kind))
            continue;
        const time_t     before = time(nullptr);
        STerminalOptions options;
        options.strProgram = m_Server.Path("kvx-server");
        options.arguments = { "./kvx-server" };
        options.strWorkingDirectory = m_Server.GetTop();
        options.extraEnvironment = Environment();
        CTerminal terminal(options);
        ASSERT_TRUE(terminal.WaitForScreenText("crash mod ready")) << terminal.DumpScreen();
        ASSERT_TRUE(terminal.Type("crash " + std::string(kind.szKind) + "\r"));
        const STerminalExit end = terminal.WaitForExit(30000);
        const time_t        after = time(nullptr);
        EXPECT_FALSE(end.bTimedOut);
        EXPECT_EQ(end.iSignal, kind.iSignal) << terminal.DumpScreen();
        EXPECT_TRUE(terminal.AreModesRestored());
        EXPECT_FALSE(terminal.IsAlternateScreen());
        // The crash line comes after the terminal's restoring, on the normal screen.
        EXPECT_TRUE(terminal.WaitForScreenText(std::string("The server crashed with ") + SignalName(kind.iSignal) + "; dump ", 2000))
            << terminal.DumpScreen();
        ExpectCrashFiles(before, after);
        ExpectReadable(kind);
        RemoveFiles();
    }
}

TEST_F(CoreCrash, CrashLineNamesTheSignalTheDumpAndTheCommandThatReadsIt)
{
    for (const char* szKind : { "null", "abort", "divide", "thread" })
    {
        SCOPED_TRACE(szKind);
        const SCrashKind&  kind = *std::find_if(CrashKinds().begin(), CrashKinds().end(), [&](const SCrashKind& k) { return k.szKind == std::string(szKind); });
        const SChildResult result = RunPlain(szKind);
        EXPECT_EQ(result.iSignal, kind.iSignal);
        const SCrashFiles files = Files();
        ASSERT_EQ(files.dumps.size(), 1u);
        const std::string strDump = files.strDirectory + "/" + files.dumps[0];
        EXPECT_EQ(result.strStderr, std::string("The server crashed with ") + SignalName(kind.iSignal) + "; dump " + strDump +
                                        "; read it with: scripts/crash-report.sh " + strDump + "\n");
        RemoveFiles();
    }
}

TEST_F(CoreCrash, DetachedServersCrashLineGoesToItsLog)
{
    // Its standard error is /dev/null; the signal comes from outside.
    SChildOptions options = m_Server.Options({ "-d", "-n" });
    const std::vector<std::string> environment = Environment();
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    const SChildResult started = RunChild(options);
    ASSERT_EQ(started.iExitStatus, 0) << started.strStdout;
    const int iServer = DetachedServerId(started.strStdout, m_Server.GetTop());
    ASSERT_NE(iServer, 0) << started.strStdout;
    ASSERT_EQ(kill(iServer, SIGSEGV), 0);

    const std::string strLog = m_Server.Path("mods/deathmatch/logs/server.log");
    std::string       strText;
    for (int i = 0; i < 2000 && strText.find("read it with") == std::string::npos; ++i)
    {
        usleep(10000);
        strText = ReadFileText(strLog);
    }
    const SCrashFiles files = Files();
    ASSERT_EQ(files.dumps.size(), 1u) << strText;
    const std::string strDump = files.strDirectory + "/" + files.dumps[0];
    const std::string strLine = "] The server crashed with SIGSEGV; dump " + strDump + "; read it with: scripts/crash-report.sh " + strDump + "\n";
    const size_t      uiAt = strText.find(strLine);
    ASSERT_NE(uiAt, std::string::npos) << strText;
    // Stamped as the log's other lines: "[yy-mm-dd HH:MM:SS] ".
    const size_t uiLineStart = strText.rfind('\n', uiAt) + 1;
    EXPECT_TRUE(std::regex_match(strText.substr(uiLineStart, uiAt - uiLineStart), std::regex(R"(\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d)"))) << strText;
}

TEST_F(CoreCrash, ADumpDirectoryThatCannotBeWrittenIsWarnedOfAtTheStartAndAtTheCrash)
{
    const std::string strDumps = m_Server.Path(DUMPS);
    const bool        bRoot = geteuid() == 0;
    struct SCase
    {
        const char* szName;
        const char* szReason;   // null: no warning
        bool        bNoCrashReports;
    };
    const SCase cases[] = {
        { "another user's directory", "Permission denied", false },
        { "a file in its place", "Not a directory", false },
        { "a read-only file system", "Read-only file system", false },
        { "-x: not looked at", nullptr, true },
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        rmdir(strDumps.c_str());
        unlink(strDumps.c_str());
        std::vector<std::string> prefix;   // the program that starts the launcher, if any
        bool                     bMounted = false;
        const std::string        strName = test.szName;
        if (strName == "another user's directory")
        {
            // Root's directory, and the server run as nobody; without root,
            // a directory of one's own that one may not write.
            ASSERT_EQ(mkdir(strDumps.c_str(), 0755), 0);
            if (bRoot)
            {
                for (const std::string& strDirectory : { m_Parent.GetPath(), m_Server.GetTop() })
                    ASSERT_EQ(chmod(strDirectory.c_str(), 0755), 0);
                prefix = { "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" };
            }
            else
                ASSERT_EQ(chmod(strDumps.c_str(), 0555), 0);
        }
        else if (strName == "a read-only file system")
        {
            // The mod directory mounted read-only, in a mount namespace of
            // this test's own that the server inherits, as a service's
            // sandbox leaves a directory that ReadWritePaths did not name.
            const std::string strMod = m_Server.Path("mods/deathmatch");
            if (!bRoot || unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount(strMod.c_str(), strMod.c_str(), nullptr, MS_BIND, nullptr) != 0)
            {
                printf("[ SKIPPED  ] %s: no mount namespace of our own here (errno %d)\n", test.szName, errno);
                continue;
            }
            bMounted = true;
            ASSERT_EQ(mount(nullptr, strMod.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << errno;
        }
        else
            ASSERT_TRUE(m_Server.WriteFile(DUMPS, "not a directory"));

        std::vector<std::string> arguments = { "-n", "-u" };
        if (test.bNoCrashReports)
            arguments.push_back("-x");
        SChildOptions options = m_Server.Options(arguments);
        if (!prefix.empty())
        {
            options.arguments.insert(options.arguments.begin(), prefix.begin(), prefix.end());
            options.arguments[prefix.size()] = m_Server.Path("kvx-server");
            options.strProgram = prefix[0];
        }
        const std::vector<std::string> environment = Environment();
        options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
        options.stdinText = "crash null\n";
        options.iTimeoutMs = 30000;
        const SChildResult result = RunChild(options);
        if (bMounted)
        {
            EXPECT_EQ(umount(m_Server.Path("mods/deathmatch").c_str()), 0);
        }
        EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
        // It runs on: the mod started and took the command.
        const std::string strWarning = test.szReason ? "WARNING: Crash dumps cannot be written to " + strDumps + ": " + test.szReason + "\n" : "";
        EXPECT_EQ(result.strStdout, KVX_BANNER + strWarning + "crash mod ready\n");
        EXPECT_EQ(result.strStderr, test.bNoCrashReports ? "" : "The server crashed with SIGSEGV; no dump could be written to " + strDumps + "\n");
        chmod(strDumps.c_str(), 0755);
    }
}

// The minimum of 100 passed below and the general limit of 100 in ExpectCrashFiles leave one valid
// count: exactly 100 reported addresses.
TEST_F(CoreCrash, DeepStackReportsTheFirstHundredOfTheCapturedAddresses)
{
    const time_t       before = time(nullptr);
    const SChildResult result = RunPlain("deep");
    EXPECT_EQ(result.iSignal, SIGSEGV);
    // 150 nested calls below the handler's own frames: more than 100 captured.
    ExpectCrashFiles(before, time(nullptr), 100);
}

TEST_F(CoreCrash, SecondCrashInTheSameDirectoryAppendsTheReportsAndReplacesTheMarker)
{
    const time_t before = time(nullptr);
    EXPECT_EQ(RunPlain("null").iSignal, SIGSEGV);
    // Read between the two crashes. The later text must begin with exactly this one and be longer,
    // which tells appending from rewriting.
    const std::string strFirst = ReadFileText(m_Server.Path(DUMPS + "/server_pending_upload.log"));
    EXPECT_EQ(RunPlain("abort").iSignal, SIGABRT);
    const time_t      after = time(nullptr);
    const SCrashFiles files = Files();
    // One minute for both, normally; across a minute boundary two names.
    ASSERT_GE(files.dumps.size(), 1u);
    const std::string strPending = ReadFileText(m_Server.Path(DUMPS + "/server_pending_upload.log"));
    EXPECT_EQ(strPending.substr(0, strFirst.size()), strFirst);
    EXPECT_GT(strPending.size(), strFirst.size());
    const std::string strMarker = ReadFileText(m_Server.Path(DUMPS + "/server_pending_upload_filename"));
    // The last dump in name order is the later one: in the same minute it is the "_2" copy, and in
    // the next minute its stamp is greater.
    EXPECT_EQ(strMarker, files.strDirectory + "/" + files.dumps.back());
    EXPECT_TRUE(MinuteStamps(before, after).count(files.dumps.back().substr(13, 13)));
}

TEST_F(CoreCrash, CrashAfterARestartIsCaughtByTheHandlerOfTheFirstRun)
{
    const time_t       before = time(nullptr);
    // The input holds both commands from the start, and the crash is meant for the run that
    // follows the reset. The two banners checked below show that the server did start again.
    const SChildResult result = RunPlain("null", { "-u" }, "reset\n");
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout;
    const std::string strBanner = "KVX:VELK Server for KVX:DQ";
    const size_t      uiFirst = result.strStdout.find(strBanner);
    ASSERT_NE(uiFirst, std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find(strBanner, uiFirst + 1), std::string::npos) << "two runs, two banners: " << result.strStdout;
    ExpectCrashFiles(before, time(nullptr));
}

// With -x the crash still ends by its own signal, and not even an empty dump directory may appear,
// so its creation has to depend on the option as well.
TEST_F(CoreCrash, NoCrashReportsOptionInstallsNothing)
{
    const SChildResult result = RunPlain("null", { "-x" });
    EXPECT_EQ(result.iSignal, SIGSEGV);
    EXPECT_FALSE(PathExists(m_Server.Path(DUMPS))) << "no dump directory with -x";
}

TEST_F(CoreCrash, BaseDirectoryOptionPlacesTheDumps)
{
    // Started elsewhere, with -D naming the server directory.
    CTempDir      elsewhere;
    // Set up by hand because the working directory must not be the server's. The program and its
    // first argument are absolute for the same reason: "./kvx-server" would not be found from
    // there.
    SChildOptions options;
    options.strProgram = m_Server.Path("kvx-server");
    options.arguments = { m_Server.Path("kvx-server"), "-n", "-D", m_Server.GetTop() };
    options.strWorkingDirectory = elsewhere.GetPath();
    options.stdinText = "crash null\n";
    options.extraEnvironment = Environment();
    const SChildResult result = RunChild(options);
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout;
    EXPECT_EQ(Files().dumps.size(), 1u);
    // Dumps placed relative to the working directory instead of the -D one would turn up here.
    EXPECT_FALSE(PathExists(elsewhere.Path(DUMPS)));
}

TEST_F(CoreCrash, WorkerCrashingWhileTheModIsUnloadedEndsTheServer)
{
    // The mod's static destructor joins a worker that crashes: the main
    // thread is inside dlclose, holding the dynamic loader's lock, while
    // the worker's crash handling writes the report.
    for (const char* szCommand : { "quit", "reset" })
    {
        SCOPED_TRACE(szCommand);
        SChildOptions options = m_Server.Options({ "-n", "-u" });
        const std::vector<std::string> environment = Environment();
        options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
        options.stdinText = "crash atunload\n";
        options.iTimeoutMs = 30000;
        const time_t  before = time(nullptr);
        // The pipe lets the test write the second command later. The mod must have answered that
        // it is armed before quit or reset unloads it, or there would be no worker crash to test.
        CRunningChild child(options, EChildInput::Pipe);
        ASSERT_TRUE(child.WaitUntil([&child] { return child.GetStdout().find("armed for unload") != std::string::npos; }));
        ASSERT_TRUE(child.WriteInput(std::string(szCommand) + "\n"));
        // Five seconds are enough to tell a deadlock: crash handling that needed the loader's lock
        // would wait for the main thread, which itself waits for the worker, and neither would
        // end.
        const SChildResult result = child.Wait(5000);
        EXPECT_FALSE(result.bTimedOut) << "the server did not end within 5 s: " << result.strStdout;
        EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
        ExpectCrashFiles(before, time(nullptr));
        RemoveFiles();
    }
}

// With no descriptor free, opening a file fails with EMFILE, so the crash handling cannot count on
// a plain open. The test still asks for the same full set of files as after an ordinary crash.
TEST_F(CoreCrash, CrashWithEveryDescriptorInUseStillLeavesDumpReportAndMarker)
{
    const time_t       before = time(nullptr);
    const SChildResult result = RunPlain("descriptors");
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
    ExpectCrashFiles(before, time(nullptr));
}

TEST_F(CoreCrash, TwoCrashesInTheSameMinuteKeepBothDumpsAndReports)
{
    // One after the other, and two servers in the same directory at once.
    struct SCase
    {
        const char* szName;
        bool        bTogether;
    };
    const SCase cases[] = { { "one after the other", false }, { "at the same time", true } };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        const time_t before = time(nullptr);
        if (test.bTogether)
        {
            SChildOptions options = m_Server.Options({ "-n", "-u" });
            const std::vector<std::string> environment = Environment();
            options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
            options.iTimeoutMs = 30000;
            CRunningChild first(options, EChildInput::Pipe);
            CRunningChild second(options, EChildInput::Pipe);
            // Both servers must be ready before either gets its command, so that the two crashes
            // fall close together and compete for the same names.
            for (CRunningChild* pChild : { &first, &second })
                ASSERT_TRUE(pChild->WaitUntil([pChild] { return pChild->GetStdout().find("crash mod ready") != std::string::npos; }));
            ASSERT_TRUE(first.WriteInput("crash null\n"));
            ASSERT_TRUE(second.WriteInput("crash null\n"));
            EXPECT_EQ(first.Wait().iSignal, SIGSEGV);
            EXPECT_EQ(second.Wait().iSignal, SIGSEGV);
        }
        else
        {
            EXPECT_EQ(RunPlain("null").iSignal, SIGSEGV);
            EXPECT_EQ(RunPlain("null").iSignal, SIGSEGV);
        }
        const time_t      after = time(nullptr);
        const SCrashFiles files = Files();
        ASSERT_EQ(files.dumps.size(), 2u) << "neither dump replaced the other";
        const std::set<std::string> stamps = MinuteStamps(before, after);
        for (const std::string& strDump : files.dumps)
        {
            EXPECT_TRUE(stamps.count(strDump.substr(13, 13))) << strDump;
            // The search starts at 13 to pass the dots in "1.5.9". In
            // server_1.5.9_20240131_2359_2.dmp the next dot is at 28, which is the length of 32
            // less 4; another dot before the extension would be found first and fail the check.
            EXPECT_EQ(strDump.find('.', 13), strDump.size() - 4) << "no stage name is left: " << strDump;
        }
        // Within one minute the later one is the second copy of its name.
        if (files.dumps[0].substr(13, 13) == files.dumps[1].substr(13, 13))
        {
            // The first 26 characters are the prefix and the stamp, which both names share. The
            // plain name is dumps[0] because '.' sorts before '_'.
            EXPECT_EQ(files.dumps[1], files.dumps[0].substr(0, 26) + "_2.dmp");
        }
        const std::string strPending = ReadFileText(m_Server.Path(DUMPS + "/server_pending_upload.log"));
        EXPECT_EQ(CountLines(strPending, "KVX:DQ Server v1.5.9-r21050-custom crash report."), 2u) << strPending;
        const std::string strMarker = ReadFileText(m_Server.Path(DUMPS + "/server_pending_upload_filename"));
        // Two processes that crash together may write the marker in either order, so either path
        // is right, but it has to be one of them in full and not a mixture.
        if (test.bTogether)
        {
            EXPECT_TRUE(strMarker == files.strDirectory + "/" + files.dumps[0] || strMarker == files.strDirectory + "/" + files.dumps[1])
                << strMarker;
        }
        else
        {
            EXPECT_EQ(strMarker, files.strDirectory + "/" + files.dumps[1]) << "the marker names the later dump";
        }
        RemoveFiles();
    }
}

TEST_F(CoreCrash, DumpThatCannotBeWrittenWholeIsNotPresentedAsOne)
{
    // A file-size limit (the crash lowers it) and a full file system (a
    // 24 KiB tmpfs over the dump directory, in a mount namespace of this
    // test's own that the server inherits): the report fits, the dump does
    // not. The server still ends by its own signal, and nothing under a
    // dump's name or in the marker claims a dump.
    struct SCase
    {
        const char* szName;
        const char* szKind;
        bool        bSmallFileSystem;
    };
    const SCase cases[] = { { "file-size limit", "sizelimit", false }, { "full file system", "null", true } };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        const std::string strDumps = m_Server.Path(DUMPS);
        // The directory must exist before a file system can be mounted on it and before the marker
        // is written. If it is there already from the round before, mkdir fails and changes
        // nothing.
        mkdir(strDumps.c_str(), 0755);
        if (test.bSmallFileSystem)
        {
            // The namespace keeps the mount away from the rest of the system. Making the tree
            // private is needed too, because a shared mount would pass the tmpfs back to the
            // namespace it came from. Both calls need privileges, so a refusal skips this case
            // instead of failing it.
            if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            {
                printf("[ SKIPPED  ] %s: no mount namespace of our own here (errno %d)\n", test.szName, errno);
                continue;
            }
            ASSERT_EQ(mount("tmpfs", strDumps.c_str(), "tmpfs", 0, "size=24k"), 0) << errno;
        }
        // The marker of an earlier crash stays as it was.
        const std::string strEarlier = strDumps + "/server_1.5.9_20240131_2359.dmp";
        // Written after the mount, which hides whatever the directory held before.
        ASSERT_TRUE(m_Server.WriteFile(DUMPS + "/server_pending_upload_filename", strEarlier));
        const SChildResult result = RunPlain(test.szKind);
        EXPECT_FALSE(result.bTimedOut);
        // Writing past a file-size limit raises SIGXFSZ, which by default ends the process. The
        // crash handling has to get by that signal for the parent to see the original SIGSEGV.
        EXPECT_EQ(result.iSignal, SIGSEGV) << "not SIGXFSZ: " << result.iSignal << result.strStderr;
        const SCrashFiles files = Files();
        EXPECT_TRUE(files.dumps.empty()) << files.dumps[0];
        EXPECT_EQ(ReadFileText(strDumps + "/server_pending_upload_filename"), strEarlier);
        ASSERT_EQ(files.logs.size(), 2u) << "the report is written in any case";
        EXPECT_EQ(ReadFileText(strDumps + "/" + files.logs[0]).rfind("KVX:DQ Server v1.5.9-r21050-custom crash report.\n", 0), 0u);
        if (test.bSmallFileSystem)
        {
            // The files on the tmpfs go with it, which is why they are all read before this point.
            // While still mounted, the directory could not be removed.
            EXPECT_EQ(umount(strDumps.c_str()), 0);
        }
        RemoveFiles();
    }
}

TEST_F(CoreCrash, AMarkerThatCannotBeWrittenLeavesTheEarlierOneWhole)
{
    // The disk fills after the dump and before the marker: the marker's
    // new text cannot be written, and the marker of an earlier crash stays
    // as it was, neither cut nor empty.
    m_ExtraEnvironment = { "LD_PRELOAD=" + TestModulePath("marker_write_fails") };
    const std::string strDumps = m_Server.Path(DUMPS);
    mkdir(strDumps.c_str(), 0755);
    const std::string strEarlier = strDumps + "/server_1.5.9_20240131_2359.dmp";
    ASSERT_TRUE(m_Server.WriteFile(DUMPS + "/server_pending_upload_filename", strEarlier));
    const SChildResult result = RunPlain("null");
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
    const SCrashFiles files = Files();
    EXPECT_EQ(files.dumps.size(), 1u) << "the dump itself was written";
    EXPECT_EQ(ReadFileText(strDumps + "/server_pending_upload_filename"), strEarlier);
    EXPECT_TRUE(FilesEndingWith(strDumps, ".tmp").empty()) << FilesEndingWith(strDumps, ".tmp")[0];
}

TEST_F(CoreCrash, AClockSetFarForwardWhileRunningStillNamesTheDumpInLocalTime)
{
    // The handler knows the zone's offsets for 400 days from when it last
    // looked; the main loop looks again once a day has passed. A clock set
    // forward past those 400 days between two frames, in a zone with summer
    // time, to a day whose offset differs from the one at their end: the
    // dump is still named in the local time of the crash.
    const char          ZONE[] = "CET-1CEST,M3.5.0,M10.5.0/3";
    const CTimeZoneScope zone(ZONE);
    const auto          offsetAt = [](time_t at) {
        struct tm local = {};
        localtime_r(&at, &local);
        return local.tm_gmtoff;
    };
    // A week past the first such day, away from the change itself.
    const time_t now = time(nullptr);
    long         lAhead = 0;
    for (long lDays = 401; lDays < 800 && lAhead == 0; ++lDays)
        if (offsetAt(now + lDays * 86400) != offsetAt(now + 400 * 86400))
            lAhead = (lDays + 7) * 86400;
    ASSERT_NE(lAhead, 0);
    ASSERT_NE(offsetAt(now + lAhead), offsetAt(now + 400 * 86400));

    const std::string strTrigger = m_Server.Path("clock-set-forward");
    m_ExtraEnvironment = { "LD_PRELOAD=" + TestModulePath("time_jump"), "KVX_TEST_TIME_AHEAD=" + std::to_string(lAhead),
                           "KVX_TEST_TIME_AHEAD_AFTER=" + strTrigger };
    SChildOptions                  options = m_Server.Options({ "-n", "-u" });
    const std::vector<std::string> environment = Environment();
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    CRunningChild child(options, EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&child] { return child.GetStdout().find("crash mod ready") != std::string::npos; })) << child.GetStdout();
    // The clock jumps; a command's answer shows that a frame ran after it.
    ASSERT_TRUE(m_Server.WriteFile("clock-set-forward", ""));
    const time_t before = time(nullptr);
    ASSERT_TRUE(child.WriteInput("crash nothing\n"));
    ASSERT_TRUE(child.WaitUntil([&child] { return child.GetStdout().find("unknown crash kind") != std::string::npos; })) << child.GetStdout();
    ASSERT_TRUE(child.WriteInput("crash null\n"));
    EXPECT_EQ(child.Wait().iSignal, SIGSEGV);
    ExpectCrashFiles(before + lAhead, time(nullptr) + lAhead);
}

TEST_F(CoreCrash, CrashWhileTheTerminalsOutputIsStoppedStillEndsTheServer)
{
    // Ctrl-S stops the terminal's output: a write to it waits until Ctrl-Q.
    // A worker crashes two seconds after the command, with the output stopped.
    STerminalOptions options;
    options.strProgram = m_Server.Path("kvx-server");
    options.arguments = { "./kvx-server" };
    options.strWorkingDirectory = m_Server.GetTop();
    options.extraEnvironment = Environment();
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.WaitForScreenText("crash mod ready")) << terminal.DumpScreen();
    const time_t before = time(nullptr);
    // The order matters: the answer has to be seen on the screen before Ctrl-S, since no output
    // arrives after it, and the two seconds leave time to send the key before the worker crashes.
    ASSERT_TRUE(terminal.Type("crash later\r"));
    ASSERT_TRUE(terminal.WaitForScreenText("crashing in two seconds")) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.Type("\x13"));
    const STerminalExit end = terminal.WaitForExit(20000);
    EXPECT_FALSE(end.bTimedOut) << "the server waited for the stopped terminal";
    EXPECT_EQ(end.iSignal, SIGSEGV);
    ExpectCrashFiles(before, time(nullptr));
}

TEST_F(CoreCrash, StackOverflowOnTheMainThreadAndAModsOwnThreadLeavesADumpWithTheRecursion)
{
    // The main thread has its alternate stack from the installation; a
    // mod's std::thread gets one from the launcher's thread start-up.
    struct SCase
    {
        const char* szKind;
        bool        bThroughTheLauncher;
    };
    const SCase cases[] = { { "overflow", false }, { "threadoverflow", true } };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szKind);
#if defined(KVX_TEST_ASAN) || defined(KVX_TEST_TSAN)
        if (test.bThroughTheLauncher)
        {
            printf("[ SKIPPED  ] %s: the sanitizers start threads through their own interceptor, which the launcher does not wrap\n",
                   test.szKind);
            continue;
        }
#endif
#if defined(KVX_TEST_TSAN)
        printf("[ SKIPPED  ] %s: ThreadSanitizer's signal wrapper does not always get through a stack overflow\n", test.szKind);
        continue;
#endif
        const time_t       before = time(nullptr);
        const SChildResult result = RunPlain(test.szKind);
        EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
        ExpectCrashFiles(before, time(nullptr));
        const SCrashFiles files = Files();
        ASSERT_EQ(files.dumps.size(), 1u);
        CSymbolStore symbols(m_Server.Path("symbols"));
        ASSERT_TRUE(symbols.Add(m_Server.Path("mods/deathmatch/deathmatch.so")));
        const SStackwalk walk = RunStackwalk(files.strDirectory + "/" + files.dumps[0], symbols);
        // A complete set of crash files does not yet show that the stack was saved; ten frames of
        // the same function do.
        EXPECT_GE(walk.CrashedThreadFramesIn("CrashByStackOverflow"), 10u) << walk.strOutput;
        RemoveFiles();
    }
}

TEST_F(CoreCrash, CrashReportScriptNamesTheCrashingFunctionOfEveryKind)
{
    CSymbolStore symbols(m_Server.Path("symbols"));
    ASSERT_TRUE(symbols.Add(m_Server.Path("mods/deathmatch/deathmatch.so")));
    ASSERT_TRUE(symbols.Add(m_Server.Path("core.so")));
    // One cache serves all rounds and lies outside the server directory, so RemoveFiles does not
    // touch it.
    CTempDir cache;
    for (const SCrashKind& kind : CrashKinds())
    {
        SCOPED_TRACE(kind.szKind);
        if (std::string(kind.szKind) == "library" || SkippedUnderSanitizer(kind))
            continue;
        EXPECT_EQ(RunPlain(kind.szKind).iSignal, kind.iSignal);
        const SCrashFiles files = Files();
        ASSERT_EQ(files.dumps.size(), 1u);
        const SCrashReportResult report = RunCrashReport(files.strDirectory + "/" + files.dumps[0], symbols, cache.GetPath());
        ASSERT_TRUE(report.bRan) << report.strOutput << report.strErrors;
        EXPECT_NE(report.strOutput.find(std::string("Signal: ") + SignalName(kind.iSignal)), std::string::npos) << report.strOutput;
        // The function is in the crashed thread's part, before any other thread's.
        const size_t uiCrashed = report.strOutput.find("(crashed):\n");
        ASSERT_NE(uiCrashed, std::string::npos) << report.strOutput;
        // Takes the text from the crashed thread's heading to the next thread: with the heading at
        // 200 and the next thread at 950, 750 characters. If no thread follows, find gives npos,
        // and npos less uiCrashed is still more than what is left, so substr runs to the end.
        const std::string strCrashed = report.strOutput.substr(uiCrashed, report.strOutput.find("\nThread ", uiCrashed) - uiCrashed);
        EXPECT_NE(strCrashed.find(kind.szFunction), std::string::npos) << report.strOutput;
        EXPECT_NE(strCrashed.find(" at CrashKinds.h:"), std::string::npos) << "files and lines: " << report.strOutput;
        if (std::string(kind.szKind) == "null")
        {
            // Without a dump named, from the server's directory: the marker's.
            const SCrashReportResult fromMarker = RunCrashReport("", symbols, cache.GetPath(), m_Server.GetTop());
            ASSERT_TRUE(fromMarker.bRan) << fromMarker.strOutput << fromMarker.strErrors;
            // Starting at the first newline leaves the first line out on both sides; the rest must
            // be the same whether the dump was named or found. This has to happen before
            // RemoveFiles deletes the marker.
            EXPECT_EQ(fromMarker.strOutput.substr(fromMarker.strOutput.find('\n')), report.strOutput.substr(report.strOutput.find('\n')));
        }
        RemoveFiles();
    }
}

TEST_F(CoreCrash, CrashReportScriptPrintsTheSameReportFromAnEmptySymbolCacheAsFromAFilledOne)
{
    // The store has the mod and the core only, as KVX_SYMBOLS of an
    // operator would: the launcher and the C library come from this
    // machine's files into the cache, and the walk below the core's frames
    // depends on which of them are there.
    CSymbolStore symbols(m_Server.Path("symbols"));
    ASSERT_TRUE(symbols.Add(m_Server.Path("mods/deathmatch/deathmatch.so")));
    ASSERT_TRUE(symbols.Add(m_Server.Path("core.so")));
    for (const SCrashKind& kind : CrashKinds())
    {
        SCOPED_TRACE(kind.szKind);
        if (std::string(kind.szKind) == "library" || SkippedUnderSanitizer(kind))
            continue;
        EXPECT_EQ(RunPlain(kind.szKind).iSignal, kind.iSignal);
        const SCrashFiles files = Files();
        ASSERT_EQ(files.dumps.size(), 1u);
        const std::string strDump = files.strDirectory + "/" + files.dumps[0];
        CTempDir          cache;
        const SCrashReportResult cold = RunCrashReport(strDump, symbols, cache.GetPath());
        ASSERT_TRUE(cold.bRan) << cold.strOutput << cold.strErrors;
        const SCrashReportResult warm = RunCrashReport(strDump, symbols, cache.GetPath());
        ASSERT_TRUE(warm.bRan) << warm.strOutput << warm.strErrors;
        EXPECT_EQ(cold.strOutput, warm.strOutput);
        EXPECT_EQ(cold.strErrors, "");
        // And the walk got through the C library to the program's main: not
        // from a thread of the mod's, nor from a stack deeper than the
        // walker goes.
        const size_t      uiCrashed = warm.strOutput.find("(crashed):\n");
        ASSERT_NE(uiCrashed, std::string::npos) << warm.strOutput;
        const std::string strCrashed = warm.strOutput.substr(uiCrashed, warm.strOutput.find("\nThread ", uiCrashed) - uiCrashed);
        EXPECT_EQ(strCrashed.find("libc.so.6 + "), std::string::npos) << warm.strOutput;
        if (!std::set<std::string>{ "thread", "overflow" }.count(kind.szKind))
        {
            EXPECT_NE(strCrashed.find(" main "), std::string::npos) << warm.strOutput;
        }
        RemoveFiles();
    }
}

TEST_F(CoreCrash, ModReplacedOnDiskWhileRunningKeepsItsFramesNamed)
{
    // An update puts a new deathmatch.so in place while the old one runs:
    // the dump names the file without the kernel's "(deleted)", so the
    // symbols of the file that was loaded still apply.
    const std::string strMod = m_Server.Path("mods/deathmatch/deathmatch.so");
    CSymbolStore      symbols(m_Server.Path("symbols"));
    // Taken before the replacement, from the file that the server will load.
    ASSERT_TRUE(symbols.Add(strMod));
    SChildOptions options = m_Server.Options({ "-n", "-u" });
    const std::vector<std::string> environment = Environment();
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    options.stdinText = "";
    CRunningChild child(options, EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&child] { return child.GetStdout().find("crash mod ready") != std::string::npos; }));
    const std::string strNew = ReadFileText(strMod) + "a newer build";
    // Written beside the old file and then renamed over it. The rename changes only the directory
    // entry, and the running server keeps the old file mapped; writing into that file itself would
    // change the code under the running process.
    ASSERT_TRUE(m_Server.WriteFile("mods/deathmatch/deathmatch.so.new", strNew));
    ASSERT_EQ(rename((strMod + ".new").c_str(), strMod.c_str()), 0);
    ASSERT_TRUE(child.WriteInput("crash null\n"));
    EXPECT_EQ(child.Wait().iSignal, SIGSEGV);
    const SCrashFiles files = Files();
    ASSERT_EQ(files.dumps.size(), 1u);
    const SStackwalk walk = RunStackwalk(files.strDirectory + "/" + files.dumps[0], symbols);
    EXPECT_TRUE(walk.CrashedThreadHasModule("deathmatch.so", 1)) << walk.strOutput;
    EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", 1)) << walk.strOutput;
}

TEST_F(CoreCrash, ACrashInALaterMinuteThanTheStartIsNamedAfterTheCrash)
{
    // The handler takes its first name from time() at installation; with
    // time() two hours behind, that minute is not the crash's.
    const int iBehind = 2 * 60 * 60;
    m_ExtraEnvironment = { "LD_PRELOAD=" + TestModulePath("time_behind"), "KVX_TEST_TIME_BEHIND=" + std::to_string(iBehind) };
    // The preload applies to the server alone, so this process still reads the true time.
    const time_t       before = time(nullptr);
    const SChildResult result = RunPlain("null");
    const time_t       after = time(nullptr);
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
    // Without this check the test would also pass on a server that used the ordinary time(),
    // because its installation minute would then be close to the crash's.
    ASSERT_EQ(CountLines(m_Server.Record(), "time behind " + std::to_string(iBehind)), 1u) << "the preloaded time() was not reached";
    ExpectCrashFiles(before, after);
    // For a crash at 14:30 the forbidden stamps are those of 12:29 to 12:31. Two hours are far
    // more than the margin of one minute, so they cannot overlap with the stamps that
    // ExpectCrashFiles accepts.
    for (const std::string& strStamp : MinuteStamps(before - iBehind, after - iBehind))
        for (const std::string& strName : FilesEndingWith(m_Server.Path(DUMPS), ""))
            EXPECT_EQ(strName.find(strStamp), std::string::npos) << strName << " carries the installation minute";
}
