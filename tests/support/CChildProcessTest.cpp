// The harness itself: later process tests rely on it telling exit codes,
// signals and time-outs apart and on standard input arriving intact.
#include "CChildProcess.h"
#include "CTempDir.h"

#include <csignal>
#include <gtest/gtest.h>

namespace
{
    // Runs a script through /bin/sh with RunChild's defaults unless a test passes its own input or
    // time limit.
    SChildResult Shell(const std::string& strScript, std::optional<std::string> stdinText = std::nullopt, int iTimeoutMs = 20000)
    {
        SChildOptions options;
        options.strProgram = "/bin/sh";
        options.arguments = { "sh", "-c", strScript };
        options.stdinText = stdinText;
        options.iTimeoutMs = iTimeoutMs;
        return RunChild(options);
    }
}

TEST(CChildProcess, ReportsOutputAndExitStatus)
{
    // Different text on each stream shows that the two are not mixed up, and status 3 cannot be
    // mistaken for success or for the 126 and 127 of a failed start.
    const SChildResult result = Shell("printf 'out'; printf 'err' >&2; exit 3");
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 3);
    EXPECT_EQ(result.strStdout, "out");
    EXPECT_EQ(result.strStderr, "err");
}

TEST(CChildProcess, ReportsTheSignalThatEndedTheChild)
{
    // $$ is the shell's own process id, so the direct child dies by the signal instead of
    // reporting a status for some other process.
    const SChildResult result = Shell("kill -SEGV $$");
    EXPECT_FALSE(result.bExited);
    EXPECT_EQ(result.iSignal, SIGSEGV);
}

TEST(CChildProcess, FeedsStandardInputThenEndOfFile)
{
    // More than a Linux pipe holds by default (65536 bytes), so the text has to go through in
    // several writes.
    const std::string strInput(200000, 'x');
    const SChildResult result = Shell("wc -c", strInput);
    EXPECT_EQ(result.strStdout, "200000\n");
    // Without input, standard input is at end of file at once.
    EXPECT_EQ(Shell("cat; echo done").strStdout, "done\n");
}

TEST(CChildProcess, SetsWorkingDirectoryAndEnvironment)
{
    CTempDir      dir;
    SChildOptions options;
    options.strProgram = "/bin/sh";
    options.arguments = { "sh", "-c", "pwd; echo \"$KVX_HARNESS_VALUE\"" };
    options.strWorkingDirectory = dir.GetPath();
    options.extraEnvironment = { "KVX_HARNESS_VALUE=chosen" };
    EXPECT_EQ(RunChild(options).strStdout, dir.GetPath() + "\nchosen\n");
}

TEST(CChildProcess, KillsAChildThatOutlivesItsTimeout)
{
    // With exec, sleep takes over the shell's process, so the kill at 200 ms ends sleep itself and
    // leaves no descendant running for 30 seconds.
    const SChildResult result = Shell("exec sleep 30", std::nullopt, 200);
    EXPECT_TRUE(result.bTimedOut);
    EXPECT_EQ(result.iSignal, SIGKILL);
}
