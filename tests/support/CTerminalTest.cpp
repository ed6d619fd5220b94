// The terminal harness against small shell programs: the console tests rely
// on it reporting cells, colours, keys, sizes, exits and the terminal's
// modes as a real terminal would see them.
#include "CTerminal.h"

#include <csignal>
#include <gtest/gtest.h>

namespace
{
    // Builds options that run the script through sh -c; the first argument, "sh", is the program's
    // own name (argv[0]). Most scripts end in a sleep so that the program is still alive while the
    // test inspects the screen or sends keys.
    STerminalOptions Shell(const std::string& strScript, int iRows = 24, int iColumns = 80)
    {
        STerminalOptions options;
        options.strProgram = "/bin/sh";
        options.arguments = { "sh", "-c", strScript };
        options.iRows = iRows;
        options.iColumns = iColumns;
        return options;
    }

    // Reads iCount bytes in raw mode and prints them in hexadecimal on the
    // next line, so that a test sees exactly what a key sent.
    std::string ByteDumpScript(int iCount, const std::string& strBefore = "")
    {
        // The order matters: raw mode and strBefore come before "ready", so a key sent after
        // "ready" appears is neither echoed nor translated, and the terminal has already seen any
        // mode change. dd ends only after iCount bytes, so a count above what the key sends would
        // block. stty sane then brings back normal newline output for the result line.
        return "stty raw -echo; " + strBefore + "printf 'ready\\r\\n'; x=$(dd bs=1 count=" + std::to_string(iCount) +
               " 2>/dev/null | od -An -tx1); stty sane; printf 'got:%s|\\n' \"$x\"; sleep 5";
    }

    // The bytes the dump script printed, as " 1b 5b 41".
    std::string WaitForDump(CTerminal& terminal)
    {
        // The bar is the last visible character of the dump line, so once it shows, the bytes
        // before it are on screen too. Failures come back as text with the screen dump, which the
        // caller's comparison then prints.
        if (!terminal.WaitForScreenText("|"))
            return "nothing: " + terminal.DumpScreen();
        for (int iRow = 0; iRow < terminal.GetRows(); ++iRow)
        {
            const std::string strRow = terminal.GetText(iRow);
            const size_t      uiStart = strRow.find("got:");
            // For "got: 1b 5b 41|" at column 0 the bar is at 13, so 13 - 0 - 4 = 9 characters are
            // taken, leading space included.
            if (uiStart != std::string::npos)
                return strRow.substr(uiStart + 4, strRow.find('|') - uiStart - 4);
        }
        return "no dump: " + terminal.DumpScreen();
    }
}

TEST(CTerminal, ReportsTextColoursAndBoldPerCell)
{
    CTerminal terminal(Shell("printf 'a\\033[31mb\\033[1;34;47mc\\033[0m\\033[38;2;10;20;30md\\033[m\\304\\205e'; sleep 5"));
    // The literal is split before "e" because a hex escape would otherwise take that letter as
    // another digit.
    ASSERT_TRUE(terminal.WaitForText(0, 0, "abcd\xc4\x85" "e")) << terminal.DumpScreen();

    const STerminalCell plain = terminal.GetCell(0, 0);
    EXPECT_TRUE(plain.foreground.bDefault);
    EXPECT_TRUE(plain.background.bDefault);
    EXPECT_FALSE(plain.bBold);

    const STerminalCell red = terminal.GetCell(0, 1);
    EXPECT_TRUE(red.foreground.IsIndex(1));
    EXPECT_TRUE(red.background.bDefault);
    EXPECT_FALSE(red.bBold);

    // Codes 34 and 47 select palette entries 4 and 7. Bold is reported separately and must not
    // shift the foreground to a bright entry.
    const STerminalCell blueOnWhite = terminal.GetCell(0, 2);
    EXPECT_TRUE(blueOnWhite.foreground.IsIndex(4));
    EXPECT_TRUE(blueOnWhite.background.IsIndex(7));
    EXPECT_TRUE(blueOnWhite.bBold);

    // A direct colour is neither default nor indexed; only then do the three components carry the
    // value.
    const STerminalCell rgb = terminal.GetCell(0, 3);
    EXPECT_FALSE(rgb.foreground.bDefault);
    EXPECT_FALSE(rgb.foreground.bIndexed);
    EXPECT_EQ(rgb.foreground.ucRed, 10);
    EXPECT_EQ(rgb.foreground.ucGreen, 20);
    EXPECT_EQ(rgb.foreground.ucBlue, 30);

    EXPECT_EQ(terminal.GetCell(0, 4).strText, "\xc4\x85");
    EXPECT_TRUE(terminal.GetCell(0, 4).foreground.bDefault);
    // A cell that was never written reads as a space, not as an empty string.
    EXPECT_EQ(terminal.GetCell(0, 6).strText, " ");
    EXPECT_EQ(terminal.GetText(0, 1, 3), "bcd");

    // Starting from -1 makes the checks fail if the call leaves the variables untouched.
    int iRow = -1, iColumn = -1;
    terminal.GetCursor(iRow, iColumn);
    EXPECT_EQ(iRow, 0);
    // Six characters fill columns 0 to 5; the two-byte letter takes a single cell.
    EXPECT_EQ(iColumn, 6);
}

