// Writes a minidump of the process to an open descriptor: system and misc
// info, the exception with the crashing thread's registers, the threads with
// their stacks, the memory list, the modules from the mappings (executable
// first, each with its build id), the memory regions and the Linux streams
// for maps, status, cmdline, auxv, cpuinfo and the OS release. Never the
// environment: its stream is left out and the environment strings at the top
// of the main stack are cut from every stack copy.
//
// Prepare() reserves all working memory at installation; Write() then uses
// system calls only, so that it can run inside a signal handler or in a
// forked copy of the crashed process.
#pragma once

#include "CpuContext.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

class CFixedText;

namespace CrashDump
{
    class CMinidumpOutput;

    struct SCrashInfo
    {
        int          iSignal = 0;
        int          iCode = 0;            // si_code
        uint64_t     ullFaultAddress = 0;  // si_addr
        pid_t        iProcessId = 0;
        SThreadState crashingThread;
    };

    class CMinidumpWriter
    {
    public:
        CMinidumpWriter() = default;
        ~CMinidumpWriter();
        CMinidumpWriter(const CMinidumpWriter&) = delete;
        CMinidumpWriter& operator=(const CMinidumpWriter&) = delete;

        // Not safe in a signal handler. False when the memory cannot be had.
        bool Prepare();

        // Runs in the crash context: no heap, no stdio, no locks. pOthers are
        // the threads other than the crashing one. With bOthersRemote their
        // stacks are read from crash.iProcessId through the kernel (the
        // writer runs in a helper process), otherwise from this process's
        // memory. szNotes starts the capture-notes text stream. Without
        // bReadModuleHeaders the modules' own memory is not read (no build
        // ids): the form for a second attempt after the first one faulted.
        bool Write(int iFd, const SCrashInfo& crash, const SThreadState* pOthers, int iOtherCount, bool bOthersRemote,
                   const char* szNotes, bool bReadModuleHeaders = true);

        // Largest stack copy per thread, from the stack pointer up.
        static constexpr uint32_t MAX_STACK_BYTES = 128 * 1024;
        static constexpr int      MAX_THREADS = 1024;

    private:
        struct SWorkspace;

        bool        ReadMappings(pid_t iProcessId);
        int         FindMapping(uint64_t ullAddress) const;
        // The first mapping that ends above the address; -1 when none does.
        int         FindMappingFrom(uint64_t ullAddress) const;
        bool        IsReadable(uint64_t ullAddress, uint64_t ullSize) const;
        static bool IsReadableIn(const void* pWriter, uint64_t ullAddress, uint64_t ullSize);

        // The steps of Write, in the order of the dump's streams; pDirectory
        // has a slot for each stream.
        void AddSystemStreams(CMinidumpOutput& output, pid_t iProcessId, SDirectoryEntry* pDirectory);
        // The thread list and the exception; answers the threads written.
        int  AddThreads(CMinidumpOutput& output, const SCrashInfo& crash, const SThreadState* pOthers, int iOtherCount, bool bOthersRemote,
                        SDirectoryEntry* pDirectory);
        void AddMemoryList(CMinidumpOutput& output, int iThreadCount, SDirectoryEntry* pDirectory);
        void AddModules(CMinidumpOutput& output, pid_t iProcessId, bool bReadHeaders, SLocation& location);
        void AddMemoryInfo(CMinidumpOutput& output, SLocation& location);
        void AddFileStreams(CMinidumpOutput& output, pid_t iProcessId, SDirectoryEntry* pDirectory, CFixedText& notes);
        void WriteHeader(CMinidumpOutput& output, const SDirectoryEntry* pDirectory);

        bool     AddStack(CMinidumpOutput& output, const SThreadState& thread, bool bRemote, pid_t iProcessId, SMemoryDescriptor& stack);
        // The modules into the workspace, the executable's index in iExecutable.
        int      CollectModules(pid_t iProcessId, bool bReadHeaders, int& iExecutable);
        bool     AddFile(CMinidumpOutput& output, const char* szPath, SLocation& location);
        uint32_t AddString(CMinidumpOutput& output, const char* szUtf8, size_t uiLength);

        SWorkspace* m_pWork = nullptr;
        size_t      m_uiWorkSize = 0;
    };
}
