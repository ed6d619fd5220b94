// Plain mode (no curses: "-n", or standard output not a terminal) and silent
// mode, through pipes and through a terminal: exact output, one character
// per frame, no echo, input that pauses or ends for a moment, a terminal
// that stops reading for a while, and the open file the shell shares never
// made non-blocking.
#include "CConsoleServer.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>

namespace
{
    const std::string BANNER = KVX_BANNER;

    int CountLines(const std::vector<std::string>& lines, const std::string& strPrefix)
    {
        int iCount = 0;
        for (const std::string& strLine : lines)
            iCount += strLine.compare(0, strPrefix.size(), strPrefix) == 0;
        return iCount;
    }

    bool IsNonBlocking(int iDescriptor)
    {
        const int iFlags = fcntl(iDescriptor, F_GETFL);
        return iFlags != -1 && (iFlags & O_NONBLOCK);
    }

    std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }
}

TEST(ConsolePlain, PipesGetExactlyThePrintedTextAndNoEcho)
{
    for (const std::vector<std::string>& mode : { std::vector<std::string>{}, std::vector<std::string>{ "-n" } })
    {
        SCOPED_TRACE(mode.empty() ? "output not a terminal" : "-n");
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        const SChildResult result =
            server.RunPiped(Concat(mode, { "--test-print", "no newline\\tat the end" }),
                            std::string("!print second\\x41\n!print \\n\n!print %s%n\nquit\n"));
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(result.strStdout, BANNER + "no newline\tat the end" + "secondA" + "\n" + "%s%n");
        EXPECT_EQ(result.strStderr, "");
        EXPECT_EQ(server.Commands(), (std::vector<std::string>{ "!print second\\x41", "!print \\n", "!print %s%n" }));
    }
}

TEST(ConsolePlain, ReadsOneCharacterPerFrame)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    // All of it is waiting in the pipe from the start.
    const SChildResult result = server.RunPiped(FAST_FRAMES, std::string("abc\nquit\n"));
    EXPECT_EQ(result.iExitStatus, 0);
    // Frame k reads character k before the mod's Pulse k: "abc\n" is taken
    // in frames 1 to 4, "quit\n" in 5 to 9, and the frame of the quit still
    // pulses.
    const std::vector<std::string> lines = server.RecordLines();
    std::vector<std::string>       beforeCommand;
    for (const std::string& strLine : lines)
    {
        if (strLine == "HandleCommand abc")
            break;
        beforeCommand.push_back(strLine);
    }
    ASSERT_LT(beforeCommand.size(), lines.size()) << "abc never arrived";
    EXPECT_EQ(CountLines(beforeCommand, "Pulse "), 3);
    EXPECT_EQ(CountLines(lines, "Pulse "), 9);
}

TEST(ConsolePlain, InputThatPausesOrSplitsACharacterStillArrives)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    // The pipe is empty for a while between the lines, and the bytes of
    // 'ż' (c5 bc) come in two writes with a pause between them.
    const SChildResult result = server.RunShell("(printf 'first\\n'; sleep 1; printf '!print \\305'; sleep 0.3; "
                                                "printf '\\274\\\\n\\n'; sleep 0.3; printf 'quit\\n') | $SERVER");
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{ "first", "!print \xc5\xbc\\n" }));
    EXPECT_EQ(result.strStdout, BANNER + "\xc5\xbc\n");
}

TEST(ConsolePlain, StandardInputIsBlockingAgainForTheNextProgramOnThePipe)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    // cat reads the same open pipe after the server: were it left
    // non-blocking, cat would meet an empty pipe and fail with EAGAIN.
    const SChildResult result =
        server.RunShell("(printf 'quit\\n'; sleep 1.5; printf 'after\\n') | { $SERVER; echo \"server:$?\"; cat; echo \"cat:$?\"; }");
    EXPECT_EQ(result.strStdout, BANNER + "server:0\nafter\ncat:0\n");
    EXPECT_EQ(result.strStderr, "");
}

