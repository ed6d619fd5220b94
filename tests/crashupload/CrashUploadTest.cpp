// kvx-crash-upload as a process against the stand-in collector: real dumps
// of the server crashed by the crash test mod arrive whole with their
// fields and report, once each, oldest first; the collector's answers
// (500, 413, 429 with Retry-After, none) lead to a done, refused or still
// pending dump; two uploaders started together send each dump once; the
// watcher sends a new crash at once and ends promptly on SIGTERM; done
// dumps beyond --keep are removed; bad input gets a clear line and loses
// no ledger entry.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CCrashCollectorStandIn.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"
#include "CTempDir.h"
#include "CrashTestSupport.h"
#include "SharedUtil.Hash.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
    const std::string DUMPS = "mods/deathmatch/dumps";
    using Clock = std::chrono::steady_clock;

    std::string UploaderPath() { return BuildPath("server/kvx-crash-upload"); }

    std::vector<std::string> Split(const std::string& strText, char cDelimiter)
    {
        std::vector<std::string> parts;
        std::istringstream       stream(strText);
        std::string              strPart;
        while (std::getline(stream, strPart, cDelimiter))
            parts.push_back(strPart);
        return parts;
    }

    // The ledger's lines, each split into its fields.
    std::vector<std::vector<std::string>> LedgerLines(const std::string& strDirectory)
    {
        std::vector<std::vector<std::string>> lines;
        for (const std::string& strLine : Split(ReadFileText(strDirectory + "/uploaded.log"), '\n'))
            lines.push_back(Split(strLine, ' '));
        return lines;
    }

    // The names of the uploads, in the order they arrived.
    std::vector<std::string> UploadedNames(const CCrashCollectorStandIn& collector)
    {
        std::vector<std::string> names;
        for (const CCrashCollectorStandIn::SUpload& upload : collector.Uploads())
        {
            auto it = upload.parts.find("upload_file_minidump");
            names.push_back(it == upload.parts.end() ? "(no dump part)" : it->second.strFileName);
        }
        return names;
    }

    long long ModifiedRealUs(const std::string& strPath)
    {
        struct stat info = {};
        if (stat(strPath.c_str(), &info) != 0)
            return 0;
        return static_cast<long long>(info.st_mtim.tv_sec) * 1000000 + info.st_mtim.tv_nsec / 1000;
    }

    double SecondsBetween(const CCrashCollectorStandIn::SUpload& first, const CCrashCollectorStandIn::SUpload& second)
    {
        return static_cast<double>(second.llAtUs - first.llAtUs) / 1e6;
    }

    SChildOptions UploaderOptions(const std::string& strDirectory, const std::vector<std::string>& arguments, const std::string& strUrl)
    {
        SChildOptions options;
        options.strProgram = UploaderPath();
        options.arguments = { "kvx-crash-upload", "--dir", strDirectory };
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        if (!strUrl.empty())
            options.arguments.push_back(strUrl);
        options.iTimeoutMs = 60000;
        return options;
    }

    // A directory of made-up dumps whose ages are set, for the tests that
    // are about which dumps are sent rather than what a dump holds.
    class CrashUpload : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_Collector.IsReady());
            ASSERT_TRUE(m_Dir.MakeDirectory("dumps"));
        }

        std::string Dumps() const { return m_Dir.Path("dumps"); }
        std::string DumpPath(const std::string& strName) const { return Dumps() + "/" + strName; }

        // A dump of uiBytes bytes written iAge minutes before the others'
        // common time: the higher iAge, the older.
        bool AddDump(const std::string& strName, int iAge, size_t uiBytes = 4096) const
        {
            std::string strContent(uiBytes, '\0');
            for (size_t i = 0; i < uiBytes; ++i)
                strContent[i] = static_cast<char>((i * 131 + strName.size()) & 0xff);
            if (!m_Dir.WriteFile("dumps/" + strName, strContent))
                return false;
            const time_t   modified = 1800000000 - iAge * 60;
            const timespec times[2] = { { modified, 0 }, { modified, 0 } };
            return utimensat(AT_FDCWD, DumpPath(strName).c_str(), times, 0) == 0;
        }

        SChildResult RunUploader(const std::vector<std::string>& arguments, const std::string& strUrl) const
        {
            return RunChild(UploaderOptions(Dumps(), arguments, strUrl));
        }
        SChildResult RunUploader(const std::vector<std::string>& arguments = {}) const { return RunUploader(arguments, m_Collector.Url()); }

        CTempDir               m_Dir;
        CCrashCollectorStandIn m_Collector{ ECollectorId::Socorro };
    };

    // The server with the crash test mod, crashed for real dumps.
    class CrashUploadOfServer : public testing::Test
    {
    protected:
        void SetUp() override
        {
            const std::string strMissing = ReadersMissing();
            ASSERT_TRUE(strMissing.empty()) << "minidump readers missing (scripts/setup.sh installs them): " << strMissing;
            ASSERT_TRUE(m_Server.IsReady());
            ASSERT_TRUE(m_Collector.IsReady());
            ASSERT_TRUE(m_Collector.Listen());
        }

        SChildOptions ServerOptions() const
        {
            SChildOptions                  options = m_Server.Options({ "-n", "-u" });
            const std::vector<std::string> environment = SanitizerEnvironment();
            options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
            options.iTimeoutMs = 30000;
            return options;
        }

        void Crash() const
        {
            SChildOptions options = ServerOptions();
            options.stdinText = "crash null\n";
            const SChildResult result = RunChild(options);
            ASSERT_EQ(result.iSignal, SIGSEGV) << result.strStdout << result.strStderr;
        }

        std::string Dumps() const { return m_Server.Path(DUMPS); }

        CServerDirectory       m_Server{ { "contract_net", "contract_xml", "crash_mod" } };
        CCrashCollectorStandIn m_Collector{ ECollectorId::Socorro };
    };
}

