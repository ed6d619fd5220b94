// The server's start-up run as a real process through the launcher: every
// way the modules can fail with the exact output and exit status, in the
// plain and the silent console mode; the base directory forms of "-D"; what
// the modules receive; the version answer.
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <cstring>
#include <sys/stat.h>

using testing::ElementsAreArray;

namespace
{
    // Runs the server as a child process in a directory of its own for each combination tried, and
    // compares exit status, output and the record the test modules leave. Most tests walk a table:
    // a row gives modules or arguments and what must come of them, and some tables are crossed
    // with the console modes. Paths in a row are written with a placeholder, which is filled in
    // only once the directory object exists and its top is known. The directory must be ready
    // before the run, and the record is read after it. The "--test-finish-after" argument lets a
    // run that reaches the mod end by itself.
    const std::string NOT_COMPATIBLE_HINTS = "\n\n\n(If this is a custom build,\n"
                                             " 1. Update source to latest\n"
                                             " 2. Get latest net module (run install-data)\n"
                                             " 3. Check KVXDQ_VERSION_TYPE in version is set correctly)\n";

    // Takes the first list by value, so shared lists such as MODULES_STARTED or a mode's arguments
    // stay as they are for the next row. Order is kept: MODULES_STARTED joined with { "UnloadXml",
    // "UnloadNet" } gives seven entries, the five of the start followed by the two unloads. Calls
    // can be nested to chain three lists.
    std::vector<std::string> Join(std::vector<std::string> first, const std::vector<std::string>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

    // What a run that gets as far as the mod leaves in the record, before the
    // mod's own part: the modules loaded, checked and initialised.
    const std::vector<std::string> MODULES_STARTED = { "LoadNet", "CheckCompatibility", "LoadXml", "InitNetServerInterface", "InitXMLInterface" };
}

// Crosses 14 rows with the line console modes and three detached ones. The expected status tells
// the stage that failed: 1 for a network or XML library that does not load, 2 for a failed
// compatibility check or interface initialisation, 3 for the mod, and 0 for the one row that
// succeeds.
TEST(ServerStartup, EveryFailureEndsWithItsMessagesAndStatus)
{
    // Rows are filled by position, so a field added or moved here shifts the values of every row
    // below.
    struct SCase
    {
        const char*              szName;
        // In the order network, XML, mod. An empty name leaves that library out, which is how the
        // "missing" rows are made.
        SServerModules           modules;
        // Placed after the mode's own arguments and before the "-x" and finish arguments that are
        // common to all runs.
        std::vector<std::string> modArguments;
        // The output after the banner; "%B" stands for the base directory.
        std::string              strOutput;
        int                      iExitStatus;
        // Compared in full and in order, so an extra, missing or swapped call fails the row. It is
        // empty when net.so does not load, as no module was there to record anything.
        std::vector<std::string> lifecycle;
    };
    // Still holds the placeholder. The "mod missing" row uses it twice in one output, which is why
    // the replacement further down is a loop.
    const std::string strModPath = "%B/mods/deathmatch/deathmatch.so";
    // The records pin the clean-up too: what was loaded is unloaded in the order mod, XML,
    // network, and a stage that was not reached leaves no entry. A check function that is missing
    // reports version 0x0 and records no call, while a refusing one is recorded twice. Once
    // Initialize and Startup have been called, Shutdown follows even if Startup refused.
    const SCase       cases[] = {
        { "net.so missing", { "", "test_xml", "test_mod" }, {},
          MissingLibraryLine("%B/net.so") + "ERROR: Loading network library (net.so) failed!\n" + KVX_PRESS_Q, 1, {} },
        { "xmll.so missing", { "test_net", "", "test_mod" }, {},
          MissingLibraryLine("%B/xmll.so") + "ERROR: Loading XML library (xmll.so) failed!\n" + KVX_PRESS_Q, 1,
          { "LoadNet", "CheckCompatibility", "UnloadNet" } },
        { "CheckCompatibility missing", { "test_net_nocheck", "test_xml", "test_mod" }, {},
          "Network module not compatible! (Expected 0xab, got 0x0)\n" + std::string(KVX_PRESS_Q) + NOT_COMPATIBLE_HINTS, 2,
          { "LoadNet", "UnloadNet" } },
        { "refused with version 0xac", { "test_net_version_ac", "test_xml", "test_mod" }, {},
          "Network module not compatible! (Expected 0xab, got 0xac)\n" + std::string(KVX_PRESS_Q) + NOT_COMPATIBLE_HINTS, 2,
          { "LoadNet", "CheckCompatibility", "CheckCompatibility", "UnloadNet" } },
        { "InitNetServerInterface missing", { "test_net_noinit", "test_xml", "test_mod" }, {},
          "ERROR: No suitable initialization functions found!\n" + std::string(KVX_PRESS_Q), 2,
          { "LoadNet", "CheckCompatibility", "LoadXml", "UnloadXml", "UnloadNet" } },
        { "InitXMLInterface missing", { "test_net", "test_xml_noinit", "test_mod" }, {},
          "ERROR: No suitable initialization functions found!\n" + std::string(KVX_PRESS_Q), 2,
          { "LoadNet", "CheckCompatibility", "LoadXml", "UnloadXml", "UnloadNet" } },
        { "InitNetServerInterface null", { "test_net_null", "test_xml", "test_mod" }, {},
          "ERROR: Initialization functions failed!\n" + std::string(KVX_PRESS_Q), 2,
          Join(MODULES_STARTED, { "UnloadXml", "UnloadNet" }) },
        { "InitXMLInterface null", { "test_net", "test_xml_null", "test_mod" }, {},
          "ERROR: Initialization functions failed!\n" + std::string(KVX_PRESS_Q), 2,
          Join(MODULES_STARTED, { "UnloadXml", "UnloadNet" }) },
        { "mod missing", { "test_net", "test_xml", "" }, {},
          MissingLibraryLine(strModPath) + "\nERROR: Loading mod (" + strModPath + ") failed!\n" + KVX_PRESS_Q, 3,
          Join(MODULES_STARTED, { "UnloadXml", "UnloadNet" }) },
        { "InitServer missing", { "test_net", "test_xml", "test_mod_noinit" }, {},
          "\nERROR: Bad file: " + strModPath + "!\n" + KVX_PRESS_Q, 3,
          Join(MODULES_STARTED, { "LoadMod", "UnloadMod", "UnloadXml", "UnloadNet" }) },
        { "InitServer null", { "test_net", "test_xml", "test_mod_null" }, {},
          "\nERROR: Failed initializing '" + strModPath + "'!\n" + KVX_PRESS_Q, 3,
          Join(MODULES_STARTED, { "LoadMod", "InitServer", "UnloadMod", "UnloadXml", "UnloadNet" }) },
        { "Startup refused", { "test_net", "test_xml", "test_mod" }, { "--test-refuse-startup" }, KVX_PRESS_Q, 3,
          Join(MODULES_STARTED, { "LoadMod", "InitServer", "Initialize", "Startup", "Shutdown", "UnloadMod", "UnloadXml", "UnloadNet" }) },
        // A refusal is a failure even when the mod has set an exit code.
        { "Startup refused after SetExitCode", { "test_net", "test_xml", "test_mod" }, { "--test-refuse-startup", "--test-exit-code", "7" },
          KVX_PRESS_Q, 3,
          Join(MODULES_STARTED,
               { "LoadMod", "InitServer", "Initialize", "Startup", "SetExitCode", "Shutdown", "UnloadMod", "UnloadXml", "UnloadNet" }) },
        { "mod finishing at once", { "test_net", "test_xml", "test_mod" }, {}, "", 0,
          Join(MODULES_STARTED, { "LoadMod", "InitServer", "Initialize", "Startup", "Shutdown", "UnloadMod", "UnloadXml", "UnloadNet" }) },
    };

    // Detached, the process that was started waits for the outcome: it
    // prints what the server printed (without the prompt, which nothing
    // answers there) and ends with the server's status once the server has
    // ended, or with 0 as soon as the mod has started.
    std::vector<SConsoleMode> modes = LINE_CONSOLE_MODES;
    // The list was copied from LINE_CONSOLE_MODES, so these additions stay within this test.
    modes.push_back({ "detached", { "-d" }, true });
    modes.push_back({ "detached, plain", { "-d", "-n" }, true });
    // "-d" has to stay the first argument of the detached modes, because the loop below recognises
    // them by arguments[0].
    modes.push_back({ "detached, silent", { "-d", "-s" }, false });
    for (const SCase& c : cases)
        for (const SConsoleMode& mode : modes)
        {
            // The checks are the same lines for every combination, so only this trace tells which
            // row and mode failed.
            SCOPED_TRACE(std::string(c.szName) + ", " + mode.szName);
            // The test for an empty list comes first because a mode may have no arguments, and
            // then there is no element 0 to look at.
            const bool       bDetached = !mode.arguments.empty() && mode.arguments[0] == "-d";
            // A new directory for each combination keeps the record of one run out of the
            // lifecycle comparison of the next.
            CServerDirectory server(c.modules);
            // A failed ASSERT leaves the whole test function, so the combinations after this one
            // are not run either.
            ASSERT_TRUE(server.IsReady());
            // Every run ends by itself, whatever the core gets wrong: the mod
            // finishes after its first frame.
            const SChildResult result = server.Run(Join(Join(mode.arguments, c.modArguments), { "-x", "--test-finish-after", "1" }));

            // The mode decides about the banner and the row about the rest. In a silent mode the
            // error messages are therefore still expected, just without the banner before them.
            std::string strExpected = (mode.bBanner ? KVX_BANNER : "") + c.strOutput;
            // Each pass replaces one placeholder and searches again from the start, until none is
            // found. It relies on the inserted path not containing "%B" itself, as the search
            // would then find it again without end.
            for (size_t uiAt; (uiAt = strExpected.find("%B")) != std::string::npos;)
                strExpected.replace(uiAt, 2, server.GetTop());
            const size_t uiPrompt = strExpected.find(KVX_PRESS_Q);
            // The prompt is searched for, not cut from the end, because in the compatibility rows
            // the hints follow it. The npos check matters for the row without a prompt: erase()
            // throws when its position lies beyond the string.
            if (bDetached && uiPrompt != std::string::npos)
                strExpected.erase(uiPrompt, strlen(KVX_PRESS_Q));
            if (bDetached && c.iExitStatus == 0)
            {
                // A good start lets the started process go at once, with the
                // server's process id and log; the server runs its one frame
                // on its own.
                const int iServer = DetachedServerId(result.strStdout, server.GetTop());
                // An id of 0 means that none was found in the output. The whole output is then
                // printed, as the comparison below would be built from that 0.
                EXPECT_NE(iServer, 0) << result.strStdout;
                // Replaces the expectation built above, banner included: after a good detached
                // start the output is this line alone.
                strExpected = DetachedStartLine(server.GetTop(), iServer);
                // Read as soon as the started process has ended, so this also checks that the
                // mod's Startup came before that end and not some time later.
                EXPECT_EQ(RecordOperations(server.RecordLines(), { "Startup" }).size(), 1u) << server.Record();
                // The detached server may still be running when Run() returns. "UnloadNet" is the
                // last entry of a complete lifecycle, so waiting for it keeps the comparison below
                // from reading half a record.
                ASSERT_TRUE(WaitForLineInFile(server.RecordPath(), "UnloadNet")) << server.Record();
            }
            EXPECT_FALSE(result.bTimedOut);
            EXPECT_TRUE(result.bExited);
            EXPECT_EQ(result.iExitStatus, c.iExitStatus);
            EXPECT_EQ(result.strStdout, strExpected);
            // Errors are expected on standard output with the other messages, so even one stray
            // line on standard error fails the run.
            EXPECT_EQ(result.strStderr, "");
            // A failed detached start has ended the server before the
            // started process ends: its record is complete already.
            EXPECT_THAT(LifecycleOperations(server.RecordLines()), ElementsAreArray(c.lifecycle)) << server.Record();
        }
}

// Uses one successful run and checks the values written in the record, where the lifecycle rows
// above look only at which calls were made.
TEST(ServerStartup, ModulesAreCalledWithTheValuesTheContractGives)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const SChildResult result = server.Run({ "-x", "--test-finish-after", "1" });
    EXPECT_EQ(result.iExitStatus, 0);
    const std::vector<std::string> lines = server.RecordLines();

