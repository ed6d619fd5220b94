/*
 * Prints the given error text, or names the path when it is null.
 */
#include "LoadFailureReport.h"

#include "Console.h"

void ReportLoadFailureOnConsole(const char* szPath, const char* szError)
{
    if (szError)
        PrintMessage("%s\n", szError);
    else
        PrintMessage("Loading %s failed\n", szPath);
}
