/*
 * Runs the dump tools as child processes and turns their printed text into values that tests can
 * compare. A CSymbolStore is filled first; its directory then goes to RunStackwalk and
 * RunCrashReport, so that addresses resolve to function names. RunStackwalk sorts the tool's lines
 * into modules, crash reason and frames per thread, and the SStackwalk queries search those
 * frames. Results carry the output even when the tool failed, so bRan has to be checked before the
 * rest is believed.
 */
#include "MinidumpReaders.h"

#include "CChildProcess.h"

#include <cstdlib>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    std::string ToolPath(const std::string& strName)
    {
        return std::string(KVX_MINIDUMP_TOOLS) + "/" + strName;
    }

    bool IsExecutable(const std::string& strPath)
    {
        return access(strPath.c_str(), X_OK) == 0;
    }

    std::vector<std::string> SplitFields(const std::string& strLine)
    {
        std::vector<std::string> fields;
        std::string              strField;
        std::istringstream       stream(strLine);
        while (std::getline(stream, strField, '|'))
            fields.push_back(strField);
        // getline gives no last field when the line ends with the separator: "0|1|" yields "0" and
        // "1" in the loop and the empty third one here. Without it the field counts that
        // RunStackwalk tests would come out one short.
        if (!strLine.empty() && strLine.back() == '|')
            fields.emplace_back();
        return fields;
    }

    SChildResult Run(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}, const std::string& strWorkingDirectory = "",
                     int iTimeoutMs = 60000)
    {
        SChildOptions options;
        // The first argument is both the program to start and its argv[0], so the list must not be
        // empty.
        options.strProgram = arguments[0];
        options.arguments = arguments;
        options.strWorkingDirectory = strWorkingDirectory;
        options.iTimeoutMs = iTimeoutMs;
        // lldb looks for its Python support here; without it, it says so at start.
        environment.push_back("PYTHONPATH=/usr/lib/llvm-15/lib/python3.11/dist-packages");
        options.extraEnvironment = environment;
        return RunChild(options);
    }
}

std::string ReadersMissing()
{
    // Stays empty when every tool can be run; otherwise it lists the missing paths, each followed
    // by a space.
    std::string strMissing;
    for (const char* szName : { "minidump_stackwalk", "minidump_dump", "dump_syms" })
        if (!IsExecutable(ToolPath(szName)))
            strMissing += ToolPath(szName) + " ";
    if (!IsExecutable(KVX_LLDB))
        strMissing += std::string(KVX_LLDB) + " ";
    return strMissing;
}

bool CSymbolStore::Add(const std::string& strBinary)
{
    // Only successful additions are remembered, so a binary that failed can be tried again, while
    // a known path is not dumped twice.
    if (m_Added.count(strBinary))
        return true;
    const SChildResult result = Run({ ToolPath("dump_syms"), strBinary });
    // First line: MODULE Linux <arch> <debug id> <name>
    std::istringstream stream(result.strStdout);
    std::string        strWord, strArch, strId, strName;
    // strWord is read twice to pass over the first two words. "MODULE Linux x86_64 ABC0 libfoo.so"
    // leaves ABC0 in strId and libfoo.so in strName; output that is too short leaves strName empty
    // and is rejected below.
    stream >> strWord >> strWord >> strArch >> strId >> strName;
    if (!result.bExited || result.iExitStatus != 0 || strId.empty() || strName.empty())
        return false;
    // The stackwalker looks symbols up by this layout: name, then debug id, then name.sym. The id
    // keeps two builds of one library apart.
    const std::string strFolder = m_strDirectory + "/" + strName + "/" + strId;
    // mkdir makes one level at a time, so parents come first. Its result is ignored because a
    // folder may already exist; one that is really missing makes fopen fail.
    for (const std::string& strPart : { m_strDirectory, m_strDirectory + "/" + strName, strFolder })
        mkdir(strPart.c_str(), 0755);
    FILE* pFile = fopen((strFolder + "/" + strName + ".sym").c_str(), "wb");
    if (!pFile)
        return false;
    fwrite(result.strStdout.data(), 1, result.strStdout.size(), pFile);
    fclose(pFile);
    m_Added.insert(strBinary);
    return true;
}

bool CSymbolStore::AddCLibrary()
{
    // A function no sanitizer intercepts, so that the address is the C library's own.
    Dl_info info = {};
    // dladdr names the file this process loaded its C library from, so the symbols fit a crashed
    // program only if it loaded the same build.
    if (!dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info) || !info.dli_fname)
        return false;
    return Add(info.dli_fname);
}

