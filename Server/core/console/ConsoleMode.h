// The console's mode, decided in one place from the option flags (see
// Options.h): silent (no console), plain lines, the simple full-screen
// console without a status bar, or the full-screen console. The flags stay
// the record of what was asked for; this is what they mean together. A
// console that cannot open its screen falls back to plain, which the mode
// then reports.
#pragma once

enum class EConsoleMode
{
    Silent,   // "-s": nothing printed but the core's own messages
    Plain,    // "-n", or standard output not a terminal: lines on standard output
    Simple,   // "-t": the screen without the status bar
    Full,     // the screen with the status bar
};

EConsoleMode GetConsoleMode();

// The two screen modes, which curses draws.
bool IsScreenMode(EConsoleMode mode);

// Keys come from standard input as plain bytes: in plain mode, and in silent
// mode too when plain was also asked for ("-s -n").
bool ReadsPlainKeys();
