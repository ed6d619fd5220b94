// The mod SDK as a mod developer meets it: this build installed into an
// empty prefix, mods built outside the source tree against nothing but that
// prefix (its CMake package, or its pkg-config file alone), and run in a
// server directory copied from the installed server. The compiler and ABI
// are this build's, chosen the way a developer would: CXX, CXXFLAGS and
// LDFLAGS in the environment.
#include "CChildProcess.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"
#include "DynamicSymbols.h"
#include "InstallCommand.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace
{
    // Compiler for the CMake builds, the one-file mod and the direct link and header checks; only
    // the pkg-config header check names its compilers itself.
    const std::string CXX = KVX_TEST_CXX;
    // "-m32" in the 32-bit build, empty in the 64-bit one; the other ABI's flag.
    const std::string ABI_FLAGS = KVX_TEST_ABI_FLAGS;
    // Used for the one probe row that must be refused because of its pointer size; each other
    // build here takes ABI_FLAGS.
    const std::string OTHER_ABI_FLAGS = KVX_TEST_OTHER_ABI_FLAGS;
    const std::string EXAMPLES = std::string(KVX_SOURCE_DIR) + "/examples";

    // Generous: the machine may be busy, and nothing here waits on an event.
    constexpr int BUILD_TIMEOUT_MS = 240000;

    // Runs one tool to its end and returns its status and output. The first argument is both the
    // program and its own argv[0], so the list must not be empty: front() of an empty vector is
    // undefined. No shell is involved, so an argument with spaces stays one argument, and an empty
    // string is passed on as an empty argument.
    SChildResult RunTool(const std::vector<std::string>& arguments, const std::vector<std::string>& environment = {})
    {
        SChildOptions options;
        options.strProgram = arguments.front();
        options.arguments = arguments;
        options.extraEnvironment = environment;
        options.iTimeoutMs = BUILD_TIMEOUT_MS;
        return RunChild(options);
    }

    // Joins standard output and then standard error, so a search finds a message whichever stream
    // the tool chose. The two are not interleaved: the order of lines across the streams is lost.
    std::string Output(const SChildResult& result) { return result.strStdout + result.strStderr; }

    // The ABI flag goes into both the compile and the link flags, because with "-m32" in only one
    // of them the objects and the link would be of different kinds. CMake reads these variables
    // when it first configures a build directory and keeps them in its cache, so a change of ABI
    // needs a fresh directory.
    std::vector<std::string> CompilerEnvironment(const std::string& strAbiFlags)
    {
        return { "CXX=" + CXX, "CXXFLAGS=" + strAbiFlags, "LDFLAGS=" + strAbiFlags };
    }

    // Lists bare names, not paths, and leaves out names that begin with a dot, "." and ".." among
    // them. Subdirectories are listed like files. A directory that cannot be opened gives an empty
    // list, the same as an empty one, so a caller that needs entries has to check for them.
    std::vector<std::string> FilesIn(const std::string& strDirectory)
    {
        std::vector<std::string> names;
        if (DIR* pDir = opendir(strDirectory.c_str()))
        {
            while (const dirent* pEntry = readdir(pDir))
                if (pEntry->d_name[0] != '.')
                    names.emplace_back(pEntry->d_name);
            closedir(pDir);
        }
        // readdir promises no order; sorted, the lists of two installs can be compared with ==.
        std::sort(names.begin(), names.end());
        return names;
    }

    // A prefix with this build installed, and the places of the SDK in it.
    class ModSdk : public ::testing::Test
    {
    protected:
        // googletest makes a new fixture for each test, so each one gets its own install and none
        // sees what another built. A fatal failure in SetUp keeps the test body from running
        // against a half-filled prefix.
        void SetUp() override
        {
            const SChildResult result = InstallBuildInto(m_Prefix.GetPath());
            ASSERT_EQ(result.iExitStatus, 0) << Output(result);
        }

        std::string Include() const { return m_Prefix.Path("include/kvx-server"); }
        std::string Lib() const { return m_Prefix.Path("lib"); }
        std::string InstalledServer(const std::string& strFile) const { return m_Prefix.Path("kvx-server/" + strFile); }

        // Configures and builds the project in strSource into a fresh
        // directory of m_Work, with nothing but the prefix to find the SDK.
        SChildResult Build(const std::string& strSource, const std::string& strBuild)
        {
            // The first of two steps, and the only one given the compiler environment: CMake
            // stores its choices in the build directory, and the build step reads them from there.
            // The prefix path is how find_package reaches the installed package.
            SChildResult result = RunTool({ KVX_CMAKE_COMMAND, "-S", strSource, "-B", m_Work.Path(strBuild), "-DCMAKE_PREFIX_PATH=" + m_Prefix.GetPath() },
                                          CompilerEnvironment(ABI_FLAGS));
            // A failed configure is returned as it is, since there is nothing to build; the caller
            // sees a non-zero status and CMake's own message.
            if (result.iExitStatus != 0)
                return result;
            const std::string strConfigure = Output(result);
            result = RunTool({ KVX_CMAKE_COMMAND, "--build", m_Work.Path(strBuild), "--parallel", "4" });
            // The status returned is the build's, but the configure output is put in front, so a
            // failed build also shows which compiler and package it was configured with.
            result.strStdout = strConfigure + result.strStdout;
            return result;
        }

        // A server directory made from the installed server, with strMod as
        // the mod the server loads.
        bool LayOutServer(const CTempDir& server, const std::string& strMod) const
        {
            // The chain stops at the first step that fails, and its order matters: "mods" has to
            // exist before "mods/deathmatch", and that before the copy into it. The mod takes the
            // name deathmatch.so whatever it was built as, so template.so and OneFile.so are
            // loaded from the same place. No configuration file is copied; a mod that needs one
            // gets it from its test.
            return server.CopyFile(InstalledServer("kvx-server"), "kvx-server", true) && server.CopyFile(InstalledServer("core.so"), "core.so") &&
                   server.CopyFile(InstalledServer("net.so"), "net.so") && server.CopyFile(InstalledServer("xmll.so"), "xmll.so") &&
                   server.MakeDirectory("mods") && server.MakeDirectory("mods/deathmatch") &&
                   server.CopyFile(strMod, "mods/deathmatch/deathmatch.so");
        }

        static SChildOptions ServerOptions(const CTempDir& server, std::vector<std::string> arguments)
        {
            SChildOptions options;
            options.strProgram = server.Path("kvx-server");
            // The argument list includes argv[0], so it goes in front of the caller's options. The
            // mod counts it too: "-n", "-u" and "--some-option" arrive in Startup as 4 arguments.
            // The vector is taken by value so that the insert does not touch the caller's list.
            arguments.insert(arguments.begin(), "./kvx-server");
            options.arguments = arguments;
            options.strWorkingDirectory = server.GetPath();
            return options;
        }

        // Kept apart from m_Work so that build output never lands among the installed files, whose
        // directory listings are compared exactly.
        CTempDir m_Prefix;
        CTempDir m_Work;
    };
}

