// The example server as an operator runs it: the launcher started in a copy
// of the laid-out server directory, with the real core and the example
// modules, on the full-screen console in a pseudo-terminal or on the plain
// console through pipes. Queries and remote-console connections go to
// 127.0.0.1 only, on a port that was free when the test began.
#include "CChildProcess.h"
#include "CQueryClient.h"
#include "CRconClient.h"
#include "CRunningChild.h"
#include "CSdkServerStandIn.h"
#include "CTerminal.h"
#include "CTempDir.h"
#include "ExamplePaths.h"
#include "OpenDescriptors.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <memory>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace
{
    // An upper limit for a server to come up, twice that for an answer, since a start also loads
    // the modules and opens the sockets.
    constexpr int STARTUP_TIMEOUT_MS = 20000;
    // Serves as the limit for waits on output and screen text, as the time limit of the server
    // started by StartServer, and as the timeout of the query and remote-console clients.
    constexpr int ANSWER_TIMEOUT_MS = 10000;

    bool HaveProgram(const char* szPath)
    {
        // X_OK asks for a file that exists and that this user may execute, so a program that is
        // installed but not executable counts as absent.
        return access(szPath, X_OK) == 0;
    }

    // Gives each test a server directory and a port of its own, so that settings files written by
    // one test cannot reach another. SetUp only lays out the files and picks the port; a test
    // starts the server itself, through StartServer, a terminal or RunChild.
    class ServerEndToEnd : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The same files the build lays out, in a directory of our own.
            ASSERT_TRUE(m_Dir.MakeDirectory("server"));
            // Made parent first: the mod's directory needs "server/mods" to exist, and the copies
            // below need the mod's directory.
            ASSERT_TRUE(m_Dir.MakeDirectory("server/mods"));
            ASSERT_TRUE(m_Dir.MakeDirectory("server/mods/deathmatch"));
            for (const char* szFile : { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so",
                                        "mods/deathmatch/kvxserver.conf" })
            {
                // Names the file in the failure message, as the assertion below is the same for
                // the whole list.
                SCOPED_TRACE(szFile);
                // The last argument is true for the launcher alone, the one file of the list that
                // is started as a program; the modules and the settings file are only read or
                // loaded by it.
                ASSERT_TRUE(m_Dir.CopyFile(ExampleModulePath(szFile), std::string("server/") + szFile, strcmp(szFile, "kvx-server") == 0));
            }
            // Free for TCP as well: the remote console's default port.
            m_usPort = FreeLoopbackUdpAndTcpPort();
            // Zero stands for no port found. Going on with it would fail later in the queries, far
            // from the cause.
            ASSERT_NE(m_usPort, 0);
            // m_Client keeps this target for the whole test, so it reaches a server on m_usPort
            // only. Tests whose server listens elsewhere make a client of their own.
            m_Client.SetTarget("127.0.0.1", m_usPort);
        }

        std::vector<std::string> Arguments(std::vector<std::string> extra) const
        {
            std::vector<std::string> arguments = { "./kvx-server" };
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            for (const std::string& str : { std::string("--ip"), std::string("127.0.0.1"), std::string("--port"), std::to_string(m_usPort) })
                arguments.push_back(str);
            return arguments;
        }

        // The plain console through pipes; without "-u" the output would
        // wait in the stream's buffer.
        void StartServer(const std::vector<std::string>& extra = {}, const std::vector<std::string>& environment = {})
        {
            // The assertions below return from this method alone, so callers wrap the call in
            // ASSERT_NO_FATAL_FAILURE to stop as well. On success the server has reported that it
            // is up, and WaitForOutput continues after that text.
            SChildOptions options;
            options.extraEnvironment = environment;
            options.strProgram = m_Dir.Path("server/kvx-server");
            // "-n" selects the plain console, which the pipes need; a terminal test leaves it out
            // to get the full-screen one.
            std::vector<std::string> arguments = { "-n", "-u" };
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            options.arguments = Arguments(arguments);
            options.strWorkingDirectory = m_Dir.Path("server");
            options.iTimeoutMs = ANSWER_TIMEOUT_MS;
            // Input is a pipe that stays open, so that WriteInput can send commands while the
            // server runs. The assignment replaces the child of an earlier start, which is why
            // tests that start several servers wait for each one to end first.
            m_pServer = std::make_unique<CRunningChild>(options, EChildInput::Pipe);
            ASSERT_TRUE(m_pServer->IsStarted());
            // Waited for before "is up", because each successful wait moves the search position
            // forward: asked for in the other order, the banner would already lie behind it and
            // never be found.
            ASSERT_TRUE(WaitForOutput("KVX:VELK Server for KVX:DQ", STARTUP_TIMEOUT_MS)) << Output();
            ASSERT_TRUE(WaitForOutput("is up", STARTUP_TIMEOUT_MS)) << Output();
        }

        // Waits until strText appears in the server's output after the text
        // the last such wait found, so that one text can be waited for twice.
        bool WaitForOutput(const std::string& strText, int iTimeoutMs = ANSWER_TIMEOUT_MS)
        {
            // The condition is tried again as output arrives. A failed try leaves m_uiSeen alone,
            // so a text that arrives in two pieces is still found once its second piece is there.
            return m_pServer->WaitUntil(
                [&] {
                    // Searching from m_uiSeen keeps an earlier "is up" from answering for a later
                    // start of the same process, which the reset tests depend on.
                    const size_t uiAt = Output().find(strText, m_uiSeen);
                    if (uiAt == std::string::npos)
                        return false;
                    // Moves past the match and not merely to it: "is up" found at 100 makes the
                    // next search begin at 105. Text that was skipped before the match is not
                    // searched again by later waits.
                    m_uiSeen = uiAt + strText.size();
                    return true;
                },
                iTimeoutMs);
        }
        // The whole output of the current child from its beginning, whatever m_uiSeen says. A
        // check on it with find therefore also matches text that a wait has already passed.
        const std::string& Output() const { return m_pServer->GetStdout(); }

        // Asks for the server's info and compares it with the default settings, apart from the
        // name and map a caller passes. A test that changes the number of players cannot use it as
        // it stands.
        void ExpectInfoAnswer(const char* szName = "KVX Deathmatch Server", const char* szMap = "arena")
        {
            SQueryInfoAnswer info;
            // A fatal check, since the fields below mean nothing without an answer.
            ASSERT_TRUE(m_Client.QueryInfo(info));
            EXPECT_EQ(info.strName, szName);
            EXPECT_EQ(info.strMap, szMap);
            EXPECT_EQ(info.strFolder, "deathmatch");
            EXPECT_EQ(info.iMaxPlayers, 32);
            // The port told to players equals the listening one here. In a fleet the two can
            // differ, so the test with a node's port asks for the info itself.
            EXPECT_EQ(info.iGamePort, m_usPort);
        }

        // A settings file of the mod directory with the remote console's
        // elements (and the defaults for the rest), for "--config".
        void WriteRemoteConsoleConfig(const std::string& strName, const std::string& strElements)
        {
            ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/" + strName, "<config>\n" + strElements + "</config>\n"));
        }
        void StartWithRemoteConsole(const std::vector<std::string>& extra = {})
        {
            // Sets a password but no port, and the remote console then takes the number of the
            // query port. That is why the tests connect to m_usPort over TCP.
            ASSERT_NO_FATAL_FAILURE(WriteRemoteConsoleConfig("rcon.conf", std::string("  <rconpassword>") + RCON_PASSWORD + "</rconpassword>\n"));
            std::vector<std::string> arguments = { "--config", "rcon.conf" };
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            ASSERT_NO_FATAL_FAILURE(StartServer(arguments));
        }

        // The frames counted so far, as "status" over the remote console tells.
        static bool ReadFrames(CRconClient& client, unsigned long long& ullFrames)
        {
            // The client must be logged in already. On failure ullFrames keeps its value, so
            // callers check the result before using it.
            std::string strStatus;
            if (!client.Command("status", strStatus))
                return false;
            // The number wanted follows the frame rate, so the text between the two serves as the
            // mark to search for.
            const std::string strMark = " frames per second, ";
            const size_t      uiAt = strStatus.find(strMark);
            // From "... frames per second, 1234 frames" this reads 1234. The position is tested
            // first, since npos plus the mark's length would point to a wrong place in the text.
            // sscanf returns 1 once the number has been converted.
            return uiAt != std::string::npos && sscanf(strStatus.c_str() + uiAt + strMark.size(), "%llu frames", &ullFrames) == 1;
        }

        // Has a capital letter on purpose: the test of a wrong password sends the same word with
        // that letter small, so a comparison that ignored case would be noticed.
        static constexpr const char* RCON_PASSWORD = "rc0n-Pass";

        // Members are destroyed in reverse order, so the running child declared after the
        // directory goes first and never outlives the files it runs from.
        CTempDir                       m_Dir;
        // Empty until StartServer has run, so WaitForOutput and Output may not be called before
        // that; the terminal tests never set it.
        std::unique_ptr<CRunningChild> m_pServer;
        // The offset in the current child's output up to which waits have searched. A test that
        // starts a second server sets it back to 0, since the new child's output begins empty and
        // an old offset would skip its first lines.
        size_t                         m_uiSeen = 0;
        uint16_t                       m_usPort = 0;
        CQueryClient m_Client{ ANSWER_TIMEOUT_MS };
    };
}

