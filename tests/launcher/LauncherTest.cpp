// The launcher run as a real process in a laid-out directory:
//   <tmp>/bin/kvx-server      a copy of the launcher
//   <tmp>/bin/core.so         the core under test (or a stand-in)
//   <tmp>/work/               a working directory without a core
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CTempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
    // Tests compare the whole of stdout with this text, so a change to the launcher's option list,
    // spaces included, has to be made here too.
    const std::string USAGE_TAIL = "  -v                   Shows the program version\n"
                                   "  -s                   Run server in silent mode\n"
                                   "  -d                   Run server daemonized\n"
                                   "  -t                   Run server with a simple console\n"
                                   "  -f                   Run server with a standard console (Default)\n"
                                   "  -n                   Disable the usage of ncurses (For screenlog)\n"
                                   "  -u                   Disable output buffering and flush instantly (useful for screenlog)\n"
                                   "  -x                   Disable simplified crash reports (To allow core dumps)\n"
                                   "  -D [PATH]            Use as base directory\n"
                                   "  --metrics [ADDR:]PORT  Serve metrics and health checks over HTTP (ADDR: 127.0.0.1; also KVX_METRICS)\n"
                                   "  --config [FILE]      Alternate kvxserver.conf file\n"
                                   "  --ip [ADDR]          Set IP address\n"
                                   "  --port [PORT]        Set port\n"
                                   "  --httpport [PORT]    Set http port\n"
                                   "  --maxplayers [max]   Set maxplayers\n"
                                   "  --novoice            Disable voice communication\n";

    // For "kvx-server" the result begins "Usage: kvx-server [OPTION]", then an empty line, then
    // the option list.
    std::string Usage(const std::string& strBaseName)
    {
        return "Usage: " + strBaseName + " [OPTION]\n\n" + USAGE_TAIL;
    }

    // Every test gets its own fixture object and so its own directory. No core is installed up
    // front: a test that needs one calls InstallCore before Start, and the missing-core tests rely
    // on there being none.
    class Launcher : public testing::Test
    {
    protected:
        // A failed ASSERT here keeps the test body from running, so no test starts a launcher that
        // was not copied.
        void SetUp() override
        {
            ASSERT_TRUE(m_Dir.MakeDirectory("bin"));
            ASSERT_TRUE(m_Dir.MakeDirectory("work"));
            ASSERT_TRUE(m_Dir.CopyFile(LauncherPath(), "bin/kvx-server", true));
        }

        // A failed ASSERT leaves only this helper; the calling test is marked failed but runs on.
        void InstallCore(const std::string& strLibrary, const std::string& strWhere = "bin/core.so")
        {
            ASSERT_TRUE(m_Dir.CopyFile(strLibrary, strWhere));
        }

        // Runs the launcher with argv[0] as given and the other arguments.
        SChildResult Start(const std::string& strArgv0, std::vector<std::string> arguments, const std::string& strCwd,
                           std::optional<std::string> stdinText = std::nullopt, const std::string& strStatus = "0")
        {
            SChildOptions options;
            // The program to run is fixed here, apart from argv[0]. That lets a test pass an
            // argv[0] such as "/kvx-server" that names no real file.
            options.strProgram = m_Dir.Path("bin/kvx-server");
            options.arguments = { strArgv0 };
            options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
            options.strWorkingDirectory = m_Dir.Path(strCwd);
            // The recording core's report ends up in record.txt, which Record() reads back. The
            // status handed over here is what the tests expect as the exit status, for example 5
            // or 42, which shows that the core's result passes through the launcher.
            options.extraEnvironment = { "KVX_TEST_RECORD=" + m_Dir.Path("record.txt"), "KVX_TEST_STATUS=" + strStatus };
            options.stdinText = stdinText;
            return RunChild(options);
        }

        // Runs within one test share this file. Tests that compare it whole after each run depend
        // on a run replacing the earlier record, not adding to it.
        std::string Record() const { return ReadFileText(m_Dir.Path("record.txt")); }

        CTempDir m_Dir;
    };
}

