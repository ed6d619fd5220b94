// SIGINT, SIGTERM and SIGHUP (the terminal closed, the connection dropped)
// ask the server to quit as the "quit" command does: the handler only
// records the request, and the main loop reads it. A second such signal ends
// the process at once by that signal, after giving the terminal back its
// settings. A broken pipe is ignored, so that output to a reader that went
// away fails and is dropped while the server runs on. A signal the process
// was started with ignored stays ignored. Installed before curses sets up,
// so that curses leaves these signals to us in every console mode.
#pragma once

void InstallQuitSignalHandlers();
bool IsQuitSignalled();
