/*
 * Appends the file names, the report and the log lines of a crash to CFixedText buffers that the
 * caller owns. It keeps no state: the time, the signal, the addresses and the symbol lookup all
 * come in as arguments, so it never asks for the clock or walks the stack itself. The names and
 * the report share the helpers for version and file time, which keeps a dump and its report log of
 * the same minute matching in their time part.
 */
#include "CrashReport.h"

#include "Version.h"

#include <csignal>

namespace
{
    constexpr const char* BUILD_TYPE_TEXT = "custom";

    void AddVersion(CFixedText& text)
    {
        text.AddDecimal(KVX_VERSION_MAJOR).Add(".").AddDecimal(KVX_VERSION_MINOR).Add(".").AddDecimal(KVX_VERSION_MAINTENANCE);
    }

    // The names of the fatal signals the handler catches; no strsignal,
    // which may allocate and translate.
    const char* SignalName(int iSignal)
    {
        // Null for any other signal; AddCrashLine then prints the number instead.
        switch (iSignal)
        {
            case SIGSEGV: return "SIGSEGV";
            case SIGABRT: return "SIGABRT";
            case SIGFPE: return "SIGFPE";
            case SIGILL: return "SIGILL";
            case SIGBUS: return "SIGBUS";
            case SIGTRAP: return "SIGTRAP";
            default: return nullptr;
        }
    }

    // "_YYYYMMDD_HHMM"
    void AddFileTime(CFixedText& text, const CrashDump::SCivilTime& time)
    {
        // The second argument is the width: month 1 is written as 01, so names have a fixed length
        // and sort by time.
        text.Add("_").AddDecimal(time.iYear, 4).AddDecimal(time.iMonth, 2).AddDecimal(time.iDay, 2);
        text.Add("_").AddDecimal(time.iHour, 2).AddDecimal(time.iMinute, 2);
    }
}

void AddDumpFileName(CFixedText& text, const CrashDump::SCivilTime& time, int iCopy)
{
    text.Add("server_");
    AddVersion(text);
    AddFileTime(text, time);
    // The first copy carries no number, so the suffixes start at _2.
    if (iCopy > 1)
        text.Add("_").AddDecimal(iCopy);
    text.Add(".dmp");
}

void AddDumpStageName(CFixedText& text, const CrashDump::SCivilTime& time, int iProcessId)
{
    text.Add("server_");
    AddVersion(text);
    AddFileTime(text, time);
    text.Add(".").AddDecimal(iProcessId).Add(".dmp");
}

void AddReportLogName(CFixedText& text, const CrashDump::SCivilTime& time)
{
    text.Add("server_").Add(BUILD_TYPE_TEXT);
    AddFileTime(text, time);
    text.Add(".log");
}

void BuildCrashReport(CFixedText& report, const CrashDump::SCivilTime& time, void* const* ppAddresses, int iCaptured, CrashSymbolLookup pfnLookup,
                      void* pContext)
{
    // Bounds the count at both ends: 250 captured addresses give 100, and a negative count gives
    // 0, which leaves the loop below without a pass.
    const int iUsed = iCaptured < 0 ? 0 : (iCaptured > CRASH_REPORT_MAX_USED ? CRASH_REPORT_MAX_USED : iCaptured);

    report.Add("KVX:DQ Server v");
    AddVersion(report);
    report.Add("-r").AddDecimal(KVX_VERSION_BUILD).Add("-").Add(BUILD_TYPE_TEXT).Add(" crash report.\n");
    report.AddDecimal(time.iYear, 4).Add("-").AddDecimal(time.iMonth, 2).Add("-").AddDecimal(time.iDay, 2);
    report.Add(" ").AddDecimal(time.iHour, 2).Add(":").AddDecimal(time.iMinute, 2).Add("\n");
    // Prints the bounded count, not iCaptured, and it includes addresses that get no line below.
    report.Add("Caught ").AddDecimal(iUsed).Add(" addresses ...\n\n");
    report.Add("Backtrace:\n");

    // One buffer serves every address; a fresh CFixedText is laid over it in each pass.
    char szSymbol[4096];
    for (int i = 0; i < iUsed; ++i)
    {
        CFixedText symbol(szSymbol, sizeof(szSymbol));
        // A skipped address still uses up its index, so the numbers in the backtrace can have
        // gaps. With a null pfnLookup the report keeps its head and closing rule but has no
        // backtrace lines.
        if (!pfnLookup || !pfnLookup(ppAddresses[i], symbol, pContext))
            continue;
        report.Add("#").AddDecimal(i).Add(" - ").Add(symbol.GetText(), symbol.GetLength()).Add("\n");
    }
    for (int i = 0; i < 80; ++i)
        report.Add('-');
    report.Add("\n");
}

void AddCrashLine(CFixedText& text, int iSignal, const char* szDumpPath, const char* szDumpDirectory)
{
    text.Add("The server crashed with ");
    if (const char* szName = SignalName(iSignal))
        text.Add(szName);
    else
        text.Add("signal ").AddDecimal(iSignal);
    // Null is tested before the first character is read. The path is printed twice, the second
    // time as the argument of a command that can be copied whole.
    if (szDumpPath && szDumpPath[0] != 0)
        text.Add("; dump ").Add(szDumpPath).Add("; read it with: scripts/crash-report.sh ").Add(szDumpPath).Add("\n");
    else
        text.Add("; no dump could be written to ").Add(szDumpDirectory).Add("\n");
}

void AddLogStamp(CFixedText& text, const CrashDump::SCivilTime& time)
{
    // The year is cut to two digits: 2024 becomes 24.
    text.Add("[").AddDecimal(time.iYear % 100, 2).Add("-").AddDecimal(time.iMonth, 2).Add("-").AddDecimal(time.iDay, 2);
    text.Add(" ").AddDecimal(time.iHour, 2).Add(":").AddDecimal(time.iMinute, 2).Add(":").AddDecimal(time.iSecond, 2).Add("] ");
}