TEST(ConsolePlain, StandardInputThatIsClosedEmptyOrAtItsEndIsNoObstacle)
{
    // The mod ends the run after 20 frames; nothing may wait for input.
    struct SCase
    {
        const char* szName;
        const char* szScript;
    };
    const SCase cases[] = {
        { "closed", "$SERVER --test-finish-after 20 <&-; echo \"status:$?\"" },
        { "/dev/null", "$SERVER --test-finish-after 20 </dev/null; echo \"status:$?\"" },
        { "a pipe that stays open and empty",
          "mkfifo fifo; sleep 30 >fifo 2>/dev/null & writer=$!; $SERVER --test-finish-after 20 <fifo; status=$?; "
          "kill $writer; echo \"status:$status\"" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        const SChildResult result = server.RunShell(c.szScript, 20000);
        EXPECT_FALSE(result.bTimedOut);
        EXPECT_EQ(result.strStdout, BANNER + "status:0\n");
        EXPECT_EQ(server.Commands(), std::vector<std::string>{});
    }
}

TEST(ConsolePlain, TerminalInPlainModeShowsOnlyTheTerminalsOwnEcho)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    // Standard output to a terminal is line-buffered; "-u" shows text
    // without a newline at once.
    CTerminal terminal(server.TerminalOptions({ "-n", "-u", "--test-print", "one\\ntwo" }));
    ASSERT_TRUE(terminal.WaitForText(3, 0, "two")) << terminal.DumpScreen();
    EXPECT_EQ(terminal.DumpScreen().substr(0, 37), "KVX:VELK Server for KVX:DQ\n\none\ntwo\n\n");
    int iRow, iColumn;
    terminal.GetCursor(iRow, iColumn);
    EXPECT_EQ(iRow, 3);
    EXPECT_EQ(iColumn, 3);
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
    // The terminal's one open file is standard output too.
    EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));

    ASSERT_TRUE(terminal.Type("!print <\\x41>\r"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand !print <\\x41>"));
    ASSERT_TRUE(terminal.WaitForScreenText("<A>")) << terminal.DumpScreen();
    // The line discipline echoed the line once; the server added nothing.
    const std::string& strOutput = terminal.GetOutput();
    const size_t       uiEcho = strOutput.find("!print <\\x41>");
    ASSERT_NE(uiEcho, std::string::npos);
    EXPECT_EQ(strOutput.find("!print", uiEcho + 1), std::string::npos) << Printable(strOutput);
    EXPECT_EQ(strOutput.substr(uiEcho), "!print <\\x41>\r\n<A>") << Printable(strOutput);

    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_TRUE(terminal.AreModesRestored());
    EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));
    EXPECT_EQ(strOutput.find("\x1b["), std::string::npos) << "a control sequence in plain mode";
}

TEST(ConsolePlain, EndOfInputFromTheTerminalDoesNotLeaveTheConsoleDeaf)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions(Concat({ "-n" }, FAST_FRAMES)));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
    // Ctrl-D on an empty line: a read that finds the end of input.
    ASSERT_TRUE(terminal.Type("\x04"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 100"));
    // Ctrl-D inside a line hands over what was typed so far.
    ASSERT_TRUE(terminal.Type("ab\x04"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 200"));
    ASSERT_TRUE(terminal.Type("c\r\x04\x04" "after\r"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "HandleCommand after")) << terminal.DumpScreen();
    EXPECT_EQ(server.Commands(), (std::vector<std::string>{ "abc", "after" }));
    ASSERT_TRUE(terminal.Type("\x04quit\r"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
}

TEST(ConsolePlain, TheTerminalIsNeverMadeNonBlockingHoweverTheServerEnds)
{
    // Descriptors 0, 1 and 2 share the terminal's open file: were it made
    // non-blocking for the reads, output to a terminal that falls behind
    // would fail and lose lines.
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> arguments;
        const char*              szKeys;
        int                      iSignals;
        bool                     bExited;
        int                      iResult;
    };
    const SCase cases[] = {
        { "quit", {}, "quit\r", 0, true, 0 },
        { "reset, then quit", {}, "reset\r", 0, true, 0 },
        { "the mod refuses to start", { "--test-refuse-startup" }, "", 0, true, 3 },
        { "one SIGTERM", {}, "", 1, true, 0 },
        { "a second SIGTERM", { "--test-slow-shutdown", "5000" }, "", 2, false, SIGTERM },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions(Concat({ "-n" }, c.arguments)));
        if (c.iResult != 3)
        {
            ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
            EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));
        }
        ASSERT_TRUE(server.EndAsOperator(terminal, c.szKeys, c.iSignals,
                                         [&] { EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor())); }));
        const STerminalExit result = terminal.WaitForExit(20000);
        ASSERT_FALSE(result.bTimedOut);
        EXPECT_EQ(result.bExited, c.bExited);
        EXPECT_EQ(c.bExited ? result.iExitStatus : result.iSignal, c.iResult);
        EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));
        EXPECT_TRUE(terminal.AreModesRestored());
    }
}