SStackwalk RunStackwalk(const std::string& strDump, const CSymbolStore& symbols)
{
    SStackwalk         walk;
    // -m selects the output with fields separated by bars, which the loop below depends on.
    const SChildResult result = Run({ ToolPath("minidump_stackwalk"), "-m", strDump, symbols.GetDirectory() });
    walk.bRan = result.bExited && result.iExitStatus == 0;
    walk.strOutput = result.strStdout;
    std::istringstream stream(result.strStdout);
    std::string        strLine;
    while (std::getline(stream, strLine))
    {
        const std::vector<std::string> fields = SplitFields(strLine);
        // Module|name|version|debug file|debug id|base|end|main
        if (fields.size() >= 6 && fields[0] == "Module")
        {
            // Base 16 also accepts a leading 0x. If two modules share a name, the later line wins.
            walk.moduleBases[fields[1]] = std::stoull(fields[5], nullptr, 16);
            continue;
        }
        if (fields.size() >= 4 && fields[0] == "Crash")
        {
            walk.strCrashReason = fields[1];
            walk.strCrashAddress = fields[2];
            // An empty field means that no thread is marked as crashed; -1 makes the queries below
            // answer false or 0.
            walk.iCrashedThread = fields[3].empty() ? -1 : std::stoi(fields[3]);
            continue;
        }
        // thread|frame|module|function|file|line|offset
        if (fields.size() < 4 || fields[0].empty() || !isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        const size_t uiThread = static_cast<size_t>(std::stoul(fields[0]));
        // The index is the tool's own thread number, so iCrashedThread can be used on the vector
        // directly. If thread 3 came first, the vector would grow to 4 entries, with 0 to 2 empty.
        if (walk.threads.size() <= uiThread)
            walk.threads.resize(uiThread + 1);
        // Frames keep the printed order, innermost first, which gives uiTop its meaning in the
        // queries.
        walk.threads[uiThread].push_back({ fields[2], fields[3] });
    }
    return walk;
}

bool SStackwalk::CrashedThreadHasFunction(const std::string& strFunction, size_t uiTop) const
{
    if (iCrashedThread < 0 || static_cast<size_t>(iCrashedThread) >= threads.size())
        return false;
    const std::vector<SStackFrame>& frames = threads[static_cast<size_t>(iCrashedThread)];
    // A substring is enough, since the printed name can carry parameters: CrashByStackOverflow is
    // found in "CrashByStackOverflow(int)".
    for (size_t i = 0; i < frames.size() && i < uiTop; ++i)
        if (frames[i].strFunction.find(strFunction) != std::string::npos)
            return true;
    return false;
}

size_t SStackwalk::CrashedThreadFramesIn(const std::string& strFunction) const
{
    if (iCrashedThread < 0 || static_cast<size_t>(iCrashedThread) >= threads.size())
        return 0;
    // Counts through the whole stack without a top limit, and each level of a recursion counts
    // once.
    size_t uiCount = 0;
    for (const SStackFrame& frame : threads[static_cast<size_t>(iCrashedThread)])
        if (frame.strFunction.find(strFunction) != std::string::npos)
            ++uiCount;
    return uiCount;
}

bool SStackwalk::CrashedThreadHasModule(const std::string& strModule, size_t uiTop) const
{
    if (iCrashedThread < 0 || static_cast<size_t>(iCrashedThread) >= threads.size())
        return false;
    const std::vector<SStackFrame>& frames = threads[static_cast<size_t>(iCrashedThread)];
    // Unlike function names, module names must match in full: "libc.so" does not find "libc.so.6".
    for (size_t i = 0; i < frames.size() && i < uiTop; ++i)
        if (frames[i].strModule == strModule)
            return true;
    return false;
}

int RunMinidumpDump(const std::string& strDump)
{
    const SChildResult result = Run({ ToolPath("minidump_dump"), strDump });
    // -1 cannot be mistaken for an exit status, which lies between 0 and 255.
    return result.bExited ? result.iExitStatus : -1;
}

SCrashReportResult RunCrashReport(const std::string& strDump, const CSymbolStore& symbols, const std::string& strCacheDirectory,
                                  const std::string& strWorkingDirectory)
{
    std::vector<std::string> arguments = { KVX_CRASH_REPORT_SCRIPT };
    // An empty path means no argument at all, not an empty argument.
    if (!strDump.empty())
        arguments.push_back(strDump);
    // XDG_CACHE_HOME moves the script's cache away from the user's own, so runs do not share
    // leftovers unless given the same directory.
    const SChildResult result = Run(arguments,
                                    { "KVX_MINIDUMP_TOOLS=" + std::string(KVX_MINIDUMP_TOOLS), "KVX_SYMBOLS=" + symbols.GetDirectory(),
                                      "XDG_CACHE_HOME=" + strCacheDirectory },
                                    strWorkingDirectory);
    SCrashReportResult report;
    report.bRan = result.bExited && result.iExitStatus == 0;
    report.strOutput = result.strStdout;
    report.strErrors = result.strStderr;
    return report;
}

SLldbResult RunLldb(const std::string& strDump)
{
    // --no-lldbinit keeps personal settings from changing the output, and -b makes lldb quit after
    // the commands instead of waiting for input.
    std::vector<std::string> arguments = { KVX_LLDB, "--no-lldbinit", "--core", strDump, "-b" };
    // The order matters to ExpectDumpReadable, which searches from the echo of bt to the end.
    arguments.insert(arguments.end(), { "-o", "thread list", "-o", "bt" });
    SLldbResult        lldb;
    const SChildResult result = Run(arguments);
    lldb.bRan = result.bExited && result.iExitStatus == 0;
    lldb.strOutput = result.strStdout;
    return lldb;
}