TEST_F(CrashUploadOfServer, TwoCrashesArriveWholeOldestFirstAndOnce)
{
    ASSERT_NO_FATAL_FAILURE(Crash());
    ASSERT_NO_FATAL_FAILURE(Crash());
    std::vector<std::string> dumps = FilesEndingWith(Dumps(), ".dmp");
    ASSERT_EQ(dumps.size(), 2u);
    std::sort(dumps.begin(), dumps.end(), [&](const std::string& a, const std::string& b) {
        return ModifiedRealUs(Dumps() + "/" + a) < ModifiedRealUs(Dumps() + "/" + b);
    });

    const SChildResult result = RunChild(UploaderOptions(Dumps(), {}, m_Collector.Url()));
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_EQ(result.strStdout.find(CCrashCollectorStandIn::KEY), std::string::npos) << "the URL's query is never printed";
    EXPECT_EQ(result.strStderr.find(CCrashCollectorStandIn::KEY), std::string::npos);

    const std::vector<CCrashCollectorStandIn::SUpload> uploads = m_Collector.Uploads();
    ASSERT_EQ(uploads.size(), 2u) << result.strStdout;
    EXPECT_EQ(UploadedNames(m_Collector), dumps) << "oldest first";
    CSymbolStore symbols(m_Server.Path("symbols"));
    ASSERT_TRUE(symbols.Add(m_Server.Path("mods/deathmatch/deathmatch.so")));
    ASSERT_TRUE(symbols.Add(m_Server.Path("core.so")));
    std::map<std::string, std::string> reportsByLog;
    for (size_t i = 0; i < uploads.size(); ++i)
    {
        SCOPED_TRACE(dumps[i]);
        const CCrashCollectorStandIn::SUpload& upload = uploads[i];
        ASSERT_TRUE(upload.bParsed) << upload.strContentType;
        EXPECT_EQ(upload.strPath, "/api/submit?key=" + std::string(CCrashCollectorStandIn::KEY));
        EXPECT_EQ(upload.names, (std::vector<std::string>{ "prod", "ver", "upload_file_minidump", "crash_report" }));
        EXPECT_EQ(upload.parts.at("prod").strData, "kvx-server");
        EXPECT_EQ(upload.parts.at("ver").strData, "1.5.9");

        const CCrashCollectorStandIn::SPart& dump = upload.parts.at("upload_file_minidump");
        EXPECT_EQ(dump.strContentType, "application/octet-stream");
        const std::string strFile = ReadFileText(Dumps() + "/" + dumps[i]);
        ASSERT_FALSE(strFile.empty());
        EXPECT_EQ(SharedUtil::Sha256ToHex(dump.strData), SharedUtil::Sha256ToHex(strFile)) << "the dump arrives whole";
        CTempDir          received;
        ASSERT_TRUE(received.WriteFile(dumps[i], dump.strData));
        const SStackwalk walk = RunStackwalk(received.Path(dumps[i]), symbols);
        ASSERT_TRUE(walk.bRan) << walk.strOutput;
        EXPECT_EQ(walk.strCrashReason.substr(0, 7), "SIGSEGV") << walk.strOutput;
        EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", CRASH_TOP_FRAMES)) << walk.strOutput;

        const CCrashCollectorStandIn::SPart& report = upload.parts.at("crash_report");
        EXPECT_EQ(report.strContentType, "text/plain");
        EXPECT_EQ(report.strData.rfind("KVX:DQ Server v1.5.9-r21050-custom crash report.\n", 0), 0u) << report.strData;
        reportsByLog[report.strFileName] += report.strData;
    }
    // Both crashes' reports, each from its own section: together they are
    // the per-crash logs, whether the crashes shared a minute or not.
    for (const auto& log : reportsByLog)
        EXPECT_EQ(log.second, ReadFileText(Dumps() + "/" + log.first)) << log.first;

    const std::vector<std::vector<std::string>> lines = LedgerLines(Dumps());
    ASSERT_EQ(lines.size(), 2u);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE(dumps[i]);
        ASSERT_EQ(lines[i].size(), 5u);
        EXPECT_EQ(lines[i][1], dumps[i]);
        EXPECT_EQ(lines[i][2], "uploaded");
        EXPECT_EQ(lines[i][3], "200");
        EXPECT_EQ(lines[i][4], uploads[i].strCrashId);
        EXPECT_NE(result.strStdout.find(dumps[i] + ": uploaded (200), crash id " + uploads[i].strCrashId + "\n"), std::string::npos)
            << result.strStdout;
    }

    const SChildResult again = RunChild(UploaderOptions(Dumps(), {}, m_Collector.Url()));
    EXPECT_EQ(again.iExitStatus, 0) << again.strStdout << again.strStderr;
    EXPECT_EQ(m_Collector.Uploads().size(), 2u) << "a second run sends nothing";
    EXPECT_EQ(LedgerLines(Dumps()).size(), 2u);
    EXPECT_EQ(again.strStdout, "");
    EXPECT_TRUE(PathExists(Dumps() + "/server_pending_upload.log")) << "the pending-upload files stay as the core wrote them";
    EXPECT_TRUE(PathExists(Dumps() + "/server_pending_upload_filename"));
}

