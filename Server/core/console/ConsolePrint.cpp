// The console's prints. Every one goes one way: into the start-up
// transcript while a start-up is recorded (but the failure prompt), into the
// log area of the open screen or else standard output, and into the
// detached log while it is set. A text ends at its first zero byte
// wherever it goes. While a console without a screen is open, standard
// output goes through the output queue, so that a reader that does not keep
// up holds up no frame; the detached log is still written here, on the
// printing thread, and so gets every line.
#include "Console.h"

#include "CConsoleOutputQueue.h"
#include "CDetachedLog.h"
#include "ConsoleMode.h"
#include "MonotonicClock.h"
#include "SString.h"
#include "StartupReport.h"
#include "internal/ConsoleParts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace
{
    CDetachedLog* g_pLogCopy = nullptr;

    // Read by the metrics once a second; only the main thread prints.
    uint64_t g_ullConsoleLines = 0;

    constexpr size_t OUTPUT_QUEUE_CAPACITY = 4 << 20;

    // On the queue's writer thread. Through the C library's stream, so that
    // "-u" (no buffer) and its default buffering keep their meaning.
    void WriteToStandardOutput(const char* pText, size_t uiLength)
    {
        fwrite(pText, 1, uiLength, stdout);
    }

    CConsoleOutputQueue g_OutputQueue(OUTPUT_QUEUE_CAPACITY, WriteToStandardOutput);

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
        else if (g_OutputQueue.IsRunning())
            g_OutputQueue.Push(szText, uiLength);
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

void StartConsoleOutputQueue()
{
    g_OutputQueue.Start();
}

void StopConsoleOutputQueue()
{
    if (!g_OutputQueue.IsRunning())
        return;
    g_OutputQueue.Stop();
    fflush(stdout);
}

uint64_t GetConsoleDroppedLineCount()
{
    return g_OutputQueue.GetDroppedLineCount();
}

// Runs in signal handlers: one lock-free load and naps, no lock.
void AwaitConsoleOutputInHandler(int iLimitMs)
{
    const int64_t llEnd = SysIo::MonotonicNs() + static_cast<int64_t>(iLimitMs) * 1000000;
    while (g_OutputQueue.GetUnwrittenBytesInHandler() != 0 && SysIo::MonotonicNs() < llEnd)
    {
        const struct timespec nap = { 0, 1000000 };
        nanosleep(&nap, nullptr);
    }
}
