/*
 * Builds the options for the three ways of starting the server on top of those m_Directory gives,
 * and follows a run by reading its record repeatedly. The waits are polling loops against a
 * steady-clock deadline: look at the record, give up if the time is over, otherwise pump the
 * terminal or sleep for 20 ms. EndAsOperator chains such steps and stops at the first that fails.
 * PlayKeys turns a key script into typed text and key presses, in script order.
 */
#include "CConsoleServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

const std::vector<std::string> FAST_FRAMES = { "--test-sleep", "1,1,0" };

SChildOptions CConsoleServer::Options(const std::vector<std::string>& arguments) const
{
    SChildOptions options = m_Directory.Options(arguments);
    options.extraEnvironment.push_back("LANG=C.UTF-8");
    options.extraEnvironment.push_back("LC_ALL=C.UTF-8");
    return options;
}

STerminalOptions CConsoleServer::TerminalOptions(const std::vector<std::string>& arguments, int iRows, int iColumns,
                                                 const std::string& strTerm) const
{
    // The terminal sets the locale itself.
    const SChildOptions child = m_Directory.Options(arguments);
    // STerminalOptions is a type of its own, so the shared fields are carried over one by one.
    // Another field that m_Directory fills in reaches terminal runs only if it is copied here too.
    STerminalOptions    options;
    options.strProgram = child.strProgram;
    options.arguments = child.arguments;
    options.strWorkingDirectory = child.strWorkingDirectory;
    options.extraEnvironment = child.extraEnvironment;
    options.iRows = iRows;
    options.iColumns = iColumns;
    options.strTerm = strTerm;
    // The terminfo entry for vt100 names ^H as the backspace key, so the terminal has to send that
    // byte for curses to see a Backspace.
    if (strTerm == "vt100")
        options.strBackspaceKey = "\b";
    return options;
}

SChildResult CConsoleServer::RunPiped(const std::vector<std::string>& arguments, std::optional<std::string> stdinText,
                                      int iTimeoutMs) const
{
    SChildOptions options = Options(arguments);
    options.stdinText = std::move(stdinText);
    options.iTimeoutMs = iTimeoutMs;
    return RunChild(options);
}

SChildResult CConsoleServer::RunShell(const std::string& strScript, int iTimeoutMs) const
{
    SChildOptions options = Options({});
    options.strProgram = "/bin/sh";
    options.arguments = { "sh", "-c", strScript };
    // A relative path: it holds only while the script stays in the directory it starts in.
    options.extraEnvironment.push_back("SERVER=./kvx-server");
    options.iTimeoutMs = iTimeoutMs;
    return RunChild(options);
}

std::vector<std::string> CConsoleServer::RecordLines() const
{
    return m_Directory.RecordLines();
}

std::vector<std::string> CConsoleServer::Commands() const
{
    const std::string        strPrefix = "HandleCommand ";
    std::vector<std::string> commands;
    // "HandleCommand  quit" with two spaces gives " quit": only the prefix and its one space are
    // cut off. A line shorter than the prefix simply does not match.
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
        // Counted afresh in each round over the whole record, so lines from before the call count
        // too. Waiting for "Pulse 1" with iCount 2 therefore means that a second run has begun.
        int iFound = 0;
        for (const std::string& strRecorded : RecordLines())
            iFound += strRecorded == strLine;
        if (iFound >= iCount)
            return true;
        // Checked after the record was read, so even a timeout of 0 looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // A pty that nobody reads fills up and blocks its writer, and then the awaited line might
        // never be recorded.
        if (pTerminal)
            pTerminal->Pump(20);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool CConsoleServer::EndAsOperator(CTerminal& terminal, const char* szKeys, int iSignals,
                                   const std::function<void()>& onSecondRun) const
{
    if (!terminal.Type(szKeys))
        return false;
    if (std::string(szKeys) == "reset\r")
    {
        // The second run takes the terminal again; then it quits.
        if (!WaitForRecord(&terminal, "Pulse 1", 20000, 2))
            return false;
        if (onSecondRun)
            onSecondRun();
        if (!terminal.Type("quit\r"))
            return false;
    }
    if (iSignals >= 1 && !terminal.Signal(SIGTERM))
        return false;
    if (iSignals >= 2 && (!WaitForRecord(&terminal, "Shutdown") || !terminal.Signal(SIGTERM)))
        return false;
    return true;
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
        // Both signs are needed. A "Pulse 1" of an earlier run counts as well, so after a reset
        // the caller first waits for the second one through WaitForRecord.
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
        { "<X>", ETerminalKey::Delete }, { "<Esc>", ETerminalKey::Escape },
    };
    std::string strText;
    for (size_t i = 0; i < strScript.size();)
    {
        const SToken* pToken = nullptr;
        // No token is the beginning of another ("<E>" and "<Esc>" differ at the third character),
        // so at most one matches at a position. Anything else, "<Q>" for instance, is typed as it
        // stands.
        for (const SToken& token : tokens)
            if (strScript.compare(i, strlen(token.szToken), token.szToken) == 0)
                pToken = &token;
        if (!pToken)
        {
            strText += strScript[i++];
            continue;
        }
        // Collected text must go out before the key to keep the script's order: "abc<L>X" types
        // "abc", presses Left, and leaves "X" for the return statement.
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
    // Unsigned matters here: as negative chars, the bytes of UTF-8 characters would count as below
    // 0x20 and be escaped.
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
