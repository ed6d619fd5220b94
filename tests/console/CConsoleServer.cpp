#include "CConsoleServer.h"

#include "BuildPaths.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

const std::vector<std::string> FAST_FRAMES = { "--test-sleep", "1,1,0" };

CConsoleServer::CConsoleServer() : m_strRecord(m_Dir.Path("record.txt"))
{
    m_bLaidOut = m_Dir.CopyFile(LauncherPath(), "kvx-server", true) && m_Dir.CopyFile(CoreLibraryPath(), "core.so") &&
                 m_Dir.CopyFile(TestModulePath("test_net"), "net.so") && m_Dir.CopyFile(TestModulePath("test_xml"), "xmll.so") &&
                 m_Dir.MakeDirectory("mods") && m_Dir.MakeDirectory("mods/deathmatch") &&
                 m_Dir.CopyFile(TestModulePath("test_mod"), "mods/deathmatch/deathmatch.so");
}

std::vector<std::string> CConsoleServer::Arguments(const std::vector<std::string>& arguments) const
{
    std::vector<std::string> result = { "./kvx-server" };
    result.insert(result.end(), arguments.begin(), arguments.end());
    result.push_back("--test-record");
    result.push_back(m_strRecord);
    return result;
}

STerminalOptions CConsoleServer::TerminalOptions(const std::vector<std::string>& arguments, int iRows, int iColumns,
                                                 const std::string& strTerm) const
{
    STerminalOptions options;
    options.strProgram = m_Dir.Path("kvx-server");
    options.arguments = Arguments(arguments);
    options.strWorkingDirectory = m_Dir.GetPath();
    options.iRows = iRows;
    options.iColumns = iColumns;
    options.strTerm = strTerm;
    if (strTerm == "vt100")
        options.strBackspaceKey = "\b";
    return options;
}

SChildResult CConsoleServer::RunPiped(const std::vector<std::string>& arguments, std::optional<std::string> stdinText,
                                      int iTimeoutMs) const
{
    SChildOptions options;
    options.strProgram = m_Dir.Path("kvx-server");
    options.arguments = Arguments(arguments);
    options.strWorkingDirectory = m_Dir.GetPath();
    options.extraEnvironment = { "LANG=C.UTF-8", "LC_ALL=C.UTF-8" };
    options.stdinText = stdinText;
    options.iTimeoutMs = iTimeoutMs;
    return RunChild(options);
}

SChildResult CConsoleServer::RunShell(const std::string& strScript, int iTimeoutMs) const
{
    SChildOptions options;
    options.strProgram = "/bin/sh";
    options.arguments = { "sh", "-c", strScript };
    options.strWorkingDirectory = m_Dir.GetPath();
    options.extraEnvironment = { "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "SERVER=./kvx-server --test-record " + m_strRecord };
    options.iTimeoutMs = iTimeoutMs;
    return RunChild(options);
}

std::vector<std::string> CConsoleServer::RecordLines() const
{
    std::vector<std::string> lines;
    std::istringstream       stream(ReadFileText(m_strRecord));
    for (std::string strLine; std::getline(stream, strLine);)
        lines.push_back(strLine);
    return lines;
}

std::vector<std::string> CConsoleServer::Commands() const
{
    const std::string        strPrefix = "HandleCommand ";
    std::vector<std::string> commands;
    for (const std::string& strLine : RecordLines())
        if (strLine.compare(0, strPrefix.size(), strPrefix) == 0)
            commands.push_back(strLine.substr(strPrefix.size()));
    return commands;
}

bool CConsoleServer::WaitForRecord(CTerminal* pTerminal, const std::string& strLine, int iTimeoutMs, int iCount) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;)
    {
        int iFound = 0;
        for (const std::string& strRecorded : RecordLines())
            iFound += strRecorded == strLine;
        if (iFound >= iCount)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (pTerminal)
            pTerminal->Pump(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CConsoleServer::WaitForConsole(CTerminal& terminal, int iTimeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;)
    {
        // The first frame has updated the screen before the mod's first
        // Pulse; smkx is what keypad mode sent.
        terminal.Pump(0);
        bool bFramed = false;
        for (const std::string& strLine : RecordLines())
            bFramed |= strLine == "Pulse 1";
        if (bFramed && terminal.GetOutput().find("\x1b[?1h") != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() >= deadline || !terminal.IsRunning())
            return false;
        terminal.Pump(20);
    }
}

bool PlayKeys(CTerminal& terminal, const std::string& strScript)
{
    struct SToken
    {
        const char*  szToken;
        ETerminalKey key;
    };
    static const SToken tokens[] = {
        { "<E>", ETerminalKey::Enter }, { "<B>", ETerminalKey::Backspace }, { "<L>", ETerminalKey::Left },
        { "<R>", ETerminalKey::Right }, { "<U>", ETerminalKey::Up },        { "<D>", ETerminalKey::Down },
        { "<H>", ETerminalKey::Home },  { "<F1>", ETerminalKey::F1 },       { "<F5>", ETerminalKey::F5 },
        { "<X>", ETerminalKey::Delete },
    };
    std::string strText;
    for (size_t i = 0; i < strScript.size();)
    {
        const SToken* pToken = nullptr;
        for (const SToken& token : tokens)
            if (strScript.compare(i, strlen(token.szToken), token.szToken) == 0)
                pToken = &token;
        if (!pToken)
        {
            strText += strScript[i++];
            continue;
        }
        if (!strText.empty() && !terminal.Type(strText))
            return false;
        strText.clear();
        if (!terminal.Key(pToken->key))
            return false;
        i += strlen(pToken->szToken);
    }
    return strText.empty() || terminal.Type(strText);
}

std::string Printable(const std::string& strText)
{
    std::string strResult;
    for (unsigned char c : strText)
    {
        if (c == 0x1b)
            strResult += "\\e";
        else if (c < 0x20 || c == 0x7f)
        {
            char szEscape[8];
            snprintf(szEscape, sizeof(szEscape), "\\x%02x", c);
            strResult += szEscape;
        }
        else
            strResult += static_cast<char>(c);
    }
    return strResult;
}
