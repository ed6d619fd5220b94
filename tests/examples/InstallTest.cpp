// "cmake --install" lays out the same server directory below a prefix, with
// systemd units that name it, and keeps an operator's edited settings when
// it is run again; the installed server starts and answers. The settings
// file is never world-readable, and a write that fails (a full disk) fails
// the install without leaving an empty or cut file behind.
#include "CChildProcess.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"
#include "ExamplePaths.h"
#include "InstallCommand.h"

#include <algorithm>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Runs a shell script in a mount namespace of its own, so that what it
    // mounts goes away with it. Its arguments: the build directory, then
    // the given ones; $CMAKE is the build's cmake. A script that cannot
    // mount ends with 77.
    SChildResult RunInMountNamespace(const char* szScript, const std::vector<std::string>& arguments)
    {
        SChildOptions options;
        options.strProgram = "/usr/bin/unshare";
        options.arguments = { "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", szScript, "sh", BuildPath("") };
        if (geteuid() != 0)
            options.arguments.insert(options.arguments.begin() + 1, "--map-root-user");
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.extraEnvironment = { std::string("CMAKE=") + KVX_CMAKE_COMMAND };
        options.iTimeoutMs = 180000;
        return RunChild(options);
    }

    // The script's lines that start with szKey, without it.
    std::vector<std::string> Lines(const std::string& strOutput, const std::string& strKey)
    {
        std::vector<std::string> lines;
        for (size_t uiAt = 0; (uiAt = strOutput.find(strKey, uiAt)) != std::string::npos; uiAt += strKey.size())
            if (uiAt == 0 || strOutput[uiAt - 1] == '\n')
                lines.push_back(strOutput.substr(uiAt + strKey.size(), strOutput.find('\n', uiAt) - uiAt - strKey.size()));
        return lines;
    }

    bool HaveUnshare()
    {
        return access("/usr/bin/unshare", X_OK) == 0;
    }
}

TEST(Install, LaysOutTheServerDirectoryBelowThePrefix)
{
    CTempDir          prefix;
    const std::string strServer = prefix.Path("kvx-server");
    SChildResult      result = InstallBuildInto(prefix.GetPath());
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;

    for (const char* szFile : { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so", "mods/deathmatch/kvxserver.conf",
                                "systemd/kvx-server.service", "systemd/kvx-server@.service", "kvx-crash-upload",
                                "systemd/kvx-server-crash-upload.service", "systemd/kvx-server-crash-upload.path",
                                "systemd/kvx-server-crash-upload.timer", "systemd/kvx-server.logrotate" })
    {
        SCOPED_TRACE(szFile);
        EXPECT_FALSE(ReadFileText(strServer + "/" + szFile).empty());
    }
    EXPECT_EQ(access((strServer + "/kvx-server").c_str(), X_OK), 0);
    EXPECT_EQ(access((strServer + "/kvx-crash-upload").c_str(), X_OK), 0);
    // The settings hold the password: readable by the owner and the group only.
    struct stat config = {};
    ASSERT_EQ(stat((strServer + "/mods/deathmatch/kvxserver.conf").c_str(), &config), 0);
    EXPECT_EQ(config.st_mode & 07777, 0640u);
    EXPECT_EQ(config.st_uid, geteuid());
    EXPECT_EQ(ReadFileText(strServer + "/mods/deathmatch/kvxserver.conf"), ReadFileText(KVX_DEFAULT_CONFIG));
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server.service").find("ExecStart=" + strServer + "/kvx-server -n -u -D " + strServer + "\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server@.service").find("WorkingDirectory=" + strServer + "\n"), std::string::npos);
    for (const char* szUnit : { "kvx-server.service", "kvx-server@.service", "kvx-server-crash-upload.service", "kvx-server-crash-upload.path",
                                "kvx-server-crash-upload.timer", "kvx-server.logrotate" })
        EXPECT_EQ(ReadFileText(strServer + "/systemd/" + szUnit).find("@KVX_"), std::string::npos) << szUnit << ": every placeholder is filled in";
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server-crash-upload.service")
                  .find("ExecStart=" + strServer + "/kvx-crash-upload --dir " + strServer + "/mods/deathmatch/dumps\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server-crash-upload.path")
                  .find("PathChanged=" + strServer + "/mods/deathmatch/dumps/server_pending_upload_filename\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server.logrotate").find("\n" + strServer + "/mods/deathmatch/logs/server.log {\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server.logrotate").find("pidfile=" + strServer + "/mods/deathmatch/logs/server.pid\n"),
              std::string::npos);
    EXPECT_NE(ReadFileText(strServer + "/systemd/kvx-server.service").find("ReadWritePaths=-" + strServer + "/mods/deathmatch/dumps\n"),
              std::string::npos);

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