TEST_F(ModSdk, InstallsTheHeadersAndAPositionIndependentSharedUtil)
{
    const std::vector<std::string> headers = FilesIn(Include());
    for (const char* szHeader : { "CModServer.h", "CServerInterface.h", "CModManager.h", "KvxModuleExports.h", "CNetServerInterface.h", "CXMLInterface.h",
                                  "SString.h", "WString.h", "SharedUtil.Time.h", "CArgMap.h" })
    {
        SCOPED_TRACE(szHeader);
        EXPECT_NE(std::find(headers.begin(), headers.end(), szHeader), headers.end());
    }
    // Only headers, and none of SharedUtil's private ones.
    for (const std::string& strName : headers)
    {
        SCOPED_TRACE(strName);
        // The length is tested first because size() - 2 wraps round for a one-letter name, and
        // compare would then throw out_of_range instead of failing the check.
        EXPECT_TRUE(strName.size() > 2 && strName.compare(strName.size() - 2, 2, ".h") == 0);
    }
    // The private names are read from the source tree at run time, so a header added there later
    // is covered without a change here.
    for (const std::string& strPrivate : FilesIn(std::string(KVX_SOURCE_DIR) + "/Shared/sdk/internal"))
    {
        SCOPED_TRACE(strPrivate);
        EXPECT_EQ(std::find(headers.begin(), headers.end(), strPrivate), headers.end());
    }

    for (const char* szFile : { "libkvx-sharedutil.a", "cmake/KvxServer/KvxServerConfig.cmake", "cmake/KvxServer/KvxServerConfigVersion.cmake",
                                "cmake/KvxServer/KvxMod.cmake", "pkgconfig/kvx-server-sdk.pc" })
    {
        SCOPED_TRACE(szFile);
        EXPECT_FALSE(ReadFileText(Lib() + "/" + szFile).empty());
    }

    // Every object of the archive linked into one shared library: code that
    // is not position-independent fails here (a relocation error on x86-64,
    // a text relocation refused by -z text on 32-bit x86).
    const SChildResult link = RunTool({ CXX, ABI_FLAGS.empty() ? "-m64" : ABI_FLAGS, "-shared", "-o", m_Work.Path("whole.so"), "-Wl,-z,text",
                                        "-Wl,--whole-archive", Lib() + "/libkvx-sharedutil.a", "-Wl,--no-whole-archive", "-pthread" });
    // A shared library with no code of its own refers to nothing in the archive, so without
    // --whole-archive the linker would take no object from it and the check would prove nothing.
    // --no-whole-archive ends that mode before the compiler adds its own libraries. "-m64" stands
    // in for empty flags, as an empty argument would be taken for a file name.
    EXPECT_EQ(link.iExitStatus, 0) << Output(link);

    // The "sdk" component alone: the SDK without a server directory.
    CTempDir           sdkOnly;
    const SChildResult component = InstallBuildInto(sdkOnly.GetPath(), "sdk");
    ASSERT_EQ(component.iExitStatus, 0) << Output(component);
    // An exact comparison: a server directory installed by mistake would be a third entry and fail
    // it.
    EXPECT_EQ(FilesIn(sdkOnly.GetPath()), (std::vector<std::string>{ "include", "lib" }));
    EXPECT_EQ(FilesIn(sdkOnly.Path("include/kvx-server")), headers);
    EXPECT_FALSE(ReadFileText(sdkOnly.Path("lib/libkvx-sharedutil.a")).empty());
}