TEST_F(ServerEndToEnd, FullConsoleShowsTheServerAnswersQueriesAndEndsWithTheExitCode)
{
    STerminalOptions options;
    options.strProgram = m_Dir.Path("server/kvx-server");
    // Neither "-n" nor "-u" is given, which together with the pseudo-terminal brings up the
    // full-screen console.
    options.arguments = Arguments({});
    options.strWorkingDirectory = m_Dir.Path("server");
    options.iRows = 30;
    options.iColumns = 100;
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.IsRunning());
    ASSERT_TRUE(terminal.WaitForScreenText("KVX:VELK Server for KVX:DQ", STARTUP_TIMEOUT_MS)) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.WaitForScreenText("is up", STARTUP_TIMEOUT_MS)) << terminal.DumpScreen();

    // The status bar on the top row: the name in bold blue, the player
    // count in green, the rest in the bar's own colours.
    ASSERT_TRUE(terminal.WaitForText(0, 0, "KVX Deathma~  players 0/32  up 0:0", ANSWER_TIMEOUT_MS)) << terminal.DumpScreen();
    // The count must read 0 before the first query goes out, so that the 3 expected later belongs
    // to the queries of this test.
    ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetText(0).find(" fps  0 queries") != std::string::npos; },
                                 ANSWER_TIMEOUT_MS))
        << terminal.DumpScreen();
    // Indices in the terminal's standard palette of eight colours.
    const int BLACK = 0, GREEN = 2, BLUE = 4;
    // The shortened name "KVX Deathma~" is twelve characters long and so fills columns 0 to 11.
    for (int i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(terminal.GetCell(0, i).foreground.IsIndex(BLUE));
        EXPECT_TRUE(terminal.GetCell(0, i).bBold);
    }
    // Two spaces follow the name in columns 12 and 13, "players" takes 14 to 20 and a space 21, so
    // "0/32" stands in columns 22 to 25. Column 14, checked next, is the "p" of "players".
    for (int i = 22; i < 26; ++i)
        EXPECT_TRUE(terminal.GetCell(0, i).foreground.IsIndex(GREEN)) << i;
    EXPECT_TRUE(terminal.GetCell(0, 14).foreground.IsIndex(BLACK));
    EXPECT_FALSE(terminal.GetCell(0, 14).bBold);

    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    std::string strAnswer;
    int         iPlayers = -1;
    // With the info asked for above, this is the second query and the rules are the third, which
    // makes the 3 the status bar has to show.
    ASSERT_TRUE(m_Client.Ask(QueryPackets::PLAYERS, strAnswer));
    EXPECT_TRUE(QueryPackets::ReadPlayers(strAnswer, iPlayers));
    std::vector<std::pair<std::string, std::string>> rules;
    ASSERT_TRUE(m_Client.Ask(QueryPackets::RULES, strAnswer));
    // Must be fatal, because the rules are read by index below.
    ASSERT_TRUE(QueryPackets::ReadRules(strAnswer, rules));
    // The map is expected as the first rule. at() throws when the list is empty, where plain
    // indexing would read past its end.
    EXPECT_EQ(rules.at(0), (std::pair<std::string, std::string>("mapname", "arena")));
    // The status bar counts them.
    EXPECT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetText(0).find(" fps  3 queries") != std::string::npos; },
                                 ANSWER_TIMEOUT_MS))
        << terminal.DumpScreen();

    // An operator's existing tool reads it as well.
    if (HaveProgram("/usr/bin/quakestat"))
    {
        // The tool is handed the same address and port as m_Client. Where it is not installed only
        // this block is passed over, and the rest of the test still runs.
        const std::string strPort = std::to_string(m_usPort);
        // "-a2s" selects the query protocol, "-P" and "-R" ask for players and rules as well, and
        // "-raw" with a comma gives fields that can be compared as plain text.
        const std::string strTool = RunAndRead({ "/usr/bin/quakestat", "-a2s", "127.0.0.1:" + strPort, "-P", "-R", "-raw", "," });
        // The fields in order are the protocol, the address, the name, the map, the most players
        // allowed and the players present, hence "32,0" at the end.
        EXPECT_NE(strTool.find("A2S,127.0.0.1:" + strPort + ",KVX Deathmatch Server,arena,32,0"), std::string::npos) << strTool;
        EXPECT_NE(strTool.find("game_port=" + strPort), std::string::npos) << strTool;
        EXPECT_NE(strTool.find("maxplayers=32"), std::string::npos) << strTool;
    }
    else
        printf("quakestat case skipped: /usr/bin/quakestat is not installed (Debian package qstat)\n");

    // A line to type and a text its effect must put on the screen. The text is chosen so that the
    // echo of the typed line alone does not contain it: "say hi" is not "* Console: hi".
    struct SStep
    {
        const char* szLine;
        const char* szShown;
    };
    // Order matters for the last entry: the exit status set by "exitcode 4" is what the quit below
    // must end with.
    const SStep steps[] = {
        { "status", "answered, " },
        { "say hi", "* Console: hi" },
        { "nosuchcommand", "Unknown command 'nosuchcommand'; type 'help' for the commands" },
        { "help", "exitcode N     the exit status when the server ends normally" },
        { "exitcode 4", "The server will end with exit status 4" },
    };
    for (const SStep& step : steps)
    {
        SCOPED_TRACE(step.szLine);
        // The Enter key reaches a terminal program as a carriage return, so a line typed here ends
        // in "\r", where the tests through pipes write "\n".
        ASSERT_TRUE(terminal.Type(std::string(step.szLine) + "\r"));
        EXPECT_TRUE(terminal.WaitForScreenText(step.szShown, ANSWER_TIMEOUT_MS)) << terminal.DumpScreen();
    }
    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit exit = terminal.WaitForExit(ANSWER_TIMEOUT_MS);
    EXPECT_TRUE(exit.bExited) << terminal.DumpScreen();
    // The other tests see status 0 after a plain quit, so 4 can only come from the command typed
    // above.
    EXPECT_EQ(exit.iExitStatus, 4);
}

TEST_F(ServerEndToEnd, StatusBarCutsOnlyANameLongerThanItsRoom)
{
    // The bar leaves twelve characters for the name; a longer one ends in "~".
    struct SCase
    {
        const char* szName;
        const char* szShown;
    };
    // "Twelve names" fills the room exactly and stays whole. "Thirteen name" has 13 characters, so
    // its first 11 are kept and "~" takes the twelfth place. In the last case the two bytes of the
    // accented letter count as one character and show as a single "?"; counted as bytes, the name
    // would be cut one place earlier.
    const SCase cases[] = {
        { "Eleven name", "Eleven name" },
        { "Twelve names", "Twelve names" },
        { "Thirteen name", "Thirteen na~" },
        { "Caf\xc3\xa9 de Paris", "Caf? de Par~" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Each case writes the same file anew. That works because the server of the case before
        // has ended by then, which also frees the port.
        ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/name.conf",
                                    std::string("<config><servername>") + c.szName + "</servername></config>\n"));
        STerminalOptions options;
        options.strProgram = m_Dir.Path("server/kvx-server");
        options.arguments = Arguments({ "--config", "name.conf" });
        options.strWorkingDirectory = m_Dir.Path("server");
        CTerminal terminal(options);
        ASSERT_TRUE(terminal.IsRunning());
        // Looks for the player count at any column, so that a name cut wrongly gets as far as the
        // comparison below and is shown there.
        ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetText(0).find("  players 0/32") != std::string::npos; },
                                     STARTUP_TIMEOUT_MS))
            << terminal.DumpScreen();
        const std::string strExpected = std::string(c.szShown) + "  players 0/32";
        // Compared from column 0 and including the text after the name, so a short name must not
        // be padded either: "Eleven name" is followed at once by the two spaces.
        EXPECT_EQ(terminal.GetText(0, 0, static_cast<int>(strExpected.size())), strExpected);
        ASSERT_TRUE(terminal.Type("quit\r"));
        const STerminalExit exit = terminal.WaitForExit(ANSWER_TIMEOUT_MS);
        EXPECT_TRUE(exit.bExited);
        EXPECT_EQ(exit.iExitStatus, 0);
    }
}

