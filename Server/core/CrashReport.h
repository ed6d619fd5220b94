// The texts of the crash reporting: the dump's final file name, the report
// log's name and the crash report itself. Everything is built in fixed
// buffers, because the crash callback runs inside the signal handler.
//
//     char szName[64];
//     CFixedText name(szName, sizeof(szName));
//     AddDumpFileName(name, time);   // server_1.5.9_20240131_2359.dmp
#pragma once

#include "CFixedText.h"
#include "crashdump/CLocalTimeTable.h"

constexpr int CRASH_REPORT_MAX_CAPTURED = 400;
constexpr int CRASH_REPORT_MAX_USED = 100;

// "server_1.5.9_YYYYMMDD_HHMM.dmp" for the time; a later copy of the same
// minute (iCopy 2, 3, ...) is "server_1.5.9_YYYYMMDD_HHMM_2.dmp" and so on.
void AddDumpFileName(CFixedText& text, const CrashDump::SCivilTime& time, int iCopy = 1);
// The name a dump passes through on its way to its final name, unique to
// the process: "server_1.5.9_YYYYMMDD_HHMM.PID.dmp" for the time of
// installation.
void AddDumpStageName(CFixedText& text, const CrashDump::SCivilTime& time, int iProcessId);
// "server_custom_YYYYMMDD_HHMM.log" for the time.
void AddReportLogName(CFixedText& text, const CrashDump::SCivilTime& time);

// Writes the symbol string of one address into symbol; false when there is none.
typedef bool (*CrashSymbolLookup)(void* pAddress, CFixedText& symbol, void* pContext);

// The report for iCaptured addresses of which the first 100 at most are
// used; an address without a symbol string gets no line.
void BuildCrashReport(CFixedText& report, const CrashDump::SCivilTime& time, void* const* ppAddresses, int iCaptured, CrashSymbolLookup pfnLookup,
                      void* pContext);

// The line the crash path prints to standard error once the dump is
// written: the signal, the dump's full path and the command that reads it;
// without a dump (szDumpPath null or empty), the directory it could not be
// written to. Ends with a newline.
void AddCrashLine(CFixedText& text, int iSignal, const char* szDumpPath, const char* szDumpDirectory);
// "[yy-mm-dd HH:MM:SS] ", the stamp of a line of the detached server's log.
void AddLogStamp(CFixedText& text, const CrashDump::SCivilTime& time);
