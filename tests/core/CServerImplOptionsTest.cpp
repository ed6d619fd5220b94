// The option parser of the server object: the five process-wide flags and
// the base directory that one command line leaves behind.
#include "CServerImpl.h"
#include "Options.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{
    // The five process-wide flags as one value, so that a case compares them all at once.
    struct SFlags
    {
        bool bSilent, bDaemon, bNoCurses, bSimple, bNoCrashReports;
        bool operator==(const SFlags& other) const
        {
            return bSilent == other.bSilent && bDaemon == other.bDaemon && bNoCurses == other.bNoCurses && bSimple == other.bSimple &&
                   bNoCrashReports == other.bNoCrashReports;
        }
    };

    // Lets a failed EXPECT_EQ print the flags by name.
    std::ostream& operator<<(std::ostream& os, const SFlags& flags)
    {
        return os << "silent " << flags.bSilent << " daemon " << flags.bDaemon << " nocurses " << flags.bNoCurses << " simple "
                  << flags.bSimple << " nocrash " << flags.bNoCrashReports;
    }

    SFlags CurrentFlags()
    {
        // The order must follow the fields of SFlags. All five are bool, so a swapped pair would
        // still compile and compare the wrong flags.
        return { g_bSilentMode, g_bDaemonMode, g_bNoCursesMode, g_bSimpleConsole, g_bNoCrashReports };
    }

    void ClearFlags()
    {
        g_bSilentMode = g_bDaemonMode = g_bNoCursesMode = g_bSimpleConsole = g_bNoCrashReports = false;
    }

    // Parses argv as given (argv[0] included) on a fresh server object;
    // answers the base directory, and whether the parser took the line.
    std::string Parse(CServerImpl& server, std::vector<std::string> arguments, bool bAccepted = true)
    {
        std::vector<char*> argv;
        for (std::string& strArgument : arguments)
            argv.push_back(strArgument.data());
        argv.push_back(nullptr);
        EXPECT_EQ(server.ParseArguments(static_cast<int>(arguments.size()), argv.data()), bAccepted);
        return server.GetBaseDirectory();
    }

    // Whether the test's standard output is a terminal decides two flags
    // before any argument is read.
    bool StdoutIsTerminal()
    {
        return isatty(STDOUT_FILENO) != 0;
    }
}

TEST(CServerImplOptions, EachSwitchSetsItsFlagsAndOnlyWholeArgumentsCount)
{
    const bool bPlain = !StdoutIsTerminal();
    struct SCase
    {
        std::vector<std::string> arguments;
        SFlags                   expected;
        std::string              strBaseDirectory;
        bool                     bAccepted = true;
    };
    const SCase cases[] = {
        { { "kvx-server" }, { false, false, bPlain, bPlain, false }, "" },
        { { "kvx-server", "-s" }, { true, false, bPlain, bPlain, false }, "" },
        { { "kvx-server", "-d" }, { false, true, bPlain, bPlain, false }, "" },
        { { "kvx-server", "-n" }, { false, false, true, true, false }, "" },
        { { "kvx-server", "-t" }, { false, false, bPlain, true, false }, "" },
        { { "kvx-server", "-x" }, { false, false, bPlain, bPlain, true }, "" },
        { { "kvx-server", "-f" }, { false, false, false, false, false }, "" },
        { { "kvx-server", "-n", "-f" }, { false, false, false, false, false }, "" },
        { { "kvx-server", "-f", "-n" }, { false, false, true, true, false }, "" },
        { { "kvx-server", "-t", "-f" }, { false, false, false, false, false }, "" },
        // Combined letters, upper case and longer words are not switches.
        { { "kvx-server", "-sd", "-S", "-nx", "--silent", "-" }, { false, false, bPlain, bPlain, false }, "" },
        // An option value is examined like any other argument.
        { { "kvx-server", "--config", "-s" }, { true, false, bPlain, bPlain, false }, "" },
        { { "kvx-server", "-D", "/srv/game" }, { false, false, bPlain, bPlain, false }, "/srv/game" },
        { { "kvx-server", "-D", "/a", "-D", "b/c" }, { false, false, bPlain, bPlain, false }, "b/c" },
        // -D without a directory after it (none, or an option) is refused,
        // and the parse stops there: the option is not taken for a switch.
        { { "kvx-server", "-D", "-s" }, { false, false, bPlain, bPlain, false }, "", false },
        { { "kvx-server", "-x", "-D" }, { false, false, bPlain, bPlain, true }, "", false },
        { { "kvx-server", "-D", "-x", "-n" }, { false, false, bPlain, bPlain, false }, "", false },
        { { "kvx-server", "-D", "./-s" }, { false, false, bPlain, bPlain, false }, "./-s" },
        { { "kvx-server", "-D", "" }, { false, false, bPlain, bPlain, false }, "" },
        { { "kvx-server", "-D", "C:\\srv\\game\\" }, { false, false, bPlain, bPlain, false }, "C:\\srv\\game\\" },
    };
    for (const SCase& c : cases)
    {
        std::string strLine;
        for (const std::string& strArgument : c.arguments)
            strLine += "[" + strArgument + "]";
        SCOPED_TRACE(strLine);
        ClearFlags();
        CServerImpl server;
        EXPECT_EQ(Parse(server, c.arguments, c.bAccepted), c.strBaseDirectory);
        EXPECT_EQ(CurrentFlags(), c.expected);
    }
    ClearFlags();
}

TEST(CServerImplOptions, ALaterParseOnlyAddsFlagsAndKeepsTheBaseDirectory)
{
    ClearFlags();
    CServerImpl server;
    Parse(server, { "kvx-server", "-s", "-x", "-D", "/srv/one" });
    // The second line names neither -s, -x nor -D, so what is checked for them below can only come
    // from the first.
    Parse(server, { "kvx-server", "-t" });
    EXPECT_TRUE(g_bSilentMode);
    EXPECT_TRUE(g_bNoCrashReports);
    EXPECT_TRUE(g_bSimpleConsole);
    EXPECT_EQ(server.GetBaseDirectory(), "/srv/one");
    ClearFlags();
}
