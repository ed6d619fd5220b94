// The full-screen console on a terminal: the status bar with its markers and
// limits, the input line, the log area, a terminal without colours, a change
// of the terminal's size, the failure prompt, and the terminal given back at
// the end however the server ends.
#include "BuildPaths.h"
#include "CConsoleServer.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace
{
    // Curses colour numbers as the terminal's palette indexes.
    constexpr int BLACK = 0;
    constexpr int GREEN = 2;
    constexpr int WHITE = 7;

    // The character at column n is the digit n % 10, so Digits(12) is "012345678901". A shorter
    // result is the beginning of a longer one, which lets a test compare the shown part of
    // Digits(100) with Digits(79), and a shifted or cut text shows up at once.
    std::string Digits(int iCount)
    {
        std::string strText;
        for (int i = 0; i < iCount; ++i)
            strText += static_cast<char>('0' + i % 10);
        return strText;
    }

    // Every cell of the row from the column on has this background.
    bool RowHasBackground(const CTerminal& terminal, int iRow, int iColour, int iFromColumn = 0)
    {
        for (int i = iFromColumn; i < terminal.GetColumns(); ++i)
            if (!terminal.GetCell(iRow, i).background.IsIndex(iColour))
                return false;
        return true;
    }

    // Text for failure messages: a bold red x on white reads 'x' fg 1 bg 7 bold. A colour that is
    // neither the default nor a palette index is reduced to "rgb", without its components.
    std::string CellDescription(const STerminalCell& cell)
    {
        auto colour = [](const STerminalColour& c) {
            return c.bDefault ? std::string("default") : c.bIndexed ? std::to_string(c.iIndex) : std::string("rgb");
        };
        return "'" + cell.strText + "' fg " + colour(cell.foreground) + " bg " + colour(cell.background) +
               (cell.bBold ? " bold" : "");
    }

    // The terminal was given back: the pty's settings as before, the normal
    // screen, a visible cursor and the cursor keys in their normal mode.
    void ExpectTerminalGivenBack(const CTerminal& terminal)
    {
        EXPECT_TRUE(terminal.AreModesRestored());
        EXPECT_FALSE(terminal.IsAlternateScreen());
        EXPECT_TRUE(terminal.IsCursorVisible());
        const std::string& strOutput = terminal.GetOutput();
        // A reset opens the console a second time, so the output may hold several switches to
        // application cursor keys. Searching from the last one means that an earlier run's switch
        // back cannot stand in for the final one.
        const size_t       uiKeypadOn = strOutput.rfind("\x1b[?1h");
        // A run that never switched the cursor keys on fails here, so this helper suits runs that
        // opened the console. The ASSERT leaves the helper alone; the calling test goes on.
        ASSERT_NE(uiKeypadOn, std::string::npos);
        EXPECT_NE(strOutput.find("\x1b[?1l", uiKeypadOn), std::string::npos) << "keypad mode left on";
    }
}