TEST_F(CrashUploadOfServer, TheWatcherSendsANewCrashAtOnceAndStopsOnSigterm)
{
    CRunningChild server(ServerOptions(), EChildInput::Pipe);
    ASSERT_TRUE(server.WaitUntil([&] { return server.GetStdout().find("crash mod ready") != std::string::npos; })) << server.GetStdout();

    CRunningChild watcher(UploaderOptions(Dumps(), { "--watch" }, m_Collector.Url()), EChildInput::EndOfFile);
    ASSERT_TRUE(watcher.WaitUntil([&] { return watcher.GetStdout().find("kvx-crash-upload: watching ") != std::string::npos; }, 10000))
        << watcher.GetStdout();
    ASSERT_TRUE(server.WriteInput("crash null\n"));
    const SChildResult crashed = server.Wait();
    ASSERT_EQ(crashed.iSignal, SIGSEGV) << crashed.strStdout << crashed.strStderr;

    ASSERT_TRUE(watcher.WaitUntil([&] { return m_Collector.Uploads().size() == 1 && LedgerLines(Dumps()).size() == 1; }, 10000))
        << watcher.GetStdout();
    const std::vector<std::string> dumps = FilesEndingWith(Dumps(), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(UploadedNames(m_Collector), dumps);
    const long long llMarkerUs = ModifiedRealUs(Dumps() + "/server_pending_upload_filename");
    const long long llDelayUs = m_Collector.Uploads()[0].llAtRealUs - llMarkerUs;
    printf("uploaded %.3f s after the marker changed\n", static_cast<double>(llDelayUs) / 1e6);
    EXPECT_LE(llDelayUs, 2000000);

    const auto         signalled = Clock::now();
    ASSERT_TRUE(watcher.Signal(SIGTERM));
    const SChildResult result = watcher.Wait(10000);
    const double       dSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_LE(dSeconds, 1.0);
}

TEST_F(CrashUpload, SigtermEndsTheWatcherDuringATransferAndTheDumpStaysPending)
{
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1119.dmp", 1));
    m_Collector.Hold();
    ASSERT_TRUE(m_Collector.Listen());
    CRunningChild watcher(UploaderOptions(Dumps(), { "--watch" }, m_Collector.Url()), EChildInput::EndOfFile);
    ASSERT_TRUE(watcher.WaitUntil([&] { return m_Collector.Uploads().size() == 1; }, 10000)) << watcher.GetStdout();

    const auto         signalled = Clock::now();
    ASSERT_TRUE(watcher.Signal(SIGTERM));
    const SChildResult result = watcher.Wait(10000);
    const double       dSeconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 1) << "the dump is still pending\n" << result.strStdout;
    EXPECT_LE(dSeconds, 1.0);
    EXPECT_NE(result.strStdout.find("server_1.5.9_20270103_1119.dmp: stopped before the collector answered; it stays pending\n"), std::string::npos)
        << result.strStdout;
    EXPECT_EQ(LedgerLines(Dumps()).size(), 0u);
}