TEST_F(ServerEndToEnd, AShorterStatusLeavesNothingOfTheLongerOneBehind)
{
    STerminalOptions options;
    options.strProgram = m_Dir.Path("server/kvx-server");
    options.arguments = Arguments({});
    options.strWorkingDirectory = m_Dir.Path("server");
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.IsRunning());
    // The match must be at column 0. This makes sure that the longer bar has really been drawn
    // before the name is changed.
    ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetText(0).find("KVX Deathma~  players 0/32") == 0; },
                                 STARTUP_TIMEOUT_MS))
        << terminal.DumpScreen();
    // Eleven characters shorter: everything after the name moves left.
    ASSERT_TRUE(terminal.Type("name A\r"));
    // The old bar does not begin with "A  players", so this cannot succeed before the bar has been
    // drawn again.
    ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetText(0).find("A  players 0/32") == 0; }, ANSWER_TIMEOUT_MS))
        << terminal.DumpScreen();
    const std::string strRow = terminal.GetText(0);
    const size_t      uiEnd = strRow.find(" queries");
    ASSERT_NE(uiEnd, std::string::npos) << strRow;
    // " queries" is 8 characters long and ends the bar, so from uiEnd + 8 on the row may hold
    // nothing but spaces. Had the old bar not been wiped, up to eleven of its last characters
    // would stand there.
    EXPECT_EQ(strRow.find_first_not_of(' ', uiEnd + 8), std::string::npos) << "left behind: '" << strRow << "'";
    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit exit = terminal.WaitForExit(ANSWER_TIMEOUT_MS);
    EXPECT_TRUE(exit.bExited);
    EXPECT_EQ(exit.iExitStatus, 0);
}

TEST_F(ServerEndToEnd, ResetRestartsTheServerAndSigtermStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    // Changes a setting only in the running server. After the reset the info must show "arena"
    // again, which tells a real new run from one that merely prints its banner.
    ASSERT_TRUE(m_pServer->WriteInput("map dome\n"));
    ASSERT_TRUE(WaitForOutput("The map is now dome", ANSWER_TIMEOUT_MS)) << Output();
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer("KVX Deathmatch Server", "dome"));

    ASSERT_TRUE(m_pServer->WriteInput("reset\n"));
    // The three waits follow the order in which a reset reports itself. Each begins where the last
    // ended, so the banner and "is up" found here are those of the second run.
    ASSERT_TRUE(WaitForOutput("Deathmatch server stopped", ANSWER_TIMEOUT_MS)) << Output();
    ASSERT_TRUE(WaitForOutput("KVX:VELK Server for KVX:DQ", ANSWER_TIMEOUT_MS)) << Output();
    ASSERT_TRUE(WaitForOutput("is up", ANSWER_TIMEOUT_MS)) << Output();
    // A new run: the settings come from the file again, and the old
    // challenge may be refused; the client asks for a new one then.
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());

    ASSERT_TRUE(m_pServer->Signal(SIGTERM));
    // Waits for the process to end and returns its complete output, including what it wrote while
    // shutting down.
    const SChildResult result = m_pServer->Wait();
    EXPECT_TRUE(result.bExited) << result.strStdout;
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    // The mod's shutdown ran at the reset and at the signal.
    size_t uiShutdowns = 0;
    // find returns the start of a match, so uiAt is moved on by one before the next search;
    // otherwise the same match would be found for ever. The text includes "after " so that just
    // the full closing message is counted.
    for (size_t uiAt = 0; (uiAt = result.strStdout.find("Deathmatch server stopped after ", uiAt)) != std::string::npos; ++uiAt)
        ++uiShutdowns;
    EXPECT_EQ(uiShutdowns, 2u) << result.strStdout;
}

TEST_F(ServerEndToEnd, HundredResetsLeaveNoDescriptorOpen)
{
    // Every run opens the query socket and loads the modules again; what a
    // run leaves open adds up over a hundred.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    // Sends the resets in one write and then waits for as many starts. The server thus finds the
    // next command waiting as soon as it has come up again.
    const auto reset = [this](int iTimes) {
        std::string strInput;
        for (int i = 0; i < iTimes; ++i)
            strInput += "reset\n";
        if (!m_pServer->WriteInput(strInput))
            return false;
        // Each wait uses up one "is up", because m_uiSeen moves past it. After iTimes successes
        // that many separate starts have been seen.
        for (int i = 0; i < iTimes; ++i)
            if (!WaitForOutput("is up", STARTUP_TIMEOUT_MS))
                return false;
        return true;
    };
    // A few runs come first, so that whatever the process opens once and then keeps is already
    // part of the count that serves as the baseline.
    ASSERT_TRUE(reset(3)) << Output();
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    // Taken right after an answered query, as is the second count, so that the server is up and
    // serving both times.
    const int iBefore = CountOpenDescriptors(m_pServer->GetPid());
    // A count of zero would mean that the descriptors could not be counted, and two such failures
    // would compare as equal.
    ASSERT_GT(iBefore, 0);
    ASSERT_TRUE(reset(100)) << Output();
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    // Equality is asked for without any margin: a single descriptor left open by each run would
    // make the second count higher by 100.
    EXPECT_EQ(CountOpenDescriptors(m_pServer->GetPid()), iBefore);
    ASSERT_TRUE(m_pServer->WriteInput("quit\n"));
    const SChildResult result = m_pServer->Wait();
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
}

TEST_F(ServerEndToEnd, BadSettingsAreExplainedAndEndWithStatusThree)
{
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/broken.conf", "<config>\n  <servername>x</servername>\n\n  <mapname>a</map>\n</config>\n"));
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/word.conf", "<config>\n  <serverport>\n    twenty\n  </serverport>\n</config>\n"));
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/range.conf", "<config>\n\n  <maxplayers>300</maxplayers>\n</config>\n"));
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/root.conf", "<settings/>\n"));
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/noname.conf", "<config><servername> </servername></config>\n"));
    // Lies in the test's top directory, three levels above the mod's. It exists and is well
    // formed, so "../../../outside.conf" can be refused only for where it leads and not for being
    // missing.
    ASSERT_TRUE(m_Dir.WriteFile("outside.conf", "<config/>\n"));
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/twice.conf", "<config>\n  <mapname>a</mapname>\n  <mapname>b</mapname>\n</config>\n"));
    // Well-formed XML apart from its size, 16 MiB of spaces against a limit of 1 MiB, so the size
    // is the one reason to refuse it.
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/huge.conf", "<config>" + std::string(16 * 1024 * 1024, ' ') + "</config>\n"));
    // Nobody writes to it: opening it to read would wait for ever.
    ASSERT_EQ(mkfifo(m_Dir.Path("server/mods/deathmatch/fifo.conf").c_str(), 0600), 0);

    // Holds the port for the "in use" case.
    const int   iHolder = socket(AF_INET, SOCK_DGRAM, 0);
    // This port stays bound by the test until the loop is over, so the server's own attempt to
    // bind it must fail.
    const uint16_t usHeld = FreeLoopbackUdpPort();
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(usHeld);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(iHolder, reinterpret_cast<sockaddr*>(&in), sizeof(in)), 0);

    struct SCase
    {
        std::vector<std::string> arguments;
        std::string              strMessage;
    };
    const std::string strHeld = std::to_string(usHeld);
    // A message that ends in "\n" is checked to its last character. Those without it are cut where
    // the rest is not fixed by the case, such as the port after the bad address, which is not
    // given there.
    const SCase       cases[] = {
        { { "--config", "none.conf" }, "ERROR: cannot read the configuration: none.conf: No such file or directory\n" },
        { { "--config", "broken.conf" }, "ERROR: cannot read the configuration: broken.conf:4: Start-end tags mismatch\n" },
        { { "--config", "../../../outside.conf" }, "ERROR: cannot read the configuration: '../../../outside.conf' leaves the mod directory\n" },
        { { "--config", "/etc/hostname" }, "is an absolute path" },
        { { "--config", "root.conf" }, "ERROR: root.conf: the document element must be <config>\n" },
        { { "--config", "word.conf" }, "ERROR: word.conf:2: <serverport> 'twenty' is not a number\n" },
        { { "--config", "range.conf" }, "ERROR: range.conf:3: <maxplayers> 300 is out of range (1-255)\n" },
        { { "--config", "noname.conf" }, "ERROR: noname.conf:1: <servername> is empty\n" },
        { { "--config", "twice.conf" }, "ERROR: twice.conf:3: <mapname> is given a second time (first on line 2)\n" },
        { { "--config", "huge.conf" }, "ERROR: cannot read the configuration: huge.conf: larger than 1 MiB\n" },
        { { "--config", "fifo.conf" }, "ERROR: cannot read the configuration: fifo.conf: not a regular file\n" },
        { { "--port", "abc" }, "ERROR: --port 'abc' is not a number\n" },
        { { "--port", "-5" }, "ERROR: --port '-5' is not a number\n" },
        { { "--port", "70000" }, "ERROR: --port 70000 is out of range (1-65535)\n" },
        { { "--port", "0" }, "ERROR: --port 0 is out of range (1-65535)\n" },
        { { "--maxplayers", "12x" }, "ERROR: --maxplayers '12x' is not a number\n" },
        { { "--maxplayers", "0" }, "ERROR: --maxplayers 0 is out of range (1-255)\n" },
        { { "--ip", "300.1.1.1" }, "ERROR: Cannot listen on UDP 300.1.1.1:" },
        { { "--ip", "127.0.0.1", "--port", strHeld }, "ERROR: Cannot listen on UDP 127.0.0.1:" + strHeld + ": Address already in use\n" },
        { { "--port" }, "ERROR: --port needs a value\n" },
    };
    for (const SCase& c : cases)
    {
        // The second part is left out for the case that consists of "--port" alone, where reading
        // element 1 would go past the end of the vector.
        SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
        SChildOptions options;
        options.strProgram = m_Dir.Path("server/kvx-server");
        // Not built with Arguments(), which would add an address and a port after those under test
        // and would hand the bare "--port" a value.
        options.arguments = { "./kvx-server", "-n" };
        options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
        options.strWorkingDirectory = m_Dir.Path("server");
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        // Status 3 marks a start that was refused because of its settings, as distinct from the 0
        // of a normal end.
        EXPECT_EQ(result.iExitStatus, 3) << result.strStdout;
        EXPECT_NE(result.strStdout.find(c.strMessage), std::string::npos) << result.strStdout;
        // Printing the error is not enough: the server must not come up afterwards with some other
        // value.
        EXPECT_EQ(result.strStdout.find("is up"), std::string::npos) << result.strStdout;
    }
    close(iHolder);
}

