// A server started by the service manager with NOTIFY_SOCKET (a unit of
// Type=notify) reports itself ready after the mod's Startup, with its
// process and status, feeds the watchdog at half the time the manager asked
// for, brackets a restart with RELOADING=1 and READY=1 and says STOPPING=1
// at the end. Without the variable nothing is sent.
#include "CNotifySocket.h"
#include "CServerDirectory.h"
#include "LifecycleProcess.h"

#include <gmock/gmock.h>

#include <algorithm>

using testing::ElementsAreArray;

namespace
{
    // The messages with one of the state lines, by that line.
    Lines StateLines(CNotifySocket& socket)
    {
        Lines lines;
        for (const CNotifySocket::SMessage& message : socket.Collect())
            for (const char* szState : { "READY=1", "RELOADING=1", "STOPPING=1" })
                if (HasMessageLine(message.strText, szState))
                    lines.push_back(szState);
        return lines;
    }

    long long LongestGapMs(const std::vector<long long>& times)
    {
        long long llLongest = 0;
        for (size_t i = 1; i < times.size(); ++i)
            llLongest = std::max(llLongest, (times[i] - times[i - 1]) / 1000);
        return llLongest;
    }

    struct SNotifyRun
    {
        CServerDirectory server;
        CNotifySocket    socket;

        explicit SNotifyRun(ENotifyName eName) : socket(server.GetTop(), eName) {}

        SChildOptions Options(std::vector<std::string> arguments, const std::vector<std::string>& environment = {}) const
        {
            arguments.insert(arguments.begin(), { "-n", "-x", "--test-sleep", "2,5,0" });
            SChildOptions options = server.Options(arguments);
            options.extraEnvironment.push_back("NOTIFY_SOCKET=" + socket.GetAddress());
            options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
            return options;
        }
    };
}

using ServerSystemdNotify = CLifecycleProcessTest;

TEST_F(ServerSystemdNotify, ReadyAfterStartupWithProcessAndStatusThenStoppingAtTheEnd)
{
    for (ENotifyName eName : { ENotifyName::File, ENotifyName::Abstract })
        for (EServerEnd eEnd : { EServerEnd::QuitCommand, EServerEnd::Sigterm })
        {
            SCOPED_TRACE(std::string(eName == ENotifyName::File ? "socket file, " : "abstract socket, ") + EndName(eEnd));
            SNotifyRun run(eName);
            ASSERT_TRUE(run.server.IsReady());
            ASSERT_TRUE(run.socket.IsReady());
            CRunningChild child(run.Options({ "--test-status", "\\x83KVX\\x80 players 0/32   " }), EChildInput::Pipe);
            ASSERT_TRUE(child.IsStarted());

            // When READY=1 arrives the mod has started, and not yet shut down.
            ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("READY=1") > 0; })) << run.server.Record();
            const Lines record = run.server.RecordLines();
            EXPECT_EQ(RecordOperations(record, { "Startup" }).size(), 1u);
            EXPECT_TRUE(RecordOperations(record, { "Shutdown" }).empty());

            const std::string strReady = run.socket.Collect().front().strText;
            EXPECT_TRUE(HasMessageLine(strReady, "READY=1")) << strReady;
            EXPECT_TRUE(HasMessageLine(strReady, "MAINPID=" + std::to_string(child.GetPid()))) << strReady;
            // Markers dropped, and the blanks that pad the text for the bar.
            EXPECT_TRUE(HasMessageLine(strReady, "STATUS=KVX players 0/32")) << strReady;

            ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Pulse 3"));
            ASSERT_TRUE(EndServer(child, eEnd));
            const SChildResult result = child.Wait();
            EXPECT_TRUE(result.bExited);
            EXPECT_EQ(result.iExitStatus, 0);
            EXPECT_THAT(StateLines(run.socket), ElementsAreArray(Lines{ "READY=1", "STOPPING=1" }));
            // No watchdog was asked for.
            EXPECT_EQ(run.socket.Count("WATCHDOG=1"), 0u);
        }
}

TEST_F(ServerSystemdNotify, StatusLineFollowsTheModsTextWhenItChanges)
{
    SNotifyRun run(ENotifyName::File);
    ASSERT_TRUE(run.server.IsReady() && run.socket.IsReady());
    CRunningChild child(run.Options({ "--test-status", "first" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("READY=1") > 0; }));
    // An unchanged text is not sent again.
    EXPECT_FALSE(child.WaitUntil([&] { return run.socket.Count("STATUS=first") > 1; }, 2500));

    ASSERT_TRUE(child.WriteInput("!status \\x86second\n"));
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("STATUS=second") > 0; }));
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    EXPECT_EQ(run.socket.Count("STATUS=second"), 1u);
}