TEST_F(CrashUpload, TheWatcherWaitsForADumpDirectoryThatIsNotThereYet)
{
    ASSERT_TRUE(m_Collector.Listen());
    const std::string strDumps = m_Dir.Path("later/dumps");
    CRunningChild     watcher(UploaderOptions(strDumps, { "--watch" }, m_Collector.Url()), EChildInput::EndOfFile);
    ASSERT_TRUE(watcher.WaitUntil([&] { return watcher.GetStdout().find("kvx-crash-upload: watching ") != std::string::npos; }, 10000));

    // The server creates the directory at its start; its first crash follows.
    ASSERT_TRUE(m_Dir.MakeDirectory("later") && m_Dir.MakeDirectory("later/dumps"));
    ASSERT_TRUE(m_Dir.WriteFile("later/dumps/server_1.5.9_20270103_1119.dmp", std::string(5000, 'd')));
    ASSERT_TRUE(m_Dir.WriteFile("later/dumps/server_pending_upload_filename", strDumps + "/server_1.5.9_20270103_1119.dmp"));
    EXPECT_TRUE(watcher.WaitUntil([&] { return LedgerLines(strDumps).size() == 1; }, 10000)) << watcher.GetStdout();
    EXPECT_EQ(UploadedNames(m_Collector), std::vector<std::string>{ "server_1.5.9_20270103_1119.dmp" });

    ASSERT_TRUE(watcher.Signal(SIGTERM));
    const SChildResult result = watcher.Wait(10000);
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_EQ(result.strStderr, "kvx-crash-upload: cannot watch " + strDumps + " (No such file or directory); looking again every second\n");
}

