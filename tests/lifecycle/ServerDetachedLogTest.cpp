// A server detached with -d prints into /dev/null; what it prints also goes
// into logs/server.log in the mod directory, stamped line by line; a log
// grown beyond 10 MiB is rotated at the start and while the server runs, and
// SIGUSR1 (the postrotate of the shipped logrotate snippet) opens it again. A
// log that cannot be opened is told on the terminal, and no server runs.
// Without -d there is no such file.
#include "CServerDirectory.h"
#include "LifecycleProcess.h"

#include <gmock/gmock.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace
{
    // Relative to the server's directory, so it goes through server.Path() before use. The tests
    // add ".1" and ".2" to it for the rotated files.
    const char* const LOG_FILE = "mods/deathmatch/logs/server.log";

    // The lines of the file without their "[yy-mm-dd HH:MM:SS] " stamps; a
    // line without a stamp comes out as "UNSTAMPED: <line>".
    Lines UnstampedLines(const std::string& strPath)
    {
        // regex_match has to cover the whole line, so a stamp in the middle of a line does not
        // count. A stamped empty line comes out as "". The tests' 10 MiB filler of x already fails
        // at the opening bracket. Static, so the pattern is built once.
        static const std::regex stamped(R"(\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
        std::istringstream      text(ReadFileText(strPath));
        Lines                   lines;
        for (std::string strLine; std::getline(text, strLine);)
        {
            std::smatch match;
            lines.push_back(std::regex_match(strLine, match, stamped) ? match[1].str() : "UNSTAMPED: " + strLine);
        }
        return lines;
    }

    // Runs the server detached until the mod has pulsed a few times (the log
    // is flushed every frame), checks the log while it runs, then ends it.
    void RunDetached(CServerDirectory& server, const Lines& extra, Lines* pWhileRunning)
    {
        // A finish file stays in the directory, so each run needs a name of its own. The count of
        // Startups recorded so far gives it: "finish-0" for the first run, "finish-1" after a run
        // that recorded one.
        const std::string strFinish = server.Path("finish-" + std::to_string(RecordOperations(server.RecordLines(), { "Startup" }).size()));
        Lines             arguments = { "-d", "-n", "-x", "--test-sleep", "2,5,0", "--test-finish-on-file", strFinish, "--test-finish-after-ms", "60000" };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // Taken before the start, because the record keeps the lines of earlier runs. With one
        // finished run, uiRuns is 1 and the waits below ask for the second "Pulse 3" and the
        // second "UnloadNet", not those already there.
        const size_t       uiRuns = RecordOperations(server.RecordLines(), { "UnloadNet" }).size();
        const SChildResult result = server.Run(arguments);
        // Run returns when the launching process has ended; the detached server lives on. A failed
        // ASSERT leaves only this function: the calling test goes on, with *pWhileRunning as it
        // was.
        ASSERT_TRUE(result.bExited);
        ASSERT_EQ(result.iExitStatus, 0);
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "Pulse 3", uiRuns + 1)) << server.Record();
        *pWhileRunning = UnstampedLines(server.Path(LOG_FILE));
        // WriteFile takes a path relative to the server's directory, while strFinish is absolute.
        // The directory and its slash are cut off: for "/tmp/a/finish-0" below "/tmp/a" that is
        // substr(7), "finish-0".
        ASSERT_TRUE(server.WriteFile(strFinish.substr(server.GetTop().size() + 1), ""));
        // Callers read the log again or start a second server in the same directory, so the old
        // one must have reached its end first.
        ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet", uiRuns + 1)) << server.Record();
    }
}

namespace
{
    // Polls every 20 ms, so the default allows 1000 tries. Only the sleeps count towards the
    // limit; a slow condition, such as reading a 10 MiB log, makes the wait longer.
    bool Eventually(const std::function<bool()>& condition, int iTimeoutMs = 20000)
    {
        for (int iWaited = 0; iWaited < iTimeoutMs; iWaited += 20)
        {
            if (condition())
                return true;
            usleep(20000);
        }
        // One more look after the last sleep; with a limit of 0 it is the only one.
        return condition();
    }

    // rfind with position 0 can match only at the start, so this counts lines that begin with
    // "tick ". An unstamped tick begins with "UNSTAMPED: " and is not counted.
    size_t CountTicks(const Lines& lines)
    {
        size_t uiTicks = 0;
        for (const std::string& strLine : lines)
            uiTicks += strLine.rfind("tick ", 0) == 0;
        return uiTicks;
    }

    // A detached server that prints "tick N" every 50 ms, until Stop.
    class CTickingServer
    {
    public:
        // Keeps a reference, so the directory must outlive this object. The tests declare it after
        // the CServerDirectory, and it is therefore destroyed first.
        explicit CTickingServer(CServerDirectory& server) : m_Server(server) {}
        // Ends the server also when a failed ASSERT leaves the test early.
        ~CTickingServer() { Stop(); }

