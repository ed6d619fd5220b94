// The input line and the command history of the full-screen console, typed
// on a terminal: each case is a key script (see PlayKeys) and the lines the
// mod receives, or the input line the screen shows.
#include "CConsoleServer.h"
#include "TestClock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <gtest/gtest.h>

namespace
{
    // Ends every script, so that the test knows all keys before it were taken.
    const std::string END_MARK = "~end";

    // Cases in one test share m_Server, and Run starts a new terminal on it for each script. Tests
    // that build a local CConsoleServer do so because their script ends the server itself, leaves
    // text on the input line or needs other options, which Run's closing end mark and "quit" would
    // not fit.
    class ConsoleInput : public testing::Test
    {
    protected:
        // Starts a server, types the script and then the end mark, and
        // answers the lines the mod received before the mark.
        std::vector<std::string> Run(const std::string& strScript, std::vector<std::string> arguments = {})
        {
            arguments.insert(arguments.end(), FAST_FRAMES.begin(), FAST_FRAMES.end());
            // Each script starts with an empty record and a new server.
            std::remove(m_Server.GetRecordPath().c_str());
            // The old record has to be gone before this start: the record path stays the same from
            // script to script, and an end mark left by the previous one could satisfy the wait
            // below too early. Failures further down are returned as a one-element list, so the
            // caller's comparison prints the reason.
            CTerminal terminal(m_Server.TerminalOptions(arguments));
            if (!m_Server.WaitForConsole(terminal))
                return { "(no console) " + terminal.DumpScreen() };
            // The mark is typed straight after the script, so a script has to end with its own
            // <E>; text left on the line would be joined to the mark.
            if (!PlayKeys(terminal, strScript + END_MARK + "<E>"))
                return { "(keys not taken)" };
            if (!m_Server.WaitForRecord(&terminal, "HandleCommand " + END_MARK))
                return { "(no end mark) " + terminal.DumpScreen() };
            std::vector<std::string> commands = m_Server.Commands();
            // The wait above guarantees at least one command, and nothing was typed after the
            // mark, so the last entry is the mark itself.
            commands.pop_back();
            terminal.Type("quit\r");
            const STerminalExit result = terminal.WaitForExit(20000);
            EXPECT_TRUE(result.bExited && result.iExitStatus == 0) << "did not quit";
            return commands;
        }

        CConsoleServer m_Server;
    };

    using CLines = std::vector<std::string>;

    // Collects the numbers of the "PulseAt " lines in record order; 8 is the length of that
    // prefix, so "PulseAt 1500" gives 1500. Plain "Pulse 1" lines do not match. The callers
    // compare the values with MonotonicMicroseconds.
    std::vector<long long> PulseTimes(const CConsoleServer& server)
    {
        std::vector<long long> times;
        for (const std::string& strLine : server.RecordLines())
            if (strLine.compare(0, 8, "PulseAt ") == 0)
                times.push_back(std::stoll(strLine.substr(8)));
        return times;
    }

    // "abcdefghijklmnopqrstuvwxyz" repeated to iCount characters.
    std::string Letters(size_t uiCount)
    {
        // The letter depends on the index alone, so a row scrolled by the wrong amount shows
        // different text unless it is off by a multiple of 26. Letters(28) ends in "zab".
        std::string strText;
        for (size_t i = 0; i < uiCount; ++i)
            strText += static_cast<char>('a' + i % 26);
        return strText;
    }

    // The highest "tick N" the log area shows, or 0.
    int NewestTick(const CTerminal& terminal)
    {
        // The last row is left out because it is the input line. Taking the maximum makes the
        // result independent of the order of the rows, and atoi stops at the blanks that may
        // follow the number.
        int iNewest = 0;
        for (int iRow = 0; iRow < terminal.GetRows() - 1; ++iRow)
        {
            const std::string strRow = terminal.GetText(iRow);
            if (strRow.compare(0, 5, "tick ") == 0)
                iNewest = std::max(iNewest, atoi(strRow.c_str() + 5));
        }
        return iNewest;
    }
}