TEST_F(ServerEndToEnd, OnTheFullConsoleABadSettingWaitsForTheOperator)
{
    STerminalOptions options;
    options.strProgram = m_Dir.Path("server/kvx-server");
    // The plain console ends by itself after such an error. Here "-n" is missing, and the full
    // console must keep the message on the screen until a key is pressed.
    options.arguments = { "./kvx-server", "--maxplayers", "1000" };
    options.strWorkingDirectory = m_Dir.Path("server");
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.IsRunning());
    ASSERT_TRUE(terminal.WaitForScreenText("ERROR: --maxplayers 1000 is out of range (1-255)", STARTUP_TIMEOUT_MS)) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.WaitForScreenText("Press Q to shut down the server!", ANSWER_TIMEOUT_MS)) << terminal.DumpScreen();
    // A single key without Enter, and a small letter although the prompt shows a capital one.
    ASSERT_TRUE(terminal.Type("q"));
    const STerminalExit exit = terminal.WaitForExit(ANSWER_TIMEOUT_MS);
    EXPECT_TRUE(exit.bExited);
    // The wait for the key must not lose the status: it is the same 3 as on the plain console.
    EXPECT_EQ(exit.iExitStatus, 3);
}

TEST_F(ServerEndToEnd, HostileDatagramsAndAFloodLeaveTheServerWorking)
{
    ASSERT_NO_FATAL_FAILURE(StartServer());
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    // A challenge the server gave to m_Client and will accept from it. The cases below send it
    // from other sockets, where it must not count.
    const int32_t iGood = m_Client.GetLastChallenge();

    // Each hostile datagram from a client of its own, so that every answer
    // it gets belongs to that datagram.
    const std::string strInfo = QueryPackets::Request(QueryPackets::INFO, 0, false);
    // Ten kinds of datagram: empty, oversized, meaningless, cut short, and well formed but without
    // a challenge that holds for the sender. The forged one differs from the good one in its
    // lowest byte, since an exclusive or with a value other than zero always changes a number.
    const std::string cases[] = {
        "",
        std::string(1400, '\xFF'),
        std::string(9000, 'x'),
        std::string("\x13\x37\xC0\xDE random bytes \x01\x02\x03"),
        strInfo.substr(0, 12),
        QueryPackets::Request(QueryPackets::PLAYERS, iGood).substr(0, 7),
        strInfo,                                                   // no challenge
        QueryPackets::Request(QueryPackets::RULES, -1),            // asks for one
        QueryPackets::Request(QueryPackets::RULES, iGood ^ 0x5A),  // forged
        QueryPackets::Request(QueryPackets::PLAYERS, iGood),       // another sender's challenge
    };
    for (const std::string& strData : cases)
    {
        SCOPED_TRACE(std::to_string(strData.size()) + " bytes");
        // Listens for 300 ms after the last answer, which is how the receive loop below ends when
        // the server stays silent.
        CQueryClient hostile(300);
        hostile.SetTarget("127.0.0.1", m_usPort);
        ASSERT_TRUE(hostile.Send(strData));
        // An answer may not be longer than the datagram that caused it, because the sender's
        // address has not been confirmed yet. For the empty datagram this means that no answer
        // with any content is allowed.
        std::string strAnswer;
        while (hostile.Receive(strAnswer))
            EXPECT_LE(strAnswer.size(), strData.size());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());

    // A burst of 100000 datagrams, proper-looking and not, from one socket;
    // meanwhile the console is asked for the status.
    CQueryClient flood(ANSWER_TIMEOUT_MS);
    flood.SetTarget("127.0.0.1", m_usPort);
    size_t uiLargestAnswer = 0;
    // Reads the answers while the main thread sends, so that they do not fill the socket's receive
    // buffer unseen. It ends once a second passes without an answer.
    std::thread drain([&] {
        std::string strAnswer;
        while (flood.Receive(strAnswer, 1000))
            uiLargestAnswer = std::max(uiLargestAnswer, strAnswer.size());
    });
    // The result is kept and checked only after the join. A fatal assertion here would leave the
    // test while the thread is still joinable, and destroying such a thread ends the whole
    // program. The command is written before the flood, so its answer has to come while the
    // datagrams pour in.
    const bool bWritten = m_pServer->WriteInput("status\n");
    for (int i = 0; i < 100000; ++i)
    {
        // Goes round the ten cases, so each is sent 10000 times in the 100000 turns.
        const std::string& strData = cases[i % (sizeof(cases) / sizeof(cases[0]))];
        // A full send buffer drops the datagram; a flood needs no more.
        (void)flood.Send(strData);
    }
    const bool bConsoleAnswered = WaitForOutput("answered", ANSWER_TIMEOUT_MS);
    // Has to come before uiLargestAnswer is read: the thread writes it without a lock, and the
    // join makes its last value visible here.
    drain.join();
    ASSERT_TRUE(bWritten);
    ASSERT_TRUE(bConsoleAnswered) << "the console keeps running\n" << Output();
    // A challenge answer is four header bytes, one type byte and a challenge of four bytes, 9 in
    // all. Anything longer would be real data sent to a client that had not proved its address.
    EXPECT_LE(uiLargestAnswer, 9u) << "only challenges go back to a flood";
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
    // Asked again after the flood, since the first status may have been printed before any
    // datagram had been turned away. The wait begins behind that first answer.
    ASSERT_TRUE(m_pServer->WriteInput("status\n"));
    ASSERT_TRUE(WaitForOutput("dropped", ANSWER_TIMEOUT_MS)) << Output();
    ASSERT_TRUE(m_pServer->WriteInput("quit\n"));
    const SChildResult result = m_pServer->Wait();
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
}

TEST(SystemdUnits, PassSystemdAnalyzeVerify)
{
    if (!HaveProgram("/usr/bin/systemd-analyze"))
    {
        printf("skipped: /usr/bin/systemd-analyze is not installed (Debian package systemd)\n");
        // Leaves the test here and reports it as skipped instead of passed.
        GTEST_SKIP();
    }
    // One directory for the whole loop: the copies stay in it, and later units find the earlier
    // ones they refer to.
    CTempDir dir;
    // The template is verified as an instance of itself.
    const std::pair<const char*, const char*> units[] = {
        { "kvx-server.service", "kvx-server.service" },
        { "kvx-server@.service", "kvx-server@22501.service" },
        // The path unit and the timer start the service, which is copied first.
        { "kvx-server-crash-upload.service", "kvx-server-crash-upload.service" },
        { "kvx-server-crash-upload.path", "kvx-server-crash-upload.path" },
        { "kvx-server-crash-upload.timer", "kvx-server-crash-upload.timer" },
    };
    for (const auto& unit : units)
    {
        SCOPED_TRACE(unit.first);
        ASSERT_TRUE(dir.CopyFile(SystemdUnitPath(unit.first), unit.first));
        SChildOptions options;
        options.strProgram = "/usr/bin/systemd-analyze";
        options.arguments = { "systemd-analyze", "verify", "--man=no", dir.Path(unit.second) };
        options.strWorkingDirectory = dir.GetPath();
        // The colon at the end matters: systemd then adds its usual directories after this one.
        // Without it, units of the system that these refer to would not be found.
        options.extraEnvironment = { "SYSTEMD_UNIT_PATH=" + dir.GetPath() + ":" };
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
        // The exit status can be 0 although something was complained about, so the error stream
        // has to be empty as well.
        EXPECT_EQ(result.strStderr, "") << "no warnings either";
    }
}