    // The matcher also fixes the number of calls: a module that accepts is asked once, unlike the
    // refusing one above with its two entries.
    EXPECT_THAT(RecordOperations(lines, { "CheckCompatibility" }), ElementsAreArray(Lines{ "CheckCompatibility 0xab 1" }));
    // The XML module is given the mod directory; the interfaces the two
    // modules answer reach the mod unchanged.
    const std::vector<std::string> netInit = RecordOperations(lines, { "InitNetServerInterface" });
    const std::vector<std::string> xmlInit = RecordOperations(lines, { "InitXMLInterface" });
    // Element 0 of both lists is read below, so the test has to stop here if either is empty.
    ASSERT_EQ(netInit.size(), 1u);
    ASSERT_EQ(xmlInit.size(), 1u);
    // The blank at the end makes the directory match as a whole word. Without it, a longer path
    // such as ".../mods/deathmatch/" would pass as well.
    const std::string strXmlPrefix = "InitXMLInterface " + server.GetTop() + "/mods/deathmatch ";
    ASSERT_EQ(xmlInit[0].compare(0, strXmlPrefix.size(), strXmlPrefix), 0) << xmlInit[0];
    // The pointer is the last word of the line. Its value can differ from run to run, so it is
    // taken from what the module recorded and compared as text with what the mod was given.
    const std::string strNetPointer = netInit[0].substr(netInit[0].rfind(' ') + 1);
    const std::string strXmlPointer = xmlInit[0].substr(xmlInit[0].rfind(' ') + 1);
    // The names passed in only select lines. The result keeps the order of the record, which is
    // why "Initialize" is named last here but expected first.
    EXPECT_THAT(RecordOperations(lines, { "server.GetNetworkInterface", "server.GetXMLInterface", "Initialize" }),
                ElementsAreArray(Lines{ "Initialize server", "server.GetNetworkInterface " + strNetPointer, "server.GetXMLInterface " + strXmlPointer }));
    // Before the mod ever set it, the exit code is 0.
    EXPECT_THAT(RecordOperations(lines, { "manager.GetExitCode" }), ElementsAreArray(Lines{ "manager.GetExitCode 0" }));
}

