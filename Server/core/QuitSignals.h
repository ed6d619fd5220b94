// SIGINT and SIGTERM ask the server to quit as the "quit" command does: the
// handler only records the request, and the main loop reads it. A second such
// signal ends the process at once by that signal, after giving the terminal
// and standard input back their settings. Installed before curses sets up,
// so that curses leaves these two signals to us in every console mode.
#pragma once

void InstallQuitSignalHandlers();
bool IsQuitSignalled();
