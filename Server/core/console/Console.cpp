// Opening and closing the console in the mode the options chose; the
// screen, the keys, the prints and the terminal's restore each have their
// own file beside this one.
#include "Console.h"

#include "ConsoleMode.h"
#include "Options.h"
#include "SharedUtil.Assert.h"
#include "StartupReport.h"
#include "internal/ConsoleParts.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

void OpenConsole()
{
    BeginStartupTranscript();
    StartKeyReading();
    const EConsoleMode mode = GetConsoleMode();
    // After a restart the queue runs on: the new run's lines queue behind
    // the last run's. A screen takes the terminal only once they are out.
    if (IsScreenMode(mode))
        StopConsoleOutputQueue();
    else
        StartConsoleOutputQueue();
    if (mode == EConsoleMode::Silent)
        return;

    setlocale(LC_ALL, "");
    setlocale(LC_NUMERIC, "C");
    setlocale(LC_COLLATE, "C");
    KVX_ASSERT_AT(strcoll("a", "B") > 0, "../Server/core/CServerImpl", __LINE__, "int CServerImpl::Run(int, char**)");

    if (mode == EConsoleMode::Plain)
    {
        SetUpPlainInput();
        return;
    }

    if (!OpenCursesScreen())
    {
        // No usable terminal description (TERM unset or unknown): the server
        // still runs, with plain output.
        g_bNoCursesMode = true;
        g_bSimpleConsole = true;
        StartConsoleOutputQueue();
        PrintMessage("WARNING: Cannot open the full-screen console (TERM=%s); using plain output\n",
                     getenv("TERM") ? getenv("TERM") : "");
        SetUpPlainInput();
    }
}

void CloseConsole()
{
    StopKeyReading();
    if (IsScreenMode(GetConsoleMode()))
        CloseCursesScreen();
}
