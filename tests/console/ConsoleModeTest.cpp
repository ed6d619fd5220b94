// The console's mode from the option flags: silent beats plain, plain beats
// simple; plain keys are read in silent mode too when plain was asked for.
#include "ConsoleMode.h"

#include "Options.h"

#include <gtest/gtest.h>

TEST(ConsoleMode, FromTheOptionFlags)
{
    // The eight rows are all combinations of the three flags, so the order of precedence is
    // covered completely. bPlainKeys equals bNoCurses in each of them: silent mode changes the
    // output mode but not whether plain keys are read.
    const struct
    {
        bool         bSilent;
        bool         bNoCurses;
        bool         bSimple;
        EConsoleMode expected;
        bool         bPlainKeys;
    } cases[] = {
        { false, false, false, EConsoleMode::Full, false },   { false, false, true, EConsoleMode::Simple, false },
        { false, true, false, EConsoleMode::Plain, true },    { false, true, true, EConsoleMode::Plain, true },
        { true, false, false, EConsoleMode::Silent, false },  { true, false, true, EConsoleMode::Silent, false },
        { true, true, false, EConsoleMode::Silent, true },    { true, true, true, EConsoleMode::Silent, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "silent " << c.bSilent << ", no curses " << c.bNoCurses << ", simple " << c.bSimple);
        // The functions under test take no arguments and depend on these globals, so all three are
        // set anew for each row.
        g_bSilentMode = c.bSilent;
        g_bNoCursesMode = c.bNoCurses;
        g_bSimpleConsole = c.bSimple;
        EXPECT_EQ(GetConsoleMode(), c.expected);
        EXPECT_EQ(IsScreenMode(GetConsoleMode()), c.expected == EConsoleMode::Simple || c.expected == EConsoleMode::Full);
        EXPECT_EQ(ReadsPlainKeys(), c.bPlainKeys);
    }
    // The flags outlive this test; left at the last row's values, they would affect later tests in
    // the same process.
    g_bSilentMode = g_bNoCursesMode = g_bSimpleConsole = false;
}