TEST(ConsoleScreen, StatusBarMarkersSetColourAndBoldOfTheNextCharacter)
{
    struct SCase
    {
        const char* szName;
        const char* szStatus;        // as given to the mod, with escapes
        const char* szText;          // what row 0 shows from column 0
        const char* szForeground;    // per character: the palette index
        const char* szBold;          // per character: 1 when bold
    };
    // The doubled backslash keeps \x82 as four plain characters on the command line. In the first
    // case x gets digit 1 and y is back at 0, so a marker lasts for one character. Under "every
    // marker", a and b share colour 7 and differ in bold, as c and f do with colour 1.
    const SCase cases[] = {
        { "a marker colours one character", "\\x82xy", "xy", "10", "00" },
        { "of two markers the later one wins", "\\x80\\x84z", "z", "4", "0" },
        { "every marker", "\\x80a\\x81b\\x82c\\x83d\\x84e\\x85f\\x86g\\x87h", "abcdefgh", "77124124", "10000111" },
        { "a marker last draws nothing", "ab\\x85", "ab", "00", "00" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Each case starts its own server. It is declared before the terminal, so the terminal is
        // destroyed first. A failed ASSERT ends the whole test, and the cases after it do not run.
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions({ "--test-status", c.szStatus }));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        const std::string strText = c.szText;
        ASSERT_TRUE(terminal.WaitForText(0, 0, strText)) << terminal.DumpScreen();
        for (size_t i = 0; i < strText.size(); ++i)
        {
            // The shown texts are plain ASCII, so the index of a byte is also its column and its
            // position in szForeground and szBold.
            const STerminalCell cell = terminal.GetCell(0, static_cast<int>(i));
            SCOPED_TRACE("column " + std::to_string(i) + ": " + CellDescription(cell));
            EXPECT_TRUE(cell.foreground.IsIndex(c.szForeground[i] - '0'));
            EXPECT_TRUE(cell.background.IsIndex(WHITE));
            EXPECT_EQ(cell.bBold, c.szBold[i] == '1');
        }
        // The rest of the bar is its blank background.
        EXPECT_EQ(terminal.GetText(0, static_cast<int>(strText.size()), 10), std::string(10, ' '));
        // The background has to be white under the characters too: a marker changes the foreground
        // and the weight, not the bar's own colour.
        EXPECT_TRUE(RowHasBackground(terminal, 0, WHITE)) << CellDescription(terminal.GetCell(0, 79));
        EXPECT_TRUE(terminal.Type("quit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}

TEST(ConsoleScreen, StatusBarStopsAtTheBufferAndTheWidthOfTheTerminal)
{
    // The mod fills the 80-byte buffer as far as its terminator allows.
    struct SCase
    {
        const char* szName;
        std::string strStatus;
        int         iColumns;
        std::string strShown;
    };
    // Digits(100) is cut to 79 because the terminator takes the last of the 80 bytes. In the
    // second case the decoded marker uses up one of the 40 positions without drawing anything, so
    // 39 digits appear and the last column stays blank. Without a marker all 40 columns are
    // filled.
    const SCase cases[] = {
        { "79 bytes and the terminator on 120 columns", Digits(100), 120, Digits(79) },
        { "40 byte positions on 40 columns, the marker included", "\\x82" + Digits(50), 40, Digits(39) },
        { "the width without markers", Digits(60), 40, Digits(40) },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions({ "--test-status", c.strStatus }, 24, c.iColumns));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(terminal.WaitForText(0, 0, c.strShown)) << terminal.DumpScreen();
        // The wait above would also accept a longer text that begins the same way; comparing the
        // full row catches one digit too many. The padding is 41, 1 and 0 blanks in the three
        // cases. The subtraction is unsigned, so strShown must not be longer than the row.
        EXPECT_EQ(terminal.GetText(0), c.strShown + std::string(c.iColumns - c.strShown.size(), ' '));
        EXPECT_TRUE(RowHasBackground(terminal, 0, WHITE));
        EXPECT_TRUE(terminal.Type("quit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}

TEST(ConsoleScreen, StatusBarDrawsAtMostEightyBytesOfATextWithoutTerminator)
{
    // A mod may fill all 80 bytes; the probe hands the bar a longer text.
    STerminalOptions options;
    options.strProgram = BuildPath("tests/console_status_probe");
    // The first entry is the program's own name, argv[0]; the status text is the second. The text
    // has its terminator at byte 100, well past the 80 bytes the bar may draw.
    options.arguments = { "console_status_probe", Digits(100) };
    options.iColumns = 120;
    CTerminal terminal(options);
    ASSERT_TRUE(terminal.WaitForText(0, 0, Digits(80))) << terminal.DumpScreen();
    // Gives late output time to arrive, so that an 81st character would be on the screen before
    // the row is compared.
    terminal.Pump(200);
    EXPECT_EQ(terminal.GetText(0), Digits(80) + std::string(40, ' '));
    // The probe reads single keys, so no Enter follows. It closes the console before it returns 0,
    // which is why the terminal can be checked once the exit has been seen.
    EXPECT_TRUE(terminal.Type("q"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    ExpectTerminalGivenBack(terminal);
}

TEST(ConsoleScreen, AShorterStatusTextLeavesTheColumnsBeyondIt)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "--test-status", "ABCDEF" }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    ASSERT_TRUE(terminal.WaitForText(0, 0, "ABCDEF")) << terminal.DumpScreen();
    ASSERT_TRUE(terminal.Type("!status xy\r"));
    // The command has to reach the mod before the bar is looked at, otherwise the old text could
    // still be there for that reason alone.
    ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand !status xy"));
    // The two new characters replace A and B, and C to F stay from the old text. The bar is drawn
    // over what is there and is not cleared first.
    EXPECT_TRUE(terminal.WaitForText(0, 0, "xyCDEF ")) << terminal.DumpScreen();
    terminal.Pump(200);
    EXPECT_EQ(terminal.GetText(0, 0, 8), "xyCDEF  ");
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(terminal.GetCell(0, i).foreground.IsIndex(BLACK)) << i;
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
}

TEST(ConsoleScreen, InputLineIsBlackOnGreenOnTheLastRowAndShowsTheTypedText)
{
    struct SCase
    {
        int iRows;
        int iColumns;
    };
    // The second size shows that the input line follows the terminal's height and width and is not
    // fixed to row 23 and 80 columns.
    for (const SCase& c : { SCase{ 24, 80 }, SCase{ 30, 100 } })
    {
        SCOPED_TRACE(std::to_string(c.iRows) + "x" + std::to_string(c.iColumns));
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions({}, c.iRows, c.iColumns));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        const int iLast = c.iRows - 1;
        // The green row is awaited first, because the check of the rows above it would pass on a
        // screen that has not been drawn yet. That check samples column 5 of each row.
        ASSERT_TRUE(terminal.WaitFor([&](const CTerminal& t) { return RowHasBackground(t, iLast, GREEN); }))
            << CellDescription(terminal.GetCell(iLast, 0));
        // Nothing else is green.
        for (int iRow = 0; iRow < iLast; ++iRow)
            EXPECT_FALSE(terminal.GetCell(iRow, 5).background.IsIndex(GREEN)) << iRow;

        // The last character is two bytes in UTF-8 but one column wide. The text therefore covers
        // columns 0 to 6 and the cursor belongs on column 7; counting bytes would put it on 8.
        ASSERT_TRUE(terminal.Type("hello \xc4\x85"));
        ASSERT_TRUE(terminal.WaitForText(iLast, 0, "hello \xc4\x85 ")) << terminal.DumpScreen();
        for (int i = 0; i < 7; ++i)
        {
            const STerminalCell cell = terminal.GetCell(iLast, i);
            EXPECT_TRUE(cell.foreground.IsIndex(BLACK)) << i << ": " << CellDescription(cell);
            EXPECT_TRUE(cell.background.IsIndex(GREEN)) << i << ": " << CellDescription(cell);
        }
        EXPECT_TRUE(RowHasBackground(terminal, iLast, GREEN));
        int iRow = -1, iColumn = -1;
        terminal.GetCursor(iRow, iColumn);
        EXPECT_EQ(iRow, iLast);
        EXPECT_EQ(iColumn, 7);
        // The first Enter sends off the text still on the input line, so that quit stands on a
        // line of its own.
        EXPECT_TRUE(terminal.Type("\rquit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}

TEST(ConsoleScreen, LogAreaScrollsBetweenStatusBarAndInputLine)
{
    std::string strLines;
    for (int i = 1; i <= 40; ++i)
        strLines += "L" + std::to_string(i) + "\\n";
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "--test-status", "STATUS", "--test-print", strLines }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    // The log fills rows 1 to 22, the newest line at the bottom; the status
    // bar stays on row 0, and the input line's row gets its background back
    // after the last line scrolled out of it.
    auto logShows = [](const CTerminal& t, int iNewest) {
        for (int iRow = 1; iRow <= 22; ++iRow)
            if (t.GetText(iRow, 0, 4) != "L" + std::to_string(iNewest - 22 + iRow) + " ")
                return false;
        return true;
    };
    EXPECT_TRUE(terminal.WaitFor([&](const CTerminal& t) { return logShows(t, 40) && t.GetText(0, 0, 7) == "STATUS "; }))
        << terminal.DumpScreen();
    // Awaited separately from the log text, because the row's background may be redrawn after the
    // text has already appeared.
    EXPECT_TRUE(terminal.WaitFor([](const CTerminal& t) { return RowHasBackground(t, 23, GREEN); }))
        << terminal.DumpScreen() << "row 23: " << CellDescription(terminal.GetCell(23, 0));

    // An entered line is echoed into the log and scrolls it by one row.
    ASSERT_TRUE(terminal.Type("say hi\r"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand say hi"));
    ASSERT_TRUE(terminal.WaitForText(22, 0, "say hi ")) << terminal.DumpScreen();
    // The echo took row 22, so each log line moved up by one: L40 from row 22 to 21, and L20 from
    // row 2 to 1. The status bar is outside the scrolled area and must not move.
    EXPECT_EQ(terminal.GetText(21, 0, 4), "L40 ");
    EXPECT_EQ(terminal.GetText(1, 0, 4), "L20 ");
    EXPECT_EQ(terminal.GetText(0, 0, 7), "STATUS ");
    EXPECT_TRUE(terminal.WaitFor([](const CTerminal& t) { return RowHasBackground(t, 23, GREEN) && t.GetText(23, 0, 3) == "   "; }))
        << terminal.DumpScreen() << "row 23: " << CellDescription(terminal.GetCell(23, 0));

    // Enter on an empty line prints an empty log line; the mod hears nothing.
    ASSERT_TRUE(terminal.Type("\r"));
    EXPECT_TRUE(terminal.WaitForText(21, 0, "say hi ")) << terminal.DumpScreen();
    EXPECT_EQ(terminal.GetText(22, 0, 10), std::string(10, ' '));
    // The list still holds the one earlier command, so the empty line added no entry, although the
    // log moved up for it.
    EXPECT_EQ(server.Commands(), std::vector<std::string>{ "say hi" });
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
}

TEST(ConsoleScreen, SimpleConsoleHasNoStatusBarAndNeverAsksForTheStatusText)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "-t", "--test-status", "STATUS" }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    ASSERT_TRUE(terminal.WaitForText(0, 0, "KVX:VELK Server for KVX:DQ")) << terminal.DumpScreen();
    // The finished input line shows that the console has been drawn; before that, a missing white
    // bar on row 0 would prove nothing.
    ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return RowHasBackground(t, 23, GREEN); }));
    EXPECT_FALSE(terminal.GetCell(0, 40).background.IsIndex(WHITE));
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    // The record is read after the server has ended, so it covers the run up to its shutdown and
    // not just the first frames.
    for (const std::string& strLine : server.RecordLines())
        EXPECT_EQ(strLine.find("GetStatusText"), std::string::npos);
    EXPECT_EQ(terminal.DumpScreen().find("STATUS"), std::string::npos);
}

TEST(ConsoleScreen, ResetTakesTheTerminalAgainWithTheSameLayout)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "--test-status", "\\x82STATUS" }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    ASSERT_TRUE(terminal.Type("reset\r"));
    // Waits for the run after the reset to pulse before typing, so that the word goes to the newly
    // opened console and not to the one being closed.
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1", 20000, 2));
    ASSERT_TRUE(terminal.Type("again"));
    // All conditions are tested on the same screen state. Checked one after the other, some could
    // be met by the first run's screen and the rest by the second's.
    EXPECT_TRUE(terminal.WaitFor([](const CTerminal& t) {
        return t.IsAlternateScreen() && t.GetText(0, 0, 7) == "STATUS " && t.GetCell(0, 0).foreground.IsIndex(1) &&
               RowHasBackground(t, 0, WHITE) && RowHasBackground(t, 23, GREEN) && t.GetText(23, 0, 6) == "again ";
    })) << terminal.DumpScreen();
    // The second run starts a fresh screen with its banner at the top.
    EXPECT_EQ(terminal.GetText(1, 0, 26), "KVX:VELK Server for KVX:DQ");
    EXPECT_TRUE(terminal.Type("\rquit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    ExpectTerminalGivenBack(terminal);
}

TEST(ConsoleScreen, TerminalIsGivenBackHoweverTheServerEnds)
{
    struct SCase
    {
        const char* szName;
        std::vector<std::string> arguments;
        const char* szKeys;        // typed once the console is up
        int         iSignals;      // SIGTERMs sent after that
        bool        bExited;
        // Read together with bExited: 0 is an exit status in the first five cases, while in the
        // last one the process is ended by the signal itself and SIGTERM is the signal's number.
        int         iResult;       // exit status or signal
    };
    const SCase cases[] = {
        { "quit", {}, "quit\r", 0, true, 0 },
        { "exit in capitals", {}, "EXIT\r", 0, true, 0 },
        { "the mod finishes", {}, "!finish\r", 0, true, 0 },
        { "reset, then quit", {}, "reset\r", 0, true, 0 },
        { "one SIGTERM", {}, "", 1, true, 0 },
        // The second signal arrives while the mod is still shutting down.
        { "a second SIGTERM", { "--test-slow-shutdown", "5000" }, "", 2, false, SIGTERM },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions(c.arguments));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(server.EndAsOperator(terminal, c.szKeys, c.iSignals));
        const STerminalExit result = terminal.WaitForExit(20000);
        // A timeout has to be ruled out first, since a process that is still running has neither
        // an exit status nor a signal to compare.
        ASSERT_FALSE(result.bTimedOut);
        EXPECT_EQ(result.bExited, c.bExited);
        EXPECT_EQ(c.bExited ? result.iExitStatus : result.iSignal, c.iResult);
        // This holds for the signal case as well. A process killed by a signal runs no exit
        // handlers, so the terminal has to be restored in some other way before the process is
        // gone.
        ExpectTerminalGivenBack(terminal);
    }
}

TEST(ConsoleScreen, TerminalWithoutColoursGetsTheSameLayoutInPlainAttributes)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    // The vt100 description has no colours. The markers are the same kind as on a colour terminal:
    // of \x85 the bold remains and its colour is dropped, while \x82 leaves its character plain.
    CTerminal terminal(server.TerminalOptions({ "--test-status", "\\x82up\\x85!" }, 24, 80, "vt100"));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    ASSERT_TRUE(terminal.WaitForText(0, 0, "up! ")) << terminal.DumpScreen();
    for (int i = 0; i < 3; ++i)
    {
        const STerminalCell cell = terminal.GetCell(0, i);
        EXPECT_TRUE(cell.foreground.bDefault) << CellDescription(cell);
        EXPECT_TRUE(cell.background.bDefault) << CellDescription(cell);
    }
    EXPECT_TRUE(terminal.GetCell(0, 2).bBold);
    EXPECT_FALSE(terminal.GetCell(0, 0).bBold);
    // Foreground colours begin with ESC [ 3 and background colours with ESC [ 4. A cursor move to
    // row 3 or 4, counted from one, can begin with the same bytes, so this looks at the output
    // before a command is typed and echoed further down the log.
    EXPECT_EQ(terminal.GetOutput().find("\x1b[3"), std::string::npos) << "a colour was set";
    EXPECT_EQ(terminal.GetOutput().find("\x1b[4"), std::string::npos) << "a colour was set";

    // The input line still sits on the last row; vt100's Backspace is ^H.
    ASSERT_TRUE(PlayKeys(terminal, "abc<B>d"));
    ASSERT_TRUE(terminal.WaitForText(23, 0, "abd ")) << terminal.DumpScreen();
    // The cursor moves left onto the d and x replaces it, turning "abd" into "abx". In an
    // inserting line the mod would get "abxd".
    ASSERT_TRUE(PlayKeys(terminal, "<L>x<E>"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand abx"));
    // Echoed into the log below the banner and its empty line.
    EXPECT_TRUE(terminal.WaitForText(3, 0, "abx ")) << terminal.DumpScreen();
    EXPECT_TRUE(terminal.WaitForText(23, 0, "    ")) << terminal.DumpScreen();
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    ExpectTerminalGivenBack(terminal);
}

TEST(ConsoleScreen, ResizeLaysTheScreenOutAgainAndKeepsTheTypedLine)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "--test-status", Digits(100) }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    // Leaves the cursor on column 3, on the x and not after the text, so that a resize that puts
    // the cursor back at the end of the line is noticed.
    ASSERT_TRUE(PlayKeys(terminal, "halx<L>"));
    ASSERT_TRUE(terminal.WaitForText(23, 0, "halx ")) << terminal.DumpScreen();

    struct SSize
    {
        int iRows;
        int iColumns;
    };
    // The terminal grows, shrinks in both directions and returns to 24x80. The same server goes
    // through all three, so each layout starts from what the previous one left behind.
    for (const SSize& size : { SSize{ 40, 120 }, SSize{ 20, 60 }, SSize{ 24, 80 } })
    {
        SCOPED_TRACE(std::to_string(size.iRows) + "x" + std::to_string(size.iColumns));
        terminal.Resize(size.iRows, size.iColumns);
        const int         iLast = size.iRows - 1;
        // The mod's text ends at 79 characters and the row may end earlier: 79 digits at 120
        // columns, 60 at 60 and 79 again at 80.
        const std::string strStatus = Digits(std::min(79, size.iColumns));
        // The result is kept instead of being asserted here, so that the cursor can be read
        // afterwards and added to the failure message.
        const bool        bLaidOut = terminal.WaitFor([&](const CTerminal& t) {
            int iRow, iColumn;
            t.GetCursor(iRow, iColumn);
            return t.GetText(0, 0, static_cast<int>(strStatus.size())) == strStatus && RowHasBackground(t, 0, WHITE) &&
                   RowHasBackground(t, iLast, GREEN) && t.GetText(iLast, 0, 5) == "halx " && iRow == iLast && iColumn == 3;
        });
        int iRow, iColumn;
        terminal.GetCursor(iRow, iColumn);
        EXPECT_TRUE(bLaidOut) << terminal.DumpScreen() << "cursor " << iRow << "," << iColumn << "\n"
                              << "row 0 end: " << CellDescription(terminal.GetCell(0, size.iColumns - 1)) << "\n"
                              << "last row end: " << CellDescription(terminal.GetCell(iLast, size.iColumns - 1));
        // Nothing of the input line stays behind in the log area.
        for (int iLogRow = 1; iLogRow < iLast; ++iLogRow)
            EXPECT_FALSE(terminal.GetCell(iLogRow, 0).background.IsIndex(GREEN)) << "row " << iLogRow;
    }
    // The cursor stayed on the 'x': typing replaces it.
    ASSERT_TRUE(PlayKeys(terminal, "f<E>"));
    // The f went over the x, so "halx" became "half". This command arrives only if both the text
    // and the cursor position came through the three resizes.
    EXPECT_TRUE(server.WaitForRecord(&terminal, "HandleCommand half"));
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    ExpectTerminalGivenBack(terminal);
}

TEST(ConsoleScreen, ResizeOfTheSimpleConsoleKeepsTheInputLineOnTheLastRow)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "-t" }));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    ASSERT_TRUE(terminal.Type("ab"));
    ASSERT_TRUE(terminal.WaitForText(23, 0, "ab ")) << terminal.DumpScreen();
    terminal.Resize(30, 100);
    // The last row moves from 23 to 29, and the cursor has to stay on column 2, behind "ab". The
    // letter typed next then completes the command to "abc".
    EXPECT_TRUE(terminal.WaitFor([](const CTerminal& t) {
        int iRow, iColumn;
        t.GetCursor(iRow, iColumn);
        return RowHasBackground(t, 29, GREEN) && t.GetText(29, 0, 3) == "ab " && iRow == 29 && iColumn == 2;
    })) << terminal.DumpScreen();
    // No status bar appears; the log keeps row 0.
    EXPECT_FALSE(terminal.GetCell(0, 50).background.IsIndex(WHITE));
    EXPECT_EQ(terminal.GetText(0, 0, 8), "KVX:VELK");
    ASSERT_TRUE(terminal.Type("c\r"));
    EXPECT_TRUE(server.WaitForRecord(&terminal, "HandleCommand abc"));
    EXPECT_TRUE(terminal.Type("quit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    ExpectTerminalGivenBack(terminal);
}

TEST(ConsoleScreen, ShrinkingTheTerminalKeepsTheNewestLogLines)
{
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;
        // The log's first row: 1 below a status bar, 0 in the simple console, which has none.
        int                      iLogTop;
    };
    const SCase cases[] = {
        { "full-screen", {}, 1 },
        { "simple", { "-t" }, 0 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer           server;
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), { "--test-print-lines", "30" });
        // On 40 rows the banner and the 30 lines fit without scrolling. Which lines remain is
        // therefore decided by the shrinking and not by earlier output.
        CTerminal terminal(server.TerminalOptions(arguments, 40, 80));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(terminal.WaitForScreenText("line 30")) << terminal.DumpScreen();
        ASSERT_TRUE(terminal.Type("ab"));
        terminal.Resize(15, 80);
        // The log's rows above the input line show the newest lines, the
        // last one right above it; the typed text is still on the input line.
        auto newestShown = [&](const CTerminal& t) {
            for (int iRow = c.iLogTop; iRow <= 13; ++iRow)
                if (t.GetText(iRow, 0, 8) != "line " + std::to_string(30 - 13 + iRow) + " ")
                    return false;
            return t.GetText(14, 0, 3) == "ab " && RowHasBackground(t, 14, GREEN);
        };
        EXPECT_TRUE(terminal.WaitFor(newestShown)) << terminal.DumpScreen();
        ASSERT_TRUE(terminal.Type("\rquit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}

TEST(ConsoleScreen, HangUpShutsTheModDownInEveryConsoleMode)
{
    for (const std::vector<std::string>& mode : { std::vector<std::string>{}, std::vector<std::string>{ "-t" }, std::vector<std::string>{ "-n" } })
    {
        SCOPED_TRACE(mode.empty() ? "full-screen" : mode[0]);
        CConsoleServer           server;
        std::vector<std::string> arguments = mode;
        // The mod's own exit code is neither 0 nor the code of another ending tested here. Getting
        // 6 back shows that the server ended through the mod's shutdown and was not simply killed
        // by the signal.
        arguments.insert(arguments.end(), { "--test-exit-code", "6" });
        CTerminal terminal(server.TerminalOptions(arguments));
        // The mod records its pulses in all three modes, so this one wait serves them all and the
        // signal arrives while the mod is running.
        ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
        ASSERT_TRUE(terminal.Signal(SIGHUP));
        const STerminalExit result = terminal.WaitForExit(20000);
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 6);
        const std::vector<std::string> lines = server.RecordLines();
        // Exactly one: none would mean the mod was skipped, and two that both the signal and the
        // normal end had shut it down.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Shutdown"), 1);
        // Just the pty settings are compared, because the fuller check also demands the cursor key
        // switch of an opened full-window console in the output.
        EXPECT_TRUE(terminal.AreModesRestored());
    }
}

TEST(ConsoleScreen, FailurePromptEndsOnlyWithLowerCaseQAndTheFailureStaysInView)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "--test-refuse-startup", "--test-print", "ERROR: kvxserver.conf:10: bad\\n" }));
    ASSERT_TRUE(terminal.WaitForScreenText("Press Q to shut down the server!", 20000)) << terminal.DumpScreen();
    // The prompt names a capital Q, yet the capital must not end it. Neither must another letter,
    // Enter, a blank or the several bytes an arrow key sends.
    ASSERT_TRUE(terminal.Type("Q"));
    ASSERT_TRUE(terminal.Type("x\r "));
    ASSERT_TRUE(terminal.Key(ETerminalKey::Up));
    // Still waiting a second later.
    EXPECT_TRUE(terminal.WaitForExit(1000).bTimedOut);
    EXPECT_TRUE(terminal.IsAlternateScreen());
    ASSERT_TRUE(terminal.Type("q"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 3);
    ExpectTerminalGivenBack(terminal);
    // The console took its screen with it; the text of the failed start is
    // printed again on the normal screen, without the prompt.
    EXPECT_EQ(terminal.DumpScreen().substr(0, 59), "KVX:VELK Server for KVX:DQ\n\nERROR: kvxserver.conf:10: bad\n\n")
        << terminal.DumpScreen();
    EXPECT_EQ(terminal.DumpScreen().find("Press Q"), std::string::npos) << terminal.DumpScreen();
}

