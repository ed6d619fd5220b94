// The main loop seen from the mod in plain mode: the calls of each frame and
// their order, how the loop ends (the mod finishing, "quit"), and that the
// frame in which the operator quits is still completed.
#include "CServerDirectory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using testing::ElementsAreArray;

namespace
{
    const Lines FRAME_CALLS = { "Pulse", "IsFinished", "GetSleepTimes", "HasPendingWork", "GetStatusText", "HandleCommand", "Shutdown" };

    Lines IdleFrame(int iFrame, bool bFinished)
    {
        return { "Pulse " + std::to_string(iFrame), bFinished ? "IsFinished 1" : "IsFinished 0", "GetSleepTimes 20 40 0", "HasPendingWork 1" };
    }
}

TEST(ServerMainLoop, EachFrameCallsTheModInOrderUntilItFinishes)
{
    struct SCase
    {
        const char* szName;
        Lines       arguments;
        bool        bIdleSleep;
    };
    const SCase cases[] = {
        // With pending work every frame, the idle sleep checks exactly once.
        { "idle sleep", { "--test-sleep", "1,3,0", "--test-pending", "always" }, true },
        // The limiter never asks for pending work.
        { "frame-rate limit", { "--test-sleep", "1,3,500", "--test-pending", "always" }, false },
    };
    for (const SCase& c : cases)
        for (const SConsoleMode& mode : LINE_CONSOLE_MODES)
        {
            SCOPED_TRACE(std::string(c.szName) + ", " + mode.szName);
            CServerDirectory server;
            ASSERT_TRUE(server.IsReady());
            Lines arguments = mode.arguments;
            arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
            arguments.insert(arguments.end(), { "-x", "--test-finish-after", "3" });
            const SChildResult result = server.Run(arguments);
            EXPECT_EQ(result.iExitStatus, 0);

            Lines expected;
            for (int iFrame = 1; iFrame <= 3; ++iFrame)
            {
                Lines frame = IdleFrame(iFrame, iFrame == 3);
                if (!c.bIdleSleep)
                    frame.pop_back();
                expected.insert(expected.end(), frame.begin(), frame.end());
            }
            // No status bar in these modes: the status text is never asked for.
            expected.push_back("Shutdown");
            EXPECT_THAT(RecordOperations(server.RecordLines(), FRAME_CALLS), ElementsAreArray(expected)) << server.Record();
        }
}

TEST(ServerMainLoop, QuitFrameStillPulsesAsksAndSleeps)
{
    for (const char* szQuit : { "quit", "exit", "QUIT", "Exit" })
    {
        SCOPED_TRACE(szQuit);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        const SChildResult result =
            server.Run({ "-x", "--test-sleep", "1,3,0", "--test-pending", "always", "--test-exit-code", "3" }, "say hi\n" + std::string(szQuit) + "\n");
        EXPECT_EQ(result.iExitStatus, 3);
        const Lines calls = RecordOperations(server.RecordLines(), FRAME_CALLS);
        ASSERT_GE(calls.size(), 5u);
        // Input arrives a character per frame: "say hi\n" and the quit word
        // with its line feed take a frame each.
        const Lines pulses = RecordOperations(server.RecordLines(), { "Pulse" });
        EXPECT_GE(pulses.size(), 7u + std::string(szQuit).size() + 1u);
        // The line reaches the mod before that frame's Pulse.
        const auto command = std::find(calls.begin(), calls.end(), "HandleCommand say hi");
        ASSERT_NE(command, calls.end());
        ASSERT_NE(command + 1, calls.end());
        EXPECT_EQ((command + 1)->compare(0, 6, "Pulse "), 0) << *(command + 1);
        // The last frame is whole, with the mod not finished, then the shutdown.
        const Lines tail(calls.end() - 5, calls.end());
        const Lines lastFrame = IdleFrame(static_cast<int>(pulses.size()), false);
        EXPECT_THAT(Lines(tail.begin(), tail.end() - 1), ElementsAreArray(lastFrame));
        EXPECT_EQ(tail.back(), "Shutdown");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "HandleCommand say hi"), 1);
        EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.compare(0, 13, "HandleCommand") == 0; }), 1);
    }
}