// No core is installed, so a launcher that tried to load one would print a load error and fail the
// exact stdout comparison. The exit status could not tell the two apart, since a missing core also
// gives 1.
TEST_F(Launcher, HelpFormsPrintTheUsageWithoutLookingForTheCore)
{
    struct SCase
    {
        std::string strArgv0;
        std::string strArgument;
        // What follows the last slash or backslash of argv[0]. In the last case both kinds occur:
        // cutting at the slash alone would leave "sub\srv" instead of "srv".
        std::string strBaseName;
    };
    const SCase cases[] = {
        { "./bin/kvx-server", "--help", "kvx-server" },
        { "./bin/kvx-server", "-h", "kvx-server" },
        { "./bin/kvx-server", "/?", "kvx-server" },
        { "bin\\kvx-server", "--help", "kvx-server" },  // backslashes count as separators
        { "kvx-server", "-h", "kvx-server" },           // started through the search path
        { "/kvx-server", "/?", "kvx-server" },          // a launcher in the root directory
        { "bin/sub\\srv", "-h", "srv" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strArgv0 + " " + c.strArgument);
        const SChildResult result = Start(c.strArgv0, { c.strArgument }, "work");
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 1);
        EXPECT_EQ(result.strStdout, Usage(c.strBaseName));
        EXPECT_EQ(result.strStderr, "");
    }
}

TEST_F(Launcher, NearMissesAndLaterHelpArgumentsReachTheCore)
{
    InstallCore(TestModulePath("recording_core"));
    const std::vector<std::vector<std::string>> cases = {
        { "/?x" }, { "--HELP" }, { "-H" }, { "-s", "--help" }, { "-v" }, { "--version" }, { "--help2" },
    };
    for (const auto& arguments : cases)
    {
        SCOPED_TRACE(arguments[0]);
        const SChildResult result = Start("./bin/kvx-server", arguments, ".", std::nullopt, "5");
        EXPECT_EQ(result.iExitStatus, 5);
        EXPECT_EQ(result.strStdout, "recording core ran\n");
        // One is added for argv[0]: { "-s", "--help" } must be recorded as argc=3 with argv[1]=-s
        // and argv[2]=--help.
        std::string strExpected = "argc=" + std::to_string(arguments.size() + 1) + "\nargv[0]=./bin/kvx-server\n";
        for (size_t i = 0; i < arguments.size(); ++i)
            strExpected += "argv[" + std::to_string(i + 1) + "]=" + arguments[i] + "\n";
        // Searched for, not compared whole, because the record opens with a cwd line that does not
        // matter here.
        EXPECT_NE(Record().find(strExpected), std::string::npos) << Record();
    }
}

TEST_F(Launcher, FindsTheCoreInItsOwnDirectoryAndPassesArgumentsUnchanged)
{
    InstallCore(TestModulePath("recording_core"));
    struct SCase
    {
        std::string strArgv0;
        std::string strCwd;
    };
    // In each case the working directory has no core, so the launcher moves
    // to its own directory, however argv[0] spells it.
    const SCase cases[] = {
        { "../bin/kvx-server", "work" },
        { "bin\\kvx-server", "." },
        { "./bin//kvx-server", "." },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strArgv0);
        const SChildResult result = Start(c.strArgv0, { "--port", "22003" }, c.strCwd, std::nullopt, "42");
        EXPECT_EQ(result.iExitStatus, 42);
        // The cwd line shows the move to bin. argv[0] must arrive as it was given, with its
        // backslash or double slash, although the launcher had to take it apart to find the
        // directory.
        EXPECT_EQ(Record(), "cwd=" + m_Dir.Path("bin") + "\nargc=3\nargv[0]=" + c.strArgv0 + "\nargv[1]=--port\nargv[2]=22003\n");
    }
}

// Both directories hold the same core, so only the recorded cwd tells which one was used. It must
// be work, even though argv[0] points to bin.
TEST_F(Launcher, StaysInTheWorkingDirectoryWhenItHasACore)
{
    InstallCore(TestModulePath("recording_core"));
    InstallCore(TestModulePath("recording_core"), "work/core.so");
    const SChildResult result = Start("../bin/kvx-server", {}, "work", std::nullopt, "0");
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_EQ(Record(), "cwd=" + m_Dir.Path("work") + "\nargc=1\nargv[0]=../bin/kvx-server\n");
}

