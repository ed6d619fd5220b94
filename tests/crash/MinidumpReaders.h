// The minidump readers of the crash tests, run as child processes:
// minidump_stackwalk (machine-readable output) with symbol files made by
// dump_syms, minidump_dump, and lldb-15. The paths come from the build
// (KVX_MINIDUMP_TOOLS, KVX_LLDB); ReadersMissing() names what is not there.
//
//     CSymbolStore symbols(dir.Path("symbols"));
//     symbols.Add(CrasherPath());
//     SStackwalk walk = RunStackwalk(strDump, symbols);
//     EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", 10));
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Empty when all readers are there; otherwise what is missing.
std::string ReadersMissing();

// Symbol files laid out as the stack walker looks for them.
class CSymbolStore
{
public:
    explicit CSymbolStore(std::string strDirectory) : m_strDirectory(std::move(strDirectory)) {}
    // Runs dump_syms on the file; false when it made no symbol file.
    bool               Add(const std::string& strBinary);
    // The C library of this flavour: its call frame information lets the
    // walker get from abort and raise back to the caller.
    bool               AddCLibrary();
    const std::string& GetDirectory() const { return m_strDirectory; }

private:
    std::string           m_strDirectory;
    std::set<std::string> m_Added;
};

struct SStackFrame
{
    std::string strModule;
    std::string strFunction;   // empty without symbols
};

struct SStackwalk
{
    bool                                  bRan = false;
    std::string                           strOutput;
    std::string                           strCrashReason;   // e.g. "SIGSEGV /SEGV_MAPERR"
    std::string                           strCrashAddress;  // e.g. "0x0"
    int                                   iCrashedThread = -1;
    std::map<std::string, uint64_t>       moduleBases;      // by module name
    std::vector<std::vector<SStackFrame>> threads;

    // One of the crashed thread's first iTop frames is in a function whose
    // name contains strFunction.
    bool CrashedThreadHasFunction(const std::string& strFunction, size_t uiTop) const;
    // How many of the crashed thread's frames are in a function whose name
    // contains strFunction.
    size_t CrashedThreadFramesIn(const std::string& strFunction) const;
    // The module of the crashed thread's first frame that has one of the names.
    bool CrashedThreadHasModule(const std::string& strModule, size_t uiTop) const;
};

SStackwalk RunStackwalk(const std::string& strDump, const CSymbolStore& symbols);
// minidump_dump's exit status (-1 when it did not exit).
int RunMinidumpDump(const std::string& strDump);

// scripts/crash-report.sh on the dump (none: the one the marker of the
// working directory's server names), as an operator runs it, with the
// store's symbols (KVX_SYMBOLS) and the system libraries' symbol files kept
// below strCacheDirectory.
struct SCrashReportResult
{
    bool        bRan = false;
    std::string strOutput;
    std::string strErrors;
};
SCrashReportResult RunCrashReport(const std::string& strDump, const CSymbolStore& symbols, const std::string& strCacheDirectory,
                                  const std::string& strWorkingDirectory = "");

struct SLldbResult
{
    bool        bRan = false;
    std::string strOutput;   // "thread list" and "bt" of the crashed thread
};
// The debugger as an operator elsewhere runs it: the dump alone, nothing of
// this machine's own. The vdso has no file on disk, so the debugger has no
// unwind tables for it and stops at a 32-bit thread that waits in a system
// call there.
SLldbResult RunLldb(const std::string& strDump);