TEST(CTerminal, GivesTheProgramTheTerminalTypeLocaleAndSize)
{
    STerminalOptions options = Shell("printf '%s|%s|%s|%s|%s|' \"$TERM\" \"$LANG\" \"$LC_ALL\" \"$LINES\" \"$COLUMNS\"; "
                                     "stty size; sleep 5",
                                     30, 100);
    options.strTerm = "vt100";
    options.extraEnvironment = { "KVX_EXTRA=1" };
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.WaitForScreenText("30 100")) << terminal.DumpScreen();
    // LINES and COLUMNS print as nothing, hence the three bars in a row: the size must come from
    // the terminal itself, as stty reads it.
    EXPECT_EQ(terminal.GetText(0).substr(0, 27), "vt100|C.UTF-8|C.UTF-8|||30 ");
    EXPECT_EQ(terminal.GetRows(), 30);
    EXPECT_EQ(terminal.GetColumns(), 100);
}

TEST(CTerminal, KeysArriveAsTheTerminalSendsThemInItsCurrentMode)
{
    struct SCase
    {
        const char*  szName;
        std::string  strModeBefore;    // what the program sends before reading
        ETerminalKey key;
        int          iBytes;
        const char*  szExpected;
    };
    // iBytes must equal the length of the expected sequence. Application mode changes the middle
    // byte from 5b to 4f.
    const SCase cases[] = {
        { "up, normal cursor keys", "", ETerminalKey::Up, 3, " 1b 5b 41" },
        { "up, application cursor keys", "printf '\\033[?1h'; ", ETerminalKey::Up, 3, " 1b 4f 41" },
        { "left, application cursor keys", "printf '\\033[?1h'; ", ETerminalKey::Left, 3, " 1b 4f 44" },
        { "enter", "", ETerminalKey::Enter, 1, " 0d" },
        { "backspace", "", ETerminalKey::Backspace, 1, " 7f" },
        { "F1", "", ETerminalKey::F1, 3, " 1b 4f 50" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTerminal terminal(Shell(ByteDumpScript(c.iBytes, c.strModeBefore)));
        ASSERT_TRUE(terminal.WaitForScreenText("ready")) << terminal.DumpScreen();
        ASSERT_TRUE(terminal.Key(c.key));
        EXPECT_EQ(WaitForDump(terminal), c.szExpected);
    }
}

TEST(CTerminal, TypesCharactersAsUtf8AndBytesUnchanged)
{
    // Five bytes are expected: two for U+0102 (c4 82), then ff, which is not valid UTF-8 and must
    // pass unchanged, the configured backspace 08 instead of 7f, and 71.
    STerminalOptions options = Shell(ByteDumpScript(5));
    options.strBackspaceKey = "\b";
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.WaitForScreenText("ready")) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.TypeCharacter(0x102));    // 'Ă'
    ASSERT_TRUE(terminal.Type("\xff"));
    ASSERT_TRUE(terminal.Key(ETerminalKey::Backspace));
    ASSERT_TRUE(terminal.TypeCharacter('q'));
    EXPECT_EQ(WaitForDump(terminal), " c4 82 ff 08 71");
}

