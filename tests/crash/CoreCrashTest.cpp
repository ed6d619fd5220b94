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
#include "CrashTestSupport.h"

#include <ctime>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

namespace
{
    const std::string DUMPS = "mods/deathmatch/dumps";

    // What a finished crash left behind.
    struct SCrashFiles
    {
        std::vector<std::string> dumps;
        std::vector<std::string> logs;
        std::string              strDirectory;
    };

    // "_YYYYMMDD_HHMM" names for every minute from one time to another.
    std::set<std::string> MinuteStamps(time_t from, time_t to)
    {
        std::set<std::string> stamps;
        for (time_t t = from - 60; t <= to + 60; t += 30)
        {
            struct tm local = {};
            localtime_r(&t, &local);
            char szStamp[32];
            strftime(szStamp, sizeof(szStamp), "%Y%m%d_%H%M", &local);
            stamps.insert(szStamp);
        }
        return stamps;
    }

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

        std::vector<std::string> Environment() const
        {
            std::vector<std::string> environment = SanitizerEnvironment();
            environment.push_back("KVX_CRASH_SECRET=" + m_strSecret);
            environment.insert(environment.end(), m_ExtraEnvironment.begin(), m_ExtraEnvironment.end());
            return environment;
        }

        SChildResult RunPlain(const std::string& strKind, const std::vector<std::string>& extra = {}, const std::string& strBefore = "")
        {
            std::vector<std::string> arguments = { "-n" };
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            SChildOptions options = m_Server.Options(arguments);
            const std::vector<std::string> environment = Environment();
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
            const SCrashFiles           files = Files();
            const std::set<std::string> stamps = MinuteStamps(before, after);
            ASSERT_EQ(files.dumps.size(), 1u) << "exactly the final dump; the handler's own name and the stage name are gone";
            const std::string strDump = files.dumps[0];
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
            EXPECT_EQ(lines[1], strStamp.substr(0, 4) + "-" + strStamp.substr(4, 2) + "-" + strStamp.substr(6, 2) + " " +
                                    strStamp.substr(9, 2) + ":" + strStamp.substr(11, 2));
            int iCount = -1;
            EXPECT_EQ(sscanf(lines[2].c_str(), "Caught %d addresses ...", &iCount), 1) << lines[2];
            EXPECT_EQ(lines[2], "Caught " + std::to_string(iCount) + " addresses ...");
            EXPECT_GE(iCount, iMinimumAddresses);
            EXPECT_LE(iCount, 100);
            EXPECT_EQ(lines[3], "");
            EXPECT_EQ(lines[4], "Backtrace:");
            // The symboliser gives every address a string: one line each.
            ASSERT_EQ(lines.size(), static_cast<size_t>(6 + iCount)) << strReport;
            for (int i = 0; i < iCount; ++i)
                EXPECT_EQ(lines[5 + i].rfind("#" + std::to_string(i) + " - ", 0), 0u) << lines[5 + i];
            EXPECT_EQ(lines.back(), std::string(80, '-'));
            EXPECT_NE(strReport.find("deathmatch.so"), std::string::npos) << "the mod's frames are in the backtrace";

            EXPECT_EQ(ReadFileText(files.strDirectory + "/server_pending_upload_filename"), files.strDirectory + "/" + strDump);

            const std::string strContent = ReadFileText(files.strDirectory + "/" + strDump);
            EXPECT_EQ(strContent.find(m_strSecret), std::string::npos) << "the environment is in the dump";
        }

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

        // The network and XML modules are compatible and answer non-null.
        CServerDirectory m_Server{ { "contract_net", "contract_xml", "crash_mod" } };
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
        ExpectCrashFiles(before, after);
        ExpectReadable(kind);
        RemoveFiles();
    }
}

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
    EXPECT_EQ(strMarker, files.strDirectory + "/" + files.dumps.back());
    EXPECT_TRUE(MinuteStamps(before, after).count(files.dumps.back().substr(13, 13)));
}

TEST_F(CoreCrash, CrashAfterARestartIsCaughtByTheHandlerOfTheFirstRun)
{
    const time_t       before = time(nullptr);
    const SChildResult result = RunPlain("null", { "-u" }, "reset\n");
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout;
    const std::string strBanner = "KVX:VELK Server for KVX:DQ";
    const size_t      uiFirst = result.strStdout.find(strBanner);
    ASSERT_NE(uiFirst, std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find(strBanner, uiFirst + 1), std::string::npos) << "two runs, two banners: " << result.strStdout;
    ExpectCrashFiles(before, time(nullptr));
}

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
    SChildOptions options;
    options.strProgram = m_Server.Path("kvx-server");
    options.arguments = { m_Server.Path("kvx-server"), "-n", "-D", m_Server.GetTop() };
    options.strWorkingDirectory = elsewhere.GetPath();
    options.stdinText = "crash null\n";
    options.extraEnvironment = Environment();
    const SChildResult result = RunChild(options);
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout;
    EXPECT_EQ(Files().dumps.size(), 1u);
    EXPECT_FALSE(PathExists(elsewhere.Path(DUMPS)));
}

TEST_F(CoreCrash, ACrashInALaterMinuteThanTheStartIsNamedAfterTheCrash)
{
    // The handler takes its first name from time() at installation; with
    // time() two hours behind, that minute is not the crash's.
    const int iBehind = 2 * 60 * 60;
    m_ExtraEnvironment = { "LD_PRELOAD=" + TestModulePath("time_behind"), "KVX_TEST_TIME_BEHIND=" + std::to_string(iBehind) };
    const time_t       before = time(nullptr);
    const SChildResult result = RunPlain("null");
    const time_t       after = time(nullptr);
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
    ASSERT_EQ(CountLines(m_Server.Record(), "time behind " + std::to_string(iBehind)), 1u) << "the preloaded time() was not reached";
    ExpectCrashFiles(before, after);
    for (const std::string& strStamp : MinuteStamps(before - iBehind, after - iBehind))
        for (const std::string& strName : FilesEndingWith(m_Server.Path(DUMPS), ""))
            EXPECT_EQ(strName.find(strStamp), std::string::npos) << strName << " carries the installation minute";
}