TEST_F(ModSdk, EachInstalledHeaderCompilesOnItsOwn)
{
    // One translation unit per header, each including it twice (include
    // guard), compiled in one run of the compiler.
    std::vector<std::string> arguments = { CXX, "-std=c++17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I", Include() };
    // Pushed only when there is a flag, since an empty argument would be read as an input file.
    if (!ABI_FLAGS.empty())
        arguments.push_back(ABI_FLAGS);
    const std::vector<std::string> headers = FilesIn(Include());
    // Fatal, because an empty list would leave the compiler with no input and an error that says
    // nothing about the headers.
    ASSERT_FALSE(headers.empty());
    for (const std::string& strHeader : headers)
    {
        // The header's name is kept in the unit's, for example "alone_SString.h.cpp", so a
        // compiler error points to the header that does not stand alone.
        const std::string strUnit = "alone_" + strHeader + ".cpp";
        ASSERT_TRUE(m_Work.WriteFile(strUnit, "#include \"" + strHeader + "\"\n#include \"" + strHeader + "\"\n"));
        arguments.push_back(m_Work.Path(strUnit));
    }
    const SChildResult result = RunTool(arguments);
    EXPECT_EQ(result.iExitStatus, 0) << Output(result);
}

TEST_F(ModSdk, PkgConfigFlagsAloneCompileEveryHeaderWithEitherCompilerAndWarningsAsErrors)
{
    // The compilers' own default standard: clang++ 14 defaults to C++14,
    // in which the headers' pack folds are an extension it warns about.
    ASSERT_TRUE(m_Work.WriteFile("all.cpp", [&] {
        std::string strUnit;
        // All headers go into one unit in sorted order, which also shows names that clash between
        // two of them; the test with one unit for each header cannot see that.
        for (const std::string& strHeader : FilesIn(Include()))
            strUnit += "#include \"" + strHeader + "\"\n";
        return strUnit;
    }()));
    for (const char* szCompiler : { "g++", "clang++" })
    {
        SCOPED_TRACE(szCompiler);
        // PKG_CONFIG_LIBDIR replaces pkg-config's default search path instead of adding to it, so
        // an SDK installed on the machine cannot answer in place of the one in the prefix.
        std::vector<std::string> environment = { std::string("CXX=") + szCompiler, "CXXFLAGS=" + ABI_FLAGS, "PKG_CONFIG_LIBDIR=" + Lib() + "/pkgconfig" };
        // In the script "sh" fills $0 and the work directory is $1, quoted against spaces in the
        // path. $CXXFLAGS and the pkg-config output are left unquoted on purpose: they must split
        // into words, and empty flags must vanish instead of becoming an empty argument.
        const SChildResult result = RunTool({ "/bin/sh", "-c", "cd \"$1\" && \"$CXX\" $CXXFLAGS -Wall -Wextra -Werror -fsyntax-only all.cpp $(pkg-config --cflags kvx-server-sdk)",
                                              "sh", m_Work.GetPath() },
                                            environment);
        EXPECT_EQ(result.iExitStatus, 0) << Output(result);
    }
}