// Follows one base directory through all its uses: the paths of the three libraries, the directory
// given to the XML module, and the paths the mod gets back from the server and the manager.
TEST(ServerStartup, BaseDirectoryFormsDecideWhereModulesAreLookedFor)
{
    struct SCase
    {
        const char*              szName;
        std::string              strLayout;   // where the modules are, below the top
        std::vector<std::string> arguments;   // "%T" stands for the top directory
        std::string              strBase;     // the base directory the modules see; "%T" as above
        bool                     bBanner = true;
    };
    // Backslashes become slashes and trailing separators go, so srv\game/\/ ends as srv/game. A
    // relative base stays relative and a leading "./" is kept, whereas without "-D", or with an
    // empty value, the base is the full path of the working directory.
    const SCase cases[] = {
        { "no -D: the working directory", "", {}, "%T" },
        { "-D with an empty value", "", { "-D", "" }, "%T" },
        { "absolute with trailing slashes", "srv/game", { "-D", "%T/srv/game//" }, "%T/srv/game" },
        { "absolute with backslashes", "srv/game", { "-D", "\\%T\\srv\\game\\" }, "%T/srv/game" },
        { "relative", "srv/game", { "-D", "srv/game" }, "srv/game" },
        { "relative with backslashes and a trailing one", "srv/game", { "-D", "srv\\game\\" }, "srv/game" },
        { "relative with mixed trailing separators", "srv/game", { "-D", "srv\\game/\\/" }, "srv/game" },
        { "given twice: the second wins", "srv/game", { "-D", "elsewhere", "-D", "srv/game" }, "srv/game" },
        { "a directory named -s, given as ./-s", "-s", { "-D", "./-s" }, "./-s" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server({}, c.strLayout);
        ASSERT_TRUE(server.IsReady());
        // Takes its text by value and returns the filled copy, so the constant rows are left
        // alone. It refers to this pass's server and so has to be defined inside the loop.
        auto fill = [&](std::string strText) {
            for (size_t uiAt; (uiAt = strText.find("%T")) != std::string::npos;)
                strText.replace(uiAt, 2, server.GetTop());
            return strText;
        };
        std::vector<std::string> arguments = { "-x", "--test-finish-after", "1" };
        for (const std::string& strArgument : c.arguments)
        {
            std::string strFilled = fill(strArgument);
            // The backslashed absolute form spells the top with backslashes too.
            if (strArgument.rfind("\\%T", 0) == 0)
            {
                strFilled = fill(strArgument.substr(1));
                for (char& ch : strFilled)
                    if (ch == '/')
                        ch = '\\';
            }
            arguments.push_back(strFilled);
        }
        const std::string  strBase = fill(c.strBase);
        const SChildResult result = server.Run(arguments);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(result.strStdout, c.bBanner ? KVX_BANNER : "");

        const std::vector<std::string> lines = server.RecordLines();
        const std::string              strModDirectory = strBase + "/mods/deathmatch";
        EXPECT_THAT(RecordOperations(lines, { "LoadNet", "LoadXml", "LoadMod" }),
                    ElementsAreArray(Lines{ "LoadNet " + strBase + "/net.so", "LoadXml " + strBase + "/xmll.so",
                                       "LoadMod " + strModDirectory + "/deathmatch.so" }))
            << server.Record();
        const std::vector<std::string> xmlInit = RecordOperations(lines, { "InitXMLInterface" });
        ASSERT_EQ(xmlInit.size(), 1u);
        // Cuts off the last word, the interface pointer, which has no fixed value to compare with.
        EXPECT_EQ(xmlInit[0].substr(0, xmlInit[0].rfind(' ')), "InitXMLInterface " + strModDirectory);
        // With a relative base, MakeAbsolutePath is expected to answer a relative path too, such
        // as srv/game/data/a.txt: it puts the base in front and no more. The backslash in
        // maps\x.map stays, so the conversion done for "-D" does not extend to MakeModPath.
        EXPECT_THAT(RecordOperations(lines, { "server.GetModDirectory", "server.MakeAbsolutePath", "manager.GetBaseDirectory",
                                              "manager.GetModDirectory", "manager.MakeModPath" }),
                    ElementsAreArray(Lines{ "server.GetModDirectory " + strModDirectory, "server.MakeAbsolutePath " + strBase + "/data/a.txt",
                                            "server.MakeAbsolutePath " + strBase + "/data/b.txt", "server.MakeAbsolutePath " + strBase + "/",
                                       "manager.GetBaseDirectory " + strBase, "manager.GetModDirectory " + strModDirectory,
                                       "manager.MakeModPath " + strModDirectory + "/maps\\x.map" }));
    }
}

// Status 1 is also what a missing net.so gives, so the status alone would not show that the start
// was refused early. The output without a banner and the empty record do.
TEST(ServerStartup, ABaseDirectoryThatIsNotThereOrNotGivenIsRefusedBeforeAnythingStarts)
{
    // Nothing is made, loaded or installed: no dump directory appears in a
    // base directory that was not there.
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;   // "%T" stands for the top directory
        std::string              strOutput;
    };
    // The message repeats the path as it was given. A word after "-D" that is itself an option is
    // not taken as the directory, so in "-D -D %T" the first one is refused although a good path
    // follows.
    const SCase cases[] = {
        { "missing", { "-D", "%T/no/such/dir" }, "ERROR: The base directory %T/no/such/dir (-D) does not exist\n" },
        { "missing, relative", { "-D", "nowhere" }, "ERROR: The base directory nowhere (-D) does not exist\n" },
        { "a file, not a directory", { "-D", "%T/kvx-server" }, "ERROR: The base directory %T/kvx-server (-D) is not a directory\n" },
        { "-D as the last argument", { "-D" }, "ERROR: -D needs a directory, as in -D /opt/kvx-server\n" },
        { "-D followed by an option", { "-D", "-n" }, "ERROR: -D needs a directory, as in -D /opt/kvx-server\n" },
        { "-D followed by -D", { "-D", "-D", "%T" }, "ERROR: -D needs a directory, as in -D /opt/kvx-server\n" },
    };
    std::vector<SConsoleMode> modes = LINE_CONSOLE_MODES;
    // The banner flag is not consulted in this test: the same output is expected in every mode, as
    // the refusal comes before any banner.
    modes.push_back({ "detached", { "-d" }, false });
    for (const SCase& c : cases)
        for (const SConsoleMode& mode : modes)
        {
            SCOPED_TRACE(std::string(c.szName) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            auto fill = [&](std::string strText) {
                for (size_t uiAt; (uiAt = strText.find("%T")) != std::string::npos;)
                    strText.replace(uiAt, 2, server.GetTop());
                return strText;
            };
            // The finish arguments go before the row's own, so that a lone "-D" really is the last
            // argument. They also end the run if a server should start after all.
            std::vector<std::string> arguments = Join(mode.arguments, { "--test-finish-after", "1" });
            for (const std::string& strArgument : c.arguments)
                arguments.push_back(fill(strArgument));
            const SChildResult result = server.Run(arguments);
            EXPECT_TRUE(result.bExited);
            EXPECT_EQ(result.iExitStatus, 1);
            EXPECT_EQ(result.strStdout, fill(c.strOutput));
            EXPECT_EQ(result.strStderr, "");
            EXPECT_EQ(server.Record(), "") << "a module was loaded";
            struct stat info;
            // Looks at the first part of no/such/dir, so a directory made only part of the way
            // would be noticed too.
            EXPECT_NE(stat(server.Path("no").c_str(), &info), 0) << "the missing directory was made";
            EXPECT_NE(stat(server.Path("mods/deathmatch/dumps").c_str(), &info), 0) << "the crash handler was installed";
        }
}

// The server's own directory holds a full set of modules, yet the run must fail, because "-D"
// points the search away from it.
TEST(ServerStartup, RootAsBaseDirectoryLooksForTheModulesAtTheRoot)
{
    struct stat info;
    // With such a file present the server would find a library at the root, and the expected
    // failure would not come about.
    if (stat("/net.so", &info) == 0)
        GTEST_SKIP() << "/net.so exists on this machine";
    // Removing every trailing separator would leave nothing of these three, and an empty value
    // means the working directory, where the modules are found. The root therefore has to survive
    // the trimming.
    for (const char* szRoot : { "/", "///", "\\" })
    {
        SCOPED_TRACE(szRoot);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const SChildResult result = server.Run({ "-x", "-D", szRoot, "--test-finish-after", "1" });
        EXPECT_EQ(result.iExitStatus, 1);
        // The root stays "/": the module is looked for as "/net.so", not
        // as the network path "//net.so".
        EXPECT_EQ(result.strStdout,
                  KVX_BANNER + MissingLibraryLine("/net.so") + "ERROR: Loading network library (net.so) failed!\n" + KVX_PRESS_Q);
    }
}

// The arguments are joined by single blanks in the record, so the empty one shows up as two blanks
// in a row. The count recorded with them confirms that it was not dropped.
TEST(ServerStartup, ModReceivesTheCommandLineUnchanged)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    // Core switches, mod options, values equal to switches, near-misses of
    // switches and an empty argument all pass through as they are.
    const std::vector<std::string> arguments = { "--config", "my.conf", "-x", "--port", "22003", "", "-S", "-sn", "--novoice",
                                                 "-v",       "-D",      ".",  "--ip", "-x",    "--test-finish-after", "1" };
    const SChildResult result = server.Run(arguments);
    EXPECT_EQ(result.iExitStatus, 0);
    // The banner shows that "-S" and "-sn" were not taken for "-s", and that "-v" further back did
    // not bring up the version answer.
    EXPECT_EQ(result.strStdout, KVX_BANNER);
    // The count includes the program name: 16 arguments give "Startup 17 ./kvx-server".
    std::string strExpected = "Startup " + std::to_string(arguments.size() + 1) + " ./kvx-server";
    for (const std::string& strArgument : arguments)
        strExpected += " " + strArgument;
    EXPECT_THAT(RecordOperations(server.RecordLines(), { "Startup" }), ElementsAreArray(Lines{ strExpected }));
}