// The cases describe a line of cells with a terminator. In "abc<L><L><B>x<R><R><E>" the cursor
// goes from 3 to 1, Backspace puts the end at column 0, and x overwrites that end, so "bc" belongs
// to the line again. Two steps right bring the cursor behind c, and Enter sends "xbc"; without
// them it would send "x".
TEST_F(ConsoleInput, EditingKeysDecideTheLineTheModReceives)
{
    struct SCase
    {
        const char* szName;
        std::string strScript;
        CLines      expected;
    };
    // In the case of 254 characters the six b's find no room, Backspace takes the last a, and c
    // fills its place: 253 a's and c. The script with control characters is split before its last
    // c because a hex escape takes in all hex digits that follow, and c is one.
    const SCase cases[] = {
        { "plain line", "say hi<E>", { "say hi" } },
        { "Enter ends the line at the cursor", "abc<L><L><E>", { "a" } },
        { "typing overwrites at the cursor", "abc<L><L>X<E>", { "aX" } },
        { "Backspace ends the line where it leaves the cursor", "abc<L><L><B>x<E>", { "x" } },
        { "typing over the terminator joins what stood right of it", "abc<L><L><B>x<R><R><E>", { "xbc" } },
        { "right stops at the end of the line", "abc<L><L><L><R><R><R><R><R>d<E>", { "abcd" } },
        { "left stops at column 0", "<L><L>ab<L><L><L>c<R><E>", { "cb" } },
        { "Backspace at column 0 does nothing", "<B><B>ab<B><B><B>c<E>", { "c" } },
        { "Backspace to empty, then Enter sends nothing", "ab<B><B><E>z<E>", { "z" } },
        { "empty lines send nothing", "<E><E>a<E><E>", { "a" } },
        { "keys without an action are not typed", "a<H><F1><F5><X>b<E>", { "ab" } },
        { "modified keys, Insert, Page Up, End", "a\x1b[1;5D\x1b[1;2A\x1b[2~\x1b[5~\x1bOFb<E>", { "ab" } },
        { "254 characters at most; Backspace still works",
          std::string(254, 'a') + "bbbbbb<B>c<E>", { std::string(253, 'a') + "c" } },
        { "a line longer than the limit is cut", std::string(300, 'q') + "<E>", { std::string(254, 'q') } },
        { "a built-in word with spaces is a command", " quit<E>quit now<E>exit <E>resets<E>",
          { " quit", "quit now", "exit ", "resets" } },
        { "control characters are never typed", "a\x01\tb\x1d\x7f\xc2\x85\xc2\x9f" "c<E>", { "ac" } },
        { "a lone Escape is not typed", "<Esc>say<E>", { "say" } },
        { "cursor keys still work after an Escape", "abc<Esc><L><L>X<Esc><R><E>", { "aXc" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // EXPECT rather than ASSERT lets the remaining cases run after a failure; the trace above
        // names the case that failed.
        EXPECT_EQ(Run(c.strScript), c.expected);
    }
}

TEST_F(ConsoleInput, NonAsciiCharactersAreTypedAsUtf8EvenWhereTheirCodesEqualKeyCodes)
{
    // U+0102..U+0107 are 258..263: the codes of down, up, left, right, home
    // and backspace. Typed, each must stay a character.
    struct SCase
    {
        const char* szName;
        std::string strScript;
        CLines      expected;
    };
    // In "cursor keys count characters" the line has three characters in five bytes. Two steps
    // left put the cursor at character 1, the new letter replaces the whole two-byte one there,
    // and one step right passes x, so Enter sends all three.
    const SCase cases[] = {
        { "the six letters", "\xc4\x82\xc4\x83\xc4\x84\xc4\x85\xc4\x86\xc4\x87<E>", { "\xc4\x82\xc4\x83\xc4\x84\xc4\x85\xc4\x86\xc4\x87" } },
        { "'\xc4\x87' is not Backspace", "ab\xc4\x87<E>", { "ab\xc4\x87" } },
        { "'\xc4\x85' is not cursor right", "ab<L>\xc4\x85<E>", { "a\xc4\x85" } },
        { "'\xc4\x84' is not cursor left", "ab\xc4\x84<E>", { "ab\xc4\x84" } },
        { "'\xc4\x82' is not history forward", "x<E><U>\xc4\x82<E>", { "x", "x\xc4\x82" } },
        { "'\xc4\x83' is not history back", "x<E>\xc4\x83<E>", { "x", "\xc4\x83" } },
        { "Polish text", "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84<E>",
          { "za\xc5\xbc\xc3\xb3\xc5\x82\xc4\x87 g\xc4\x99\xc5\x9bl\xc4\x85 ja\xc5\xba\xc5\x84" } },
        { "euro, CJK and a character beyond the BMP", "\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80<E>",
          { "\xe2\x82\xac \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80" } },
        { "cursor keys count characters, not bytes", "\xc4\x85\xc4\x99x<L><L>\xc3\xb3<R><E>", { "\xc4\x85\xc3\xb3x" } },
        { "a recalled line keeps its characters", "\xc5\xbc\xc3\xb3\xc5\x82w<E><U><E>", { "\xc5\xbc\xc3\xb3\xc5\x82w", "\xc5\xbc\xc3\xb3\xc5\x82w" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(Run(c.strScript), c.expected);
    }
}

// Browsing works on editable copies of the entries. In "one<E>two<E><U>X<U><D><E>" the edit "twoX"
// is still there after a visit to "one", and Enter sends it. The history is then one, two, twoX,
// so two steps up show "two" with its entered text.
TEST_F(ConsoleInput, HistoryRecallsEnteredLinesAndKeepsEditsUntilTheNextEnter)
{
    struct SCase
    {
        const char* szName;
        std::string strScript;
        CLines      expected;
    };
    // The repeated-line cases tell the histories apart by their second step up: after b, a, a it
    // must reach b, which a second stored a would prevent; after s, h, s it must reach h, where an
    // ignored last s would give s. In the case of the forgotten edit, the Enter after <D> is on an
    // empty line: it sends nothing and still discards "oneZ".
    const SCase cases[] = {
        { "up with no history does nothing", "<U><U>a<E>", { "a" } },
        { "up shows the newest", "a<E>b<E><U><E>", { "a", "b", "b" } },
        { "up twice the one before", "a<E>b<E><U><U><E>", { "a", "b", "a" } },
        { "up stops at the oldest", "a<E>b<E><U><U><U><U><E>", { "a", "b", "a" } },
        { "down goes back towards the newest", "a<E>b<E><U><U><D><E>", { "a", "b", "b" } },
        { "down past the newest returns to the typed line", "a<E>b<E>xy<U><U><D><D><E>", { "a", "b", "xy" } },
        { "down with nothing recalled does nothing", "a<E>x<D><E>", { "a", "x" } },
        { "an edit survives browsing away and back", "one<E>two<E><U>X<U><D><E>", { "one", "two", "twoX" } },
        { "after Enter every entry shows its entered text again", "one<E>two<E><U>X<U><D><E><U><U><E>",
          { "one", "two", "twoX", "two" } },
        { "an edit left by going down is forgotten after Enter", "one<E><U>Z<D><E><U><E>", { "one", "one" } },
        { "the line being typed survives browsing", "a<E>half<U><D> done<E>", { "a", "half done" } },
        { "a repeated line is added once", "b<E>a<E>a<E><U><U><E>", { "b", "a", "a", "b" } },
        { "a line repeated later is added again", "s<E>h<E>s<E><U><U><E>", { "s", "h", "s", "h" } },
        { "the recalled line can be edited like a typed one", "abc<E><U><L><B>X<R><E>", { "abc", "aXc" } },
        { "an empty Enter leaves the history alone", "a<E><E><U><E>", { "a", "a" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(Run(c.strScript), c.expected);
    }
}

// Run cannot be used here, because the word under test ends the server before an end mark could be
// entered.
TEST_F(ConsoleInput, BuiltInWordsQuitInAnyCaseAndNeverReachTheMod)
{
    for (const char* szWord : { "quit", "QUIT", "Quit", "exit", "eXiT" })
    {
        SCOPED_TRACE(szWord);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        std::vector<std::string> arguments = FAST_FRAMES;
        CTerminal                terminal(server.TerminalOptions(arguments));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(PlayKeys(terminal, std::string("first<E>") + szWord + "<E>"));
        // No other key asks the server to stop, so a clean exit within the time limit shows that
        // the word itself was understood.
        const STerminalExit result = terminal.WaitForExit(20000);
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0);
        // Read after the exit, when the run can add no more lines. "first" proves that commands
        // were being delivered, so the absence of the word means something.
        EXPECT_EQ(server.Commands(), CLines{ "first" });
    }
}

TEST_F(ConsoleInput, ResetRestartsAndLeavesTheHistoryWithoutTheWord)
{
    std::vector<std::string> arguments = FAST_FRAMES;
    CTerminal                terminal(m_Server.TerminalOptions(arguments));
    ASSERT_TRUE(m_Server.WaitForConsole(terminal));
    ASSERT_TRUE(PlayKeys(terminal, "a<E>b<E>ReSeT<E>"));
    // The 2 asks for the second "Pulse 1". The first run has already left one in the record, so
    // waiting for a single one would not show a restart.
    ASSERT_TRUE(m_Server.WaitForRecord(&terminal, "Pulse 1", 20000, 2)) << "no second run";
    ASSERT_TRUE(m_Server.WaitForConsole(terminal));
    // Up, up, up: b, a, still a; "ReSeT" is not among them.
    ASSERT_TRUE(PlayKeys(terminal, "<U><E><U><U><U><E>" + END_MARK + "<E>"));
    ASSERT_TRUE(m_Server.WaitForRecord(&terminal, "HandleCommand " + END_MARK));
    // Both runs write to one record: a and b come from before the reset, the next b from one step
    // up, and the last a from three steps up, which stop at the oldest entry. Had the word been
    // kept in the history, the first step up would have recalled it.
    EXPECT_EQ(m_Server.Commands(), (CLines{ "a", "b", "b", "a", END_MARK }));
    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    // One shutdown belongs to the reset and one to the quit. Each comparison adds 0 or 1.
    int iShutdowns = 0;
    for (const std::string& strLine : m_Server.RecordLines())
        iShutdowns += strLine == "Shutdown";
    EXPECT_EQ(iShutdowns, 2);
}

TEST_F(ConsoleInput, InputLineShowsTheEditsAndTheCursor)
{
    struct SCase
    {
        const char* szName;
        std::string strScript;
        // The trailing blanks are part of the check: "one" with four blanks covers the six cells
        // of "longer", so leftovers of the replaced line would be noticed.
        std::string strShown;    // the input row from column 0
        // Counted in characters, not bytes: three two-byte letters and X put the cursor at 4,
        // although they take 7 bytes in strShown.
        int         iCursor;     // its column
    };
    const SCase cases[] = {
        { "typed", "abc", "abc ", 3 },
        { "left twice", "abc<L><L>", "abc ", 1 },
        { "Backspace after left blanks the character before the cursor", "abc<L><L><B>", " bc ", 0 },
        { "typing over it", "abc<L><L><B>x", "xbc ", 1 },
        { "Backspace at the end", "abc<B>", "ab  ", 2 },
        { "right stops at the end of the line", "abc<L><R><R><R>", "abc ", 3 },
        { "non-ASCII", "\xc4\x82\xc4\x85\xc4\x87X", "\xc4\x82\xc4\x85\xc4\x87X ", 4 },
        { "a recalled line replaces the typed one", "one<E>longer<U>", "one    ", 3 },
        { "down back to the typed line", "one<E>longer<U><D>", "longer ", 6 },
        { "Enter empties the line", "abc<E>", "    ", 0 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions(FAST_FRAMES));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(PlayKeys(terminal, c.strScript));
        // Text and cursor are tested together in one state of the screen, and repeatedly, because
        // the keys may still be on their way through the server when PlayKeys returns.
        const bool bShown = terminal.WaitFor([&](const CTerminal& t) {
            int iRow, iColumn;
            t.GetCursor(iRow, iColumn);
            return t.GetText(23).compare(0, c.strShown.size(), c.strShown) == 0 &&
                   iRow == 23 && iColumn == c.iCursor;
        });
        int iRow, iColumn;
        terminal.GetCursor(iRow, iColumn);
        EXPECT_TRUE(bShown) << "input row: '" << terminal.GetText(23, 0, 12) << "' cursor " << iRow << "," << iColumn;
        // The leading Enter clears what the script left on the line; otherwise "abc" would turn
        // the word into "abcquit", which does not quit.
        ASSERT_TRUE(terminal.Type("\rquit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}

TEST_F(ConsoleInput, ALoneEscapeDoesNotHoldUpTheFramesAndQuitStillQuits)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    std::vector<std::string> arguments = FAST_FRAMES;
    arguments.push_back("--test-pulse-times");
    CTerminal terminal(server.TerminalOptions(arguments));
    ASSERT_TRUE(server.WaitForConsole(terminal));
    // Taken before the key is sent, so that a frame delayed by the Escape cannot fall before this
    // time.
    const long long llEscape = MonotonicMicroseconds();
    ASSERT_TRUE(terminal.Key(ETerminalKey::Escape));
    // Frames go on while curses waits for the rest of a sequence that never
    // comes; wait for the frames of the next half second.
    ASSERT_TRUE(terminal.WaitFor([&](const CTerminal&) {
        const std::vector<long long> times = PulseTimes(server);
        return !times.empty() && times.back() > llEscape + 500000;
    }));
    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    // An Escape that had become part of the line would have made "quit" an ordinary command, which
    // would be listed here.
    EXPECT_EQ(server.Commands(), CLines{});

    // A gap counts when it overlaps the span from 50 ms before the Escape to 500 ms after it, and
    // then with its whole length: frames at -60 ms and +10 ms give 70 ms. Slow frames at start-up
    // or shutdown stay out of the result.
    long long llLongestGap = 0;
    const std::vector<long long> times = PulseTimes(server);
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] >= llEscape - 50000 && times[i - 1] <= llEscape + 500000)
            llLongestGap = std::max(llLongestGap, times[i] - times[i - 1]);
    EXPECT_LE(llLongestGap, 200000) << "the longest gap between two frames around the Escape, in microseconds";
}

TEST_F(ConsoleInput, InputRowShowsTheLineAroundTheCursorWhileTheLogScrolls)
{
    // The mod prints a line every 100 ms while the keys are typed; once the
    // row shows what is expected it must stay so while more lines come.
    struct SCase
    {
        std::string strName;
        std::string strScript;
        int         iColumns;
        std::string strRow;      // the input row from column 0, marks included
        int         iCursor;     // the cursor's column
        // May be shorter than the row shows, since Enter ends the line at the cursor: "abc" after
        // <L><B> shows "a c " with the cursor at 1 and runs "a".
        std::string strCommand;  // what Enter then runs
    };
    const std::string strLong = Letters(150);
    auto              withX = [](std::string strText, size_t uiAt) {
        strText[uiAt] = 'X';
        return strText;
    };
    const std::string strMiddle = Letters(110);
    std::string       strBackspaces;
    for (int i = 0; i < 15; ++i)
        strBackspaces += "<B>";
    std::vector<SCase> cases;
    for (int iColumns : { 80, 40 })
    {
        const std::string strWidth = " on " + std::to_string(iColumns) + " columns";
        // Index of the first character shown behind the "<" mark. On 80 columns the 150 letters
        // are shown from 72 on; X goes to index 147, the cursor to 148, and so to column 148 - 72
        // + 1 = 77. On 40 columns it is 148 - 112 + 1 = 37.
        const size_t      uiLongFirst = iColumns == 80 ? 72 : 112;
        // Fifteen Backspaces leave 95 of the 110 characters, so the cursor stands at column 95 -
        // 32 + 1 = 64 on 80 columns and at 95 - 72 + 1 = 24 on 40.
        const size_t      uiMiddleFirst = iColumns == 80 ? 32 : 72;
        cases.push_back({ "typed text stays while lines are logged" + strWidth, "say hello", iColumns, "say hello ", 9, "say hello" });
        cases.push_back({ "a long line, Left three times and X" + strWidth, strLong + "<L><L><L>X", iColumns,
                          "<" + withX(strLong, 147).substr(uiLongFirst), static_cast<int>(148 - uiLongFirst + 1),
                          withX(strLong, 147).substr(0, 148) });
        cases.push_back({ "110 characters and 15 Backspaces" + strWidth, strMiddle + strBackspaces, iColumns,
                          "<" + strMiddle.substr(uiMiddleFirst, 95 - uiMiddleFirst) + " ", static_cast<int>(95 - uiMiddleFirst + 1),
                          strMiddle.substr(0, 95) });
        // The expected rows are states that no earlier key leaves behind.
        cases.push_back({ "control characters take no cells" + strWidth, "ab\x01\tc<L><B>", iColumns, "a c ", 1, "a" });
    }
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strName);
        CConsoleServer           server;
        std::vector<std::string> arguments = FAST_FRAMES;
        // The log is full from the start, so that every new line scrolls it.
        arguments.insert(arguments.end(), { "--test-print-every", "100", "--test-print-lines", "30" });
        CTerminal terminal(server.TerminalOptions(arguments, 24, c.iColumns));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        ASSERT_TRUE(PlayKeys(terminal, c.strScript));
        auto rowIsRight = [&](const CTerminal& t) {
            int iRow, iColumn;
            t.GetCursor(iRow, iColumn);
            return t.GetText(23).compare(0, c.strRow.size(), c.strRow) == 0 && iRow == 23 && iColumn == c.iCursor;
        };
        // A function rather than a string, because the screen has to be read at the moment of a
        // failure; the streamed message is evaluated only then.
        auto describe = [&] {
            int iRow, iColumn;
            terminal.GetCursor(iRow, iColumn);
            return "input row '" + terminal.GetText(23) + "' cursor " + std::to_string(iRow) + "," + std::to_string(iColumn);
        };
        // The row has to be right once before the check that it stays right can begin.
        ASSERT_TRUE(terminal.WaitFor(rowIsRight)) << describe();
        // The row's text is never touched by the log; the cursor visits the
        // log while a frame's update is on its way, and is back on the row
        // once it has arrived.
        const int iTick = NewestTick(terminal);
        bool      bStayed = true;
        EXPECT_TRUE(terminal.WaitFor([&](const CTerminal& t) {
            // The &= keeps a single wrong state in memory even if the next update repairs the row.
            // The wait ends at once in that case, and otherwise after three newer ticks, so its
            // own failure means only that the log stood still.
            bStayed &= t.GetText(23).compare(0, c.strRow.size(), c.strRow) == 0;
            return !bStayed || NewestTick(t) >= iTick + 3;
        })) << "no more log lines";
        EXPECT_TRUE(bStayed) << describe();
        // The cursor was left out of the check above, so its return to the row is waited for
        // separately.
        EXPECT_TRUE(terminal.WaitFor(rowIsRight)) << describe();
        ASSERT_TRUE(PlayKeys(terminal, "<E>"));
        ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand " + c.strCommand)) << Printable(server.Commands().empty() ? "" : server.Commands().back());
        ASSERT_TRUE(terminal.Type("quit\r"));
        EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
    }
}