        bool Start()
        {
            const SChildResult result = m_Server.Run({ "-d", "-n", "-x", "--test-sleep", "2,5,0", "--test-print-every", "50", "--test-finish-on-file",
                                                       m_Server.Path("finish"), "--test-finish-after-ms", "60000" });
            // The id comes from what the launching process printed, since that process itself is
            // gone by now. It is stored before the result is judged, so that Stop can end a server
            // even when Start returns false.
            m_iPid = DetachedServerId(result.strStdout, m_Server.GetTop());
            return result.bExited && result.iExitStatus == 0 && m_iPid > 0;
        }
        int  GetPid() const { return m_iPid; }
        bool Stop()
        {
            // Never started or already stopped: nothing to wait for, and that counts as success.
            if (m_iPid <= 0)
                return true;
            // Cleared before the attempt, so the destructor does not repeat a Stop that failed and
            // wait a second time.
            m_iPid = 0;
            return m_Server.WriteFile("finish", "") && WaitForLineInFile(m_Server.RecordPath(), "UnloadNet");
        }

    private:
        CServerDirectory& m_Server;
        int               m_iPid = 0;
    };
}

using ServerDetachedLog = CLifecycleProcessTest;

TEST_F(ServerDetachedLog, ALogThatCannotBeOpenedIsToldBeforeDetachingAndEndsTheStartWithStatusOne)
{
    enum class EFault
    {
        FileForTheDirectory,
        LinkToAnotherFile,
    };
    struct SCase
    {
        const char* szName;
        EFault      eFault;
        // The part of the message between the path and the closing words. "Not a directory" is the
        // system's text for ENOTDIR.
        const char* szReason;
    };
    const SCase cases[] = {
        { "a file where logs/ should be", EFault::FileForTheDirectory, "Not a directory" },
        { "the log a link to another file", EFault::LinkToAnotherFile, "it is a symbolic link" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // A new directory for each case, so neither the obstacle nor the record of one case
        // reaches the next.
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        if (c.eFault == EFault::FileForTheDirectory)
            ASSERT_TRUE(server.WriteFile("mods/deathmatch/logs", "in the way\n"));
        else
        {
            // The link's target exists and is an ordinary file. Following the link would therefore
            // work, and the refusal must come from noticing the link itself.
            ASSERT_EQ(mkdir(server.Path("mods/deathmatch/logs").c_str(), 0755), 0);
            ASSERT_TRUE(server.WriteFile("precious", "not the server's\n"));
            ASSERT_EQ(symlink(server.Path("precious").c_str(), server.Path(LOG_FILE).c_str()), 0);
        }
        const SChildResult result = server.Run({ "-d", "-n", "-x", "--test-sleep", "2,5,0", "--test-finish-after", "5" });
        ASSERT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 1);
        // Compared as a whole: the message is all that may appear on the standard output.
        EXPECT_EQ(result.strStdout, "ERROR: Cannot open the log " + server.Path(LOG_FILE) + ": " + c.szReason +
                                        "; the server does not run in the background without it\n");
        // No server was started, in the background or otherwise.
        EXPECT_TRUE(RecordOperations(server.RecordLines(), { "LoadNet", "Startup" }).empty()) << server.Record();
        // The linked file must keep its text, with nothing appended or cut. In the other case it
        // was never made, and a missing file reads as "".
        EXPECT_EQ(ReadFileText(server.Path("precious")), c.eFault == EFault::LinkToAnotherFile ? "not the server's\n" : "");
    }
}

