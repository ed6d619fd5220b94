// The running-child harness on small shell commands: the three kinds of
// standard input, signals while it runs, waiting for a line in a file.
#include "CRunningChild.h"
#include "CTempDir.h"

#include <gtest/gtest.h>

#include <csignal>

namespace
{
    // Running through sh -c lets a test pass a whole script as one string, with redirections and
    // exec.
    SChildOptions Shell(const std::string& strScript)
    {
        SChildOptions options;
        options.strProgram = "/bin/sh";
        options.arguments = { "sh", "-c", strScript };
        options.iTimeoutMs = 10000;
        return options;
    }
}

TEST(CRunningChild, StandardInputIsAPipeAtItsEndOrNotOpen)
{
    struct SCase
    {
        const char* szName;
        EChildInput eInput;
        std::string strExpected;
    };
    const SCase cases[] = {
        { "pipe", EChildInput::Pipe, "open:abc\n" },
        { "end of file", EChildInput::EndOfFile, "open:" },
        { "closed", EChildInput::Closed, "closed\n" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // The shell looks up its own descriptor 0 under /proc, which tells a closed input from one
        // that is open but at its end. In the latter case cat runs and copies nothing, so only
        // "open:" is printed.
        CRunningChild child(Shell("if [ -e /proc/$$/fd/0 ]; then printf 'open:'; cat; else echo closed; fi"), c.eInput);
        ASSERT_TRUE(child.IsStarted());
        // Written after the start, as an operator types: only the pipe takes it.
        EXPECT_EQ(child.WriteInput("abc\n"), c.eInput == EChildInput::Pipe);
        // In the pipe case cat reads until the write end is closed; without this call it would
        // keep waiting for more.
        child.CloseInput();
        const SChildResult result = child.Wait();
        EXPECT_TRUE(result.bExited);
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_EQ(result.strStdout, c.strExpected);
    }
}

TEST(CRunningChild, WaitsForAFileLineThenSignals)
{
    CTempDir dir;
    const std::string strFile = dir.Path("lines");
    // The exec puts sleep in the shell's place under the same process id, so the signal below ends
    // the process that is waited for.
    CRunningChild child(Shell("echo one > " + strFile + "; echo two >> " + strFile + "; echo two >> " + strFile + "; exec sleep 30"),
                        EChildInput::EndOfFile);
    ASSERT_TRUE(child.IsStarted());
    EXPECT_TRUE(child.WaitForFileLine(strFile, "two", 2));
    // The script writes "two" only twice, so this wait has to run out; 200 ms keeps the test
    // short.
    EXPECT_FALSE(child.WaitForFileLine(strFile, "two", 3, 200));
    EXPECT_TRUE(child.Signal(SIGTERM));
    const SChildResult result = child.Wait();
    EXPECT_FALSE(result.bExited);
    EXPECT_EQ(result.iSignal, SIGTERM);
    // Once reaped, nothing more is sent.
    EXPECT_FALSE(child.Signal(SIGTERM));
}

TEST(CRunningChild, ChildStartsWithDefaultSignalsWhateverTheTestIgnores)
{
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    // An ignored signal stays ignored across exec, so the child would inherit this unless the
    // harness resets it.
    sigaction(SIGINT, &ignore, &previous);
    CRunningChild child(Shell("exec sleep 30"), EChildInput::EndOfFile);
    // Put back before the first assertion, which may leave the test early and would otherwise keep
    // SIGINT ignored for later tests.
    sigaction(SIGINT, &previous, nullptr);
    ASSERT_TRUE(child.IsStarted());
    ASSERT_TRUE(child.Signal(SIGINT));
    const SChildResult result = child.Wait();
    EXPECT_EQ(result.iSignal, SIGINT);
}

TEST(CRunningChild, WaitKillsAChildThatOutlivesTheTimeoutAndKeepsItsOutput)
{
    CRunningChild child(Shell("echo started; exec sleep 30"), EChildInput::EndOfFile);
    ASSERT_TRUE(child.IsStarted());
    // 300 ms is far below the 30 seconds of sleep, so only the kill can end this child.
    const SChildResult result = child.Wait(300);
    EXPECT_TRUE(result.bTimedOut);
    EXPECT_EQ(result.iSignal, SIGKILL);
    EXPECT_EQ(result.strStdout, "started\n");
}