TEST_F(CrashUpload, TheCollectorsAnswersDecideWhatBecomesOfADump)
{
    struct SCase
    {
        const char*                                   szName;
        ECollectorId                                  eId;
        std::function<void(CCrashCollectorStandIn&)> setUp;
        bool                                          bListening;
        int                                           iExitStatus;
        size_t                                        uiUploads;
        const char*                                   szOutcome;   // the ledger's; nullptr: no line
        const char*                                   szStatus;
        std::vector<double>                           minimumGaps;  // seconds between the tries
    };
    const SCase cases[] = {
        { "500 twice, then 200", ECollectorId::Json, [](CCrashCollectorStandIn& c) { c.FailFirst(2, 500); }, true, 0, 3, "uploaded", "200", { 0.9, 1.9 } },
        { "413 refuses it for good", ECollectorId::Socorro, [](CCrashCollectorStandIn& c) { c.AnswerAlways(413); }, true, 0, 1, "refused", "413", {} },
        { "429 with Retry-After: 1", ECollectorId::Socorro, [](CCrashCollectorStandIn& c) { c.FailFirst(1, 429, "1"); }, true, 0, 2, "uploaded", "200",
          { 0.9 } },
        // Longer than the first pause would be without the header.
        { "429 with Retry-After: 3", ECollectorId::Socorro, [](CCrashCollectorStandIn& c) { c.FailFirst(1, 429, "3"); }, true, 0, 2, "uploaded", "200",
          { 2.9 } },
        { "a collector that is down", ECollectorId::Socorro, [](CCrashCollectorStandIn&) {}, false, 1, 0, nullptr, nullptr, {} },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        CTempDir               dir;
        CCrashCollectorStandIn collector(row.eId);
        ASSERT_TRUE(dir.MakeDirectory("dumps"));
        ASSERT_TRUE(dir.WriteFile("dumps/server_1.5.9_20270103_1119.dmp", std::string(10000, 'd')));
        row.setUp(collector);
        // Bound and not listening: connections are refused.
        if (row.bListening)
        {
            ASSERT_TRUE(collector.Listen());
        }

        const auto         started = Clock::now();
        const SChildResult result = RunChild(UploaderOptions(dir.Path("dumps"), {}, collector.Url()));
        const double       dSeconds = std::chrono::duration<double>(Clock::now() - started).count();
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, row.iExitStatus) << result.strStdout << result.strStderr;
        const std::vector<CCrashCollectorStandIn::SUpload> uploads = collector.Uploads();
        ASSERT_EQ(uploads.size(), row.uiUploads) << result.strStdout;
        for (size_t i = 0; i < row.minimumGaps.size(); ++i)
            EXPECT_GE(SecondsBetween(uploads[i], uploads[i + 1]), row.minimumGaps[i]) << "try " << i + 2;

        const std::vector<std::vector<std::string>> lines = LedgerLines(dir.Path("dumps"));
        if (!row.szOutcome)
        {
            EXPECT_EQ(lines.size(), 0u);
            EXPECT_NE(result.strStdout.find("server_1.5.9_20270103_1119.dmp: not taken after 4 tries: the collector gave no answer"),
                      std::string::npos)
                << result.strStdout;
            // 1 + 2 + 4 s of pauses, and no more.
            EXPECT_GE(dSeconds, 6.9);
            EXPECT_LE(dSeconds, 30.0);
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0].size(), 5u);
        EXPECT_EQ(lines[0][2], row.szOutcome);
        EXPECT_EQ(lines[0][3], row.szStatus);
        EXPECT_EQ(lines[0][4], uploads.back().iAnswer == 200 ? uploads.back().strCrashId : "-");

        const SChildResult again = RunChild(UploaderOptions(dir.Path("dumps"), {}, collector.Url()));
        EXPECT_EQ(again.iExitStatus, 0) << again.strStdout << again.strStderr;
        EXPECT_EQ(collector.Uploads().size(), row.uiUploads) << "never sent again";
    }
}