TEST_F(ServerDetachedLog, ALogThatPassesTenMebibytesWhileTheServerRunsIsRotatedAndWrittenOnAfresh)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    CTickingServer ticking(server);
    ASSERT_TRUE(ticking.Start());
    // Two ticks must be in the log before it is filled up; the wait below looks for them in the
    // rotated file.
    ASSERT_TRUE(Eventually([&] { return CountTicks(UnstampedLines(server.Path(LOG_FILE))) >= 2; }));
    {
        // Another writer's lines count as well: the file's size decides. One
        // appending write, so that the server's own lines cannot land inside
        // this one.
        const std::string strFiller = std::string(10 * 1024 * 1024 + 1024, 'x') + "\n";
        // Without O_CREAT the open fails if the log is not there, instead of making a new one.
        // O_APPEND puts the text at the end as it is at the moment of the write, whatever the
        // server has added meanwhile.
        const int         iFd = open(server.Path(LOG_FILE).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(iFd, 0);
        // EXPECT rather than ASSERT, so that the descriptor is closed after a failure too. The
        // write is 10485760 + 1024 + 1 = 10486785 bytes.
        EXPECT_EQ(write(iFd, strFiller.data(), strFiller.size()), static_cast<ssize_t>(strFiller.size()));
        close(iFd);
    }
    // Until the rotation ".1" does not exist and counts 0 ticks. Ticks in both files show that the
    // old lines were moved and that the server went on in a new file. The failure text is cut to
    // 2000 characters because the log may still hold the filler.
    ASSERT_TRUE(Eventually([&] {
        return CountTicks(UnstampedLines(server.Path(LOG_FILE) + ".1")) >= 2 && CountTicks(UnstampedLines(server.Path(LOG_FILE))) >= 2;
    }))
        << ReadFileText(server.Path(LOG_FILE)).substr(0, 2000);
    ASSERT_TRUE(ticking.Stop());

    const Lines rotated = UnstampedLines(server.Path(LOG_FILE) + ".1");
    // The banner, two ticks and the filler make at least four. It also guards the uses of
    // rotated[0] and back() below.
    ASSERT_GE(rotated.size(), 4u);
    EXPECT_EQ(rotated[0], "KVX:VELK Server for KVX:DQ");
    // The filler, then at most the tick of the frame that found it.
    EXPECT_TRUE(rotated.back() == "UNSTAMPED: " + std::string(10 * 1024 * 1024 + 1024, 'x') || rotated.back().rfind("tick ", 0) == 0);
    // An unstamped line here would be filler carried over or a line torn by the change of files.
    for (const std::string& strLine : UnstampedLines(server.Path(LOG_FILE)))
        EXPECT_EQ(strLine.rfind("UNSTAMPED: ", 0), std::string::npos) << strLine;
    // One filler, one rotation: a second one would have moved the first file on to ".2".
    EXPECT_EQ(ReadFileText(server.Path(LOG_FILE) + ".2"), "");
}

TEST_F(ServerDetachedLog, LogrotateWithTheShippedSnippetMovesTheLogAndTheServerWritesANewOne)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    // The snippet names the build's server directory; here it is this one.
    std::string strSnippet = ReadFileText(KVX_LOGROTATE_SNIPPET);
    // Checked before the replacement, which would silently change nothing if the snippet named
    // another path.
    ASSERT_NE(strSnippet.find(std::string(KVX_SERVER_DIRECTORY) + "/mods/deathmatch/logs/server.log {"), std::string::npos) << strSnippet;
    const std::string strBuilt = KVX_SERVER_DIRECTORY;
    // The search goes on behind the inserted text, so a new directory that contains the old name
    // is not replaced again: with "/a" turned into "/a/b" at 0, it resumes at 4. An empty name
    // would be found at every position, hence the first condition.
    for (size_t uiAt = 0; !strBuilt.empty() && (uiAt = strSnippet.find(strBuilt, uiAt)) != std::string::npos; uiAt += server.GetTop().size())
        strSnippet.replace(uiAt, strBuilt.size(), server.GetTop());
    ASSERT_TRUE(server.WriteFile("logrotate.conf", strSnippet));
    // logrotate does not accept a configuration that group or others can write, so the mode is set
    // regardless of the umask.
    ASSERT_EQ(chmod(server.Path("logrotate.conf").c_str(), 0644), 0);

    CTickingServer ticking(server);
    ASSERT_TRUE(ticking.Start());
    ASSERT_TRUE(Eventually([&] { return CountTicks(UnstampedLines(server.Path(LOG_FILE))) >= 2; }));

    // --force rotates whatever the size and age of the log. The state file lies in the test's
    // directory, which keeps the system's own out of it. popen reads only the standard output, so
    // errors are sent there too.
    const std::string strCommand = std::string(KVX_LOGROTATE) + " --force --state " + server.Path("logrotate.state") + " " + server.Path("logrotate.conf") + " 2>&1";
    FILE* pCommand = popen(strCommand.c_str(), "r");
    ASSERT_NE(pCommand, nullptr);
    std::string strOutput;
    // Reads to the end before pclose, so the command cannot block on a full pipe. Lines longer
    // than 255 characters arrive in pieces and are joined again.
    for (char szBuffer[256]; fgets(szBuffer, sizeof(szBuffer), pCommand);)
        strOutput += szBuffer;
    EXPECT_EQ(pclose(pCommand), 0) << strOutput;

    // The moved file gets no more lines; the new one gets the ticks.
    ASSERT_TRUE(Eventually([&] { return CountTicks(UnstampedLines(server.Path(LOG_FILE))) >= 2; })) << strOutput;
    // Counted only after ticks have shown up in the new log, when the server has already changed
    // files. From here on the number must stay the same.
    const size_t uiMovedLines = UnstampedLines(server.Path(LOG_FILE) + ".1").size();
    EXPECT_GE(uiMovedLines, 3u);
    struct stat status = {};
    ASSERT_EQ(stat(server.Path(LOG_FILE).c_str(), &status), 0);
    // The mask removes the file type from st_mode and leaves the permissions.
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    // Going from two ticks to six takes about 200 ms of printing. A server still writing to the
    // moved file would have made it longer by then.
    ASSERT_TRUE(Eventually([&] { return CountTicks(UnstampedLines(server.Path(LOG_FILE))) >= 6; }));
    EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE) + ".1").size(), uiMovedLines);
    ASSERT_TRUE(ticking.Stop());
}

