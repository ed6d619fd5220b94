// The README's commands as a new user runs them from the top of the clone:
// scripts/run-server.sh says what it builds and where it runs the server,
// and the crash walkthrough, taken from the README as written, ends in a
// report that names the crashing function. Both build and use the native
// flavour's build/native, so they run in that flavour's build only.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CTempDir.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace
{
    const std::string SOURCE_DIR = KVX_SOURCE_DIR;
    // A build of nothing new still configures; a fresh one builds all.
    constexpr int SCRIPT_TIMEOUT_MS = 280000;

    std::string RealPath(const std::string& strPath)
    {
        char szResolved[PATH_MAX];
        return realpath(strPath.c_str(), szResolved) ? szResolved : strPath;
    }

    bool IsTheNativeBuildOfTheTree()
    {
        return RealPath(KVX_BUILD_DIR) == RealPath(SOURCE_DIR + "/build/native");
    }

    // The README's indented code blocks (a blank line inside one ends it).
    std::vector<std::string> CodeBlocks(const std::string& strReadme)
    {
        std::vector<std::string> blocks;
        std::istringstream       text(strReadme);
        std::string              strBlock;
        for (std::string strLine; std::getline(text, strLine);)
        {
            if (strLine.rfind("    ", 0) == 0)
                strBlock += strLine.substr(4) + "\n";
            else if (!strBlock.empty())
            {
                blocks.push_back(strBlock);
                strBlock.clear();
            }
        }
        if (!strBlock.empty())
            blocks.push_back(strBlock);
        return blocks;
    }

    // bash in the top of the tree, with a symbol cache of the test's own.
    SChildResult RunInTree(const std::string& strScript, const std::string& strCache)
    {
        SChildOptions options;
        options.strProgram = "/bin/bash";
        options.arguments = { "bash", "-c", strScript };
        options.strWorkingDirectory = SOURCE_DIR;
        options.extraEnvironment = { "XDG_CACHE_HOME=" + strCache };
        options.stdinText = "";
        options.iTimeoutMs = SCRIPT_TIMEOUT_MS;
        return RunChild(options);
    }

    class ReadmeWalkthrough : public testing::Test
    {
    protected:
        void SetUp() override
        {
            if (!IsTheNativeBuildOfTheTree())
                GTEST_SKIP() << "the README's commands build and use build/native; this is " << KVX_BUILD_DIR;
        }
        CTempDir m_Cache;
    };
}

TEST_F(ReadmeWalkthrough, RunServerSaysWhatItBuildsAndWhereTheServerRuns)
{
    const SChildResult result = RunInTree("scripts/run-server.sh --version", m_Cache.GetPath());
    ASSERT_TRUE(result.bExited) << result.strStderr;
    // The server's own output alone on standard output.
    EXPECT_EQ(result.strStdout, "KVX:DQ Server v1.5.9\n");
    EXPECT_NE(result.strStderr.find("run-server: building the server directory build/native/server, its symbols and the crash test mod "
                                    "(kvx_server_directory testmodule_crash_mod)\n"),
              std::string::npos)
        << result.strStderr;
    const std::string strStarting = "run-server: starting kvx-server in " + RealPath(SOURCE_DIR + "/build/native/server") + "\n";
    EXPECT_EQ(result.strStderr.substr(result.strStderr.size() - std::min(result.strStderr.size(), strStarting.size())), strStarting)
        << result.strStderr;
}

TEST_F(ReadmeWalkthrough, CrashWalkthroughRunsAsWrittenAndNamesTheCrashingFunction)
{
    std::ifstream     file(SOURCE_DIR + "/README.md");
    std::stringstream readme;
    readme << file.rdbuf();
    std::string strCommands;
    for (const std::string& strBlock : CodeBlocks(readme.str()))
        if (strBlock.find("crash_mod.so") != std::string::npos && strBlock.find("crash-report.sh") != std::string::npos)
            strCommands = strBlock;
    ASSERT_FALSE(strCommands.empty()) << "no code block in README.md with the crash test mod and the report script";
    ASSERT_EQ(strCommands.rfind("scripts/build.sh native\n", 0), 0u) << strCommands;

    const SChildResult result = RunInTree(strCommands, m_Cache.GetPath());
    const std::string  strDemo = RealPath(SOURCE_DIR) + "/build/native/crash-demo";
    RunInTree("rm -rf build/native/crash-demo", m_Cache.GetPath());
    ASSERT_TRUE(result.bExited) << result.strStderr;
    EXPECT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    // The crash line, then the report of the dump it names.
    const std::string strLine = "The server crashed with SIGSEGV; dump " + strDemo + "/mods/deathmatch/dumps/server_1.5.9_";
    EXPECT_NE(result.strStderr.find(strLine), std::string::npos) << result.strStderr;
    EXPECT_NE(result.strStdout.find("Dump: " + strDemo + "/mods/deathmatch/dumps/server_1.5.9_"), std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find("Signal: SIGSEGV /SEGV_MAPERR at address 0x0, thread 0\n\nThread 0 (crashed):\n"), std::string::npos)
        << result.strStdout;
    EXPECT_NE(result.strStdout.find("  #0   CrashByNullWrite at CrashKinds.h:"), std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find(" (deathmatch.so)\n"), std::string::npos) << result.strStdout;
    EXPECT_NE(result.strStdout.find("CServerImpl::MainLoop() at CServerImpl.MainLoop.cpp:"), std::string::npos) << result.strStdout;
}
