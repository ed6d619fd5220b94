// A server directory laid out in a fresh temporary directory for one test:
// the launcher and core.so at its top (the launcher's working directory), and
// the chosen test modules as net.so, xmll.so and mods/deathmatch/deathmatch.so
// below the base directory. Every run names the record file through the
// environment (KVX_TEST_RECORD), so that argv stays exactly what the test
// gives, and the modules append their record to Record().
//
//     CServerDirectory server({ "test_net_nocheck", "test_xml", "test_mod" });
//     SChildResult result = server.Run({ "-s", "--test-finish-after", "1" });
#pragma once

#include "CChildProcess.h"
#include "CTempDir.h"

#include <optional>
#include <string>
#include <vector>

using Lines = std::vector<std::string>;

struct SServerModules
{
    // Names of built test modules; an empty name leaves the file out.
    std::string strNet = "test_net";
    std::string strXml = "test_xml";
    std::string strMod = "test_mod";
};

class CServerDirectory
{
public:
    // strBase: where the modules go, relative to the top ("" = the top itself).
    // strParent: where the top is made ("" = the temporary directory).
    explicit CServerDirectory(const SServerModules& modules = {}, const std::string& strBase = "", const std::string& strParent = "");

    bool IsReady() const { return m_bReady; }
    // Places the three modules (again) below strBase; answers whether it worked.
    bool InstallModules(const SServerModules& modules, const std::string& strBase);

    const std::string& GetTop() const { return m_Dir.GetPath(); }
    std::string        Path(const std::string& strRelative) const { return m_Dir.Path(strRelative); }
    bool               WriteFile(const std::string& strRelative, const std::string& strContent) const { return m_Dir.WriteFile(strRelative, strContent); }
    std::string        RecordPath() const { return m_Dir.Path("record.txt"); }
    std::string        Record() const;
    std::vector<std::string> RecordLines() const;

    // argv of a run is "./kvx-server" followed by the arguments.
    SChildOptions            Options(const std::vector<std::string>& arguments) const;
    SChildResult             Run(const std::vector<std::string>& arguments, std::optional<std::string> stdinText = std::nullopt) const;

private:
    CTempDir m_Dir;
    bool     m_bReady = false;
};

// The console modes that print lines to standard output. Standard output is
// a pipe in every run, which alone selects plain mode.
struct SConsoleMode
{
    const char* szName;
    Lines       arguments;
    bool        bBanner;
};
extern const std::vector<SConsoleMode> LINE_CONSOLE_MODES;

// The texts the core prints, byte for byte.
extern const char* const KVX_BANNER;
extern const char* const KVX_PRESS_Q;
// The line a detached start prints once the mod has started, for the server
// with the process id in the server directory strTop.
std::string DetachedStartLine(const std::string& strTop, int iProcessId);
// The process id that strText names when it ends with exactly that line; 0
// when it does not.
int DetachedServerId(const std::string& strText, const std::string& strTop);
// The dynamic loader's line for a library file that does not exist.
std::string MissingLibraryLine(const std::string& strPath);

// The record lines whose first word is one of the given operations, in order.
std::vector<std::string> RecordOperations(const std::vector<std::string>& lines, const std::vector<std::string>& operations);
// The first words of the lines, in order, leaving out the per-frame calls
// (and IsRequestingExit, which the mod records per frame when asked).
std::vector<std::string> LifecycleOperations(const std::vector<std::string>& lines);
