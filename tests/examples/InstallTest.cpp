// "cmake --install" lays out the same server directory below a prefix, with
// systemd units that name it, and keeps an operator's edited settings when
// it is run again; the installed server starts and answers.
#include "CChildProcess.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"
#include "ExamplePaths.h"
#include "InstallCommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

TEST(Install, LaysOutTheServerDirectoryBelowThePrefix)
{
    CTempDir          prefix;
    const std::string strServer = prefix.Path("kvx-server");
    SChildResult      result = InstallBuildInto(prefix.GetPath());
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;

    for (const char* szFile : { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so", "mods/deathmatch/kvxserver.conf",
                                "systemd/kvx-server.service", "systemd/kvx-server@.service" })
    {
        SCOPED_TRACE(szFile);
        EXPECT_FALSE(ReadFileText(strServer + "/" + szFile).empty());
    }
    EXPECT_EQ(access((strServer + "/kvx-server").c_str(), X_OK), 0);
    EXPECT_EQ(ReadFileText(strServer + "/mods/deathmatch/kvxserver.conf"), ReadFileText(KVX_DEFAULT_CONFIG));
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server.service").find("ExecStart=" + strServer + "/kvx-server -n -u -D " + strServer + "\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server@.service").find("WorkingDirectory=" + strServer + "\n"), std::string::npos);

    // The operator's settings survive a second install.
    const std::string strConfig = strServer + "/mods/deathmatch/kvxserver.conf";
    ASSERT_TRUE(prefix.WriteFile("kvx-server/mods/deathmatch/kvxserver.conf", "<config><servername>Edited</servername></config>\n"));
    result = InstallBuildInto(prefix.GetPath());
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    EXPECT_EQ(ReadFileText(strConfig), "<config><servername>Edited</servername></config>\n");

    // The installed server runs from its directory with those settings.
    const uint16_t usPort = FreeLoopbackUdpPort();
    ASSERT_NE(usPort, 0);

    SChildOptions options;
    options.strProgram = strServer + "/kvx-server";
    options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort) };
    options.strWorkingDirectory = strServer;
    CRunningChild server(options, EChildInput::Pipe);
    ASSERT_TRUE(server.WaitUntil([&] { return server.GetStdout().find("is up") != std::string::npos; })) << server.GetStdout();
    CQueryClient client;
    client.SetTarget("127.0.0.1", usPort);
    SQueryInfoAnswer info;
    ASSERT_TRUE(client.QueryInfo(info));
    EXPECT_EQ(info.strName, "Edited");
    ASSERT_TRUE(server.WriteInput("quit\n"));
    const SChildResult exit = server.Wait();
    EXPECT_TRUE(exit.bExited);
    EXPECT_EQ(exit.iExitStatus, 0) << exit.strStdout;
}
