// The build's symbol store holds the symbol file of every deliverable as it
// was last linked, where the stack walker looks for it, and the install
// puts the store beside the server directory.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CTempDir.h"
#include "CrashTestSupport.h"

#include <gtest/gtest.h>

namespace
{
    // The launcher, core.so, the two modules and the mod, below <build>/server.
    const char* const DELIVERABLES[] = { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so" };

    std::string BaseName(const std::string& strPath)
    {
        return strPath.substr(strPath.rfind('/') + 1);
    }
}

TEST(SymbolStore, BuildAndInstallHoldTheSymbolsOfEveryDeliverable)
{
    const std::string strMissing = ReadersMissing();
    ASSERT_TRUE(strMissing.empty()) << "minidump readers missing (scripts/setup.sh installs them): " << strMissing;

    // Made afresh from the files as they are now: the same relative paths
    // and contents must be in the build's store.
    CTempDir     fresh;
    CSymbolStore symbols(fresh.Path("symbols"));
    for (const char* szFile : DELIVERABLES)
        ASSERT_TRUE(symbols.Add(BuildPath("server/") + szFile)) << szFile;
    const std::vector<std::string> modules = FilesEndingWith(fresh.Path("symbols"), "");

    CTempDir      prefix;
    SChildOptions install;
    install.strProgram = KVX_CMAKE_COMMAND;
    install.arguments = { "cmake", "--install", BuildPath(""), "--prefix", prefix.GetPath() };
    install.iTimeoutMs = 60000;
    const SChildResult result = RunChild(install);
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;

    for (const char* szFile : DELIVERABLES)
    {
        SCOPED_TRACE(szFile);
        const std::string strName = BaseName(szFile);
        const std::vector<std::string> ids = FilesEndingWith(fresh.Path("symbols/" + strName), "");
        ASSERT_EQ(ids.size(), 3u) << "., .. and the one id";
        const std::string strRelative = strName + "/" + ids[2] + "/" + strName + ".sym";
        const std::string strExpected = ReadFileText(fresh.Path("symbols/" + strRelative));
        ASSERT_FALSE(strExpected.empty());
        EXPECT_EQ(ReadFileText(BuildPath("symbols/" + strRelative)), strExpected) << "in the build's store";
        EXPECT_EQ(ReadFileText(prefix.Path("symbols/" + strRelative)), strExpected) << "beside the installed server directory";
    }
    EXPECT_TRUE(PathExists(prefix.Path("kvx-server/kvx-server")));
}