namespace
{
    // Tries the import itself in a child process. Finding the interpreter alone would not tell
    // whether the module is installed for it.
    bool HavePythonRcon()
    {
        SChildOptions options;
        options.strProgram = "/usr/bin/python3";
        options.arguments = { "python3", "-c", "import rcon.source" };
        const SChildResult result = RunChild(options);
        return result.bExited && result.iExitStatus == 0;
    }

    // Answers of PythonRconClient.py, in the order of its lines.
    std::vector<std::string> PythonAnswers(const std::string& strOutput)
    {
        // An answer is written as "--- ", its length, a line end and then its text. From "---
        // 5\nhello" the length is 5 and the text starts at 6, so "hello" is taken and the search
        // goes on at 11.
        std::vector<std::string> answers;
        size_t                   uiAt = 0;
        while ((uiAt = strOutput.find("--- ", uiAt)) != std::string::npos)
        {
            // stoul stops at the line end behind the digits, so the rest of the output in the
            // substring does no harm.
            const size_t uiLength = std::stoul(strOutput.substr(uiAt + 4));
            const size_t uiStart = strOutput.find('\n', uiAt) + 1;
            answers.push_back(strOutput.substr(uiStart, uiLength));
            // Jumps over the answer by its length. An answer that contained line ends or "--- "
            // itself would otherwise be taken apart.
            uiAt = uiStart + uiLength;
        }
        return answers;
    }
}

TEST_F(ServerEndToEnd, ARealRemoteConsoleClientAdministersTheServer)
{
    if (!HavePythonRcon())
    {
        printf("skipped: /usr/bin/python3 cannot import rcon.source (Debian package python3-rcon)\n");
        GTEST_SKIP();
    }
    ASSERT_NO_FATAL_FAILURE(StartWithRemoteConsole());
    // Names the query port's number, as the settings file gives a password but no port.
    EXPECT_TRUE(WaitForOutput("  remote console TCP 127.0.0.1:" + std::to_string(m_usPort) + "\n")) << Output();

    // Runs the client once, with one login and the given lines as its commands. Each call is a
    // separate process and so a new connection.
    const auto run = [&](const std::string& strPassword, const std::vector<std::string>& lines) {
        SChildOptions options;
        options.strProgram = "/usr/bin/python3";
        options.arguments = { "python3", KVX_PYTHON_RCON_CLIENT, "127.0.0.1", std::to_string(m_usPort), strPassword };
        options.arguments.insert(options.arguments.end(), lines.begin(), lines.end());
        options.iTimeoutMs = 60000;
        return RunChild(options);
    };
    // "say " and 4090 letters make a command of 4094 bytes, still below 4096. Its answer adds "*
    // Console: " and a line end, 11 + 4090 + 1 = 4102 bytes, and so goes over that size.
    const std::string strLong(4090, 'w');
    const SChildResult client = run(RCON_PASSWORD, { "status", "say hello there", "map arena2", "say " + strLong, "reset" });
    EXPECT_TRUE(client.bExited);
    ASSERT_EQ(client.iExitStatus, 0) << client.strStdout << client.strStderr;
    const std::vector<std::string> answers = PythonAnswers(client.strStdout);
    // Fatal, because the answers are read by index from here on. One is expected for each of the
    // five commands, the refused "reset" included.
    ASSERT_EQ(answers.size(), 5u) << client.strStdout;
    EXPECT_NE(answers[0].find("Address:  UDP 127.0.0.1:" + std::to_string(m_usPort) + "\n"), std::string::npos) << answers[0];
    // The client's own connection is the one counted here.
    EXPECT_NE(answers[0].find("Remote:   TCP 127.0.0.1:" + std::to_string(m_usPort) + ", 1 of 8 connections\n"), std::string::npos)
        << answers[0];
    EXPECT_EQ(answers[1], "* Console: hello there\n");
    EXPECT_EQ(answers[2], "The map is now arena2\n");
    EXPECT_EQ(answers[3], "* Console: " + strLong + "\n") << "more than 4096 bytes, read whole";
    // The command is answered with a refusal and the server keeps running: the info query below
    // still finds the map set by this client.
    EXPECT_EQ(answers[4], "'reset' is only available on the server's own console\n");
    // The console shows each remote command with the client's address, and
    // its output.
    ASSERT_TRUE(WaitForOutput("rcon 127.0.0.1:")) << Output();
    // Searched in the whole output, since the wait above has moved past part of it. The command
    // and its output stand in one text, so nothing may be printed between them.
    for (const char* szShown : { ": logged in\n", ": map arena2\nThe map is now arena2\n", ": say hello there\n* Console: hello there\n" })
        EXPECT_NE(Output().find(szShown), std::string::npos) << szShown << "\n" << Output();
    // Shows that the remote "map" command changed the server and did not just print an answer.
    ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer("KVX Deathmatch Server", "arena2"));

    // The right word but for one letter's case.
    const SChildResult refused = run("rc0n-pass", { "status" });
    EXPECT_EQ(refused.iExitStatus, 3) << refused.strStdout << refused.strStderr;
    // Exactly this one line: the command after a failed login must produce nothing.
    EXPECT_EQ(refused.strStdout, "WrongPassword\n");
    ASSERT_TRUE(WaitForOutput(": wrong password")) << Output();

    // The password is in no console line and no query answer.
    std::string strRules;
    ASSERT_TRUE(m_Client.Ask(QueryPackets::RULES, strRules));
    SQueryInfoAnswer info;
    ASSERT_TRUE(m_Client.QueryInfo(info));
    EXPECT_EQ(strRules.find(RCON_PASSWORD), std::string::npos);
    EXPECT_EQ(info.strName.find(RCON_PASSWORD), std::string::npos);
    EXPECT_EQ(answers[0].find(RCON_PASSWORD), std::string::npos) << answers[0];

    // The exit status is set remotely too, so that the end of the process can be traced to this
    // client.
    const SChildResult quit = run(RCON_PASSWORD, { "exitcode 6", "quit" });
    // The client must end normally, which means it received the answer to "quit" before the server
    // was gone.
    EXPECT_EQ(quit.iExitStatus, 0) << quit.strStdout << quit.strStderr;
    EXPECT_NE(quit.strStdout.find("The server stops at the remote console's request\n"), std::string::npos) << quit.strStdout;
    const SChildResult result = m_pServer->Wait();
    EXPECT_TRUE(result.bExited) << result.strStdout;
    EXPECT_EQ(result.iExitStatus, 6) << result.strStdout;
    EXPECT_NE(result.strStdout.find("Deathmatch server stopped after "), std::string::npos) << "the mod finished\n" << result.strStdout;
    // Checked after the process has ended, so that the start, the logins, the refusal and the
    // shutdown are covered, on both output streams.
    EXPECT_EQ(result.strStdout.find(RCON_PASSWORD), std::string::npos) << result.strStdout;
    EXPECT_EQ(result.strStderr.find(RCON_PASSWORD), std::string::npos) << result.strStderr;
}

TEST_F(ServerEndToEnd, WithoutARemoteConsolePasswordNoTcpPortIsOpen)
{
    // In the second case the port is set and the password is blank. A port alone must not turn the
    // remote console on.
    const std::pair<const char*, std::string> cases[] = {
        { "no element", "" },
        { "empty", "  <rconpassword> </rconpassword>\n  <rconport>" + std::to_string(m_usPort) + "</rconport>\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        ASSERT_NO_FATAL_FAILURE(WriteRemoteConsoleConfig("plain.conf", c.second));
        // The loop starts a new child whose output begins empty; the offset of the one before
        // would hide its first lines.
        m_uiSeen = 0;
        ASSERT_NO_FATAL_FAILURE(StartServer({ "--config", "plain.conf" }));
        EXPECT_TRUE(WaitForOutput("  remote console off (no <rconpassword> set)\n")) << Output();
        ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());
        CRconClient client(ANSWER_TIMEOUT_MS);
        // The port was picked as free for TCP as well, and the UDP query just answered, so a
        // connection here could only mean that the server had opened it.
        EXPECT_FALSE(client.Connect("127.0.0.1", m_usPort)) << "nothing listens on TCP";
        ASSERT_TRUE(m_pServer->WriteInput("quit\n"));
        const SChildResult result = m_pServer->Wait();
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    }
}

