// The idle sleep of a mod that offers a pending-work descriptor, seen from the
// test mod in plain mode: the sleep ends when the descriptor becomes
// readable, lasts until the deadline when it does not, asks HasPendingWork
// once instead of before every nap, falls back to the naps with one
// warning when the descriptor is not open, and ends at once on a quit signal.
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <sys/syscall.h>

namespace
{
    const char WARNING_START[] = "WARNING: The mod's pending-work descriptor ";
    const char WARNING_END[] = " is not open; the idle sleep naps instead\n";

    std::vector<long long> RecordNumbers(const Lines& lines, const std::string& strOperation)
    {
        std::vector<long long> values;
        const std::string      strPrefix = strOperation + " ";
        for (const std::string& strLine : lines)
            if (strLine.compare(0, strPrefix.size(), strPrefix) == 0)
                values.push_back(std::stoll(strLine.substr(strPrefix.size())));
        return values;
    }

    size_t CountOperation(const Lines& lines, const std::string& strOperation)
    {
        return RecordOperations(lines, { strOperation }).size();
    }

    // The HasPendingWork checks of each whole frame's sleep, after the first
    // iFrom Pulses.
    std::vector<size_t> ChecksPerSleep(const Lines& lines, size_t uiFrom)
    {
        std::vector<size_t> checks;
        size_t              uiPulses = 0;
        for (const std::string& strLine : RecordOperations(lines, { "Pulse", "HasPendingWork" }))
        {
            if (strLine.compare(0, 6, "Pulse ") == 0)
            {
                if (++uiPulses > uiFrom)
                    checks.push_back(0);
            }
            else if (!checks.empty())
                ++checks.back();
        }
        if (!checks.empty())
            checks.pop_back();   // the last frame's sleep may be cut by the end
        return checks;
    }

    long long MonotonicMicroseconds()
    {
        timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    }

    // The main thread is inside poll, as it is in the idle wait.
    bool IsInPoll(pid_t pid)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/syscall");
        long long     llNumber = -1;
        return file >> llNumber && llNumber == SYS_poll;
    }

    // A sleep that is one poll of a minute, on a descriptor that never
    // becomes readable.
    const Lines LONG_POLL = { "-x", "--test-sleep", "1,60000,0", "--test-pending-descriptor", "timer", "--test-pulse-times" };
    // Well below the wait: the frame that follows the signal, the mod's
    // shutdown begun. Generous for a loaded machine; a missed wake-up would
    // last the whole minute.
    constexpr long long QUIT_WITHIN_US = 50000;

    size_t CountText(const std::string& strText, const std::string& strPart)
    {
        size_t uiCount = 0;
        for (size_t uiAt = strText.find(strPart); uiAt != std::string::npos; uiAt = strText.find(strPart, uiAt + 1))
            ++uiCount;
        return uiCount;
    }
}

TEST(ServerIdleWait, TheSleepEndsWhenTheDescriptorBecomesReadable)
{
    // The work comes 5-10 ms into each frame's sleep, which would otherwise
    // wait 100 ms.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const SChildResult result = server.Run({ "-x", "--test-sleep", "1,100,0", "--test-pending-descriptor", "timer", "--test-pending-delay",
                                             "5,10", "--test-finish-after", "40" });
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    const Lines lines = server.RecordLines();

    // Asked once, after Startup and before the first frame.
    const Lines order = RecordOperations(lines, { "Startup", "GetPendingWorkDescriptor", "Pulse" });
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0].compare(0, 8, "Startup "), 0);
    EXPECT_EQ(order[1].compare(0, 25, "GetPendingWorkDescriptor "), 0);
    EXPECT_EQ(CountOperation(lines, "GetPendingWorkDescriptor"), 1u);

    std::vector<long long> latencies = RecordNumbers(lines, "PendingLatency");
    ASSERT_GE(latencies.size(), 30u);
    std::sort(latencies.begin(), latencies.end());
    // Woken by poll within a fraction of a millisecond; a sleep that missed
    // the descriptor would run on to its deadline, 90 ms later.
    EXPECT_LT(latencies[latencies.size() / 2], 20000) << "median microseconds";
    EXPECT_EQ(result.strStdout.find(WARNING_START), std::string::npos);
}

