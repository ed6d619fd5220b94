// SIGINT, SIGTERM and SIGHUP (the terminal closed, the connection dropped)
// ask the server to quit as the "quit" command does: the handler only
// records the request, and the main loop reads it. A second such signal ends
// the process at once by that signal, after giving the terminal back its
// settings. A broken pipe is ignored, so that output to a reader that went
// away fails and is dropped while the server runs on. A signal the process
// was started with ignored stays ignored. Installed before curses sets up,
// so that curses leaves these signals to us in every console mode.
//
// The first request also makes a descriptor readable, so that a wait that
// polls it ends even when the signal came just before the wait began, after
// the last look at IsQuitSignalled.
#pragma once

void InstallQuitSignalHandlers();
bool IsQuitSignalled();
// Readable once a quit signal has come; -1 when it could not be made. The
// same descriptor for the whole process: only poll it, never read or close it.
int  GetQuitSignalDescriptor();
