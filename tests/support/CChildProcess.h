// Runs a program as a child process for the process-level tests: chosen
// argv (argv[0] is free text, as a shell would pass it), working directory,
// environment and standard input; collects its output and how it ended.
//
//     SChildOptions options;
//     options.strProgram = "/path/to/kvx-server";
//     options.arguments = { "kvx-server", "--help" };
//     SChildResult result = RunChild(options);
//     EXPECT_EQ(result.iExitStatus, 1);
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SChildOptions
{
    std::string              strProgram;               // file to execute
    std::vector<std::string> arguments;                // argv, argv[0] included
    std::string              strWorkingDirectory;      // empty: the test's own
    std::vector<std::string> extraEnvironment;         // "NAME=value", added to the test's environment
    std::optional<std::string> stdinText;              // nullopt: standard input at end of file
    int                      iTimeoutMs = 20000;       // the child is killed after this
};

// How a child ended, from the status waitpid gave.
struct SChildEnd
{
    bool bExited = false;     // ended through exit(); iExitStatus is valid
    int  iExitStatus = -1;
    int  iSignal = 0;         // the signal that ended it, if any

    void SetFromWaitStatus(int iWaitStatus);
};

struct SChildResult : SChildEnd
{
    std::string strStdout;
    std::string strStderr;
    bool        bTimedOut = false;
};

SChildResult RunChild(const SChildOptions& options);

// argv and envp for exec: options.arguments, and the test's environment
// followed by options.extraEnvironment; each ends with a null pointer and
// points into the strings it was made from.
std::vector<char*> ChildArgv(const SChildOptions& options);
std::vector<char*> ChildEnvironment(const SChildOptions& options);

// Standard output of a program run with the given arguments (argv[0] is the
// program); empty if it could not be run.
std::string RunAndRead(const std::vector<std::string>& arguments);