TEST(ServerIdleWait, WithNothingReadableTheSleepLastsUntilTheDeadlineAndAsksOnce)
{
    struct SCase
    {
        const char* szName;
        Lines       arguments;
        bool        bWaits;
        bool        bDevNull;   // standard input /dev/null rather than a pipe at its end
    };
    const SCase cases[] = {
        { "a descriptor that never becomes readable", { "--test-pending-descriptor", "timer" }, true, false },
        // Always readable, so never waited on for keys.
        { "the same, standard input /dev/null", { "--test-pending-descriptor", "timer" }, true, true },
        // The export answers -1: the designed naps, a check before each.
        { "no descriptor offered", {}, false, false },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = { "-x", "--test-sleep", "1,100,0", "--test-pulse-times", "--test-finish-after", "10" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SChildOptions options = server.Options(arguments);
        if (c.bDevNull)
        {
            options.arguments.insert(options.arguments.begin(), { "sh", "-c", "exec \"$0\" \"$@\" < /dev/null" });
            options.strProgram = "/bin/sh";
        }
        const SChildResult result = RunChild(options);
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
        const Lines lines = server.RecordLines();

        // The first frames may end early: standard input is at its end,
        // which the first poll reports before it is left out.
        // The naps end after 50 of them, before the deadline.
        const std::vector<long long> pulses = RecordNumbers(lines, "PulseAt");
        ASSERT_EQ(pulses.size(), 10u);
        for (size_t i = 3; i < pulses.size() && c.bWaits; ++i)
            EXPECT_GE(pulses[i] - pulses[i - 1], 98000) << "frame " << i;

        // Naps ask before each of up to 50 naps in the 99 ms after the first
        // sleep; even naps that a loaded machine stretches come to several.
        const std::vector<size_t> checks = ChecksPerSleep(lines, 2);
        ASSERT_EQ(checks.size(), 7u);
        size_t uiAll = 0;
        for (size_t uiChecks : checks)
        {
            uiAll += uiChecks;
            if (c.bWaits)
            {
                EXPECT_EQ(uiChecks, 1u);
            }
        }
        if (!c.bWaits)
        {
            EXPECT_GT(uiAll, 7u * 4);
        }
    }
}

TEST(ServerIdleWait, ADescriptorThatIsNotOpenFallsBackToTheNapsWithOneWarning)
{
    struct SCase
    {
        const char*                szName;
        Lines                      arguments;
        std::optional<std::string> input;
    };
    const SCase cases[] = {
        { "closed before it is offered", { "--test-pending-descriptor", "closed", "--test-finish-after", "8" }, std::nullopt },
        // Typed a key per frame; the descriptor closes when the line is entered.
        { "closed while the mod runs", { "--test-pending-descriptor", "timer", "--test-finish-after", "30" }, "!closepending\n" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        Lines arguments = { "-x", "--test-sleep", "1,100,0" };
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const SChildResult result = server.Run(arguments, c.input);
        EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
        const Lines lines = server.RecordLines();

        const std::vector<long long> descriptors = RecordNumbers(lines, "GetPendingWorkDescriptor");
        ASSERT_EQ(descriptors.size(), 1u);
        const std::string strWarning = WARNING_START + std::to_string(descriptors[0]) + WARNING_END;
        EXPECT_EQ(CountText(result.strStdout, strWarning), 1u) << result.strStdout;
        EXPECT_EQ(CountText(result.strStdout, "WARNING"), 1u) << result.strStdout;

        // The frames after it nap: a check before each of up to 50 naps in
        // the 99 ms after the first sleep, where a wait would ask once. Even
        // naps that a loaded machine stretches come to a few checks.
        const std::vector<size_t> checks = ChecksPerSleep(lines, RecordOperations(lines, { "Pulse" }).size() - 3);
        ASSERT_EQ(checks.size(), 2u);
        EXPECT_GT(checks[0] + checks[1], 4u);
    }
}

TEST(ServerIdleWait, EachRunAsksTheNewModForItsDescriptor)
{
    // "reset" loads the mod again; its descriptor is that run's.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    const SChildResult result =
        server.Run({ "-x", "--test-sleep", "1,20,0", "--test-pending-descriptor", "timer", "--test-finish-after", "10" }, "reset\n");
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout;
    const Lines order = RecordOperations(server.RecordLines(), { "Startup", "GetPendingWorkDescriptor", "Shutdown" });
    ASSERT_EQ(order.size(), 6u);
    for (size_t uiRun = 0; uiRun < 2; ++uiRun)
    {
        SCOPED_TRACE("run " + std::to_string(uiRun + 1));
        EXPECT_EQ(order[uiRun * 3].compare(0, 8, "Startup "), 0);
        EXPECT_EQ(order[uiRun * 3 + 1].compare(0, 25, "GetPendingWorkDescriptor "), 0);
        EXPECT_EQ(order[uiRun * 3 + 2], "Shutdown");
    }
    EXPECT_EQ(result.strStdout.find(WARNING_START), std::string::npos) << result.strStdout;
}

TEST(ServerIdleWait, AQuitSignalEndsALongPollAtOnce)
{
    for (int iSignal : { SIGTERM, SIGINT, SIGHUP })
    {
        SCOPED_TRACE(strsignal(iSignal));
        CServerDirectory server;
        ASSERT_TRUE(server.IsReady());
        CRunningChild child(server.Options(LONG_POLL), EChildInput::Pipe);
        ASSERT_TRUE(child.IsStarted());
        // The first frame's sleep: its one check, then the poll.
        ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "HasPendingWork 0")) << server.Record();
        ASSERT_TRUE(child.WaitUntil([&] { return IsInPoll(child.GetPid()); }));
        const long long llSent = MonotonicMicroseconds();
        ASSERT_TRUE(child.Signal(iSignal));
        const SChildResult result = child.Wait(20000);
        EXPECT_FALSE(result.bTimedOut);
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
        EXPECT_EQ(result.iExitStatus, 0);
        const std::vector<long long> shutdown = RecordNumbers(server.RecordLines(), "ShutdownAt");
        ASSERT_EQ(shutdown.size(), 1u) << server.Record();
        EXPECT_LT(shutdown[0] - llSent, QUIT_WITHIN_US) << "microseconds from the signal to the mod's shutdown";
    }
}