// A parent process sees only the low eight bits of an exit code. So -1 arrives as 255, and 300 as
// 300 - 256 = 44.
TEST(ServerStartup, ExitStatusIsTheModsExitCodeAfterANormalEnd)
{
    struct SCase
    {
        std::vector<std::string> arguments;
        int                      iExitStatus;
    };
    const SCase cases[] = {
        { {}, 0 },
        { { "--test-exit-code", "7" }, 7 },
        { { "--test-exit-code", "-1" }, 255 },
        { { "--test-exit-code", "300" }, 300 & 0xff },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const SChildResult result = server.Run(Join(c.arguments, { "-x", "--test-finish-after", "2" }));
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, c.iExitStatus);
    }
}

// The switch has to match exactly: other case, one dash too few, or a character more, even a
// trailing blank, makes it an ordinary argument and the server starts.
TEST(ServerStartup, VersionIsAnsweredOnlyAsTheFirstArgument)
{
    struct SCase
    {
        std::vector<std::string> arguments;
        bool                     bVersion;
    };
    // The rows that start a server carry the finish arguments, since their run would not end by
    // itself otherwise. Those answered with the version can do without them.
    const SCase cases[] = {
        { { "-v" }, true },
        { { "--version" }, true },
        { { "-v", "-s" }, true },
        { { "--version", "--test-finish-after", "1" }, true },
        { { "-V", "--test-finish-after", "1" }, false },
        { { "-vv", "--test-finish-after", "1" }, false },
        { { "-v ", "--test-finish-after", "1" }, false },
        { { "--version2", "--test-finish-after", "1" }, false },
        { { "--Version", "--test-finish-after", "1" }, false },
        { { "-version", "--test-finish-after", "1" }, false },
        { { "--v", "--test-finish-after", "1" }, false },
        { { "-x", "-v", "--test-finish-after", "1" }, false },
        { { "-x", "--version", "--test-finish-after", "1" }, false },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const SChildResult result = server.Run(c.arguments);
        EXPECT_TRUE(result.bExited);
        if (c.bVersion)
        {
            // The version answer ends with status 1, not 0, so a caller has to go by the output to
            // tell it from a failed start.
            EXPECT_EQ(result.iExitStatus, 1);
            EXPECT_EQ(result.strStdout, "KVX:DQ Server v1.5.9\n");
            // No server started: no module was loaded.
            EXPECT_EQ(server.Record(), "");
        }
        else
        {
            EXPECT_EQ(result.iExitStatus, 0);
            EXPECT_EQ(result.strStdout, KVX_BANNER);
            EXPECT_EQ(RecordOperations(server.RecordLines(), { "Startup" }).size(), 1u);
        }
    }
}
