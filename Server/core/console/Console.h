// The operator's console in its four modes (silent, plain, simple
// full-screen, full-screen; ConsoleMode.h), as the option flags give them at
// each call. The full-screen modes use curses: a status bar on row 0
// (full-screen only), the log area in the main screen's scrolling region and
// a one-row input line on the last row, outside that region. Curses itself
// stays inside this folder (the screen, the keys, the terminal's restore);
// the input line editor of CServerImpl works through the small screen
// operations below.
//
// PrintMessage is the core's own print (banner, start-up failures, loader and
// mod manager errors): into the full-screen console while one is open, to
// standard output otherwise. Silent mode does not suppress it. What both
// prints write during start-up is kept in the start-up transcript
// (StartupReport.h), which OpenConsole begins.
#pragma once

#include "InputLineView.h"

#include <cstdarg>
#include <cstdint>

typedef struct _win_st WINDOW;
class CDetachedLog;

// Non-null exactly while a full-screen console is open.
extern WINDOW* g_pInputWindow;
extern WINDOW* g_pStatusWindow;

void OpenConsole();
// Safe to call twice.
void CloseConsole();

void PrintMessage(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
// While set, both prints also write what they print into the log (null: none).
void SetConsoleLogCopy(CDetachedLog* pLog);
// The failure prompt's line: printed as PrintMessage prints, but not kept,
// as it asks for a key that is no longer awaited when the text is shown again.
void PrintPrompt(const char* szText);
// The start-up transcript on standard output, for after the full-screen
// console that showed it has closed.
void PrintStartupTranscript();
// The server interface's Printf: nothing in silent mode.
void ConsolePrintV(const char* szFormat, va_list vaArgs) __attribute__((format(printf, 1, 0)));
// Lines the two prints have put out since the process began.
uint64_t GetConsoleLineCount();
// Lines standard output did not take in time (its reader was slow or
// stopped and the output queue full), since the process began.
uint64_t GetConsoleDroppedLineCount();
// Everything printed is written out and the output queue's writer thread
// ends; standard output is flushed. Waits for the reader as long as it
// takes. The queue outlives CloseConsole and a restart; it is stopped before
// the core returns, before a fork and before a screen takes the terminal,
// and OpenConsole starts it again for a console without a screen.
void StopConsoleOutputQueue();
// For a process that ends in a handler: gives the output queue's writer up
// to iLimitMs to write what is queued, so that the last lines come before the
// crash line. Lines still queued then are lost, as those in a stream's
// buffer are. Safe in a signal handler.
void AwaitConsoleOutputInHandler(int iLimitMs);

// Brings what the log wrote, the status bar and the input line to the
// terminal in one update, with the cursor on the input line.
void RefreshConsoleWindows();
void DrawStatusBar(const char* szText);
// The failure prompt's wait: returns once the byte iKey is read from
// standard input; at once in silent and plain mode.
void WaitForKey(int iKey);
// Whether the failure prompt waits at all: only a full-screen console whose
// standard input is a terminal has an operator to press the key. Detached,
// or with standard input at /dev/null, a file or a pipe, nothing waits.
bool CanWaitForKey();

// The terminal settings from before curses took the terminal; safe in a
// signal handler, for a process that ends without CloseConsole. A terminal
// whose output is stopped gets 100 ms to take the restoring sequences.
void RestoreTerminalInHandler();

// One key from the operator, never waiting: plain mode reads standard input
// (also in silent mode when plain mode is set), the full-screen modes the
// curses main screen.
enum class EConsoleKey
{
    None,        // nothing waiting, or a key without a meaning here
    Character,   // uiValue is a typed character's code point
    KeyCode,     // uiValue is one of the KEY_ codes below
    Resized,     // the terminal changed size and the screen was laid out again
};
constexpr uint32_t CONSOLE_KEY_DOWN = 258;
constexpr uint32_t CONSOLE_KEY_UP = 259;
constexpr uint32_t CONSOLE_KEY_LEFT = 260;
constexpr uint32_t CONSOLE_KEY_RIGHT = 261;
constexpr uint32_t CONSOLE_KEY_BACKSPACE = 263;
constexpr uint32_t CONSOLE_KEY_ENTER = 343;
EConsoleKey ReadConsoleKey(uint32_t& uiValue);

// The keyboard's part in an idle sleep that waits on descriptors, so that a
// key ends the sleep: the descriptor ReadConsoleKey reads keys from, or -1
// when it reads none or the input cannot be waited on (a file or /dev/null
// is always readable). bKeyWaiting is set when the last read took a key, as
// more may then wait that poll cannot see: in curses' buffer, or in a file or
// an ended pipe, which are not waited on. NoteKeyWaitEvents takes
// what poll reported for it: input that has ended is left out from then on.
int  GetKeyWaitDescriptor(bool& bKeyWaiting);
void NoteKeyWaitEvents(short sEvents);

// The input row as the view lays it out; does nothing unless a full-screen
// console is open.
void DrawInputLine(const SInputLineView& view);
// The line and a newline into the log area.
void LogAreaPrintLine(const char* szUtf8);
// The current width of the terminal (COLS); 0 without a full-screen console.
int  ConsoleColumns();