TEST_F(ModSdk, TemplateBuiltOutsideTheTreeStartsAnswersAndQuits)
{
    const SChildResult build = Build(EXAMPLES + "/mods/template", "template");
    ASSERT_EQ(build.iExitStatus, 0) << Output(build);
    const std::string strMod = m_Work.Path("template/template.so");
    // The set has to match exactly, so a symbol that leaks from SharedUtil or the C++ library
    // fails as surely as a missing entry point.
    EXPECT_EQ(DefinedDynamicSymbols(strMod), std::set<std::string>{ "InitServer" });

    CTempDir server;
    ASSERT_TRUE(LayOutServer(server, strMod));
    CRunningChild child(ServerOptions(server, { "-n", "-u" }), EChildInput::Pipe);
    // Input is written only after the mod has reported its start. The wait looks at all output so
    // far, so text that arrives in pieces is still found.
    ASSERT_TRUE(child.WaitUntil([&] { return child.GetStdout().find("Template mod started") != std::string::npos; })) << child.GetStdout();
    ASSERT_TRUE(child.WriteInput("hello\n"));
    EXPECT_TRUE(child.WaitUntil([&] { return child.GetStdout().find("Unknown command: hello\n") != std::string::npos; })) << child.GetStdout();
    ASSERT_TRUE(child.WriteInput("quit\n"));
    // Wait collects the rest of the output, so the text printed during shutdown is searched in the
    // final result and not in the running child's.
    const SChildResult end = child.Wait();
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0);
    EXPECT_NE(end.strStdout.find("Template mod stopped after "), std::string::npos) << end.strStdout;
}

