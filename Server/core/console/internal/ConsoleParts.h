// What the console's own files share and nothing else uses: the screen and
// its log area (ConsoleScreen.cpp), the keyboard's set-up (ConsoleKeys.cpp)
// and the terminal's saved state (TerminalRestore.cpp). Console.cpp opens
// and closes the console with them.
#pragma once

#include <cstddef>

// False when there is no usable terminal description.
bool OpenCursesScreen();
// Does nothing unless a screen is open.
void CloseCursesScreen();
// Text into the log area of the open screen; a newline that ends it is held
// back until more text comes, so that the log's last line stays on its last
// row.
void WriteLog(const char* pText, size_t uiLength);
// After a SIGWINCH the screen follows the terminal's new size; false when no
// size change was signalled.
bool FollowTerminalResize();
// After curses's own resize key: the status bar and the input row move to
// the new first and last rows.
void RelayoutWindows();

// Standard output through the output queue (ConsolePrint.cpp).
void StartConsoleOutputQueue();

// The idle sleep's key descriptor for a console being opened, and none once
// it is closed.
void StartKeyReading();
void StopKeyReading();
void SetUpPlainInput();

// Before curses takes the terminal: its settings, from the first of the
// three standard descriptors that is a terminal.
void SaveTerminal();
// With curses set up: the sequences that give the terminal back (keypad,
// attributes, cursor, main screen), for a process that ends in a handler.
void RecordTerminalRestore();
// The console closed normally: nothing is left to restore.
void ForgetSavedTerminal();
// The terminal SaveTerminal found, or -1.
int  SavedTerminalDescriptor();