TEST(Install, AFullDiskFailsTheInstallAndLeavesNoEmptyOrCutFile)
{
    if (!HaveUnshare())
        GTEST_SKIP() << "/usr/bin/unshare is missing (Debian package util-linux)";
    // A tmpfs a few MiB larger than what the install writes. After a first
    // install the disk is filled up and the install is run again twice:
    // once with the settings file missing, once with the units edited (a
    // write in place would cut them).
    const char* szScript = R"sh(
        set -u
        build=$1 prefix=$2
        server=$prefix/kvx-server
        # Sized from a real install, so that the mod SDK beside the server
        # directory counts too.
        sizer=$(mktemp -d)
        "$CMAKE" --install "$build" --prefix "$sizer" > /dev/null 2>&1
        size=$(( $(du -sm "$sizer" | cut -f1) + 8 ))
        rm -rf "$sizer"
        mount -t tmpfs -o size=${size}m tmpfs "$prefix" || exit 77
        "$CMAKE" --install "$build" --prefix "$prefix" > /dev/null 2>&1 || echo "first install failed"
        fill() { head -c 1G /dev/zero > "$prefix/filler" 2> /dev/null; }
        report() {
            for file in mods/deathmatch/kvxserver.conf systemd/kvx-server.service systemd/kvx-server@.service; do
                if [ ! -e "$server/$file" ]; then echo "$1 $file absent"
                elif [ ! -s "$server/$file" ]; then echo "$1 $file empty"
                else echo "$1 $file ends $(tail -n 1 "$server/$file")"; fi
            done
            find "$server" -name '*.part' | sed "s|^|$1 left |"
        }
        rm "$server/mods/deathmatch/kvxserver.conf"
        fill
        output=$("$CMAKE" --install "$build" --prefix "$prefix" 2>&1)
        echo "settings status $?"
        echo "$output" | sed 's/^/settings| /'
        report settings
        rm "$prefix/filler"
        "$CMAKE" --install "$build" --prefix "$prefix" > /dev/null 2>&1 || echo "second install failed"
        for unit in kvx-server.service kvx-server@.service; do echo "# edited" >> "$server/systemd/$unit"; done
        fill
        output=$("$CMAKE" --install "$build" --prefix "$prefix" 2>&1)
        echo "units status $?"
        echo "$output" | sed 's/^/units| /'
        report units
    )sh";
    CTempDir           dir;
    const SChildResult result = RunInMountNamespace(szScript, { dir.GetPath() });
    if (result.bExited && result.iExitStatus == 77)
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << result.strStderr;
    ASSERT_TRUE(result.bExited) << result.strStdout << result.strStderr;
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    const std::string& strOutput = result.strStdout;
    EXPECT_EQ(strOutput.find("install failed"), std::string::npos) << strOutput;

    // The units come after the settings file: its failure stops the install
    // before them. Their own failure leaves them as they were.
    const std::string strServer = dir.GetPath() + "/kvx-server";
    struct SCase
    {
        const char*              szStep;
        std::string              strFailedFile;
        std::vector<std::string> states;
    };
    const SCase cases[] = {
        { "settings", strServer + "/mods/deathmatch/kvxserver.conf",
          { "mods/deathmatch/kvxserver.conf absent", "systemd/kvx-server.service ends WantedBy=multi-user.target", "systemd/kvx-server@.service ends WantedBy=multi-user.target" } },
        { "units", strServer + "/systemd/kvx-server.service",
          { "mods/deathmatch/kvxserver.conf ends </config>", "systemd/kvx-server.service ends # edited", "systemd/kvx-server@.service ends # edited" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szStep);
        const std::string strStep = c.szStep;
        EXPECT_EQ(Lines(strOutput, strStep + " status "), std::vector<std::string>{ "1" }) << strOutput;
        // CMake wraps its messages: blanks and line ends count as one space.
        std::string strMessages;
        for (const std::string& strLine : Lines(strOutput, strStep + "| "))
            for (char ch : strLine + "\n")
                if (!isspace(static_cast<unsigned char>(ch)))
                    strMessages += ch;
                else if (!strMessages.empty() && strMessages.back() != ' ')
                    strMessages += ' ';
        EXPECT_NE(strMessages.find("Cannot write " + c.strFailedFile + ":"), std::string::npos) << strMessages;
        // A unit's write may also fail only at close, which shows when it is read back.
        EXPECT_TRUE(strMessages.find("No space left on device") != std::string::npos ||
                    strMessages.find("reads back different from what was written (is the disk full?)") != std::string::npos)
            << strMessages;
        std::vector<std::string> states = Lines(strOutput, strStep + " ");
        states.erase(std::remove_if(states.begin(), states.end(), [](const std::string& str) { return str.rfind("status ", 0) == 0; }),
                     states.end());
        EXPECT_EQ(states, c.states) << "no part left behind either\n" << strOutput;
    }
}