TEST_F(ServerSystemdNotify, WatchdogIsFedAtHalfItsTimeAndStopsWhileAPulseHangs)
{
    SNotifyRun run(ENotifyName::Abstract);
    ASSERT_TRUE(run.server.IsReady() && run.socket.IsReady());
    // 400 ms: a ping every 200 ms, against frames of a few milliseconds.
    CRunningChild child(run.Options({ "--test-quiet" }, { "WATCHDOG_USEC=400000" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("WATCHDOG=1") >= 10; })) << run.socket.Count("WATCHDOG=1");
    {
        const std::vector<long long> times = run.socket.Times("WATCHDOG=1");
        const double dMeanMs = static_cast<double>(times.back() - times.front()) / 1000.0 / static_cast<double>(times.size() - 1);
        // Not once per frame (that would be a few ms), not slower than asked.
        EXPECT_GT(dMeanMs, 150.0);
        EXPECT_LT(dMeanMs, 400.0);
    }

    const size_t uiBeforeHang = run.socket.Count("WATCHDOG=1");
    ASSERT_TRUE(child.WriteInput("!hang 2500\n"));
    ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "Hang"));
    ASSERT_TRUE(child.WaitForFileLine(run.server.RecordPath(), "HangDone"));
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("WATCHDOG=1") >= uiBeforeHang + 3; }));
    // The hang shows as a gap in the pings (a little shorter than the hang,
    // which began up to one ping interval after the last ping).
    EXPECT_GE(LongestGapMs(run.socket.Times("WATCHDOG=1")), 2200);

    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
}

TEST_F(ServerSystemdNotify, WatchdogOfAnotherProcessIsNotFed)
{
    SNotifyRun run(ENotifyName::File);
    ASSERT_TRUE(run.server.IsReady() && run.socket.IsReady());
    // Process 1 is never the server.
    CRunningChild child(run.Options({}, { "WATCHDOG_USEC=200000", "WATCHDOG_PID=1" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("READY=1") > 0; }));
    EXPECT_FALSE(child.WaitUntil([&] { return run.socket.Count("WATCHDOG=1") > 0; }, 1500));
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    EXPECT_EQ(run.socket.Count("WATCHDOG=1"), 0u);
}

TEST_F(ServerSystemdNotify, ResetIsReloadingThenReadyAgain)
{
    SNotifyRun run(ENotifyName::File);
    ASSERT_TRUE(run.server.IsReady() && run.socket.IsReady());
    CRunningChild child(run.Options({}), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("READY=1") > 0; }));
    ASSERT_TRUE(child.WriteInput("reset\n"));
    ASSERT_TRUE(child.WaitUntil([&] { return run.socket.Count("READY=1") > 1; })) << testing::PrintToString(StateLines(run.socket));
    // The second start is a start of the mod again.
    EXPECT_EQ(RecordOperations(run.server.RecordLines(), { "Startup" }).size(), 2u);
    child.WriteInput("quit\n");
    EXPECT_EQ(child.Wait().iExitStatus, 0);
    EXPECT_THAT(StateLines(run.socket), ElementsAreArray(Lines{ "READY=1", "RELOADING=1", "READY=1", "STOPPING=1" }));
}

TEST_F(ServerSystemdNotify, NothingIsSentWithoutTheVariableOrWithoutAStart)
{
    enum class EVariable
    {
        Unset,
        Empty,
        Socket,
    };
    struct SCase
    {
        const char* szName;
        EVariable   eVariable;
        Lines       arguments;
    };
    const SCase cases[] = {
        { "no NOTIFY_SOCKET", EVariable::Unset, { "--test-finish-after", "20" } },
        { "empty NOTIFY_SOCKET", EVariable::Empty, { "--test-finish-after", "20" } },
        { "the mod refuses to start", EVariable::Socket, { "--test-refuse-startup" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SNotifyRun run(ENotifyName::File);
        ASSERT_TRUE(run.server.IsReady() && run.socket.IsReady());
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.begin(), { "-n", "-x", "--test-sleep", "2,5,0" });
        SChildOptions options = run.server.Options(arguments);
        options.extraEnvironment.push_back("WATCHDOG_USEC=100000");
        if (c.eVariable == EVariable::Socket)
            options.extraEnvironment.push_back("NOTIFY_SOCKET=" + run.socket.GetAddress());
        else if (c.eVariable == EVariable::Empty)
            options.extraEnvironment.push_back("NOTIFY_SOCKET=");
        const SChildResult result = RunChild(options);
        EXPECT_TRUE(result.bExited);
        EXPECT_TRUE(run.socket.Collect().empty()) << run.socket.Collect().front().strText;
        EXPECT_FALSE(RecordOperations(run.server.RecordLines(), { "Startup" }).empty());
    }
}