TEST_F(ServerEndToEnd, TheRemoteConsolePortComesFromTheSettingOrTheOption)
{
    // Neither is m_usPort by design, so that a remote console which fell back to the query port's
    // number would be found in the wrong place.
    const uint16_t usFromFile = FreeLoopbackUdpAndTcpPort(), usFromOption = FreeLoopbackUdpAndTcpPort();
    ASSERT_NE(usFromFile, 0);
    ASSERT_NE(usFromOption, 0);
    ASSERT_NO_FATAL_FAILURE(WriteRemoteConsoleConfig(
        "port.conf", std::string("  <rconpassword>") + RCON_PASSWORD + "</rconpassword>\n  <rconport>" + std::to_string(usFromFile) + "</rconport>\n"));
    struct SCase
    {
        std::vector<std::string> extra;
        uint16_t                 usPort;
    };
    // Both cases use the same file. In the second one the option must win over the port that the
    // file still sets.
    const SCase cases[] = {
        { {}, usFromFile },
        { { "--rconport", std::to_string(usFromOption) }, usFromOption },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.usPort);
        std::vector<std::string> arguments = { "--config", "port.conf" };
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        m_uiSeen = 0;
        ASSERT_NO_FATAL_FAILURE(StartServer(arguments));
        EXPECT_TRUE(WaitForOutput("  remote console TCP 127.0.0.1:" + std::to_string(c.usPort) + "\n")) << Output();
        CRconClient client(ANSWER_TIMEOUT_MS);
        ASSERT_TRUE(client.Connect("127.0.0.1", c.usPort));
        ASSERT_TRUE(client.Login(RCON_PASSWORD));
        std::string strOutput;
        // One command is run to show that the port leads to a working console and not just to an
        // open socket.
        ASSERT_TRUE(client.Command("name Remote Name", strOutput));
        EXPECT_EQ(strOutput, "The server name is now Remote Name\n");
        // Ends the server over the connection under test; the next turn of the loop needs the
        // query port again.
        ASSERT_TRUE(client.Command("quit", strOutput));
        const SChildResult result = m_pServer->Wait();
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    }

    // Bad values and a port in use end the start with a reason.
    const int   iHolder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in in = {};
    in.sin_family = AF_INET;
    in.sin_port = htons(usFromFile);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server's own connections of a moment ago linger on the port.
    const int iReuse = 1;
    // A port with connections in the closing state refuses a plain bind; this option allows it.
    setsockopt(iHolder, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
    ASSERT_EQ(bind(iHolder, reinterpret_cast<sockaddr*>(&in), sizeof(in)), 0);
    // Needed beside the bind: on Linux two sockets with address reuse may share a port as long as
    // neither listens. Listening makes the port surely taken for the server.
    ASSERT_EQ(listen(iHolder, 1), 0);
    ASSERT_NO_FATAL_FAILURE(WriteRemoteConsoleConfig("word.conf", "  <rconport>none</rconport>\n"));
    // Without <rconport> the remote console takes the query port's number:
    // a TCP port in use then, where the UDP one is free, is named the
    // remote console's.
    const int iQueryNumberHolder = socket(AF_INET, SOCK_STREAM, 0);
    // The address structure is used again with another port; just the TCP side of m_usPort is
    // taken, and its UDP side stays free for the queries.
    in.sin_port = htons(m_usPort);
    setsockopt(iQueryNumberHolder, SOL_SOCKET, SO_REUSEADDR, &iReuse, sizeof(iReuse));
    ASSERT_EQ(bind(iQueryNumberHolder, reinterpret_cast<sockaddr*>(&in), sizeof(in)), 0);
    ASSERT_EQ(listen(iQueryNumberHolder, 1), 0);
    ASSERT_NO_FATAL_FAILURE(WriteRemoteConsoleConfig("nothing.conf", std::string("  <rconpassword>") + RCON_PASSWORD + "</rconpassword>\n"));
    // A port in use must be reported with the name of the settings file in use, so that the
    // operator knows where to change it. The last three cases fail on the value itself.
    const std::pair<std::vector<std::string>, std::string> refusals[] = {
        { { "--config", "port.conf" }, "ERROR: Cannot listen on TCP 127.0.0.1:" + std::to_string(usFromFile) +
                                           " for the remote console: Address already in use (set its port with <rconport> in port.conf or --rconport)\n" },
        { { "--config", "nothing.conf" }, "ERROR: Cannot listen on TCP 127.0.0.1:" + std::to_string(m_usPort) +
                                              " for the remote console: Address already in use (set its port with <rconport> in nothing.conf or --rconport)\n" },
        { { "--config", "word.conf" }, "ERROR: word.conf:2: <rconport> 'none' is not a number\n" },
        { { "--rconport", "0" }, "ERROR: --rconport 0 is out of range (1-65535)\n" },
        { { "--rconport" }, "ERROR: --rconport needs a value\n" },
    };
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE(refusal.second);
        SChildOptions options;
        options.strProgram = m_Dir.Path("server/kvx-server");
        options.arguments = Arguments({ "-n" });
        // Appended behind the address and port from Arguments(), so that "--rconport" without a
        // value is really the last word on the line.
        options.arguments.insert(options.arguments.end(), refusal.first.begin(), refusal.first.end());
        options.strWorkingDirectory = m_Dir.Path("server");
        const SChildResult result = RunChild(options);
        EXPECT_EQ(result.iExitStatus, 3) << result.strStdout;
        EXPECT_NE(result.strStdout.find(refusal.second), std::string::npos) << result.strStdout;
        // The mod's closing message may not appear, because the server has to refuse before a run
        // begins.
        EXPECT_EQ(result.strStdout.find("Deathmatch server stopped"), std::string::npos) << "it never ran\n" << result.strStdout;
    }

    // On the full console the refusal waits for the operator; the game
    // port opened before it is free again meanwhile.
    STerminalOptions terminalOptions;
    terminalOptions.strProgram = m_Dir.Path("server/kvx-server");
    // The same file whose port iHolder still occupies, now without "-n", so the message stays on
    // the screen.
    terminalOptions.arguments = Arguments({ "--config", "port.conf" });
    terminalOptions.strWorkingDirectory = m_Dir.Path("server");
    CTerminal terminal(terminalOptions);
    ASSERT_TRUE(terminal.IsRunning());
    ASSERT_TRUE(terminal.WaitForScreenText("Cannot listen on TCP", STARTUP_TIMEOUT_MS)) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.WaitForScreenText("Press Q to shut down the server!", ANSWER_TIMEOUT_MS)) << terminal.DumpScreen();
    // Binding the UDP port is the test itself: without address reuse it fails if the server, still
    // waiting for the key, has kept its query socket.
    const int iGamePort = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    in.sin_port = htons(m_usPort);
    EXPECT_EQ(bind(iGamePort, reinterpret_cast<sockaddr*>(&in), sizeof(in)), 0) << "UDP " << m_usPort << ": " << strerror(errno);
    close(iGamePort);
    ASSERT_TRUE(terminal.Type("q"));
    const STerminalExit exit = terminal.WaitForExit(ANSWER_TIMEOUT_MS);
    EXPECT_TRUE(exit.bExited);
    EXPECT_EQ(exit.iExitStatus, 3);
    // The holders are released only here, because the terminal case above also needs the port to
    // be taken.
    close(iHolder);
    close(iQueryNumberHolder);
}