TEST(ConsolePlain, ATerminalThatStopsReadingForAWhileLosesNoLine)
{
    // Far more lines than the terminal buffers: the server's writes must
    // wait while the reader pauses, and every line arrives, in order.
    constexpr int LINE_COUNT = 30000;
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "-n", "--test-print-lines", std::to_string(LINE_COUNT), "--test-finish-after", "1" }));
    ASSERT_TRUE(terminal.WaitFor([](const CTerminal& t) { return t.GetOutput().find("line 1\r\n") != std::string::npos; }));
    EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));
    // The reader pauses, as a terminal stopped with Ctrl-S or a slow link does.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const STerminalExit result = terminal.WaitForExit(60000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);

    std::istringstream output(terminal.GetOutput());
    int                iExpected = 1;
    for (std::string strLine; std::getline(output, strLine);)
    {
        if (strLine.compare(0, 5, "line ") != 0)
            continue;
        ASSERT_EQ(strLine, "line " + std::to_string(iExpected) + "\r") << "a line lost or out of order";
        ++iExpected;
    }
    EXPECT_EQ(iExpected - 1, LINE_COUNT);
}

TEST(ConsolePlain, ControlCharactersAreNeverPartOfACommand)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    const SChildResult result = server.RunPiped(FAST_FRAMES, std::string("a\x01\tb\x1b" "[Ac\xc2\x85" "d\nquit\n"));
    EXPECT_EQ(result.iExitStatus, 0);
    // Escape is dropped, the rest of a cursor key's sequence is plain text.
    EXPECT_EQ(server.Commands(), std::vector<std::string>{ "ab[Acd" });
}

TEST(ConsolePlain, AByteThatBreaksOffACharacterIsStillRead)
{
    // A character cut off by a byte that cannot continue it is dropped; the
    // byte itself still counts, so a newline still ends the command.
    struct SCase
    {
        const char*              szName;
        std::string              strInput;
        std::vector<std::string> commands;
    };
    const SCase cases[] = {
        { "newline after a lead byte", "name Caf\xe9\nsay after\nquit\n", { "name Caf", "say after" } },
        { "letter after a lead byte", "a\xe2\x82" "b\nquit\n", { "ab" } },
        { "new lead byte after a lead byte", "a\xc5\xc5\xbc\nquit\n", { "a\xc5\xbc" } },
        { "stray continuation byte", "a\xbc" "b\nquit\n", { "ab" } },
    };
    for (const SCase& testCase : cases)
    {
        SCOPED_TRACE(testCase.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        const SChildResult result = server.RunPiped(FAST_FRAMES, testCase.strInput);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(server.Commands(), testCase.commands);
    }
}

TEST(ConsoleSilent, PrintfIsSilentWhilePrintMessageAndCommandsStillWork)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    const SChildResult result = server.RunPiped({ "-s", "--test-print", "hidden" }, std::string("!print also hidden\nquit\n"));
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_EQ(result.strStdout, "");
    // Standard output is a pipe, so the lines are read as in plain mode.
    EXPECT_EQ(server.Commands(), std::vector<std::string>{ "!print also hidden" });

    CConsoleServer     refusing;
    const SChildResult failed = refusing.RunPiped({ "-s", "--test-print", "hidden", "--test-refuse-startup" }, std::nullopt);
    EXPECT_TRUE(failed.bExited);
    EXPECT_EQ(failed.iExitStatus, 3);
    EXPECT_EQ(failed.strStdout, KVX_PRESS_Q);
}

TEST(ConsoleSilent, OnATerminalNothingIsDrawnAndNoKeyIsRead)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CTerminal terminal(server.TerminalOptions({ "-s", "--test-print", "hidden", "--test-status", "STATUS" }));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
    ASSERT_TRUE(terminal.Type("!print typed\r"));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 40"));
    EXPECT_EQ(server.Commands(), std::vector<std::string>{});
    EXPECT_FALSE(IsNonBlocking(terminal.GetTerminalDescriptor()));
    ASSERT_TRUE(terminal.Signal(SIGTERM));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    // Only the terminal's own echo of the typed line.
    EXPECT_EQ(terminal.GetOutput(), "!print typed\r\n");
    EXPECT_TRUE(terminal.AreModesRestored());
}
