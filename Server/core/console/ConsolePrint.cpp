// The console's prints. Every one goes one way: into the start-up
// transcript while a start-up is recorded (but the failure prompt), into the
// log area of the open screen or else standard output, and into the
// detached log while it is set. A text ends at its first zero byte
// wherever it goes.
#include "Console.h"

#include "CDetachedLog.h"
#include "ConsoleMode.h"
#include "SString.h"
#include "StartupReport.h"
#include "internal/ConsoleParts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
    CDetachedLog* g_pLogCopy = nullptr;

    // Read by the metrics once a second; only the main thread prints.
    uint64_t g_ullConsoleLines = 0;

    // bKeep: a print of the console's own (not the failure prompt), which
    // the start-up transcript keeps and the metrics count.
    void Print(const char* szText, bool bKeep)
    {
        const size_t uiLength = strlen(szText);
        if (bKeep)
        {
            RecordStartupText(szText, uiLength);
            g_ullConsoleLines += static_cast<uint64_t>(std::count(szText, szText + uiLength, '\n'));
        }
        if (g_pInputWindow)
            WriteLog(szText, uiLength);
        else
            fwrite(szText, 1, uiLength, stdout);
        if (g_pLogCopy)
            g_pLogCopy->Write(szText);
    }
}

void PrintMessage(const char* szFormat, ...)
{
    va_list vl;
    va_start(vl, szFormat);
    SString strText;
    strText.FormatV(szFormat, vl);
    va_end(vl);
    Print(strText.c_str(), true);
}

void SetConsoleLogCopy(CDetachedLog* pLog)
{
    g_pLogCopy = pLog;
}

void PrintPrompt(const char* szText)
{
    Print(szText, false);
}

void ConsolePrintV(const char* szFormat, va_list vaArgs)
{
    if (GetConsoleMode() == EConsoleMode::Silent)
        return;
    SString strText;
    strText.FormatV(szFormat, vaArgs);
    Print(strText.c_str(), true);
}

uint64_t GetConsoleLineCount()
{
    return g_ullConsoleLines;
}

void PrintStartupTranscript()
{
    const SString& strText = GetStartupTranscript();
    fwrite(strText.data(), 1, strText.size(), stdout);
    fflush(stdout);
}
