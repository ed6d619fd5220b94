// The five process-wide option flags. The option parser of CServerImpl sets
// them at the start of every run; nothing clears them afterwards except "-f",
// which clears g_bSimpleConsole and g_bNoCursesMode. The console, the crash
// handler and the start-up read them.
#pragma once

extern bool g_bSilentMode;       // "-s": no console at all
extern bool g_bDaemonMode;       // "-d": detach into the background
extern bool g_bNoCursesMode;     // "-n" or standard output not a terminal: plain line output
extern bool g_bSimpleConsole;    // "-t", "-n" or not a terminal: no status bar
extern bool g_bNoCrashReports;   // "-x": no crash handler
