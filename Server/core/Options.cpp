/*
 * Defines the process-wide option flags, each off until something sets it.
 */
#include "Options.h"

bool g_bSilentMode = false;
bool g_bDaemonMode = false;
bool g_bNoCursesMode = false;
bool g_bSimpleConsole = false;
bool g_bNoCrashReports = false;