TEST(CTerminal, TypingDoesNotStallWhileTheProgramFloodsItsOutput)
{
    // 300 kB before the program reads: far more than the pseudo-terminal
    // buffers, so typing only gets through if the output keeps flowing.
    CTerminal terminal(Shell("i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' $i; i=$((i+1)); done; "
                             "read line; printf 'line:%s\\n' \"$line\"; sleep 5"));
    // Typed without waiting for any output. The terminal is still in line mode, where the carriage
    // return becomes the newline that ends read.
    ASSERT_TRUE(terminal.Type("hello\r"));
    EXPECT_TRUE(terminal.WaitForScreenText("line:hello")) << terminal.DumpScreen();
}

TEST(CTerminal, ResizeReachesTheProgramAndTheScreen)
{
    // "ready" follows the trap, since a size change before it would be ignored. The shell runs a
    // trap only between commands, so the short sleeps keep the answer prompt.
    CTerminal terminal(Shell("trap 'stty size' WINCH; printf 'ready\\n'; while :; do sleep 0.05; done"));
    ASSERT_TRUE(terminal.WaitForScreenText("ready"));
    terminal.Resize(40, 120);
    EXPECT_EQ(terminal.GetRows(), 40);
    EXPECT_EQ(terminal.GetColumns(), 120);
    EXPECT_TRUE(terminal.WaitForScreenText("40 120")) << terminal.DumpScreen();
    // Row 39 exists only after the resize, and its text is padded to the full width.
    EXPECT_EQ(terminal.GetText(39).size(), 120u);
}

TEST(CTerminal, ReportsExitStatusSignalAndTimeOut)
{
    {
        CTerminal           terminal(Shell("exit 7"));
        const STerminalExit result = terminal.WaitForExit();
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 7);
    }
    {
        // exec replaces the shell, so the signal reaches sleep directly and its death is the one
        // reported.
        CTerminal terminal(Shell("exec sleep 30"));
        EXPECT_TRUE(terminal.IsRunning());
        // A timed-out wait leaves the program running, and the terminal can be signalled and
        // waited on again.
        const STerminalExit early = terminal.WaitForExit(200);
        EXPECT_TRUE(early.bTimedOut);
        EXPECT_TRUE(terminal.Signal(SIGTERM));
        const STerminalExit result = terminal.WaitForExit();
        EXPECT_FALSE(result.bExited);
        EXPECT_EQ(result.iSignal, SIGTERM);
        EXPECT_FALSE(terminal.IsRunning());
    }
    {
        // Output written just before the end is still read.
        CTerminal terminal(Shell("printf 'last words'; exit 0"));
        EXPECT_TRUE(terminal.WaitForExit().bExited);
        EXPECT_EQ(terminal.GetText(0, 0, 10), "last words");
        EXPECT_FALSE(terminal.WaitForText(1, 0, "never", 2000));
    }
}

TEST(CTerminal, TellsWhetherTheProgramGaveTheTerminalBack)
{
    struct SCase
    {
        const char* szName;
        const char* szScript;
        bool        bModesRestored;
        bool        bAlternateScreen;
        bool        bCursorVisible;
    };
    // Line settings (stty) and screen state (escape sequences) are judged separately: a program
    // that leaves the alternate screen on and the cursor hidden still counts as having restored
    // the modes.
    const SCase cases[] = {
        { "untouched", "exit 0", true, false, true },
        { "raw mode left behind", "stty raw -echo; exit 0", false, false, true },
        { "raw mode undone", "s=$(stty -g); stty raw -echo; stty \"$s\"; exit 0", true, false, true },
        { "alternate screen left on", "printf '\\033[?1049h\\033[?25l'; exit 0", true, true, false },
        { "alternate screen left", "printf '\\033[?1049h\\033[?25l\\033[?1049l\\033[?25h'; exit 0", true, false, true },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTerminal terminal(Shell(c.szScript));
        // The state is read only after the exit, when the script can change nothing more.
        ASSERT_TRUE(terminal.WaitForExit().bExited);
        EXPECT_EQ(terminal.AreModesRestored(), c.bModesRestored);
        EXPECT_EQ(terminal.IsAlternateScreen(), c.bAlternateScreen);
        EXPECT_EQ(terminal.IsCursorVisible(), c.bCursorVisible);
    }
}