TEST_F(ServerDetachedLog, LogHoldsTheBannerAndTheModsLinesStampedAndFlushedWhileItRuns)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    Lines whileRunning;
    // The argument holds a backslash and an n, not a line break; the mod makes the break, as the
    // two expected lines show.
    RunDetached(server, { "--test-print", "hello from the mod\\nand a second line\\n" }, &whileRunning);
    const Lines expected = { "KVX:VELK Server for KVX:DQ", "", "hello from the mod", "and a second line" };
    // The first comparison shows that the lines reach the file before the server ends, the second
    // that the shutdown adds none.
    EXPECT_EQ(whileRunning, expected);
    EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), expected);
    // Stamped with today's local date (unless the test ran across midnight).
    const std::string strLog = ReadFileText(server.Path(LOG_FILE));
    ASSERT_GE(strLog.size(), 10u);
    time_t now = time(nullptr);
    tm     local;
    localtime_r(&now, &local);
    char szToday[64];
    // tm_year counts from 1900 and tm_mon from 0: a tm_year of 131 gives "31", a tm_mon of 0 gives
    // "01". Bracket, date and blank make the 10 characters compared below.
    snprintf(szToday, sizeof(szToday), "[%02d-%02d-%02d ", local.tm_year % 100, local.tm_mon + 1, local.tm_mday);
    EXPECT_EQ(strLog.substr(0, 10), szToday);
}

TEST_F(ServerDetachedLog, WithoutDetachingNoLogIsWritten)
{
    for (const Lines& mode : { Lines{ "-n" }, Lines{ "-s" }, Lines{} })
    {
        SCOPED_TRACE(testing::PrintToString(mode));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = mode;
        arguments.insert(arguments.end(), { "-x", "--test-sleep", "2,5,0", "--test-finish-after", "5", "--test-print", "hello\\n" });
        const SChildResult result = server.Run(arguments);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(ReadFileText(server.Path(LOG_FILE)), "");
        EXPECT_EQ(ReadFileText(server.Path("mods/deathmatch/logs/server.log.1")), "");
        // On Linux a directory can be opened for reading, so a stream that is not good means that
        // logs/ was not even created.
        std::ifstream directory(server.Path("mods/deathmatch/logs"));
        EXPECT_FALSE(directory.good());
    }
}

TEST_F(ServerDetachedLog, SecondStartAppendsToASmallLogAndRotatesOneBeyondTenMebibytes)
{
    for (bool bGrown : { false, true })
    {
        SCOPED_TRACE(bGrown ? "log grown beyond 10 MiB" : "small log");
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines whileRunning;
        RunDetached(server, { "--test-print", "first run\\n" }, &whileRunning);
        if (bGrown)
        {
            // No server runs at this point, as RunDetached has waited for the end. The stream
            // closes with this block, so the whole filler is in the file before the second start
            // measures it.
            std::ofstream log(server.Path(LOG_FILE), std::ios::app);
            // Beyond 10 MiB in whole KiB.
            log << std::string(10 * 1024 * 1024 + 1024, 'x') << "\n";
        }
        RunDetached(server, { "--test-print", "second run\\n" }, &whileRunning);

        const Lines first = { "KVX:VELK Server for KVX:DQ", "", "first run" };
        const Lines second = { "KVX:VELK Server for KVX:DQ", "", "second run" };
        if (bGrown)
        {
            // The second run's banner is already in the new file, so the rotation came before the
            // first line was written.
            EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), second);
            Lines rotated = UnstampedLines(server.Path(LOG_FILE) + ".1");
            // Three lines of the first run and the filler. The size is checked first because
            // pop_back needs a line to remove.
            ASSERT_EQ(rotated.size(), 4u);
            rotated.pop_back();   // the filler
            EXPECT_EQ(rotated, first);
        }
        else
        {
            Lines both = first;
            // One file holds both runs in order, each with its own banner, and nothing was moved
            // to ".1".
            both.insert(both.end(), second.begin(), second.end());
            EXPECT_EQ(UnstampedLines(server.Path(LOG_FILE)), both);
            EXPECT_EQ(ReadFileText(server.Path(LOG_FILE) + ".1"), "");
        }
    }
}
