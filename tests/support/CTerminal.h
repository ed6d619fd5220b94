// A program run in a pseudo-terminal whose output feeds a terminal emulator
// (libvterm), for the tests of full-screen console output: the test types
// keys as the terminal would send them, resizes the terminal, waits until the
// screen shows something, and reads the cells (text, colours, bold), the
// cursor and whether the terminal's modes were given back at the end.
//
//     STerminalOptions options;
//     options.strProgram = "/bin/sh";
//     options.arguments = { "sh", "-c", "printf '\\033[31mred\\033[m'; read x" };
//     CTerminal terminal(options);
//     ASSERT_TRUE(terminal.WaitForText(0, 0, "red"));
//     EXPECT_EQ(terminal.GetCell(0, 0).foreground.iIndex, 1);
//     terminal.Type("\r");
//     EXPECT_TRUE(terminal.WaitForExit().bExited);
#pragma once

#include "CChildProcess.h"

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

struct STerminalOptions
{
    std::string              strProgram;             // file to execute
    std::vector<std::string> arguments;              // argv, argv[0] included
    std::string              strWorkingDirectory;    // empty: the test's own
    // Added to the test's environment after TERM, LANG, LC_*, LINES and
    // COLUMNS were taken out of it and the three below put in.
    std::vector<std::string> extraEnvironment;
    std::string              strTerm = "xterm-256color";
    std::string              strLocale = "C.UTF-8";  // LANG and LC_ALL
    int                      iRows = 24;
    int                      iColumns = 80;
    // What the Backspace key sends: DEL on xterm-style terminals; a vt100
    // keyboard sends "\b".
    std::string              strBackspaceKey = "\x7f";
};

struct STerminalColour
{
    bool    bDefault = true;     // no colour was chosen: the terminal's default
    bool    bIndexed = false;    // iIndex is a palette index (0-255)
    int     iIndex = -1;
    uint8_t ucRed = 0, ucGreen = 0, ucBlue = 0;   // when neither of the above

    bool IsIndex(int i) const { return !bDefault && bIndexed && iIndex == i; }
};

struct STerminalCell
{
    std::string     strText;     // the cell's character(s) as UTF-8; " " when blank
    STerminalColour foreground;
    STerminalColour background;
    bool            bBold = false;
    bool            bReverse = false;
    int             iWidth = 1;
};

struct STerminalExit : SChildEnd
{
    bool bTimedOut = false;  // still running when the wait gave up
};

enum class ETerminalKey
{
    Up,
    Down,
    Left,
    Right,
    Enter,
    Backspace,
    Home,
    End,
    Delete,
    F1,
    F5,
    Escape,
    Tab,
};

class CTerminal
{
public:
    // Starts the program at once; IsRunning() tells whether that worked.
    explicit CTerminal(const STerminalOptions& options);
    // Kills a program that is still running.
    ~CTerminal();
    CTerminal(const CTerminal&) = delete;
    CTerminal& operator=(const CTerminal&) = delete;

    bool  IsRunning();
    pid_t GetPid() const { return m_Pid; }

    // Bytes exactly as given; a key as the terminal sends it in its current
    // modes (cursor keys follow the application cursor mode the program set);
    // a character as its UTF-8 bytes. Each answers whether all bytes went out
    // within the time limit (the output is pumped while waiting).
    bool Type(const std::string& strBytes, int iTimeoutMs = 5000);
    bool Key(ETerminalKey key);
    bool TypeCharacter(uint32_t uiCodePoint);

    // Reads what the program wrote, for iMs milliseconds (0: what is there).
    void Pump(int iMs);
    // Pumps until the predicate holds (true) or the time is up (false).
    bool WaitFor(const std::function<bool(const CTerminal&)>& predicate, int iTimeoutMs = 10000);
    // The row's text from the column on starts with strText.
    bool WaitForText(int iRow, int iColumn, const std::string& strText, int iTimeoutMs = 10000);
    // The text appears anywhere on the screen.
    bool WaitForScreenText(const std::string& strText, int iTimeoutMs = 10000);

    // The emulator and the pseudo-terminal take the new size; the kernel
    // sends SIGWINCH to the program.
    void Resize(int iRows, int iColumns);
    bool Signal(int iSignal);
    // Pumps the output while waiting; the rest of the output is read after
    // the program ended.
    STerminalExit WaitForExit(int iTimeoutMs = 10000);

    int           GetRows() const { return m_iRows; }
    int           GetColumns() const { return m_iColumns; }
    STerminalCell GetCell(int iRow, int iColumn) const;
    // iCount cells from the column on (to the end of the row for -1), one
    // UTF-8 character per cell, blanks as spaces.
    std::string   GetText(int iRow, int iColumn = 0, int iCount = -1) const;
    // The whole screen, rows joined with "\n", trailing blanks removed; for
    // failure messages.
    std::string   DumpScreen() const;
    void          GetCursor(int& iRow, int& iColumn) const;
    bool          IsCursorVisible() const { return m_bCursorVisible; }
    bool          IsAlternateScreen() const { return m_bAlternateScreen; }
    // Everything the program wrote, unfiltered.
    const std::string& GetOutput() const { return m_strOutput; }

    // The pseudo-terminal's settings now, and as they were when the program
    // started; the terminal's own end stays open in the test so that they
    // survive the program.
    bool GetTermios(termios& settings) const;
    const termios& GetInitialTermios() const { return m_InitialTermios; }
    // Input, output, control and local flags and the control characters
    // equal those at the start.
    bool AreModesRestored() const;
    // Descriptor of the terminal end; the open file the program's standard
    // streams share.
    int  GetTerminalDescriptor() const { return m_iSlave; }

private:
    friend struct STerminalCallbacks;

    bool ReadAvailable();
    void Feed(const char* pData, size_t uiLength);
    // Writes what the emulator answered (key sequences, replies to queries).
    bool SendAnswers(int iTimeoutMs);

    int         m_iMaster = -1;
    int         m_iSlave = -1;
    pid_t       m_Pid = -1;
    bool        m_bReaped = false;
    int         m_iWaitStatus = 0;
    int         m_iRows;
    int         m_iColumns;
    std::string m_strBackspaceKey;
    VTerm*      m_pVTerm = nullptr;
    VTermScreen* m_pScreen = nullptr;
    termios     m_InitialTermios = {};
    std::string m_strOutput;
    std::string m_strAnswers;           // emulator output not yet written to the program
    bool        m_bCursorVisible = true;
    bool        m_bAlternateScreen = false;
};