TEST_F(Launcher, MissingCoreReportsAndWaitsForAKey)
{
    // No core anywhere: once with a directory to change to, once without.
    for (const std::string& strArgv0 : { std::string("../bin/kvx-server"), std::string("kvx-server") })
    {
        SCOPED_TRACE(strArgv0);
        // The wait for a key has to end both with a line on stdin and with no input given; a
        // launcher stuck at the prompt would show up as a time-out.
        for (const auto& stdinText : { std::optional<std::string>(), std::optional<std::string>("\n") })
        {
            const SChildResult result = Start(strArgv0, {}, "work", stdinText);
            EXPECT_FALSE(result.bTimedOut);
            EXPECT_EQ(result.iExitStatus, 1);
            const std::string strTail = "ERROR: Could not load ./core.so\n"
                                        "* Check installed data files.\n"
                                        "Press enter to continue...\n";
            // Stops the test before the subtraction below could wrap around on a short output.
            // Being strictly greater, it also ensures that the loader line is not empty, which the
            // size() - 1 further down needs.
            ASSERT_GT(result.strStdout.size(), strTail.size());
            EXPECT_EQ(result.strStdout.substr(result.strStdout.size() - strTail.size()), strTail);
            // Before it, the system loader's own text on one line.
            const std::string strLoaderLine = result.strStdout.substr(0, result.strStdout.size() - strTail.size());
            // The first line break must be the last character, so there is exactly one line.
            EXPECT_EQ(strLoaderLine.find('\n'), strLoaderLine.size() - 1) << strLoaderLine;
            EXPECT_NE(strLoaderLine.find("./core.so"), std::string::npos) << strLoaderLine;
            EXPECT_EQ(result.strStderr, "");
        }
    }
}

TEST_F(Launcher, UnloadableCoreReportsTheLoaderError)
{
    ASSERT_TRUE(m_Dir.WriteFile("bin/core.so", "this is not a shared library\n"));
    const SChildResult result = Start("../bin/kvx-server", {}, "work");
    EXPECT_EQ(result.iExitStatus, 1);
    // The colon matters: the launcher's own message has "./core.so" followed by a line break, so
    // only the loader's text can match this.
    EXPECT_NE(result.strStdout.find("./core.so: "), std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find("\nERROR: Could not load ./core.so\n* Check installed data files.\nPress enter to continue...\n"),
              std::string::npos)
        << result.strStdout;
}

TEST_F(Launcher, CoreWithoutRunIsABadFile)
{
    InstallCore(TestModulePath("no_run_core"));
    const SChildResult result = Start("./bin/kvx-server", {}, ".");
    EXPECT_EQ(result.iExitStatus, 1);
    // The file loads here, so there is no loader line and no hint about data files, only the bad
    // file message and the prompt.
    EXPECT_EQ(result.strStdout, "ERROR: Bad file: ./core.so\nPress enter to continue...\n");
}

TEST_F(Launcher, RealCoreAnswersTheVersionRequest)
{
    InstallCore(CoreLibraryPath());
    for (const std::string& strArgument : { std::string("-v"), std::string("--version") })
    {
        SCOPED_TRACE(strArgument);
        // The version request comes first and is followed by another option, which must not add to
        // the output.
        const SChildResult result = Start("./bin/kvx-server", { strArgument, "-s" }, ".");
        EXPECT_EQ(result.iExitStatus, 1);
        EXPECT_EQ(result.strStdout, "KVX:DQ Server v1.5.9\n");
    }
    // These differ from the accepted forms by case or by an extra letter. Only the absence of the
    // version line is checked, not the exit status or the rest of the output.
    for (const std::string& strArgument : { std::string("-V"), std::string("-vv"), std::string("--versions") })
    {
        SCOPED_TRACE(strArgument);
        const SChildResult result = Start("./bin/kvx-server", { strArgument }, ".");
        EXPECT_EQ(result.strStdout.find("KVX:DQ Server v1.5.9"), std::string::npos) << result.strStdout;
    }
}