TEST(ServerIdleWait, AQuitSignalJustBeforeThePollEndsItAtOnce)
{
    // The mod raises the signal in the frame's HasPendingWork, after the
    // core has looked at its quit flag and before it polls: the gap in which
    // a signal is not seen by poll itself.
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    Lines arguments = LONG_POLL;
    arguments.insert(arguments.end(), { "--test-raise-in-pending-check", std::to_string(SIGTERM) + ",1" });
    CRunningChild child(server.Options(arguments), EChildInput::Pipe);
    ASSERT_TRUE(child.IsStarted());
    const SChildResult result = child.Wait(20000);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal;
    EXPECT_EQ(result.iExitStatus, 0);
    const Lines                  lines = server.RecordLines();
    const std::vector<long long> raised = RecordNumbers(lines, "RaisedAt");
    const std::vector<long long> shutdown = RecordNumbers(lines, "ShutdownAt");
    ASSERT_EQ(raised.size(), 1u) << server.Record();
    ASSERT_EQ(shutdown.size(), 1u) << server.Record();
    EXPECT_LT(shutdown[0] - raised[0], QUIT_WITHIN_US) << "microseconds from the signal to the mod's shutdown";
    // The signal came in the first frame's sleep: no frame after it.
    EXPECT_EQ(RecordNumbers(lines, "PulseAt").size(), 1u);
}