TEST_F(ModSdk, DeathmatchBuiltOutsideTheTreeAnswersAQuery)
{
    const SChildResult build = Build(EXAMPLES + "/mods/deathmatch", "deathmatch");
    ASSERT_EQ(build.iExitStatus, 0) << Output(build);
    const std::string strMod = m_Work.Path("deathmatch/deathmatch.so");
    // Only the mod's entry, its pending-work descriptor and its metrics:
    // SharedUtil and the C++ library's templates stay inside.
    EXPECT_EQ(DefinedDynamicSymbols(strMod), (std::set<std::string>{ "GetMetricsText", "GetPendingWorkDescriptor", "InitServer" }));

    CTempDir server;
    ASSERT_TRUE(LayOutServer(server, strMod));
    // The layout brings no configuration, so the installed one is added for this mod.
    ASSERT_TRUE(server.CopyFile(InstalledServer("mods/deathmatch/kvxserver.conf"), "mods/deathmatch/kvxserver.conf"));
    const uint16_t usPort = FreeLoopbackUdpPort();
    ASSERT_NE(usPort, 0);
    CRunningChild child(ServerOptions(server, { "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort) }), EChildInput::Pipe);
    // A query sent before the server has its socket would be lost, as UDP does not keep it for a
    // later listener; the query therefore waits for this line.
    ASSERT_TRUE(child.WaitUntil([&] { return child.GetStdout().find("is up") != std::string::npos; })) << child.GetStdout();

    CQueryClient client;
    client.SetTarget("127.0.0.1", usPort);
    SQueryInfoAnswer info;
    ASSERT_TRUE(client.QueryInfo(info));
    EXPECT_EQ(info.strName, "KVX Deathmatch Server");
    // The port in the answer is the one given on the command line, which shows that the option
    // reached the mod through the server.
    EXPECT_EQ(info.iGamePort, usPort);

    ASSERT_TRUE(child.WriteInput("quit\n"));
    const SChildResult end = child.Wait();
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0) << end.strStdout;
}

TEST_F(ModSdk, OneFileModBuiltWithPkgConfigAloneRuns)
{
    // It uses SharedUtil (SString::Format) and ends the server by itself.
    ASSERT_TRUE(m_Work.WriteFile("OneFile.cpp", R"(#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"
#include "SString.h"

namespace
{
    class COneFileMod final : public CModServer
    {
    public:
        void Initialize(CServerInterface* pServer) override { m_pServer = pServer; }
        bool Startup(int iArgumentCount, char*[]) override
        {
            m_pServer->Printf("%s\n", SString("one-file mod, %d arguments", iArgumentCount).c_str());
            return true;
        }
        void Shutdown() override {}
        void Pulse() override { ++m_iFrames; }
        void HandleCommand(const char*) override {}
        void GetStatusText(char*, int) override {}
        bool IsFinished() override { return m_iFrames >= 3; }
        bool HasPendingWork() override { return false; }
        void GetSleepTimes(int32_t*, int32_t*, int32_t*) override {}

    private:
        CServerInterface* m_pServer = nullptr;
        int               m_iFrames = 0;
    };
    COneFileMod g_Mod;
}

extern "C" KVX_MODULE_EXPORT CModServer* InitServer() { return &g_Mod; }
)"));
    // The libraries follow the source file because the linker takes from a static archive only
    // what is already asked for. Hidden visibility leaves just what is marked for export, and
    // --no-undefined turns a missing symbol into a link error.
    const std::string strCommand = "\"$CXX\" $CXXFLAGS -shared -fPIC -fvisibility=hidden -o OneFile.so OneFile.cpp"
                                   " $(pkg-config --cflags --libs kvx-server-sdk) -Wl,--no-undefined";
    std::vector<std::string> environment = CompilerEnvironment(ABI_FLAGS);
    environment.push_back("PKG_CONFIG_LIBDIR=" + Lib() + "/pkgconfig");
    const SChildResult build = RunTool({ "/bin/sh", "-c", "cd \"$1\" && " + strCommand, "sh", m_Work.GetPath() }, environment);
    ASSERT_EQ(build.iExitStatus, 0) << Output(build);

    CTempDir server;
    ASSERT_TRUE(LayOutServer(server, m_Work.Path("OneFile.so")));
    SChildOptions options = ServerOptions(server, { "-n", "-u", "--some-option" });
    // Run to its end with no "quit": the mod reports itself finished after its third Pulse, and
    // the server has to act on that.
    const SChildResult end = RunChild(options);
    EXPECT_TRUE(end.bExited);
    EXPECT_EQ(end.iExitStatus, 0);
    // The four are "./kvx-server", "-n", "-u" and "--some-option": the mod sees the whole command
    // line, even an option that it alone could know.
    EXPECT_NE(end.strStdout.find("one-file mod, 4 arguments\n"), std::string::npos) << end.strStdout;

    // The pkg-config version is the server's own.
    const SChildResult version = RunTool({ "/bin/sh", "-c", "pkg-config --modversion kvx-server-sdk" }, environment);
    const SChildResult launcher = RunChild(ServerOptions(server, { "--version" }));
    // Both outputs keep their final newline, so the strings match whole: "1.5.9\n" from pkg-config
    // against "KVX:DQ Server v1.5.9\n" from the server.
    EXPECT_EQ("KVX:DQ Server v" + version.strStdout, launcher.strStdout);
}

TEST_F(ModSdk, FindPackageAcceptsOnlyACompatibleSdk)
{
    ASSERT_TRUE(m_Work.MakeDirectory("probe"));
    ASSERT_TRUE(m_Work.WriteFile("probe/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                                         "project(probe LANGUAGES CXX)\n"
                                                         "find_package(KvxServer ${REQUESTED} CONFIG REQUIRED)\n"
                                                         "message(STATUS \"Using KvxServer ${KvxServer_VERSION}\")\n"));
    // Refused for the other pointer size, the SDK says so, not as a
    // version that does not fit.
    const std::string strOtherAbi = ABI_FLAGS.empty() ? ", but this SDK was built for 64-bit code and the compiler builds 32-bit code"
                                                      : ", but this SDK was built for 32-bit code and the compiler builds 64-bit code";
    struct SCase
    {
        const char* szRequested;
        bool        bOtherAbi;
        bool        bAccepted;
    };
    const SCase cases[] = {
        { "1.5", false, true },
        { "1.0", false, true },      // an older minor version of the same major one
        { "1.5.9", false, true },
        { "1.6", false, false },     // newer than the installed SDK
        { "2.0", false, false },     // another major version
        { "0.9", false, false },
        { "1.5", true, false },      // the other pointer size
    };
    int iRow = 0;
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(std::string(row.szRequested) + (row.bOtherAbi ? " other ABI" : ""));
        // Each row gets a directory of its own. In a shared one CMake's cache would keep the first
        // row's compiler and package, and the later rows would not be decided afresh.
        const std::string strBuild = m_Work.Path("probe-" + std::to_string(iRow++));
        const SChildResult result = RunTool({ KVX_CMAKE_COMMAND, "-S", m_Work.Path("probe"), "-B", strBuild, "-DCMAKE_PREFIX_PATH=" + m_Prefix.GetPath(),
                                              std::string("-DREQUESTED=") + row.szRequested },
                                            CompilerEnvironment(row.bOtherAbi ? OTHER_ABI_FLAGS : ABI_FLAGS));
        const std::string strOutput = Output(result);
        if (row.bAccepted)
        {
            EXPECT_EQ(result.iExitStatus, 0) << strOutput;
            EXPECT_NE(strOutput.find("Using KvxServer 1.5.9\n"), std::string::npos) << strOutput;
            continue;
        }
        EXPECT_NE(result.iExitStatus, 0) << strOutput;
        // The message names what was asked for and what was found.
        EXPECT_NE(strOutput.find(std::string("compatible with requested version \"") + row.szRequested + "\""), std::string::npos) << strOutput;
        // For a refused version the line must end right after 1.5.9: "1.6" gives "version:
        // 1.5.9\n" with no reason added. Only the row with the other pointer size must carry the
        // reason, so the two kinds of refusal cannot be mistaken for each other.
        EXPECT_NE(strOutput.find("KvxServerConfig.cmake, version: 1.5.9" + (row.bOtherAbi ? strOtherAbi : std::string("\n"))), std::string::npos)
            << strOutput;
    }
}

TEST_F(ModSdk, ResetLoadsTheModLibraryAfresh)
{
    // A static counter shows whether "reset" really unloaded the library
    // and loaded it again, or found it still mapped.
    ASSERT_TRUE(m_Work.MakeDirectory("fresh"));
    ASSERT_TRUE(m_Work.WriteFile("fresh/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                                         "project(fresh LANGUAGES CXX)\n"
                                                         "find_package(KvxServer 1.5 CONFIG REQUIRED)\n"
                                                         "kvx_add_mod(fresh Fresh.cpp)\n"
                                                         "target_link_libraries(fresh PRIVATE KvxServer::SharedUtil)\n"));
    ASSERT_TRUE(m_Work.WriteFile("fresh/Fresh.cpp", R"(#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"
#include "SString.h"

#include <map>

namespace
{
    int g_iStarts = 0;

    class CFreshMod final : public CModServer
    {
    public:
        void Initialize(CServerInterface* pServer) override { m_pServer = pServer; }
        bool Startup(int, char*[]) override
        {
            const int iStart = ++g_iStarts;
            m_Names[iStart] = SString("start %d", iStart);
            m_pServer->Printf("%s\n", m_Names[iStart].c_str());
            return true;
        }
        void Shutdown() override {}
        void Pulse() override {}
        void HandleCommand(const char*) override {}
        void GetStatusText(char*, int) override {}
        bool IsFinished() override { return false; }
        bool HasPendingWork() override { return false; }
        void GetSleepTimes(int32_t*, int32_t*, int32_t*) override {}

    private:
        CServerInterface*      m_pServer = nullptr;
        std::map<int, SString> m_Names;
    };
    CFreshMod g_Mod;
}

extern "C" KVX_MODULE_EXPORT CModServer* InitServer() { return &g_Mod; }
)"));
    const SChildResult build = Build(m_Work.Path("fresh"), "fresh-build");
    ASSERT_EQ(build.iExitStatus, 0) << Output(build);

    CTempDir server;
    ASSERT_TRUE(LayOutServer(server, m_Work.Path("fresh-build/fresh.so")));
    CRunningChild child(ServerOptions(server, { "-n", "-u" }), EChildInput::Pipe);
    ASSERT_TRUE(child.WaitUntil([&] { return CountLines(child.GetStdout(), "start 1") == 1; })) << child.GetStdout();
    ASSERT_TRUE(child.WriteInput("reset\n"));
    // Waits for a second start of either kind. If the library stayed mapped, the counter goes on
    // and prints "start 2"; the wait still ends then, and the counts below tell the two cases
    // apart without running into a timeout.
    ASSERT_TRUE(child.WaitUntil([&] {
        const std::string& strOut = child.GetStdout();
        return CountLines(strOut, "start 1") + CountLines(strOut, "start 2") == 2;
    })) << child.GetStdout();
    ASSERT_TRUE(child.WriteInput("quit\n"));
    const SChildResult end = child.Wait();
    // A fresh load sets the counter back to 0, so both starts print "start 1". The loader can keep
    // a library mapped after dlclose, for one when it defines GNU unique symbols, which inline and
    // template statics can bring in; the second start would then be "start 2".
    EXPECT_EQ(CountLines(end.strStdout, "start 1"), 2u) << end.strStdout;
    EXPECT_EQ(CountLines(end.strStdout, "start 2"), 0u) << end.strStdout;
    EXPECT_EQ(end.iExitStatus, 0);
}

TEST_F(ModSdk, AnUndefinedSymbolFailsTheLinkNotTheLoad)
{
    ASSERT_TRUE(m_Work.MakeDirectory("broken"));
    ASSERT_TRUE(m_Work.WriteFile("broken/CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\n"
                                                          "project(broken LANGUAGES CXX)\n"
                                                          "find_package(KvxServer 1.5 CONFIG REQUIRED)\n"
                                                          "kvx_add_mod(broken Broken.cpp)\n"));
    // The compiler cannot see what the function does and so has to keep the call, although both
    // results are nullptr. The reference therefore reaches the linker.
    ASSERT_TRUE(m_Work.WriteFile("broken/Broken.cpp", "#include \"KvxModuleExports.h\"\n"
                                                      "int NeverDefinedAnywhere();\n"
                                                      "extern \"C\" KVX_MODULE_EXPORT CModServer* InitServer()\n"
                                                      "{\n"
                                                      "    return NeverDefinedAnywhere() ? nullptr : nullptr;\n"
                                                      "}\n"));
    const SChildResult result = Build(m_Work.Path("broken"), "broken-build");
    EXPECT_NE(result.iExitStatus, 0) << Output(result);
    // A non-zero status alone could come from a failed configure or compile; this text shows that
    // the linker stopped, and for this symbol.
    EXPECT_NE(Output(result).find("undefined reference to `NeverDefinedAnywhere()'"), std::string::npos) << Output(result);
    // access gives 0 for a file that exists, so anything else means that no library was left to be
    // loaded by mistake.
    EXPECT_NE(access(m_Work.Path("broken-build/broken.so").c_str(), F_OK), 0);
}
