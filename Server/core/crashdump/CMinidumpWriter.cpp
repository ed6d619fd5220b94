/*
 * Composes the minidump of a crashed process from /proc and from process memory. Prepare maps one
 * workspace for the tables and buffers, and Write, which refuses to run without it, works in that
 * room. Write reads the mappings first, because stacks, modules and memory information are looked
 * up in them, then appends stream after stream and notes the place of each in a directory slot.
 * The buffers are shared between the steps, so a writer handles one dump at a time, and what lies
 * in the read, line or path buffer lasts only until the next step uses it.
 */
#include "CMinidumpWriter.h"

#include "AddressRanges.h"
#include "CFixedText.h"
#include "CMinidumpOutput.h"
#include "ElfBuildId.h"
#include "MinidumpSystemInfo.h"
#include "ProcText.h"
#include "Utf16Text.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace CrashDump
{
    namespace
    {
        // These limits fix the size of the workspace, so that writing a dump needs no heap.
        // Reaching one costs entries or names in the dump, not the dump itself.
        constexpr int      MAX_MAPPINGS = 16384;
        constexpr size_t   NAME_POOL_SIZE = 1024 * 1024;
        constexpr int      MAX_MODULES = 2048;
        constexpr size_t   OUTPUT_BUFFER_SIZE = 128 * 1024;
        constexpr size_t   READ_BUFFER_SIZE = 64 * 1024;
        constexpr size_t   LINE_BUFFER_SIZE = 8192;
        constexpr size_t   NOTES_SIZE = 4096;
        constexpr uint32_t MAX_BUILD_ID = 32;
        // The x86-64 ABI lets a function use 128 bytes below its stack pointer.
        constexpr uint64_t RED_ZONE = 128;
        // How far below its stack an overflowed thread's stack pointer may
        // lie: the kernel keeps a gap of 256 pages below the main stack, and
        // one frame may reach beyond it.
        constexpr uint64_t MAX_STACK_GAP = 2 * 1024 * 1024;

        // Positions in the dump's directory, not the stream types of the format. SLOT_COUNT sizes
        // the directory and becomes the header's stream count, so a new stream needs a slot here
        // and code that fills it. A slot left alone keeps type 0, which the format defines as an
        // unused stream.
        enum EStreamSlot
        {
            SLOT_SYSTEM_INFO,
            SLOT_MISC_INFO,
            SLOT_EXCEPTION,
            SLOT_THREAD_LIST,
            SLOT_MEMORY_LIST,
            SLOT_MODULE_LIST,
            SLOT_MEMORY_INFO_LIST,
            SLOT_CPU_INFO,
            SLOT_PROC_STATUS,
            SLOT_LSB_RELEASE,
            SLOT_CMD_LINE,
            SLOT_AUXV,
            SLOT_MAPS,
            SLOT_NOTES,
            SLOT_COUNT
        };

        // One line of the maps file; ullEnd is the first address after the mapping. The name lies
        // null-terminated in the workspace's name pool at uiNameOffset. With usNameLength 0 there
        // is no name, and the offset then points to where the next stored name goes, so the length
        // has to be checked before the text is used.
        struct SMapping
        {
            uint64_t ullStart;
            uint64_t ullEnd;
            uint64_t ullOffset;
            uint64_t ullInode;
            uint32_t uiNameOffset;
            uint16_t usNameLength;
            uint8_t  ucPermissions;
        };

        // iFirstMapping is an index into the workspace's mappings, through which the module gets
        // its name. The range from ullBase to ullEnd runs from the file's first mapping to the end
        // of its last neighbouring one.
        struct SModuleEntry
        {
            int      iFirstMapping;
            uint64_t ullBase;
            uint64_t ullEnd;
            uint8_t  buildId[MAX_BUILD_ID];
            uint32_t uiBuildIdLength;
        };

        // Appends to the text, so that has to start empty: process 1234 and "maps" give
        // /proc/1234/maps.
        void ProcessPath(CFixedText& text, pid_t iProcessId, const char* szEntry)
        {
            text.Add("/proc/").AddDecimal(iProcessId).Add("/").Add(szEntry);
        }

    }

    // Lies in a zero-filled anonymous mapping and no constructor is run for it, so each member
    // must be usable as plain zero bytes. The memory array has one entry more than the threads,
    // for the vdso that joins the stacks in the memory list. Pages that are not touched take up no
    // physical memory.
    struct CMinidumpWriter::SWorkspace
    {
        SMapping          mappings[MAX_MAPPINGS];
        int               iMappingCount;
        bool              bMappingsCut;
        char              names[NAME_POOL_SIZE];
        size_t            uiNamesUsed;
        SModuleEntry      modules[MAX_MODULES];
        SThread           threads[MAX_THREADS];
        SMemoryDescriptor memory[MAX_THREADS + 1];
        SModule           moduleRecords[MAX_MODULES];
        char              output[OUTPUT_BUFFER_SIZE];
        char              read[READ_BUFFER_SIZE];
        char              line[LINE_BUFFER_SIZE];
        char              notes[NOTES_SIZE];
        char              path[4096];
        char              executable[4096];
        SSystemInfo       systemInfo;
        char              systemDescription[512];
        // The address range that AddStack keeps out of the dump, found by Prepare; a start of 0
        // means that there is none.
        uint64_t          ullEnvironmentStart;
        uint64_t          ullEnvironmentEnd;
    };

    CMinidumpWriter::~CMinidumpWriter()
    {
        if (m_pWork)
            munmap(m_pWork, m_uiWorkSize);
    }

    // Can be called again: the workspace is mapped once, while the system description and the
    // environment bounds are read afresh into it. Write then only uses these results. False means
    // that the memory could not be had; m_pWork stays null and Write answers false as well.
    bool CMinidumpWriter::Prepare()
    {
        if (!m_pWork)
        {
            const size_t uiPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            // Rounds up to whole pages: with pages of 4096 bytes, 10000 becomes 12288.
            m_uiWorkSize = (sizeof(SWorkspace) + uiPage - 1) / uiPage * uiPage;
            void* pMemory = mmap(nullptr, m_uiWorkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pMemory == MAP_FAILED)
                return false;
            m_pWork = static_cast<SWorkspace*>(pMemory);
        }
        SWorkspace& work = *m_pWork;
        CFixedText  description(work.systemDescription, sizeof(work.systemDescription));
        ReadSystemInfo(work.systemInfo, description);
        ReadEnvironmentBounds(work.read, sizeof(work.read), work.ullEnvironmentStart, work.ullEnvironmentEnd);
        return true;
    }

    // Replaces the list of the previous dump with the process's current mappings. Answers false
    // when the file could not be read or held no usable entry; entries stored before a read error
    // stay in the list.
    bool CMinidumpWriter::ReadMappings(pid_t iProcessId)
    {
        SWorkspace& work = *m_pWork;
        work.iMappingCount = 0;
        work.bMappingsCut = false;
        work.uiNamesUsed = 0;

        CFixedText path(work.path, sizeof(work.path));
        ProcessPath(path, iProcessId, "maps");
        const bool bRead = SysIo::ForEachLine(path.GetText(), work.read, sizeof(work.read), work.line, sizeof(work.line),
                                       [&work](const char* pLine, size_t uiLength) {
                                           // The callback has no way to report a problem, so a
                                           // missing line or a full table sets a mark, which Write
                                           // turns into a note. The entries stored so far remain
                                           // valid.
                                           if (!pLine || work.iMappingCount == MAX_MAPPINGS)
                                           {
                                               work.bMappingsCut = true;
                                               return;
                                           }
                                           SysIo::SMapsLine line;
                                           SysIo::ParseMapsLine(pLine, uiLength, line);
                                           SMapping& mapping = work.mappings[work.iMappingCount];
                                           mapping.ullStart = line.ullStart;
                                           mapping.ullEnd = line.ullEnd;
                                           mapping.ullOffset = line.ullOffset;
                                           mapping.ullInode = line.ullInode;
                                           mapping.ucPermissions = line.ucPermissions;
                                           mapping.uiNameOffset = static_cast<uint32_t>(work.uiNamesUsed);
                                           mapping.usNameLength = 0;
                                           const size_t uiNameLength = line.uiNameLength;
                                           // A name too long for 16 bits or for the rest of the
                                           // pool is dropped while its mapping stays: a stack can
                                           // still be found in it, but it cannot be recognised as
                                           // a module. The extra byte is the terminator that the
                                           // strcmp calls further down rely on.
                                           if (uiNameLength > 0 && uiNameLength < 0xFFFF &&
                                               work.uiNamesUsed + uiNameLength + 1 <= sizeof(work.names))
                                           {
                                               memcpy(work.names + work.uiNamesUsed, line.pName, uiNameLength);
                                               work.names[work.uiNamesUsed + uiNameLength] = 0;
                                               work.uiNamesUsed += uiNameLength + 1;
                                               mapping.usNameLength = static_cast<uint16_t>(uiNameLength);
                                           }
                                           // Counting is the last step, so an empty range is
                                           // simply overwritten by the next line, and each range
                                           // in the list holds at least one byte.
                                           if (mapping.ullEnd > mapping.ullStart)
                                               ++work.iMappingCount;
                                       });
        if (!bRead)
            return false;
        return work.iMappingCount > 0;
    }

    // AddStack uses this rather than FindMapping because an overflowed stack pointer may lie in no
    // mapping at all, and it then needs the next one above. The result has to be checked against
    // both 0 and the mapping count.
    int CMinidumpWriter::FindMappingFrom(uint64_t ullAddress) const
    {
        // The kernel lists the mappings in address order.
        return FindRangeEndingAbove(m_pWork->mappings, m_pWork->iMappingCount, ullAddress);
    }

    int CMinidumpWriter::FindMapping(uint64_t ullAddress) const
    {
        return FindAddressRange(m_pWork->mappings, m_pWork->iMappingCount, ullAddress);
    }

    // The range may cross several mappings as long as they touch and each can be read. With
    // 0x1000-0x2000 and 0x2000-0x3000 readable, 0x1000 bytes from 0x1800 end at 0x2800: the first
    // mapping falls short, the address moves to 0x2000 and the second covers the rest. If the
    // second began at 0x2100, its start would lie above the address, which means a gap, and the
    // answer would be false.
    bool CMinidumpWriter::IsReadable(uint64_t ullAddress, uint64_t ullSize) const
    {
        const uint64_t ullEnd = ullAddress + ullSize;
        int            iIndex = FindMapping(ullAddress);
        while (iIndex >= 0 && iIndex < m_pWork->iMappingCount)
        {
            const SMapping& mapping = m_pWork->mappings[iIndex];
            if (!(mapping.ucPermissions & SysIo::PERMISSION_READ) || mapping.ullStart > ullAddress)
                return false;
            if (mapping.ullEnd >= ullEnd)
                return true;
            ullAddress = mapping.ullEnd;
            ++iIndex;
        }
        return false;
    }

    // Appends a thread's stack from just below its stack pointer upwards, at most MAX_STACK_BYTES,
    // and describes it in the descriptor. The answer false comes before the descriptor is filled,
    // so it is then all zero, and AddMemoryList recognises the missing stack by its size of 0.
    bool CMinidumpWriter::AddStack(CMinidumpOutput& output, const SThreadState& thread, bool bRemote, pid_t iProcessId,
                                   SMemoryDescriptor& stack)
    {
        memset(&stack, 0, sizeof(stack));
        const uint64_t ullPointer = thread.ullStackPointer;
        // After a stack overflow the stack pointer lies in the guard page
        // below a thread's stack or in the gap below the main thread's: the
        // stack is then what is readable first above it.
        int iMapping = FindMappingFrom(ullPointer);
        // Steps over unreadable mappings as long as they end within 2 MiB of the pointer. A
        // pointer 0x100 below the top of a guard page thus moves on to the stack that begins right
        // above that page.
        while (iMapping >= 0 && iMapping < m_pWork->iMappingCount && !(m_pWork->mappings[iMapping].ucPermissions & SysIo::PERMISSION_READ) &&
               m_pWork->mappings[iMapping].ullEnd - ullPointer <= MAX_STACK_GAP)
            ++iMapping;
        // The distance limit keeps a wild stack pointer from pulling in some unrelated mapping
        // that happens to be the next one above it.
        if (iMapping < 0 || iMapping >= m_pWork->iMappingCount || !(m_pWork->mappings[iMapping].ucPermissions & SysIo::PERMISSION_READ) ||
            (m_pWork->mappings[iMapping].ullStart > ullPointer && m_pWork->mappings[iMapping].ullStart - ullPointer > MAX_STACK_GAP))
            return false;
        const SMapping& mapping = m_pWork->mappings[iMapping];
        // The test keeps the subtraction from wrapping below 0. After an overflow the pointer lies
        // below the mapping, and the copy then starts at the mapping's first byte.
        uint64_t        ullLow = ullPointer >= RED_ZONE ? ullPointer - RED_ZONE : 0;
        if (ullLow < mapping.ullStart)
            ullLow = mapping.ullStart;
        uint64_t ullHigh = mapping.ullEnd;
        // Stacks grow downwards, so the low end next to the pointer holds the innermost frames. A
        // stack over the limit loses its outermost ones.
        if (ullHigh - ullLow > MAX_STACK_BYTES)
            ullHigh = ullLow + MAX_STACK_BYTES;
        const uint64_t ullEnvStart = m_pWork->ullEnvironmentStart;
        const uint64_t ullEnvEnd = m_pWork->ullEnvironmentEnd;
        // On Linux the environment strings lie above the main thread's frames. A copy that would
        // reach them ends where they begin: a stack from 0x5000 to 0x8000 with the environment at
        // 0x7000 is copied up to 0x7000. If the copy would already start at or above that point,
        // nothing is left to keep.
        if (ullEnvStart != 0 && ullLow < ullEnvEnd && ullHigh > ullEnvStart)
        {
            if (ullLow >= ullEnvStart)
                return false;
            ullHigh = ullEnvStart;
        }

        // Aligning has to come before the position is taken, or the RVA would point at the
        // padding.
        output.Align(16);
        stack.ullStart = ullLow;
        stack.memory.uiRva = output.Tell();
        uint64_t ullCopied = 0;
        while (ullLow + ullCopied < ullHigh)
        {
            // The read buffer sets the size of a piece: 150000 bytes go as 65536, 65536 and 18928.
            uint64_t ullChunk = ullHigh - ullLow - ullCopied;
            if (ullChunk > sizeof(m_pWork->read))
                ullChunk = sizeof(m_pWork->read);
            const uint64_t ullAddress = ullLow + ullCopied;
            bool           bCopied = false;
            if (bRemote)
            {
                struct iovec local = { m_pWork->read, static_cast<size_t>(ullChunk) };
                struct iovec remote = { reinterpret_cast<void*>(static_cast<uintptr_t>(ullAddress)), static_cast<size_t>(ullChunk) };
                // The kernel may transfer less than was asked for. A short read counts as a
                // failure of the whole piece, so that the piece is appended once, from a single
                // source, and the bytes stay in step with the addresses.
                if (process_vm_readv(iProcessId, &local, 1, &remote, 1, 0) == static_cast<ssize_t>(ullChunk))
                {
                    output.Append(m_pWork->read, static_cast<size_t>(ullChunk));
                    bCopied = true;
                }
            }
            // The helper's own memory is a copy of the process from the
            // moment of the crash, so it serves when the kernel refuses.
            if (!bCopied)
                output.AppendDirect(reinterpret_cast<const void*>(static_cast<uintptr_t>(ullAddress)), static_cast<size_t>(ullChunk));
            ullCopied += ullChunk;
        }
        stack.memory.uiDataSize = static_cast<uint32_t>(ullCopied);
        return true;
    }

    // Static, so that it can be handed to ReadElfBuildId as a plain function; the context pointer
    // must be the writer, and CollectModules passes this.
    bool CMinidumpWriter::IsReadableIn(const void* pWriter, uint64_t ullAddress, uint64_t ullSize)
    {
        return static_cast<const CMinidumpWriter*>(pWriter)->IsReadable(ullAddress, ullSize);
    }

    // Appends a string in the format's form: a 4-byte length in bytes that leaves out the
    // terminator, the UTF-16 units, then a zero unit. "abc" gets the length 6 and takes 4 + 6 + 2
    // bytes. The RVA returned is that of the length.
    uint32_t CMinidumpWriter::AddString(CMinidumpOutput& output, const char* szUtf8, size_t uiLength)
    {
        // The length in bytes precedes the units, so they are counted first.
        const char* const pEnd = szUtf8 + uiLength;
        const char*       pCount = szUtf8;
        const uint32_t    uiBytes = static_cast<uint32_t>(Utf8ToUtf16(pCount, pEnd, nullptr, 0) * 2);
        output.Align(4);
        const uint32_t uiRva = output.Append(&uiBytes, sizeof(uiBytes));
        uint16_t       units[128];
        for (const char* pText = szUtf8; pText < pEnd;)
        {
            // The call moves pText forward, which is what ends the loop. A plain ASCII text of 300
            // characters goes out as 128, 128 and 44 units.
            const size_t uiUnits = Utf8ToUtf16(pText, pEnd, units, sizeof(units) / sizeof(units[0]));
            output.Append(units, uiUnits * 2);
        }
        output.AppendZeros(2);
        return uiRva;
    }

    // Fills work.modules in the order of the mappings and returns their number. iExecutable
    // becomes the index of the module whose name equals the target of the process's exe link, or
    // -1 when the link cannot be read or nothing matches. With bReadHeaders false no module memory
    // is touched: a file with code counts without a look at its header and gets no build id.
    int CMinidumpWriter::CollectModules(pid_t iProcessId, bool bReadHeaders, int& iExecutable)
    {
        SWorkspace& work = *m_pWork;
        CFixedText  path(work.path, sizeof(work.path));
        ProcessPath(path, iProcessId, "exe");
        // readlink adds no terminator, so one byte is kept free for it. A failure gives an empty
        // name, and then no module is taken for the executable.
        ssize_t iExeLength = readlink(path.GetText(), work.executable, sizeof(work.executable) - 1);
        if (iExeLength < 0)
            iExeLength = 0;
        work.executable[iExeLength] = 0;

        // A module is a file mapped from offset 0 with an ELF header there,
        // together with the mappings of the same file that follow it.
        int iModuleCount = 0;
        iExecutable = -1;
        for (int i = 0; i < work.iMappingCount && iModuleCount < MAX_MODULES; ++i)
        {
            const SMapping& mapping = work.mappings[i];
            const char*     szName = work.names + mapping.uiNameOffset;
            if (mapping.usNameLength == 0 || mapping.ullOffset != 0)
                continue;
            // The vdso has no path but is an ELF image with code, so it passes here, where names
            // such as [heap] and [stack] do not.
            const bool bVdso = strcmp(szName, "[vdso]") == 0;
            if (szName[0] != '/' && !bVdso)
                continue;
            // The entry is filled in place but belongs to the list only once iModuleCount moves
            // on; a candidate rejected below is overwritten by the next.
            SModuleEntry& module = work.modules[iModuleCount];
            module.iFirstMapping = i;
            module.ullBase = mapping.ullStart;
            module.ullEnd = mapping.ullEnd;
            bool bExecutable = (mapping.ucPermissions & SysIo::PERMISSION_EXECUTE) != 0;
            for (int j = i + 1; j < work.iMappingCount; ++j)
            {
                const SMapping& next = work.mappings[j];
                // Inode and name must both match, and the first mapping that differs ends the
                // module. Mappings of one file at 0x1000-0x2000, 0x2000-0x5000 and 0x5000-0x6000
                // make one module from 0x1000 to 0x6000, and the code in the middle one is enough
                // to make it count.
                if (next.ullInode != mapping.ullInode || next.usNameLength != mapping.usNameLength ||
                    memcmp(work.names + next.uiNameOffset, szName, mapping.usNameLength) != 0)
                    break;
                module.ullEnd = next.ullEnd;
                bExecutable |= (next.ucPermissions & SysIo::PERMISSION_EXECUTE) != 0;
            }
            // Only files with code count. Reading any other mapping could
            // fault: a file mapped beyond its end raises SIGBUS on access.
            if (!bExecutable)
                continue;
            // The order of the two tests matters: memcmp reads the four magic bytes directly from
            // memory, so the mapping list has to show them as readable first. This also needs the
            // crashed process's memory at the same addresses in the process that runs this.
            if (bReadHeaders && (!IsReadable(mapping.ullStart, SELFMAG) ||
                                 memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(mapping.ullStart)), ELFMAG, SELFMAG) != 0))
                continue;
            // The entry may still hold the length of an earlier candidate or dump, so it is
            // cleared even when no header is read. A length of 0 later means no CodeView record.
            module.uiBuildIdLength = 0;
            if (bReadHeaders)
                ReadElfBuildId(module.ullBase, IsReadableIn, this, module.buildId, MAX_BUILD_ID, module.uiBuildIdLength);
            if (iExecutable < 0 && iExeLength > 0 && strcmp(szName, work.executable) == 0)
                iExecutable = iModuleCount;
            ++iModuleCount;
        }
        return iModuleCount;
    }

    // Names and build ids are appended while the fixed-size records gather in work.moduleRecords.
    // The count and the records follow in one piece at the end, because the format wants the
    // records side by side and they need the RVAs of what was appended before.
    void CMinidumpWriter::AddModules(CMinidumpOutput& output, pid_t iProcessId, bool bReadHeaders, SLocation& location)
    {
        SWorkspace& work = *m_pWork;
        int         iExecutable = -1;
        const int   iModuleCount = CollectModules(iProcessId, bReadHeaders, iExecutable);

        // The readers take the first module for the executable.
        int iWritten = 0;
        // Round -1 writes the executable, and its regular turn is skipped: three modules with the
        // executable at index 1 come out as 1, 0, 2. When it is unknown, the first round does
        // nothing and the order stays as collected.
        for (int iOrder = -1; iOrder < iModuleCount; ++iOrder)
        {
            const int iIndex = iOrder < 0 ? iExecutable : iOrder;
            if (iIndex < 0 || (iOrder >= 0 && iOrder == iExecutable))
                continue;
            const SModuleEntry& module = work.modules[iIndex];
            const SMapping&     mapping = work.mappings[module.iFirstMapping];
            const char*         szName = work.names + mapping.uiNameOffset;
            size_t              uiNameLength = mapping.usNameLength;
            if (strcmp(szName, "[vdso]") == 0)
            {
                szName = "linux-gate.so";
                uiNameLength = FixedTextLength(szName);
            }

            SModule& record = work.moduleRecords[iWritten++];
            memset(&record, 0, sizeof(record));
            record.ullBase = module.ullBase;
            const uint64_t ullSize = module.ullEnd - module.ullBase;
            // The format has 32 bits for the size. A larger span is capped, since 0x100001000
            // would otherwise shrink to 0x1000.
            record.uiSize = ullSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ullSize);
            record.uiNameRva = AddString(output, szName, uiNameLength);
            if (module.uiBuildIdLength > 0)
            {
                // The record is a 4-byte signature with the raw build id behind it, so a 20-byte
                // id gives a size of 24. The two appends must stay next to each other.
                output.Align(4);
                record.codeView.uiRva = output.Append(&CODEVIEW_ELF_SIGNATURE, sizeof(CODEVIEW_ELF_SIGNATURE));
                output.Append(module.buildId, module.uiBuildIdLength);
                record.codeView.uiDataSize = 4 + module.uiBuildIdLength;
            }
        }

        output.Align(8);
        const uint32_t uiCount = static_cast<uint32_t>(iWritten);
        location.uiRva = output.Append(&uiCount, sizeof(uiCount));
        output.Append(work.moduleRecords, sizeof(SModule) * uiCount);
        location.uiDataSize = static_cast<uint32_t>(4 + sizeof(SModule) * uiCount);
    }

    // Describes each mapping in the list, so that a debugger can tell what an address belonged to
    // even where its memory is not in the dump.
    void CMinidumpWriter::AddMemoryInfo(CMinidumpOutput& output, SLocation& location)
    {
        SWorkspace&           work = *m_pWork;
        SMemoryInfoListHeader header = { sizeof(SMemoryInfoListHeader), sizeof(SMemoryInfo),
                                         static_cast<uint64_t>(work.iMappingCount) };
        output.Align(8);
        location.uiRva = output.Append(&header, sizeof(header));
        for (int i = 0; i < work.iMappingCount; ++i)
        {
            const SMapping& mapping = work.mappings[i];
            // The protection constants of the format: no access 0x01, read
            // 0x02, read-write 0x04, execute 0x10, execute-read 0x20,
            // execute-read-write 0x40.
            static const uint32_t protections[8] = { 0x01, 0x02, 0x04, 0x04, 0x10, 0x20, 0x40, 0x40 };
            SMemoryInfo           entry = {};
            entry.ullBase = mapping.ullStart;
            entry.ullAllocationBase = mapping.ullStart;
            // The table takes read as 1, write as 2 and execute as 4: read and execute make 5,
            // which gives 0x20. Write without read shares the read-write constant, and the mask
            // drops further bits, which would lead past the table.
            entry.uiProtection = protections[mapping.ucPermissions & 7];
            entry.uiAllocationProtection = entry.uiProtection;
            entry.ullRegionSize = mapping.ullEnd - mapping.ullStart;
            entry.uiState = MEMORY_STATE_COMMITTED;
            // The length is tested first because the offset of a nameless mapping leads to another
            // mapping's name. Names such as [heap] do not start with a slash and so count as
            // private memory.
            const bool bFile = mapping.usNameLength > 0 && work.names[mapping.uiNameOffset] == '/';
            entry.uiType = bFile ? ((mapping.ucPermissions & SysIo::PERMISSION_EXECUTE) ? MEMORY_TYPE_IMAGE : MEMORY_TYPE_MAPPED)
                                 : MEMORY_TYPE_PRIVATE;
            output.Append(&entry, sizeof(entry));
        }
        location.uiDataSize = static_cast<uint32_t>(sizeof(header) + sizeof(SMemoryInfo) * static_cast<size_t>(work.iMappingCount));
    }

    // Reads up to the end of the file instead of asking for its size, which /proc reports as 0 for
    // such files. False means that it could not be opened, and the location is then untouched; a
    // later read error ends the copy and keeps what has arrived.
    bool CMinidumpWriter::AddFile(CMinidumpOutput& output, const char* szPath, SLocation& location)
    {
        const int iFd = open(szPath, O_RDONLY | O_CLOEXEC);
        if (iFd < 0)
            return false;
        location.uiRva = output.Tell();
        uint32_t uiSize = 0;
        for (;;)
        {
            const ssize_t iRead = read(iFd, m_pWork->read, sizeof(m_pWork->read));
            if (iRead < 0 && errno == EINTR)
                continue;
            if (iRead <= 0)
                break;
            output.Append(m_pWork->read, static_cast<size_t>(iRead));
            uiSize += static_cast<uint32_t>(iRead);
        }
        close(iFd);
        location.uiDataSize = uiSize;
        return true;
    }

    // Writes the whole dump in one pass and leaves iFd open for the caller. A source that cannot
    // be read costs its stream and adds a note, while a failed write makes the result false,
    // though only at the end. bOthersRemote says that the stacks of pOthers are to be read from
    // the process crash.iProcessId first; the crashing thread's is always taken from this
    // process's own memory.
    bool CMinidumpWriter::Write(int iFd, const SCrashInfo& crash, const SThreadState* pOthers, int iOtherCount, bool bOthersRemote,
                                const char* szNotes, bool bReadModuleHeaders)
    {
        if (!m_pWork || iFd < 0)
            return false;
        SWorkspace&     work = *m_pWork;
        CMinidumpOutput output(iFd, work.output, sizeof(work.output));
        SDirectoryEntry directory[SLOT_COUNT] = {};
        const pid_t     iProcessId = crash.iProcessId;
        CFixedText      notes(work.notes, sizeof(work.notes));
        notes.Add(szNotes);

        // The header and the directory come last, into the room kept here.
        output.AppendZeros(sizeof(SHeader) + sizeof(directory));
        // Everything that looks up an address depends on this list, so it comes before the
        // streams. The dump goes on after a failure, because the registers and the signal do not
        // need it.
        if (!ReadMappings(iProcessId))
            notes.Add("mappings: /proc maps could not be read; no stacks or modules\n");
        if (work.bMappingsCut)
            notes.Add("mappings: list cut at ").AddDecimal(work.iMappingCount).Add(" entries\n");

        AddSystemStreams(output, iProcessId, directory);
        // This fills work.memory, from which AddMemoryList builds its list, so the two calls
        // cannot change places.
        const int iThreadCount = AddThreads(output, crash, pOthers, iOtherCount, bOthersRemote, directory);
        AddMemoryList(output, iThreadCount, directory);
        directory[SLOT_MODULE_LIST].uiStreamType = STREAM_MODULE_LIST;
        AddModules(output, iProcessId, bReadModuleHeaders, directory[SLOT_MODULE_LIST].location);
        if (!bReadModuleHeaders)
            notes.Add("modules: listed without build ids (a first attempt faulted)\n");
        directory[SLOT_MEMORY_INFO_LIST].uiStreamType = STREAM_MEMORY_INFO_LIST;
        AddMemoryInfo(output, directory[SLOT_MEMORY_INFO_LIST].location);
        AddFileStreams(output, iProcessId, directory, notes);

        // The notes come after the other streams because those steps still add to them; text added
        // after the append below would not reach the dump.
        notes.Add("threads in dump: ").AddDecimal(iThreadCount).Add("\n");
        directory[SLOT_NOTES].uiStreamType = STREAM_CAPTURE_NOTES;
        directory[SLOT_NOTES].location = { static_cast<uint32_t>(notes.GetLength()), output.Append(notes.GetText(), notes.GetLength()) };

        // The header bypasses the buffer, so the buffer has to be emptied first: in a small dump
        // it still holds the zeros kept for the header, and a later Flush would write them over
        // it. The signature comes last, so a dump broken off before this point does not pass for a
        // whole one.
        output.Flush();
        WriteHeader(output, directory);
        return !output.HasFailed();
    }

    // The description goes first because the system record carries its RVA. The rest of that
    // record comes from Prepare; the RVA is set anew for each dump.
    void CMinidumpWriter::AddSystemStreams(CMinidumpOutput& output, pid_t iProcessId, SDirectoryEntry* pDirectory)
    {
        SWorkspace& work = *m_pWork;
        pDirectory[SLOT_SYSTEM_INFO].uiStreamType = STREAM_SYSTEM_INFO;
        work.systemInfo.uiDescriptionRva = AddString(output, work.systemDescription, FixedTextLength(work.systemDescription));
        output.Align(8);
        pDirectory[SLOT_SYSTEM_INFO].location = { sizeof(SSystemInfo), output.Append(&work.systemInfo, sizeof(SSystemInfo)) };

        // In the format's misc information the flag 1 marks the process id as valid; the times
        // behind it stay 0 and are not flagged.
        SMiscInfo misc = { sizeof(SMiscInfo), 1, static_cast<uint32_t>(iProcessId), 0, 0, 0 };
        pDirectory[SLOT_MISC_INFO].uiStreamType = STREAM_MISC_INFO;
        pDirectory[SLOT_MISC_INFO].location = { sizeof(SMiscInfo), output.Append(&misc, sizeof(misc)) };
    }

    // Fills work.threads and work.memory index for index, with the crashing thread at 0, and
    // returns how many entries both hold. Threads beyond MAX_THREADS are left out.
    int CMinidumpWriter::AddThreads(CMinidumpOutput& output, const SCrashInfo& crash, const SThreadState* pOthers, int iOtherCount,
                                    bool bOthersRemote, SDirectoryEntry* pDirectory)
    {
        SWorkspace& work = *m_pWork;
        // The crashing thread first, each with its context and stack.
        int iThreadCount = 0;
        for (int i = -1; i < iOtherCount && iThreadCount < MAX_THREADS; ++i)
        {
            const SThreadState& state = i < 0 ? crash.crashingThread : pOthers[i];
            SThread&            thread = work.threads[iThreadCount];
            memset(&thread, 0, sizeof(thread));
            thread.uiThreadId = static_cast<uint32_t>(state.iThreadId);
            output.Align(16);
            thread.context = { sizeof(SCpuContext), output.Append(&state.context, sizeof(SCpuContext)) };
            // The result can be ignored: a thread whose stack was not found keeps its registers,
            // and its stack descriptor is zero.
            AddStack(output, state, i >= 0 && bOthersRemote, crash.iProcessId, thread.stack);
            work.memory[iThreadCount] = thread.stack;
            ++iThreadCount;
        }

        SException exception = {};
        exception.uiThreadId = static_cast<uint32_t>(crash.crashingThread.iThreadId);
        exception.uiCode = static_cast<uint32_t>(crash.iSignal);
        exception.uiFlags = static_cast<uint32_t>(crash.iCode);
        exception.ullAddress = crash.ullFaultAddress;
        // Points at the context already stored for the crashing thread, so the registers are in
        // the dump once. The signal number serves as the exception code, 11 for SIGSEGV on x86.
        exception.context = work.threads[0].context;
        pDirectory[SLOT_EXCEPTION].uiStreamType = STREAM_EXCEPTION;
        output.Align(8);
        pDirectory[SLOT_EXCEPTION].location = { sizeof(exception), output.Append(&exception, sizeof(exception)) };

        const uint32_t uiThreadCount = static_cast<uint32_t>(iThreadCount);
        pDirectory[SLOT_THREAD_LIST].uiStreamType = STREAM_THREAD_LIST;
        // The records must follow the count directly, so nothing may be appended between this and
        // the next line.
        pDirectory[SLOT_THREAD_LIST].location = { static_cast<uint32_t>(4 + sizeof(SThread) * uiThreadCount), output.Append(&uiThreadCount, 4) };
        output.Append(work.threads, sizeof(SThread) * uiThreadCount);
        return iThreadCount;
    }

    void CMinidumpWriter::AddMemoryList(CMinidumpOutput& output, int iThreadCount, SDirectoryEntry* pDirectory)
    {
        SWorkspace& work = *m_pWork;
        // The memory list holds the stacks that were copied, and the
        // kernel's vdso: it has no file on disk, and a thread that waits in a
        // system call on 32-bit x86 stops inside it, so a debugger needs its
        // unwind tables from the dump.
        uint32_t uiMemoryCount = 0;
        // Closes the gaps in place: sizes 4096, 0 and 8192 become 4096 and 8192. The write index
        // never passes the read index, so no descriptor is lost before it is looked at.
        for (int i = 0; i < iThreadCount; ++i)
            if (work.memory[i].memory.uiDataSize > 0)
                work.memory[uiMemoryCount++] = work.memory[i];
        for (int i = 0; i < work.iMappingCount; ++i)
        {
            const SMapping& mapping = work.mappings[i];
            // A vdso that cannot be read or is larger than 64 KiB is left out, and the stacks are
            // listed without it. One is taken at most, which is what the extra entry of
            // work.memory has room for.
            if (mapping.usNameLength == 0 || strcmp(work.names + mapping.uiNameOffset, "[vdso]") != 0 ||
                !(mapping.ucPermissions & SysIo::PERMISSION_READ) || mapping.ullEnd - mapping.ullStart > 64 * 1024)
                continue;
            SMemoryDescriptor& vdso = work.memory[uiMemoryCount++];
            output.Align(16);
            vdso.ullStart = mapping.ullStart;
            vdso.memory.uiDataSize = static_cast<uint32_t>(mapping.ullEnd - mapping.ullStart);
            vdso.memory.uiRva = output.AppendDirect(reinterpret_cast<const void*>(static_cast<uintptr_t>(mapping.ullStart)), vdso.memory.uiDataSize);
            break;
        }
        pDirectory[SLOT_MEMORY_LIST].uiStreamType = STREAM_MEMORY_LIST;
        pDirectory[SLOT_MEMORY_LIST].location = { static_cast<uint32_t>(4 + sizeof(SMemoryDescriptor) * uiMemoryCount),
                                                  output.Append(&uiMemoryCount, 4) };
        output.Append(work.memory, sizeof(SMemoryDescriptor) * uiMemoryCount);
    }

    // Copies the files as they are, without parsing them. Each row of the table sets either
    // szProcessEntry or szPath. The stream type is entered only after a successful copy, so a file
    // that cannot be opened leaves an unused slot and a note.
    void CMinidumpWriter::AddFileStreams(CMinidumpOutput& output, pid_t iProcessId, SDirectoryEntry* pDirectory, CFixedText& notes)
    {
        struct SFileStream
        {
            int         iSlot;
            uint32_t    uiType;
            const char* szProcessEntry;   // below /proc/<pid>/, or null
            const char* szPath;           // a path of its own
        };
        static const SFileStream files[] = {
            { SLOT_CPU_INFO, STREAM_LINUX_CPU_INFO, nullptr, "/proc/cpuinfo" },
            { SLOT_PROC_STATUS, STREAM_LINUX_PROC_STATUS, "status", nullptr },
            { SLOT_LSB_RELEASE, STREAM_LINUX_LSB_RELEASE, nullptr, "/etc/lsb-release" },
            { SLOT_CMD_LINE, STREAM_LINUX_CMD_LINE, "cmdline", nullptr },
            { SLOT_AUXV, STREAM_LINUX_AUXV, "auxv", nullptr },
            { SLOT_MAPS, STREAM_LINUX_MAPS, "maps", nullptr },
        };
        for (const SFileStream& file : files)
        {
            // AddFile works in the read buffer and leaves the path buffer alone, so the name is
            // still there for the note.
            CFixedText path(m_pWork->path, sizeof(m_pWork->path));
            if (file.szProcessEntry)
                ProcessPath(path, iProcessId, file.szProcessEntry);
            else
                path.Add(file.szPath);
            SDirectoryEntry& entry = pDirectory[file.iSlot];
            bool             bAdded = AddFile(output, path.GetText(), entry.location);
            // The second file goes under the same stream type. When both are missing, the note
            // names the first.
            if (!bAdded && file.iSlot == SLOT_LSB_RELEASE)
                bAdded = AddFile(output, "/etc/os-release", entry.location);
            if (bAdded)
                entry.uiStreamType = file.uiType;
            else
                notes.Add("stream: ").Add(path.GetText()).Add(" could not be read\n");
        }
    }

    // Counts each slot as a stream, including unused ones, so the directory has a fixed size and
    // fits exactly into the room that Write kept at the start.
    void CMinidumpWriter::WriteHeader(CMinidumpOutput& output, const SDirectoryEntry* pDirectory)
    {
        SHeader header = {};
        header.uiSignature = MINIDUMP_SIGNATURE;
        header.uiVersion = MINIDUMP_VERSION;
        header.uiStreamCount = SLOT_COUNT;
        header.uiDirectoryRva = sizeof(SHeader);
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        header.uiTimeStamp = static_cast<uint32_t>(now.tv_sec);
        output.WriteAt(0, &header, sizeof(header));
        output.WriteAt(sizeof(header), pDirectory, sizeof(SDirectoryEntry) * SLOT_COUNT);
    }
}