TEST_F(CrashUpload, TwoUploadersStartedTogetherSendEachDumpOnce)
{
    const std::vector<std::string> names = { "server_1.5.9_20270103_1119.dmp", "server_1.5.9_20270103_1119_2.dmp", "server_1.5.9_20270103_1120.dmp" };
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(AddDump(names[i], static_cast<int>(names.size() - i)));
    // Slow answers, so that the two runs overlap.
    m_Collector.OnUpload([](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    ASSERT_TRUE(m_Collector.Listen());

    CRunningChild first(UploaderOptions(Dumps(), {}, m_Collector.Url()), EChildInput::EndOfFile);
    CRunningChild second(UploaderOptions(Dumps(), {}, m_Collector.Url()), EChildInput::EndOfFile);
    const SChildResult firstResult = first.Wait();
    const SChildResult secondResult = second.Wait();
    EXPECT_EQ(firstResult.iExitStatus, 0) << firstResult.strStdout << firstResult.strStderr;
    EXPECT_EQ(secondResult.iExitStatus, 0) << secondResult.strStdout << secondResult.strStderr;
    EXPECT_EQ(UploadedNames(m_Collector), names);
    const std::vector<std::vector<std::string>> lines = LedgerLines(Dumps());
    ASSERT_EQ(lines.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(lines[i][1], names[i]);
}

TEST_F(CrashUpload, StagingNamesAndOversizedDumpsAreNeverSent)
{
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1119.dmp", 5));
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1119.4242.dmp", 4));
    ASSERT_TRUE(AddDump("crash-4242-4243-0.dmp", 3));
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1120.dmp", 2, 1024 * 1024 + 1));
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1121.dmp", 1, 1024 * 1024));
    ASSERT_TRUE(m_Collector.Listen());

    const SChildResult result = RunUploader({ "--max-size", "1" });
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_EQ(UploadedNames(m_Collector), (std::vector<std::string>{ "server_1.5.9_20270103_1119.dmp", "server_1.5.9_20270103_1121.dmp" }));
    EXPECT_NE(result.strStdout.find("server_1.5.9_20270103_1120.dmp: too large (1.0 MiB, the limit is 1.0 MiB); refused here, not sent\n"),
              std::string::npos)
        << result.strStdout;
    const std::vector<std::vector<std::string>> lines = LedgerLines(Dumps());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], (std::vector<std::string>{ lines[1][0], "server_1.5.9_20270103_1120.dmp", "too-large", "-", "-" }));
    EXPECT_TRUE(PathExists(DumpPath("server_1.5.9_20270103_1119.4242.dmp")));
    EXPECT_TRUE(PathExists(DumpPath("crash-4242-4243-0.dmp")));

    EXPECT_EQ(RunUploader({ "--max-size", "1" }).iExitStatus, 0);
    EXPECT_EQ(m_Collector.Uploads().size(), 2u);
}

TEST_F(CrashUpload, AUrlThatIsNotTakenIsRefusedBeforeAnythingIsSent)
{
    ASSERT_TRUE(AddDump("server_1.5.9_20270103_1119.dmp", 1));
    ASSERT_TRUE(m_Collector.Listen());
    const std::string strPort = std::to_string(m_Collector.GetPort());
    struct SCase
    {
        const char* szName;
        std::string strUrl;
        std::string strEnvironment;
        const char* szError;
    };
    const SCase cases[] = {
        { "http to a host that is not loopback", "http://192.0.2.7:" + strPort + "/api/submit?key=s3cr3t", "",
          "kvx-crash-upload: refusing http://192.0.2.7:" },
        { "the same from the environment", "", "KVX_CRASH_UPLOAD_URL=http://crash.example/api/submit?key=s3cr3t",
          "kvx-crash-upload: refusing http://crash.example/api/submit: dumps hold" },
        { "another scheme", "ftp://127.0.0.1:" + strPort + "/", "", "kvx-crash-upload: refusing ftp://127.0.0.1:" },
        { "no URL at all", "", "KVX_CRASH_UPLOAD_URL=", "kvx-crash-upload: no collector URL" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        SChildOptions options = UploaderOptions(Dumps(), {}, row.strUrl);
        if (!row.strEnvironment.empty())
            options.extraEnvironment.push_back(row.strEnvironment);
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 2);
        EXPECT_EQ(result.strStderr.rfind(row.szError, 0), 0u) << result.strStderr;
        EXPECT_EQ(result.strStderr.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(result.strStdout, "");
        EXPECT_FALSE(PathExists(DumpPath("uploaded.log"))) << "nothing was done";
    }
    EXPECT_EQ(m_Collector.Uploads().size(), 0u);
}

TEST_F(CrashUpload, KeepsThePendingAndTheNewestDoneDumps)
{
    // Oldest first: done, pending, done, pending, done.
    const std::vector<std::string> names = { "server_1.5.9_20270101_1000.dmp", "server_1.5.9_20270101_1100.dmp", "server_1.5.9_20270101_1200.dmp",
                                             "server_1.5.9_20270101_1300.dmp", "server_1.5.9_20270101_1400.dmp" };
    std::string strLedger;
    for (size_t i = 0; i < names.size(); ++i)
    {
        ASSERT_TRUE(AddDump(names[i], static_cast<int>(10 - i)));
        const std::string strStamp = names[i].substr(13, 13);
        ASSERT_TRUE(m_Dir.WriteFile("dumps/server_custom_" + strStamp + ".log", "report\n" + std::string(80, '-') + "\n"));
        if (i % 2 == 0)
            strLedger += "2027-01-01T12:00:00Z " + names[i] + " uploaded 200 bp-" + std::to_string(i) + "\n";
    }
    ASSERT_TRUE(m_Dir.WriteFile("dumps/uploaded.log", strLedger));
    ASSERT_TRUE(m_Dir.WriteFile("dumps/server_pending_upload.log", "reports\n"));
    ASSERT_TRUE(m_Dir.WriteFile("dumps/server_pending_upload_filename", DumpPath(names[4])));
    // The pending ones are not taken in this run: the collector asks for a
    // pause longer than a run waits.
    m_Collector.FailFirst(100, 429, "3600");
    ASSERT_TRUE(m_Collector.Listen());

    const SChildResult result = RunUploader({ "--keep", "2" });
    EXPECT_EQ(result.iExitStatus, 1) << result.strStdout << result.strStderr;
    EXPECT_EQ(m_Collector.Uploads().size(), 2u);
    EXPECT_NE(result.strStdout.find(names[1] + ": the collector answered 429: "), std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find(names[0] + ": removed (done, and older than the newest 2 done)\n"), std::string::npos) << result.strStdout;

    EXPECT_EQ(FilesEndingWith(Dumps(), ".dmp"), (std::vector<std::string>{ names[1], names[2], names[3], names[4] }));
    EXPECT_EQ(FilesEndingWith(Dumps(), ".log"), (std::vector<std::string>{ "server_custom_20270101_1100.log", "server_custom_20270101_1200.log",
                                                                           "server_custom_20270101_1300.log", "server_custom_20270101_1400.log",
                                                                           "server_pending_upload.log", "uploaded.log" }));
    EXPECT_EQ(ReadFileText(Dumps() + "/server_pending_upload.log"), "reports\n");
    EXPECT_EQ(ReadFileText(Dumps() + "/server_pending_upload_filename"), DumpPath(names[4]));
    EXPECT_EQ(ReadFileText(Dumps() + "/uploaded.log"), strLedger) << "the ledger keeps its lines";
}

TEST_F(CrashUpload, AnUnreadableDirectoryGetsAClearLine)
{
    ASSERT_TRUE(m_Collector.Listen());
    ASSERT_TRUE(m_Dir.WriteFile("a-file", "not a directory"));
    ASSERT_TRUE(m_Dir.MakeDirectory("closed"));
    ASSERT_EQ(chmod(m_Dir.Path("closed").c_str(), 0), 0);
    struct SCase
    {
        const char* szName;
        std::string strDirectory;
        const char* szReason;
    };
    const SCase cases[] = {
        { "missing", m_Dir.Path("missing"), "No such file or directory" },
        { "a file", m_Dir.Path("a-file"), "Not a directory" },
        { "no permission", m_Dir.Path("closed"), "Permission denied" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        SChildOptions options = UploaderOptions(row.strDirectory, {}, m_Collector.Url());
        // Root reads any directory; without its capabilities it reads as the owner.
        if (geteuid() == 0)
        {
            options.arguments.insert(options.arguments.begin(), { "setpriv", "--bounding-set=-all", "--inh-caps=-all" });
            options.arguments[3] = options.strProgram;
            options.strProgram = "/usr/bin/setpriv";
        }
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 1);
        EXPECT_EQ(result.strStderr, "kvx-crash-upload: cannot read the dump directory " + row.strDirectory + ": " + row.szReason + "\n");
    }
    chmod(m_Dir.Path("closed").c_str(), 0700);
    EXPECT_EQ(m_Collector.Uploads().size(), 0u);
}

TEST_F(CrashUpload, ALedgerLineThatIsCutOffLosesNoEntry)
{
    const std::vector<std::string> names = { "server_1.5.9_20270103_1119.dmp", "server_1.5.9_20270103_1120.dmp", "server_1.5.9_20270103_1121.dmp" };
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(AddDump(names[i], static_cast<int>(names.size() - i)));
    // The first is done; a line for the second was cut off in its name.
    const std::string strWhole = "2027-01-03T11:20:05Z " + names[0] + " uploaded 200 bp-1\n";
    const std::string strCut = "2027-01-03T11:21:05Z server_1.5.9_2027";
    ASSERT_TRUE(m_Dir.WriteFile("dumps/uploaded.log", strWhole + strCut));
    ASSERT_TRUE(m_Collector.Listen());

    const SChildResult result = RunUploader();
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_EQ(result.strStderr, "kvx-crash-upload: " + Dumps() + "/uploaded.log line 2 is cut off; it is ignored\n");
    EXPECT_EQ(UploadedNames(m_Collector), (std::vector<std::string>{ names[1], names[2] }));
    const std::string strLedger = ReadFileText(DumpPath("uploaded.log"));
    ASSERT_EQ(strLedger.rfind(strWhole + strCut + "\n", 0), 0u) << "the new entries start on a line of their own\n" << strLedger;
    const std::vector<std::vector<std::string>> lines = LedgerLines(Dumps());
    ASSERT_EQ(lines.size(), 4u) << strLedger;
    EXPECT_EQ(lines[2][1], names[1]);
    EXPECT_EQ(lines[3][1], names[2]);

    const SChildResult again = RunUploader();
    EXPECT_EQ(again.iExitStatus, 0) << again.strStdout << again.strStderr;
    EXPECT_EQ(again.strStderr, "kvx-crash-upload: " + Dumps() + "/uploaded.log line 2 is not an entry; it is ignored\n");
    EXPECT_EQ(m_Collector.Uploads().size(), 2u) << "every entry is read";
}

TEST_F(CrashUpload, ADumpThatVanishesDuringTheRunIsSaidAndNotRecorded)
{
    const std::vector<std::string> names = { "server_1.5.9_20270103_1119.dmp", "server_1.5.9_20270103_1120.dmp", "server_1.5.9_20270103_1121.dmp" };
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(AddDump(names[i], static_cast<int>(names.size() - i)));
    // While the first is being answered, the second goes.
    const std::string strVanishing = DumpPath(names[1]);
    m_Collector.OnUpload([strVanishing](size_t uiBefore) {
        if (uiBefore == 0)
            unlink(strVanishing.c_str());
    });
    ASSERT_TRUE(m_Collector.Listen());

    const SChildResult result = RunUploader();
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_NE(result.strStdout.find(names[1] + ": gone before it was sent (removed during the run)\n"), std::string::npos) << result.strStdout;
    EXPECT_EQ(UploadedNames(m_Collector), (std::vector<std::string>{ names[0], names[2] }));
    const std::vector<std::vector<std::string>> lines = LedgerLines(Dumps());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][1], names[0]);
    EXPECT_EQ(lines[1][1], names[2]);
}
