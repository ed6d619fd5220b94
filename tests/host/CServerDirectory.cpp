/*
 * Lays out a runnable server tree in a temporary directory, starts the launcher there as a child
 * process and takes apart the text that comes back. The constructor copies the files and keeps the
 * outcome in m_bReady, so a test has to ask IsReady before it relies on a run. Run passes what
 * Options builds to the child, and the record is read from disk afresh on each call. The free
 * functions work on text alone, building expected lines or filtering recorded ones.
 */
#include "CServerDirectory.h"

#include "BuildPaths.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

const char* const KVX_BANNER = "KVX:VELK Server for KVX:DQ\n\n";
const char* const KVX_PRESS_Q = "Press Q to shut down the server!\n";

const std::vector<SConsoleMode> LINE_CONSOLE_MODES = {
    { "plain (stdout piped)", {}, true },
    { "plain (-n)", { "-n" }, true },
    { "silent (-s)", { "-s" }, false },
    { "silent and plain (-s -n)", { "-s", "-n" }, false },
};

CServerDirectory::CServerDirectory(const SServerModules& modules, const std::string& strBase, const std::string& strParent) : m_Dir(strParent)
{
    // The chain stops at the first failure: without a directory path nothing is copied, and
    // without core.so no module is installed.
    m_bReady = !m_Dir.GetPath().empty() && m_Dir.CopyFile(LauncherPath(), "kvx-server", true) &&
               m_Dir.CopyFile(CoreLibraryPath(), "core.so") && InstallModules(modules, strBase);
}

bool CServerDirectory::InstallModules(const SServerModules& modules, const std::string& strBase)
{
    const std::string strPrefix = strBase.empty() ? "" : strBase + "/";
    // Each level of the base directory, then the mod's own.
    std::string strSoFar;
    // With an empty base this starts with a slash, and the empty first part is skipped below. A
    // base of "a/b" makes a, a/b, a/b/mods and a/b/mods/deathmatch in turn, parents first.
    std::istringstream parts(strBase + "/mods/deathmatch");
    std::string strPart;
    while (std::getline(parts, strPart, '/'))
    {
        if (strPart.empty())
            continue;
        strSoFar += (strSoFar.empty() ? "" : "/") + strPart;
        m_Dir.MakeDirectory(strSoFar);
    }
    // An empty name skips the copy but deletes nothing, so a module placed by an earlier install
    // in the same base stays there.
    if (!modules.strNet.empty() && !m_Dir.CopyFile(TestModulePath(modules.strNet), strPrefix + "net.so"))
        return false;
    if (!modules.strXml.empty() && !m_Dir.CopyFile(TestModulePath(modules.strXml), strPrefix + "xmll.so"))
        return false;
    if (!modules.strMod.empty() && !m_Dir.CopyFile(TestModulePath(modules.strMod), strPrefix + "mods/deathmatch/deathmatch.so"))
        return false;
    return true;
}

std::string CServerDirectory::Record() const
{
    return ReadFileText(RecordPath());
}

std::vector<std::string> CServerDirectory::RecordLines() const
{
    std::vector<std::string> lines;
    std::istringstream       text(Record());
    std::string              strLine;
    while (std::getline(text, strLine))
        lines.push_back(strLine);
    return lines;
}

SChildOptions CServerDirectory::Options(const std::vector<std::string>& arguments) const
{
    SChildOptions options;
    options.strProgram = m_Dir.Path("kvx-server");
    options.arguments = { "./kvx-server" };
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.strWorkingDirectory = m_Dir.GetPath();
    // The path is the same for every run of this object, so successive runs share one record.
    options.extraEnvironment = { "KVX_TEST_RECORD=" + RecordPath() };
    return options;
}

SChildResult CServerDirectory::Run(const std::vector<std::string>& arguments, std::optional<std::string> stdinText) const
{
    SChildOptions options = Options(arguments);
    options.stdinText = std::move(stdinText);
    return RunChild(options);
}

std::string DetachedStartLine(const std::string& strTop, int iProcessId)
{
    const std::string strId = std::to_string(iProcessId);
    return "The server runs in the background as process " + strId + " (stop it with: kill " + strId + "); its log is " + strTop +
           "/mods/deathmatch/logs/server.log\n";
}

int DetachedServerId(const std::string& strText, const std::string& strTop)
{
    // Must stay identical to the opening words of DetachedStartLine, or no text would ever yield
    // an id.
    const std::string strPrefix = "The server runs in the background as process ";
    const size_t      uiAt = strText.rfind(strPrefix);
    if (uiAt == std::string::npos)
        return 0;
    const int iId = atoi(strText.c_str() + uiAt + strPrefix.size());
    // atoi stops at the space after the digits, so the id alone proves little. Rebuilding the
    // whole line from it and comparing to the end of the text rejects another directory, trailing
    // output or a number written as "007".
    return iId > 0 && strText.substr(uiAt) == DetachedStartLine(strTop, iId) ? iId : 0;
}

std::string MissingLibraryLine(const std::string& strPath)
{
    return strPath + ": cannot open shared object file: No such file or directory\n";
}

namespace
{
    std::string FirstWord(const std::string& strLine)
    {
        // Without a space find gives npos, and substr then returns the whole line.
        return strLine.substr(0, strLine.find(' '));
    }
}

std::vector<std::string> RecordOperations(const std::vector<std::string>& lines, const std::vector<std::string>& operations)
{
    std::vector<std::string> result;
    for (const std::string& strLine : lines)
        if (std::find(operations.begin(), operations.end(), FirstWord(strLine)) != operations.end())
            result.push_back(strLine);
    return result;
}

std::vector<std::string> LifecycleOperations(const std::vector<std::string>& lines)
{
    static const std::vector<std::string> frameCalls = { "Pulse", "IsFinished", "HasPendingWork", "GetSleepTimes", "GetStatusText", "PulseAt", "IsRequestingExit" };
    std::vector<std::string> result;
    for (const std::string& strLine : lines)
    {
        const std::string strWord = FirstWord(strLine);
        // The counts 7 and 8 are the lengths of the two prefixes and must change with them. Lines
        // that start with either are left out as well as the frame calls; repeated words among the
        // rest are kept.
        const bool        bInterface = strWord.compare(0, 7, "server.") == 0 || strWord.compare(0, 8, "manager.") == 0;
        if (!bInterface && std::find(frameCalls.begin(), frameCalls.end(), strWord) == frameCalls.end())
            result.push_back(strWord);
    }
    return result;
}
