/*
 * Derives the console's mode from the option flags afresh on each call, storing nothing.
 */
#include "ConsoleMode.h"

#include "Options.h"

EConsoleMode GetConsoleMode()
{
    if (g_bSilentMode)
        return EConsoleMode::Silent;
    if (g_bNoCursesMode)
        return EConsoleMode::Plain;
    return g_bSimpleConsole ? EConsoleMode::Simple : EConsoleMode::Full;
}

bool IsScreenMode(EConsoleMode mode)
{
    return mode == EConsoleMode::Simple || mode == EConsoleMode::Full;
}

bool ReadsPlainKeys()
{
    // Tests the flag because GetConsoleMode() returns Silent, not Plain, when both are set.
    return g_bNoCursesMode;
}