TEST_F(ServerEndToEnd, MisspeltSettingsAndOptionsAreWarnedOfAndTheServerStartsAllTheSame)
{
    ASSERT_TRUE(m_Dir.WriteFile("server/mods/deathmatch/typos.conf", "<config>\n"
                                                                     "  <servername>Typos</servername>\n"
                                                                     "  <!-- a comment is no setting -->\n"
                                                                     "  <serverprot>27141</serverprot>\n"
                                                                     "  <maxplayer>4</maxplayer>\n"
                                                                     "  <colour>red</colour>\n"
                                                                     "</config>\n"));
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;
        std::vector<std::string> warnings;
    };
    // A suggestion is expected only where a known name is close: "colour" and "-q" get none.
    // Options that belong to the core, such as "--novoice" or "-D", must pass without a warning,
    // and so must the values that follow unknown options.
    const SCase cases[] = {
        { "settings",
          { "--config", "typos.conf" },
          { "WARNING: typos.conf:4: unknown setting <serverprot> (did you mean <serverport>?)",
            "WARNING: typos.conf:5: unknown setting <maxplayer> (did you mean <maxplayers>?)", "WARNING: typos.conf:6: unknown setting <colour>" } },
        { "options",
          { "--prot", "27141", "--maxplayer", "4", "-q", "--rconprot", "5", "--novoice", "--httpport", "8080", "-D", "." },
          { "WARNING: unknown option '--prot' (did you mean --port?)", "WARNING: unknown option '--maxplayer' (did you mean --maxplayers?)",
            "WARNING: unknown option '-q'", "WARNING: unknown option '--rconprot' (did you mean --rconport?)" } },
        { "none", { "--maxplayers", "4", "--portpolicy", "Dynamic" }, {} },
        { "the core's", { "--metrics", "0", "-x", "-D", "." }, {} },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SChildOptions options;
        options.strProgram = m_Dir.Path("server/kvx-server");
        options.arguments = Arguments({ "-n" });
        // Put in right behind the program's name, so the address and port from Arguments() remain
        // at the end.
        options.arguments.insert(options.arguments.begin() + 1, c.arguments.begin(), c.arguments.end());
        options.strWorkingDirectory = m_Dir.Path("server");
        // Already waiting when the server starts, so it comes up, reads the command and ends by
        // itself.
        options.stdinText = "quit\n";
        const SChildResult result = RunChild(options);
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
        // The warnings, one line each, right after the banner; the server
        // starts on the port it was given.
        std::vector<std::string> lines;
        // The output is split into lines so that the position of the warnings can be checked and
        // not just their presence.
        std::istringstream text(result.strStdout);
        // The core's own line for its metrics endpoint comes before them.
        for (std::string strLine; std::getline(text, strLine);)
            if (strLine.rfind("Metrics on http://", 0) != 0)
                lines.push_back(strLine);
        // Two lines of banner, the warnings and at least one line after them. This guards the
        // index used below, which would otherwise go past the end.
        ASSERT_GE(lines.size(), 2 + c.warnings.size() + 1) << result.strStdout;
        // Compares the lines from the third on with the expected list in order. With three
        // warnings those are lines[2] to lines[4].
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.warnings.size())), c.warnings) << result.strStdout;
        // The line after the last expected warning must already be the start-up report, so an
        // unexpected extra warning fails here: with three warnings this is lines[5]. rfind with
        // position 0 tests whether a line begins with the text.
        EXPECT_EQ(lines[2 + c.warnings.size()].rfind("Deathmatch server \"", 0), 0u) << result.strStdout;
        // The misspelt port settings carry another number; the server must not have guessed and
        // used it.
        EXPECT_NE(result.strStdout.find("  queries        UDP 127.0.0.1:" + std::to_string(m_usPort) + "\n"), std::string::npos) << result.strStdout;
    }
}

TEST_F(ServerEndToEnd, ALoginAndACommandWaitForNoIdleFrame)
{
    // The login's second packet leaves a few milliseconds after the first;
    // an idle frame of the server lasts 500 ms. A login and a command take
    // about 10 ms; 100 ms leaves room for a busy machine, and the best of
    // three tries is taken so that one slow moment does not count.
    ASSERT_NO_FATAL_FAILURE(StartWithRemoteConsole());
    constexpr long long BOUND_MS = 100;
    // Negative means that nothing has been measured yet, so the first result is taken as it is and
    // later ones only if they are shorter.
    long long           llBestMs = -1;
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        CRconClient client(ANSWER_TIMEOUT_MS);
        ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort));
        // Started after the connection is made, so that the time covers just the login and the
        // command.
        const auto  start = std::chrono::steady_clock::now();
        std::string strOutput;
        ASSERT_TRUE(client.Login(RCON_PASSWORD));
        ASSERT_TRUE(client.Command("say quick", strOutput));
        EXPECT_EQ(strOutput, "* Console: quick\n");
        const long long llMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        llBestMs = llBestMs < 0 ? llMs : std::min(llBestMs, llMs);
    }
    printf("a login and a command: %lld ms, the best of three\n", llBestMs);
    // The bound is a fifth of an idle frame, so a server that slept through its frame before
    // reading the next packet would go well beyond it.
    EXPECT_LT(llBestMs, BOUND_MS) << "ms for a login and a command, the best of three";
    ASSERT_TRUE(m_pServer->WriteInput("quit\n"));
    EXPECT_EQ(m_pServer->Wait().iExitStatus, 0);
}

TEST_F(ServerEndToEnd, ASlowRemoteClientDoesNotSlowTheFrames)
{
    ASSERT_NO_FATAL_FAILURE(StartWithRemoteConsole());
    // One client reads the frame counter while the other sends its unfinished packet. Both are
    // logged in before the measuring starts, so no login falls into a window.
    CRconClient probe(ANSWER_TIMEOUT_MS), slow(ANSWER_TIMEOUT_MS);
    ASSERT_TRUE(probe.Connect("127.0.0.1", m_usPort));
    ASSERT_TRUE(probe.Login(RCON_PASSWORD));
    ASSERT_TRUE(slow.Connect("127.0.0.1", m_usPort));
    ASSERT_TRUE(slow.Login(RCON_PASSWORD));

    // A command sent one byte per second while the slow windows last; the
    // others, in turn with them, are the baseline.
    const std::string strSlow = RconPackets::Make(1, RconPackets::EXEC_COMMAND, "say never whole");
    // Shared between the two threads without a lock, hence atomic. bSending opens and closes the
    // slow windows, bStop ends the sender.
    std::atomic<bool> bSending{ false }, bStop{ false };
    std::thread       sender([&] {
        // Stops one byte short of the full packet, so the command is never complete and never
        // runs. The index moves on only when a byte has really been sent.
        for (size_t i = 0; i < strSlow.size() - 1 && !bStop;)
        {
            if (bSending && slow.SendRaw(strSlow.substr(i, 1)))
                ++i;
            // One second in steps of 10 ms, so that bStop is noticed quickly and the join below
            // does not take up to a second.
            for (int j = 0; j < 100 && !bStop; ++j)
                usleep(10 * 1000);
        }
    });
    using Clock = std::chrono::steady_clock;
    // Index 0 holds the rate without the slow client, index 1 the rate with it.
    double dRates[2] = { 0, 0 };
    for (int iRound = 0; iRound < 4; ++iRound)
    {
        // Rounds 0 and 2 are the baseline, 1 and 3 the slow ones. Taking them in turn spreads a
        // machine that gets busier or calmer over both rates.
        const bool bSlow = iRound % 2 == 1;
        bSending = bSlow;
        unsigned long long ullStart = 0, ullEnd = 0;
        ASSERT_TRUE(ReadFrames(probe, ullStart));
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ASSERT_TRUE(ReadFrames(probe, ullEnd));
        // The time actually passed, including the second status request, is used instead of the
        // nominal three seconds.
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Each rate is the mean of two rounds, hence the division by 2: 6 frames in 3.0 seconds
        // are 2.0 per second and add 1.0.
        dRates[bSlow ? 1 : 0] += static_cast<double>(ullEnd - ullStart) / dSeconds / 2;
    }
    bStop = true;
    sender.join();
    printf("frames per second: %.2f without, %.2f with a client sending a byte per second\n", dRates[0], dRates[1]);
    // With no frames at all the comparison below would read 0 >= 0 and pass.
    EXPECT_GT(dRates[0], 0);
    // One per cent is left for the inaccuracy of the measurement.
    EXPECT_GE(dRates[1], 0.99 * dRates[0]);
    ASSERT_TRUE(m_pServer->WriteInput("quit\n"));
    EXPECT_EQ(m_pServer->Wait().iExitStatus, 0);
}

TEST(SystemdUnits, ExposureScoresAtMostTwo)
{
    if (!HaveProgram("/usr/bin/systemd-analyze"))
    {
        printf("skipped: /usr/bin/systemd-analyze is not installed (Debian package systemd)\n");
        GTEST_SKIP();
    }
    // The system calls allowed are those of this build's architecture.
    const std::string strArchitectures = sizeof(void*) == 4 ? "x86" : "native";
    for (const char* szUnit : { "kvx-server.service", "kvx-server@.service", "kvx-server-crash-upload.service" })
    {
        SCOPED_TRACE(szUnit);
        // The line ends on both sides require the setting to be a whole line, so one that is
        // commented out or has more architectures after it does not match.
        EXPECT_NE(ReadFileText(SystemdUnitPath(szUnit)).find("\nSystemCallArchitectures=" + strArchitectures + "\n"), std::string::npos);
        SChildOptions options;
        options.strProgram = "/usr/bin/systemd-analyze";
        // Rates the unit file itself, so the service need not be installed or running.
        options.arguments = { "systemd-analyze", "security", "--offline=yes", "--no-pager", SystemdUnitPath(szUnit) };
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        const std::string strKey = "Overall exposure level for ";
        const size_t      uiAt = result.strStdout.find(strKey);
        ASSERT_NE(uiAt, std::string::npos) << result.strStdout << result.strStderr;
        // Looks for the colon behind the unit's name: "Overall exposure level for
        // kvx-server.service: 1.5" gives 1.5, as the number starts two characters after the colon.
        const size_t uiScore = result.strStdout.find(": ", uiAt);
        ASSERT_NE(uiScore, std::string::npos) << result.strStdout;
        // atof reads up to the first character that is no part of a number, and gives 0 when there
        // is none. The check for more than 0 below catches that case, which would otherwise pass
        // as a very good score.
        const double dScore = atof(result.strStdout.c_str() + uiScore + 2);
        printf("%s: exposure %.1f\n", szUnit, dScore);
        EXPECT_GT(dScore, 0.0) << result.strStdout;
        EXPECT_LE(dScore, 2.0) << result.strStdout;
    }
}

