// The console tests' server: a server directory with the test modules
// (CServerDirectory) and the ways to start the server there: in a terminal
// (CTerminal), with pipes (RunChild) or behind a shell command line, all in
// the UTF-8 locale. The mod's record file tells what reached the mod.
//
//     CConsoleServer server;
//     CTerminal terminal(server.TerminalOptions({ "--test-status", "up" }));
//     ASSERT_TRUE(server.WaitForConsole(terminal));
//     ASSERT_TRUE(PlayKeys(terminal, "say hi<E>"));
//     EXPECT_TRUE(server.WaitForRecord(&terminal, "HandleCommand say hi"));
#pragma once

#include "CChildProcess.h"
#include "CServerDirectory.h"
#include "CTerminal.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Frames of about 2 ms: the console takes one key per frame, and the key
// tables type a few hundred keys.
extern const std::vector<std::string> FAST_FRAMES;

class CConsoleServer
{
public:
    CConsoleServer() = default;
    CConsoleServer(const CConsoleServer&) = delete;
    CConsoleServer& operator=(const CConsoleServer&) = delete;

    bool        IsLaidOut() const { return m_Directory.IsReady(); }
    std::string GetRecordPath() const { return m_Directory.RecordPath(); }

    // argv is "./kvx-server" and the arguments.
    STerminalOptions         TerminalOptions(const std::vector<std::string>& arguments, int iRows = 24, int iColumns = 80,
                                             const std::string& strTerm = "xterm-256color") const;
    // Standard output and error are pipes; standard input the given text
    // (end of file after it).
    SChildResult             RunPiped(const std::vector<std::string>& arguments, std::optional<std::string> stdinText,
                                      int iTimeoutMs = 30000) const;
    // /bin/sh -c strScript in the server directory, with $SERVER set to the
    // launcher for the script to use.
    SChildResult             RunShell(const std::string& strScript, int iTimeoutMs = 30000) const;

    // The server's command line in the directory, in the UTF-8 locale, for
    // a test that starts it in a way of its own.
    SChildOptions            Options(const std::vector<std::string>& arguments) const;

    std::vector<std::string> RecordLines() const;
    // The lines the mod received through HandleCommand, in order.
    std::vector<std::string> Commands() const;
    // Waits until the record has the line (exactly) at least iCount times,
    // pumping the terminal meanwhile when one is given.
    bool WaitForRecord(CTerminal* pTerminal, const std::string& strLine, int iTimeoutMs = 20000, int iCount = 1) const;
    // The mod has started and the full-screen console has taken the
    // terminal (keypad mode is on, so cursor keys are sent in its form).
    bool WaitForConsole(CTerminal& terminal, int iTimeoutMs = 20000) const;
    // Ends the server in one of the ways an operator does: types szKeys
    // (after "reset\r" it waits for the second run, calls onSecondRun and
    // types "quit\r"), then sends iSignals SIGTERMs, the second once the mod
    // is shutting down. False if a step failed; WaitForExit tells the end.
    bool EndAsOperator(CTerminal& terminal, const char* szKeys, int iSignals,
                       const std::function<void()>& onSecondRun = {}) const;

private:
    CServerDirectory m_Directory;
};

// Types a key script: plain text goes out as it is (UTF-8 for non-ASCII),
// and the tokens <E> Enter, <B> Backspace, <L> <R> <U> <D> the cursor keys,
// <H> Home, <F1>, <F5>, <X> Delete, <Esc> Escape stand for those keys.
bool PlayKeys(CTerminal& terminal, const std::string& strScript);

// "<text>" with the characters that are hard to read in a failure message
// escaped (\xNN, \e).
std::string Printable(const std::string& strText);