TEST(Install, TheSettingsFileBelongsToRootAndTheServiceGroup)
{
    if (!HaveUnshare() || geteuid() != 0)
        GTEST_SKIP() << "needs root and /usr/bin/unshare to give a file to another group";
    // The group comes from the system's group file; where the machine has
    // no such group, a copy of the file with one is mounted over it for
    // this script alone.
    gid_t gidFree = 64000;
    while (getgrgid(gidFree))
        ++gidFree;
    const char* szScript = R"sh(
        set -u
        build=$1 prefix=$2
        if ! grep -q '^kvx-server:' /etc/group; then
            cp /etc/group "$prefix/group" && echo "kvx-server:x:$3:" >> "$prefix/group" && mount --bind "$prefix/group" /etc/group || exit 77
        fi
        echo "gid $(getent group kvx-server | cut -d: -f3)"
        output=$("$CMAKE" --install "$build" --prefix "$prefix/root" 2>&1) || echo "$output"
        stat -c 'settings %u %g %a' "$prefix/root/kvx-server/mods/deathmatch/kvxserver.conf"
    )sh";
    CTempDir           dir;
    const SChildResult result = RunInMountNamespace(szScript, { dir.GetPath(), std::to_string(gidFree) });
    if (result.bExited && result.iExitStatus == 77)
        GTEST_SKIP() << "the group file cannot be replaced here: " << result.strStderr;
    ASSERT_TRUE(result.bExited) << result.strStdout << result.strStderr;
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    const std::vector<std::string> gids = Lines(result.strStdout, "gid ");
    ASSERT_EQ(gids.size(), 1u) << result.strStdout;
    EXPECT_EQ(Lines(result.strStdout, "settings "), std::vector<std::string>{ "0 " + gids[0] + " 640" }) << result.strStdout;
}

TEST(Install, TheBuildsCopyOfTheSettingsIsNotWorldReadable)
{
    // The copy the build lays out in its own server directory holds the
    // password as much as an installed one does.
    CTempDir      dir;
    const mode_t  oldMask = umask(022);
    SChildOptions options;
    options.strProgram = KVX_CMAKE_COMMAND;
    options.arguments = { "cmake", std::string("-DSOURCE=") + KVX_DEFAULT_CONFIG, "-DDESTINATION=" + dir.GetPath() + "/mods/kvxserver.conf",
                          "-P", KVX_COPY_IF_MISSING };
    const SChildResult result = RunChild(options);
    umask(oldMask);
    ASSERT_TRUE(result.bExited);
    ASSERT_EQ(result.iExitStatus, 0) << result.strStdout << result.strStderr;
    struct stat info = {};
    ASSERT_EQ(stat((dir.GetPath() + "/mods/kvxserver.conf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}