TEST_F(ServerEndToEnd, HelpSaysHowTheLineIsEdited)
{
    // The full console's editing overwrites; help says so, and which keys
    // do nothing, so that nobody takes them for broken.
    SChildOptions options;
    options.strProgram = m_Dir.Path("server/kvx-server");
    options.arguments = Arguments({ "-n" });
    options.strWorkingDirectory = m_Dir.Path("server");
    // Both commands wait in the input from the start, so the child prints the help and ends
    // without being attended.
    options.stdinText = "help\nquit\n";
    const SChildResult result = RunChild(options);
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    const std::string strEditing = "Editing the line on the full console (it overwrites, it never inserts):\n"
                                   "  a character    replaces the one at the cursor, or adds to the end\n"
                                   "  Backspace      ends the line at the cursor, one character back;\n"
                                   "                 typing over the end brings back what stood after it\n"
                                   "  Left, Right    move the cursor\n"
                                   "  Up, Down       the lines entered before\n"
                                   "  Home, End, Delete and Insert do nothing\n";
    // Joined to the line for "quit, exit", so the editing text must follow the list of commands
    // directly. It is asked for on the plain console, where it has to be shown as well.
    EXPECT_NE(result.strStdout.find("  quit, exit     stop the server\n" + strEditing), std::string::npos) << result.strStdout;
}

namespace
{
    // The GameServer the fleet's SDK server answers, with the given status.
    std::string FleetGameServer(const std::string& strStatus)
    {
        // strStatus is put in as it is, without quoting, so it must be a JSON object itself.
        return "{\"object_meta\":{\"name\":\"kvx-deathmatch-x7k2p-5wq9r\"},\"status\":" + strStatus + "}";
    }
    std::string FleetStatus(const std::string& strPorts)
    {
        // strPorts holds the elements of the array, separated by commas, without its brackets.
        return FleetGameServer("{\"state\":\"Scheduled\",\"address\":\"10.0.3.7\",\"ports\":[" + strPorts + "]}");
    }
}

// Under the Dynamic port policy the server listens on its configured port
// inside the container and tells query tools the node's port, which players
// must use; under Passthrough it listens on the node's port itself.
TEST_F(ServerEndToEnd, InAFleetTheNodesPortIsAdvertisedOrListenedOn)
{
    const uint16_t usNodePort = FreeLoopbackUdpAndTcpPort();
    ASSERT_NE(usNodePort, 0);
    // With equal numbers the test could not tell the port listened on from the port advertised.
    ASSERT_NE(usNodePort, m_usPort);
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;
        uint16_t                 usListening;
        const char*              szShown;
    };
    const std::string strNode = "node 10.0.3.7:" + std::to_string(usNodePort);
    // Without the option the result must be the same as with "Dynamic". The last case spells its
    // policy with a small letter, which must be accepted.
    const SCase       cases[] = {
        { "Dynamic by default", {}, m_usPort, "Dynamic: to container port " },
        { "Dynamic", { "--portpolicy", "Dynamic" }, m_usPort, "Dynamic: to container port " },
        { "Passthrough", { "--portpolicy", "passthrough" }, usNodePort, "Passthrough: listening on the node's port" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CSdkServerStandIn sdk;
        ASSERT_TRUE(sdk.IsReady());
        // The port named "rcon" comes first on purpose: a server that took the first port, instead
        // of the one named "game", would advertise 7001.
        sdk.SetBody("/gameserver", FleetStatus("{\"name\":\"rcon\",\"port\":7001},{\"name\":\"game\",\"port\":" + std::to_string(usNodePort) + "}"));
        ASSERT_TRUE(sdk.Listen());
        m_uiSeen = 0;
        ASSERT_NO_FATAL_FAILURE(StartServer(c.arguments, { "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()) }));
        // The whole start-up report.
        ASSERT_TRUE(WaitForOutput("Type 'help' for the commands.")) << Output();
        EXPECT_NE(Output().find("  queries        UDP 127.0.0.1:" + std::to_string(c.usListening) + "\n"), std::string::npos) << Output();
        EXPECT_NE(Output().find("  fleet          " + strNode + " (" + c.szShown), std::string::npos) << Output();
        EXPECT_EQ(Output().find("WARNING"), std::string::npos) << Output();

        // m_Client asks on m_usPort, where nothing answers under Passthrough, so the case needs a
        // client aimed at its own port.
        CQueryClient client(ANSWER_TIMEOUT_MS);
        client.SetTarget("127.0.0.1", c.usListening);
        SQueryInfoAnswer info;
        ASSERT_TRUE(client.QueryInfo(info));
        // The same under both policies: players are told the node's port, whether or not the
        // server itself listens there.
        EXPECT_EQ(info.iGamePort, usNodePort);
        // The SDK server is still told that the server is ready.
        EXPECT_TRUE(m_pServer->WaitUntil([&] { return sdk.Count("/ready") > 0; }, ANSWER_TIMEOUT_MS));

        ASSERT_TRUE(m_pServer->Signal(SIGTERM));
        const SChildResult result = m_pServer->Wait();
        EXPECT_TRUE(result.bExited && result.iExitStatus == 0) << result.strStdout;
    }
}

// A GameServer that cannot be used leaves the server on its configured port,
// advertised as it is, after one warning that says why.
TEST_F(ServerEndToEnd, InAFleetWithoutAUsablePortTheConfiguredOneIsUsed)
{
    struct SCase
    {
        const char* szName;
        ESdkAnswer  eAnswer;
        std::string strBody;
        const char* szWarning;
    };
    // The four ways to fail are a status without address and ports, ports without one named
    // "game", a text that breaks off before its closing braces, and a server that does not answer.
    // Warnings whose rest depends on the run, such as a port or a byte position, are compared up
    // to that point.
    const SCase cases[] = {
        { "no port yet", ESdkAnswer::Ok, FleetGameServer("{\"state\":\"Creating\"}"),
          "WARNING: The fleet's ports are not known: the GameServer has no address and ports yet; the configured port is used" },
        { "no game port", ESdkAnswer::Ok, FleetStatus("{\"name\":\"default\",\"port\":7654}"),
          "WARNING: The GameServer has no port named 'game'; the configured port " },
        { "bad JSON", ESdkAnswer::Ok, "{\"status\": {\"address\": \"10.0.3.7\"",
          "WARNING: The fleet's ports are not known: the GameServer is not JSON (at byte " },
        { "no answer", ESdkAnswer::Never, "", "WARNING: The fleet's ports are not known: the SDK server on port " },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CSdkServerStandIn sdk(c.eAnswer);
        ASSERT_TRUE(sdk.IsReady());
        sdk.SetBody("/gameserver", c.strBody);
        ASSERT_TRUE(sdk.Listen());
        m_uiSeen = 0;
        // Passthrough is asked for in each case, so a server found on its configured port has
        // really fallen back and is not just following the default policy.
        ASSERT_NO_FATAL_FAILURE(StartServer({ "--portpolicy", "Passthrough" }, { "AGONES_SDK_HTTP_PORT=" + std::to_string(sdk.GetPort()) }));
        // The whole start-up report.
        ASSERT_TRUE(WaitForOutput("Type 'help' for the commands.")) << Output();
        EXPECT_NE(Output().find(c.szWarning), std::string::npos) << Output();
        EXPECT_NE(Output().find("  queries        UDP 127.0.0.1:" + std::to_string(m_usPort) + "\n"), std::string::npos) << Output();
        // The report may show no fleet line, since there is no node's port to tell of.
        EXPECT_EQ(Output().find("  fleet "), std::string::npos) << Output();
        ASSERT_NO_FATAL_FAILURE(ExpectInfoAnswer());

        ASSERT_TRUE(m_pServer->Signal(SIGTERM));
        const SChildResult result = m_pServer->Wait();
        EXPECT_TRUE(result.bExited && result.iExitStatus == 0) << result.strStdout;
    }
}