TEST(ConsoleScreen, AFailedStartWithNoKeyboardToReadEndsAtOnce)
{
    // Output to the terminal, but no terminal to read the key from: nothing
    // waits. Detached, the started process prints the failure itself.
    struct SCase
    {
        const char* szName;
        const char* szScript;
        const char* szShown;
    };
    // With exec the server takes the shell's place, so its exit status reaches the terminal
    // directly. In the pipe case it replaces the last process of the pipeline, whose status the
    // shell passes on. The q in that pipe is not a key press, and the outcome is the same as with
    // /dev/null.
    const SCase cases[] = {
        { "standard input at /dev/null", "exec ./kvx-server --test-refuse-startup --test-print 'ERROR: bad\\n' </dev/null",
          "KVX:VELK Server for KVX:DQ\n\nERROR: bad\n" },
        { "standard input a pipe", "echo q | exec ./kvx-server --test-refuse-startup --test-print 'ERROR: bad\\n'",
          "KVX:VELK Server for KVX:DQ\n\nERROR: bad\n" },
        { "detached", "exec ./kvx-server -d --test-refuse-startup --test-print 'ERROR: bad\\n'",
          "KVX:VELK Server for KVX:DQ\n\nERROR: bad\n" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer   server;
        ASSERT_TRUE(server.IsLaidOut());
        // The server's options are taken over and just the program and its arguments replaced,
        // since the scripts start ./kvx-server by a relative path and depend on the working
        // directory.
        STerminalOptions options = server.TerminalOptions({});
        options.strProgram = "/bin/sh";
        options.arguments = { "sh", "-c", c.szScript };
        CTerminal           terminal(options);
        const STerminalExit result = terminal.WaitForExit(20000);
        EXPECT_FALSE(result.bTimedOut);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 3);
        EXPECT_FALSE(terminal.IsAlternateScreen());
        const std::string strScreen = terminal.DumpScreen();
        // The dump goes on with the remaining rows of the screen, so only as many characters as
        // the expected text has are compared.
        EXPECT_EQ(strScreen.substr(0, strlen(c.szShown)), c.szShown) << strScreen;
        EXPECT_EQ(strScreen.find("Press Q"), std::string::npos) << strScreen;
        EXPECT_TRUE(terminal.AreModesRestored());
    }
}
