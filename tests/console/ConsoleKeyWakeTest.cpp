// Keys end an idle sleep that waits on the mod's pending-work descriptor, in
// plain and full-screen modes: a line typed while the server sleeps reaches
// the mod in a few frames of its first sleep, not in one whole 100-ms sleep
// per key (the console takes one key per frame).
#include "CConsoleServer.h"
#include "CRunningChild.h"
#include "TestClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
    // The descriptor never becomes readable; each idle sleep is 1 ms, then
    // a wait until 100 ms have passed.
    const std::vector<std::string> LONG_IDLE = { "-x", "--test-sleep", "1,100,0", "--test-pending-descriptor", "timer", "--test-pulse-times" };

    // From the moment the line was typed to the Pulse of the frame that
    // entered it, in microseconds; -1 when the record lacks them.
    long long TimeToEnter(const std::vector<std::string>& lines, const std::string& strCommand, long long llTyped)
    {
        bool bEntered = false;
        for (const std::string& strLine : lines)
        {
            if (strLine == "HandleCommand " + strCommand)
                bEntered = true;
            else if (bEntered && strLine.compare(0, 8, "PulseAt ") == 0)
                return std::stoll(strLine.substr(8)) - llTyped;
        }
        return -1;
    }
}

TEST(ConsoleKeyWake, AKeyEndsTheWaitInPlainAndFullScreenModes)
{
    // 30 keys: 30 frames, which would take about 3 s of whole waits.
    const std::string strCommand = "say the keys end every wait 01";
    ASSERT_EQ(strCommand.size(), 30u);
    for (bool bFullScreen : { false, true })
    {
        SCOPED_TRACE(bFullScreen ? "full-screen" : "plain");
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());

        std::unique_ptr<CTerminal>    pTerminal;
        std::unique_ptr<CRunningChild> pChild;
        if (bFullScreen)
        {
            pTerminal = std::make_unique<CTerminal>(server.TerminalOptions(LONG_IDLE));
            ASSERT_TRUE(server.WaitForConsole(*pTerminal));
        }
        else
        {
            SChildOptions options;
            const STerminalOptions terminal = server.TerminalOptions(LONG_IDLE);
            options.strProgram = terminal.strProgram;
            options.arguments = terminal.arguments;
            options.strWorkingDirectory = terminal.strWorkingDirectory;
            options.extraEnvironment = terminal.extraEnvironment;
            pChild = std::make_unique<CRunningChild>(options, EChildInput::Pipe);
            ASSERT_TRUE(pChild->WaitForFileLine(server.GetRecordPath(), "Pulse 1"));
        }

        // Typed while the server waits.
        const long long llTyped = MonotonicMicroseconds();
        if (pTerminal)
            ASSERT_TRUE(pTerminal->Type(strCommand + "\r"));
        else
            ASSERT_TRUE(pChild->WriteInput(strCommand + "\n"));
        ASSERT_TRUE(server.WaitForRecord(pTerminal.get(), "HandleCommand " + strCommand));
        // The entering frame's Pulse follows within a frame.
        long long llTaken = -1;
        for (int i = 0; i < 1000 && llTaken < 0; ++i)
        {
            llTaken = TimeToEnter(server.RecordLines(), strCommand, llTyped);
            if (llTaken >= 0)
                break;
            if (pTerminal)
                pTerminal->Pump(20);
            else
                usleep(20 * 1000);
        }
        ASSERT_GE(llTaken, 0);
        // Typically a few tens of milliseconds; a quarter of the time of 31
        // whole waits leaves room for a loaded machine.
        EXPECT_LT(llTaken, 775000) << "microseconds from typing to the entered line";

        if (pTerminal)
        {
            ASSERT_TRUE(pTerminal->Type("quit\r"));
            EXPECT_TRUE(pTerminal->WaitForExit(20000).bExited);
        }
        else
        {
            ASSERT_TRUE(pChild->WriteInput("quit\n"));
            EXPECT_TRUE(pChild->Wait(20000).bExited);
        }
    }
}

TEST(ConsoleKeyWake, AKeyThatCursesHasReadAheadIsTakenWithoutWaiting)
{
    // An Escape and a letter are no key sequence: curses reads both bytes,
    // hands out the Escape and keeps the letter, which poll on the terminal
    // no longer sees. The waits here last 2 s.
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    std::vector<std::string> arguments = LONG_IDLE;
    arguments[2] = "1,2000,0";
    CTerminal terminal(server.TerminalOptions(arguments));
    ASSERT_TRUE(server.WaitForConsole(terminal));

    const long long llTyped = MonotonicMicroseconds();
    ASSERT_TRUE(terminal.Type("\x1bz"));
    const int iInputRow = terminal.GetRows() - 1;
    ASSERT_TRUE(terminal.WaitFor([&](const CTerminal& t) { return t.GetText(iInputRow).find('z') != std::string::npos; }))
        << terminal.DumpScreen();
    // Shown at the start of the frame after the one that took it.
    EXPECT_LT(MonotonicMicroseconds() - llTyped, 1000000) << "microseconds until the letter was shown";

    ASSERT_TRUE(terminal.Type("\rquit\r"));
    EXPECT_TRUE(terminal.WaitForExit(20000).bExited);
}

TEST(ConsoleKeyWake, InputFromAFileOrAnEndedPipeIsTakenWithoutWholeWaits)
{
    // Neither can be waited on (a file is always readable, an ended pipe
    // hangs up), so the wait ends only at its deadline: were every key to
    // cost one 2-s wait, these 14 keys would take 28 s.
    const std::string strArguments = "-x --test-sleep 1,2000,0 --test-pending-descriptor timer";
    const std::string strInput = "say one\\nquit\\n";
    struct SCase
    {
        const char* szName;
        std::string strScript;
    };
    const SCase cases[] = {
        { "file", "printf '" + strInput + "' > input && exec $SERVER " + strArguments + " < input" },
        { "ended pipe", "printf '" + strInput + "' | $SERVER " + strArguments },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        const long long    llStarted = MonotonicMicroseconds();
        const SChildResult result = server.RunShell(c.strScript, 60000);
        const long long    llTaken = MonotonicMicroseconds() - llStarted;
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
        EXPECT_EQ(server.Commands(), std::vector<std::string>{ "say one" });
        // Start-up and one last wait are a few seconds at most, even on a
        // loaded machine; the keys cost next to nothing.
        EXPECT_LT(llTaken, 14 * 1000000LL) << "one whole wait per key";
    }
}
