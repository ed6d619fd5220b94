#include "CMinidumpWriter.h"
#include "AddressRanges.h"

#include "CFixedText.h"
#include "ProcText.h"
#include "TransferAll.h"

#include <cerrno>
#include <cpuid.h>
#include <cstring>
#include <ctime>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace CrashDump
{
    namespace
    {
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

        struct SModuleEntry
        {
            int      iFirstMapping;
            uint64_t ullBase;
            uint64_t ullEnd;
            uint8_t  buildId[MAX_BUILD_ID];
            uint32_t uiBuildIdLength;
        };

#if defined(__x86_64__)
        typedef Elf64_Ehdr SElfHeader;
        typedef Elf64_Phdr SProgramHeader;
        constexpr unsigned char ELF_CLASS = ELFCLASS64;
#else
        typedef Elf32_Ehdr SElfHeader;
        typedef Elf32_Phdr SProgramHeader;
        constexpr unsigned char ELF_CLASS = ELFCLASS32;
#endif

        void ProcessPath(CFixedText& text, pid_t iProcessId, const char* szEntry)
        {
            text.Add("/proc/").AddDecimal(iProcessId).Add("/").Add(szEntry);
        }

        // The system call itself, past any wrapper that checks the buffer.
        ssize_t RawPwrite(int iFd, const void* pData, size_t uiSize, uint32_t uiOffset)
        {
#if defined(__x86_64__)
            return syscall(SYS_pwrite64, iFd, pData, uiSize, static_cast<long>(uiOffset));
#else
            // 32-bit x86 takes the 64-bit offset as two words, low one first.
            return syscall(SYS_pwrite64, iFd, pData, uiSize, static_cast<long>(uiOffset), 0L);
#endif
        }
    }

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
        uint64_t          ullEnvironmentStart;
        uint64_t          ullEnvironmentEnd;
    };

    // Appends to the dump through pwrite, so that the descriptor's offset
    // (shared with the process that opened it) is never consulted.
    class CMinidumpWriter::COutput
    {
    public:
        COutput(int iFd, char* pBuffer, size_t uiCapacity) : m_iFd(iFd), m_pBuffer(pBuffer), m_uiCapacity(uiCapacity) {}

        uint32_t Tell() const { return m_uiPosition; }
        bool     HasFailed() const { return m_bFailed; }

        uint32_t Append(const void* pData, size_t uiSize)
        {
            const uint32_t uiRva = m_uiPosition;
            const char*    pBytes = static_cast<const char*>(pData);
            while (uiSize > 0)
            {
                if (m_uiUsed == m_uiCapacity)
                    Flush();
                size_t uiChunk = m_uiCapacity - m_uiUsed;
                if (uiChunk > uiSize)
                    uiChunk = uiSize;
                memcpy(m_pBuffer + m_uiUsed, pBytes, uiChunk);
                m_uiUsed += uiChunk;
                m_uiPosition += static_cast<uint32_t>(uiChunk);
                pBytes += uiChunk;
                uiSize -= uiChunk;
            }
            return uiRva;
        }

        uint32_t AppendZeros(size_t uiSize)
        {
            static const char zeros[64] = {};
            const uint32_t    uiRva = m_uiPosition;
            while (uiSize > 0)
            {
                const size_t uiChunk = uiSize < sizeof(zeros) ? uiSize : sizeof(zeros);
                Append(zeros, uiChunk);
                uiSize -= uiChunk;
            }
            return uiRva;
        }

        void Align(uint32_t uiAlignment)
        {
            const uint32_t uiRemainder = m_uiPosition % uiAlignment;
            if (uiRemainder != 0)
                AppendZeros(uiAlignment - uiRemainder);
        }

        void Flush()
        {
            const uint32_t uiStart = m_uiPosition - static_cast<uint32_t>(m_uiUsed);
            WriteAt(uiStart, m_pBuffer, m_uiUsed);
            m_uiUsed = 0;
        }

        // Process memory (stacks, the vdso) straight from where it lies: the
        // kernel reads it, so no copy in this process touches memory that a
        // sanitizer keeps poisoned.
        uint32_t AppendDirect(const void* pData, size_t uiSize)
        {
            Flush();
            const uint32_t uiRva = m_uiPosition;
            WriteAt(m_uiPosition, pData, uiSize);
            m_uiPosition += static_cast<uint32_t>(uiSize);
            return uiRva;
        }

        void WriteAt(uint32_t uiOffset, const void* pData, size_t uiSize)
        {
            const bool bWritten = TransferAll(static_cast<const char*>(pData), uiSize, [&](const char* pNext, size_t uiLeft, size_t uiDone) {
                return RawPwrite(m_iFd, pNext, uiLeft, uiOffset + static_cast<uint32_t>(uiDone));
            });
            if (!bWritten)
                m_bFailed = true;
        }

    private:
        int      m_iFd;
        char*    m_pBuffer;
        size_t   m_uiCapacity;
        size_t   m_uiUsed = 0;
        uint32_t m_uiPosition = 0;
        bool     m_bFailed = false;
    };

    CMinidumpWriter::~CMinidumpWriter()
    {
        if (m_pWork)
            munmap(m_pWork, m_uiWorkSize);
    }

    bool CMinidumpWriter::Prepare()
    {
        if (!m_pWork)
        {
            const size_t uiPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
            m_uiWorkSize = (sizeof(SWorkspace) + uiPage - 1) / uiPage * uiPage;
            void* pMemory = mmap(nullptr, m_uiWorkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (pMemory == MAP_FAILED)
                return false;
            m_pWork = static_cast<SWorkspace*>(pMemory);
        }
        SWorkspace& work = *m_pWork;

        // System info stays the same for the life of the process.
        SSystemInfo& info = work.systemInfo;
        memset(&info, 0, sizeof(info));
#if defined(__x86_64__)
        info.usArchitecture = ARCHITECTURE_AMD64;
#else
        info.usArchitecture = ARCHITECTURE_X86;
#endif
        info.uiPlatform = PLATFORM_LINUX;
        unsigned int uiEax = 0, uiEbx = 0, uiEcx = 0, uiEdx = 0;
        if (__get_cpuid(0, &uiEax, &uiEbx, &uiEcx, &uiEdx))
        {
            info.uiVendor[0] = uiEbx;
            info.uiVendor[1] = uiEdx;
            info.uiVendor[2] = uiEcx;
        }
        if (__get_cpuid(1, &uiEax, &uiEbx, &uiEcx, &uiEdx))
        {
            unsigned int uiFamily = (uiEax >> 8) & 0xF;
            unsigned int uiModel = (uiEax >> 4) & 0xF;
            if (uiFamily == 0xF)
                uiFamily += (uiEax >> 20) & 0xFF;
            if (uiFamily >= 6)
                uiModel |= ((uiEax >> 16) & 0xF) << 4;
            info.usLevel = static_cast<uint16_t>(uiFamily);
            info.usRevision = static_cast<uint16_t>((uiModel << 8) | (uiEax & 0xF));
            info.uiVersionInformation = uiEax;
            info.uiFeatureInformation = uiEdx;
        }
        if (__get_cpuid(0x80000001, &uiEax, &uiEbx, &uiEcx, &uiEdx))
            info.uiAmdExtendedFeatures = uiEbx;
        const long lCpus = sysconf(_SC_NPROCESSORS_ONLN);
        info.ucCpuCount = static_cast<uint8_t>(lCpus > 255 ? 255 : (lCpus < 1 ? 1 : lCpus));

        CFixedText     description(work.systemDescription, sizeof(work.systemDescription));
        struct utsname names = {};
        if (uname(&names) == 0)
        {
            description.Add(names.sysname).Add(" ").Add(names.release).Add(" ").Add(names.version).Add(" ").Add(names.machine);
            const char* pText = names.release;
            const char* pEnd = pText + FixedTextLength(pText);
            info.uiMajor = static_cast<uint32_t>(ParseDecimal(pText, pEnd));
            if (pText < pEnd && *pText == '.')
                ++pText;
            info.uiMinor = static_cast<uint32_t>(ParseDecimal(pText, pEnd));
            if (pText < pEnd && *pText == '.')
                ++pText;
            info.uiBuild = static_cast<uint32_t>(ParseDecimal(pText, pEnd));
        }
        else
            description.Add("Linux");

        // Fields 50 and 51 of /proc/self/stat: where the environment strings
        // lie at the top of the main thread's stack.
        work.ullEnvironmentStart = 0;
        work.ullEnvironmentEnd = 0;
        const int iStat = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
        if (iStat >= 0)
        {
            const ssize_t iRead = read(iStat, work.read, sizeof(work.read) - 1);
            close(iStat);
            if (iRead > 0)
            {
                const char* pEnd = work.read + iRead;
                const char* pText = pEnd;
                while (pText > work.read && pText[-1] != ')')
                    --pText;
                SkipSpaces(pText, pEnd);
                // pText is at field 3 now.
                for (int iField = 3; iField < 50 && pText < pEnd; ++iField)
                    SkipField(pText, pEnd);
                work.ullEnvironmentStart = ParseDecimal(pText, pEnd);
                SkipSpaces(pText, pEnd);
                work.ullEnvironmentEnd = ParseDecimal(pText, pEnd);
            }
        }
        return true;
    }

    bool CMinidumpWriter::ReadMappings(pid_t iProcessId)
    {
        SWorkspace& work = *m_pWork;
        work.iMappingCount = 0;
        work.bMappingsCut = false;
        work.uiNamesUsed = 0;

        CFixedText path(work.path, sizeof(work.path));
        ProcessPath(path, iProcessId, "maps");
        const bool bRead = ForEachLine(path.GetText(), work.read, sizeof(work.read), work.line, sizeof(work.line),
                                       [&work](const char* pLine, size_t uiLength) {
                                           if (!pLine || work.iMappingCount == MAX_MAPPINGS)
                                           {
                                               work.bMappingsCut = true;
                                               return;
                                           }
                                           SMapsLine line;
                                           ParseMapsLine(pLine, uiLength, line);
                                           SMapping& mapping = work.mappings[work.iMappingCount];
                                           mapping.ullStart = line.ullStart;
                                           mapping.ullEnd = line.ullEnd;
                                           mapping.ullOffset = line.ullOffset;
                                           mapping.ullInode = line.ullInode;
                                           mapping.ucPermissions = line.ucPermissions;
                                           mapping.uiNameOffset = static_cast<uint32_t>(work.uiNamesUsed);
                                           mapping.usNameLength = 0;
                                           const size_t uiNameLength = line.uiNameLength;
                                           if (uiNameLength > 0 && uiNameLength < 0xFFFF &&
                                               work.uiNamesUsed + uiNameLength + 1 <= sizeof(work.names))
                                           {
                                               memcpy(work.names + work.uiNamesUsed, line.pName, uiNameLength);
                                               work.names[work.uiNamesUsed + uiNameLength] = 0;
                                               work.uiNamesUsed += uiNameLength + 1;
                                               mapping.usNameLength = static_cast<uint16_t>(uiNameLength);
                                           }
                                           if (mapping.ullEnd > mapping.ullStart)
                                               ++work.iMappingCount;
                                       });
        if (!bRead)
            return false;
        return work.iMappingCount > 0;
    }

    int CMinidumpWriter::FindMappingFrom(uint64_t ullAddress) const
    {
        // The kernel lists the mappings in address order.
        return FindRangeEndingAbove(m_pWork->mappings, m_pWork->iMappingCount, ullAddress);
    }

    int CMinidumpWriter::FindMapping(uint64_t ullAddress) const
    {
        return FindAddressRange(m_pWork->mappings, m_pWork->iMappingCount, ullAddress);
    }

    bool CMinidumpWriter::IsReadable(uint64_t ullAddress, uint64_t ullSize) const
    {
        const uint64_t ullEnd = ullAddress + ullSize;
        int            iIndex = FindMapping(ullAddress);
        while (iIndex >= 0 && iIndex < m_pWork->iMappingCount)
        {
            const SMapping& mapping = m_pWork->mappings[iIndex];
            if (!(mapping.ucPermissions & PERMISSION_READ) || mapping.ullStart > ullAddress)
                return false;
            if (mapping.ullEnd >= ullEnd)
                return true;
            ullAddress = mapping.ullEnd;
            ++iIndex;
        }
        return false;
    }

    bool CMinidumpWriter::AddStack(COutput& output, const SThreadState& thread, bool bRemote, pid_t iProcessId,
                                   SMemoryDescriptor& stack)
    {
        memset(&stack, 0, sizeof(stack));
        const uint64_t ullPointer = thread.ullStackPointer;
        // After a stack overflow the stack pointer lies in the guard page
        // below a thread's stack or in the gap below the main thread's: the
        // stack is then what is readable first above it.
        int iMapping = FindMappingFrom(ullPointer);
        while (iMapping >= 0 && iMapping < m_pWork->iMappingCount && !(m_pWork->mappings[iMapping].ucPermissions & PERMISSION_READ) &&
               m_pWork->mappings[iMapping].ullEnd - ullPointer <= MAX_STACK_GAP)
            ++iMapping;
        if (iMapping < 0 || iMapping >= m_pWork->iMappingCount || !(m_pWork->mappings[iMapping].ucPermissions & PERMISSION_READ) ||
            (m_pWork->mappings[iMapping].ullStart > ullPointer && m_pWork->mappings[iMapping].ullStart - ullPointer > MAX_STACK_GAP))
            return false;
        const SMapping& mapping = m_pWork->mappings[iMapping];
        uint64_t        ullLow = ullPointer >= RED_ZONE ? ullPointer - RED_ZONE : 0;
        if (ullLow < mapping.ullStart)
            ullLow = mapping.ullStart;
        uint64_t ullHigh = mapping.ullEnd;
        if (ullHigh - ullLow > MAX_STACK_BYTES)
            ullHigh = ullLow + MAX_STACK_BYTES;
        const uint64_t ullEnvStart = m_pWork->ullEnvironmentStart;
        const uint64_t ullEnvEnd = m_pWork->ullEnvironmentEnd;
        if (ullEnvStart != 0 && ullLow < ullEnvEnd && ullHigh > ullEnvStart)
        {
            if (ullLow >= ullEnvStart)
                return false;
            ullHigh = ullEnvStart;
        }

        output.Align(16);
        stack.ullStart = ullLow;
        stack.memory.uiRva = output.Tell();
        uint64_t ullCopied = 0;
        while (ullLow + ullCopied < ullHigh)
        {
            uint64_t ullChunk = ullHigh - ullLow - ullCopied;
            if (ullChunk > sizeof(m_pWork->read))
                ullChunk = sizeof(m_pWork->read);
            const uint64_t ullAddress = ullLow + ullCopied;
            bool           bCopied = false;
            if (bRemote)
            {
                struct iovec local = { m_pWork->read, static_cast<size_t>(ullChunk) };
                struct iovec remote = { reinterpret_cast<void*>(static_cast<uintptr_t>(ullAddress)), static_cast<size_t>(ullChunk) };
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

    bool CMinidumpWriter::ReadBuildId(uint64_t ullBase, uint8_t* pId, uint32_t& uiLength) const
    {
        uiLength = 0;
        if (!IsReadable(ullBase, sizeof(SElfHeader)))
            return false;
        SElfHeader header;
        memcpy(&header, reinterpret_cast<const void*>(static_cast<uintptr_t>(ullBase)), sizeof(header));
        if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELF_CLASS ||
            header.e_phentsize != sizeof(SProgramHeader))
            return false;
        const uint64_t ullHeaders = ullBase + header.e_phoff;
        if (!IsReadable(ullHeaders, static_cast<uint64_t>(header.e_phnum) * sizeof(SProgramHeader)))
            return false;
        const SProgramHeader* pHeaders = reinterpret_cast<const SProgramHeader*>(static_cast<uintptr_t>(ullHeaders));

        // The load bias: where the first loaded segment ended up against
        // the address the file asks for.
        uint64_t ullBias = ullBase;
        for (int i = 0; i < header.e_phnum; ++i)
        {
            if (pHeaders[i].p_type == PT_LOAD)
            {
                ullBias = ullBase - (pHeaders[i].p_vaddr - pHeaders[i].p_offset);
                break;
            }
        }
        for (int i = 0; i < header.e_phnum; ++i)
        {
            if (pHeaders[i].p_type != PT_NOTE)
                continue;
            uint64_t       ullNote = ullBias + pHeaders[i].p_vaddr;
            const uint64_t ullEnd = ullNote + pHeaders[i].p_memsz;
            if (!IsReadable(ullNote, pHeaders[i].p_memsz))
                continue;
            while (ullNote + 12 <= ullEnd)
            {
                uint32_t fields[3];   // name size, descriptor size, type
                memcpy(fields, reinterpret_cast<const void*>(static_cast<uintptr_t>(ullNote)), sizeof(fields));
                const uint64_t ullName = ullNote + 12;
                const uint64_t ullDescriptor = ullName + ((fields[0] + 3) & ~3u);
                const uint64_t ullNext = ullDescriptor + ((fields[1] + 3) & ~3u);
                if (ullNext > ullEnd)
                    break;
                if (fields[2] == NT_GNU_BUILD_ID && fields[0] == 4 &&
                    memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(ullName)), "GNU", 4) == 0)
                {
                    uiLength = fields[1] < MAX_BUILD_ID ? fields[1] : MAX_BUILD_ID;
                    memcpy(pId, reinterpret_cast<const void*>(static_cast<uintptr_t>(ullDescriptor)), uiLength);
                    return uiLength > 0;
                }
                ullNote = ullNext;
            }
        }
        return false;
    }

    uint32_t CMinidumpWriter::AddString(COutput& output, const char* szUtf8, size_t uiLength)
    {
        // Count the UTF-16 units first: the length precedes them.
        uint16_t units[128];
        uint32_t uiUnits = 0;
        for (int iPass = 0; iPass < 2; ++iPass)
        {
            uint32_t uiRva = 0;
            if (iPass == 1)
            {
                output.Align(4);
                const uint32_t uiBytes = uiUnits * 2;
                uiRva = output.Append(&uiBytes, sizeof(uiBytes));
            }
            uint32_t     uiCount = 0;
            unsigned int uiUsed = 0;
            for (size_t i = 0; i < uiLength;)
            {
                const uint8_t c = static_cast<uint8_t>(szUtf8[i]);
                uint32_t      uiCode = c;
                size_t        uiExtra = 0;
                if (c >= 0xF0 && c < 0xF8)
                    uiCode = c & 0x07, uiExtra = 3;
                else if (c >= 0xE0)
                    uiCode = c & 0x0F, uiExtra = 2;
                else if (c >= 0xC0)
                    uiCode = c & 0x1F, uiExtra = 1;
                else if (c >= 0x80)
                    uiCode = 0xFFFD;
                size_t j = 1;
                for (; j <= uiExtra && i + j < uiLength && (static_cast<uint8_t>(szUtf8[i + j]) & 0xC0) == 0x80; ++j)
                    uiCode = (uiCode << 6) | (static_cast<uint8_t>(szUtf8[i + j]) & 0x3F);
                if (j <= uiExtra)
                    uiCode = 0xFFFD;
                i += j;
                uint16_t pair[2];
                int      iPair = 0;
                if (uiCode >= 0x10000 && uiCode <= 0x10FFFF)
                {
                    uiCode -= 0x10000;
                    pair[iPair++] = static_cast<uint16_t>(0xD800 | (uiCode >> 10));
                    pair[iPair++] = static_cast<uint16_t>(0xDC00 | (uiCode & 0x3FF));
                }
                else
                    pair[iPair++] = static_cast<uint16_t>(uiCode > 0x10FFFF ? 0xFFFD : uiCode);
                for (int k = 0; k < iPair; ++k)
                {
                    ++uiCount;
                    if (iPass == 0)
                        continue;
                    units[uiUsed++] = pair[k];
                    if (uiUsed == sizeof(units) / sizeof(units[0]))
                    {
                        output.Append(units, uiUsed * 2);
                        uiUsed = 0;
                    }
                }
            }
            if (iPass == 0)
            {
                uiUnits = uiCount;
                continue;
            }
            if (uiUsed > 0)
                output.Append(units, uiUsed * 2);
            output.AppendZeros(2);
            return uiRva;
        }
        return 0;
    }

    void CMinidumpWriter::AddModules(COutput& output, pid_t iProcessId, bool bReadHeaders, SLocation& location)
    {
        SWorkspace& work = *m_pWork;
        CFixedText  path(work.path, sizeof(work.path));
        ProcessPath(path, iProcessId, "exe");
        ssize_t iExeLength = readlink(path.GetText(), work.executable, sizeof(work.executable) - 1);
        if (iExeLength < 0)
            iExeLength = 0;
        work.executable[iExeLength] = 0;

        // A module is a file mapped from offset 0 with an ELF header there,
        // together with the mappings of the same file that follow it.
        int iModuleCount = 0;
        int iExecutable = -1;
        for (int i = 0; i < work.iMappingCount && iModuleCount < MAX_MODULES; ++i)
        {
            const SMapping& mapping = work.mappings[i];
            const char*     szName = work.names + mapping.uiNameOffset;
            if (mapping.usNameLength == 0 || mapping.ullOffset != 0)
                continue;
            const bool bVdso = strcmp(szName, "[vdso]") == 0;
            if (szName[0] != '/' && !bVdso)
                continue;
            SModuleEntry& module = work.modules[iModuleCount];
            module.iFirstMapping = i;
            module.ullBase = mapping.ullStart;
            module.ullEnd = mapping.ullEnd;
            bool bExecutable = (mapping.ucPermissions & PERMISSION_EXECUTE) != 0;
            for (int j = i + 1; j < work.iMappingCount; ++j)
            {
                const SMapping& next = work.mappings[j];
                if (next.ullInode != mapping.ullInode || next.usNameLength != mapping.usNameLength ||
                    memcmp(work.names + next.uiNameOffset, szName, mapping.usNameLength) != 0)
                    break;
                module.ullEnd = next.ullEnd;
                bExecutable |= (next.ucPermissions & PERMISSION_EXECUTE) != 0;
            }
            // Only files with code count. Reading any other mapping could
            // fault: a file mapped beyond its end raises SIGBUS on access.
            if (!bExecutable)
                continue;
            if (bReadHeaders && (!IsReadable(mapping.ullStart, SELFMAG) ||
                                 memcmp(reinterpret_cast<const void*>(static_cast<uintptr_t>(mapping.ullStart)), ELFMAG, SELFMAG) != 0))
                continue;
            module.uiBuildIdLength = 0;
            if (bReadHeaders)
                ReadBuildId(module.ullBase, module.buildId, module.uiBuildIdLength);
            if (iExecutable < 0 && iExeLength > 0 && strcmp(szName, work.executable) == 0)
                iExecutable = iModuleCount;
            ++iModuleCount;
        }

        // The readers take the first module for the executable.
        int iWritten = 0;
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
            record.uiSize = ullSize > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ullSize);
            record.uiNameRva = AddString(output, szName, uiNameLength);
            if (module.uiBuildIdLength > 0)
            {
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

    void CMinidumpWriter::AddMemoryInfo(COutput& output, SLocation& location)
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
            entry.uiProtection = protections[mapping.ucPermissions & 7];
            entry.uiAllocationProtection = entry.uiProtection;
            entry.ullRegionSize = mapping.ullEnd - mapping.ullStart;
            entry.uiState = MEMORY_STATE_COMMITTED;
            const bool bFile = mapping.usNameLength > 0 && work.names[mapping.uiNameOffset] == '/';
            entry.uiType = bFile ? ((mapping.ucPermissions & PERMISSION_EXECUTE) ? MEMORY_TYPE_IMAGE : MEMORY_TYPE_MAPPED)
                                 : MEMORY_TYPE_PRIVATE;
            output.Append(&entry, sizeof(entry));
        }
        location.uiDataSize = static_cast<uint32_t>(sizeof(header) + sizeof(SMemoryInfo) * static_cast<size_t>(work.iMappingCount));
    }

    bool CMinidumpWriter::AddFile(COutput& output, const char* szPath, SLocation& location)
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

    bool CMinidumpWriter::Write(int iFd, const SCrashInfo& crash, const SThreadState* pOthers, int iOtherCount, bool bOthersRemote,
                                const char* szNotes, bool bReadModuleHeaders)
    {
        if (!m_pWork || iFd < 0)
            return false;
        SWorkspace&     work = *m_pWork;
        COutput         output(iFd, work.output, sizeof(work.output));
        SDirectoryEntry directory[SLOT_COUNT] = {};
        const pid_t     iProcessId = crash.iProcessId;
        CFixedText      notes(work.notes, sizeof(work.notes));
        notes.Add(szNotes);

        output.AppendZeros(sizeof(SHeader) + sizeof(directory));
        if (!ReadMappings(iProcessId))
            notes.Add("mappings: /proc maps could not be read; no stacks or modules\n");
        if (work.bMappingsCut)
            notes.Add("mappings: list cut at ").AddDecimal(work.iMappingCount).Add(" entries\n");

        directory[SLOT_SYSTEM_INFO].uiStreamType = STREAM_SYSTEM_INFO;
        work.systemInfo.uiDescriptionRva = AddString(output, work.systemDescription, FixedTextLength(work.systemDescription));
        output.Align(8);
        directory[SLOT_SYSTEM_INFO].location = { sizeof(SSystemInfo), output.Append(&work.systemInfo, sizeof(SSystemInfo)) };

        SMiscInfo misc = { sizeof(SMiscInfo), 1, static_cast<uint32_t>(iProcessId), 0, 0, 0 };
        directory[SLOT_MISC_INFO].uiStreamType = STREAM_MISC_INFO;
        directory[SLOT_MISC_INFO].location = { sizeof(SMiscInfo), output.Append(&misc, sizeof(misc)) };

        // Threads: the crashing one first, each with its context and stack.
        int iThreadCount = 0;
        for (int i = -1; i < iOtherCount && iThreadCount < MAX_THREADS; ++i)
        {
            const SThreadState& state = i < 0 ? crash.crashingThread : pOthers[i];
            SThread&            thread = work.threads[iThreadCount];
            memset(&thread, 0, sizeof(thread));
            thread.uiThreadId = static_cast<uint32_t>(state.iThreadId);
            output.Align(16);
            thread.context = { sizeof(SCpuContext), output.Append(&state.context, sizeof(SCpuContext)) };
            AddStack(output, state, i >= 0 && bOthersRemote, iProcessId, thread.stack);
            work.memory[iThreadCount] = thread.stack;
            ++iThreadCount;
        }

        SException exception = {};
        exception.uiThreadId = static_cast<uint32_t>(crash.crashingThread.iThreadId);
        exception.uiCode = static_cast<uint32_t>(crash.iSignal);
        exception.uiFlags = static_cast<uint32_t>(crash.iCode);
        exception.ullAddress = crash.ullFaultAddress;
        exception.context = work.threads[0].context;
        directory[SLOT_EXCEPTION].uiStreamType = STREAM_EXCEPTION;
        output.Align(8);
        directory[SLOT_EXCEPTION].location = { sizeof(exception), output.Append(&exception, sizeof(exception)) };

        const uint32_t uiThreadCount = static_cast<uint32_t>(iThreadCount);
        directory[SLOT_THREAD_LIST].uiStreamType = STREAM_THREAD_LIST;
        directory[SLOT_THREAD_LIST].location = { static_cast<uint32_t>(4 + sizeof(SThread) * uiThreadCount),
                                                 output.Append(&uiThreadCount, 4) };
        output.Append(work.threads, sizeof(SThread) * uiThreadCount);

        // The memory list holds the stacks that were copied, and the
        // kernel's vdso: it has no file on disk, and a thread that waits in a
        // system call on 32-bit x86 stops inside it, so a debugger needs its
        // unwind tables from the dump.
        uint32_t uiMemoryCount = 0;
        for (int i = 0; i < iThreadCount; ++i)
            if (work.memory[i].memory.uiDataSize > 0)
                work.memory[uiMemoryCount++] = work.memory[i];
        for (int i = 0; i < work.iMappingCount; ++i)
        {
            const SMapping& mapping = work.mappings[i];
            if (mapping.usNameLength == 0 || strcmp(work.names + mapping.uiNameOffset, "[vdso]") != 0 ||
                !(mapping.ucPermissions & PERMISSION_READ) || mapping.ullEnd - mapping.ullStart > 64 * 1024)
                continue;
            SMemoryDescriptor& vdso = work.memory[uiMemoryCount++];
            output.Align(16);
            vdso.ullStart = mapping.ullStart;
            vdso.memory.uiDataSize = static_cast<uint32_t>(mapping.ullEnd - mapping.ullStart);
            vdso.memory.uiRva = output.AppendDirect(reinterpret_cast<const void*>(static_cast<uintptr_t>(mapping.ullStart)), vdso.memory.uiDataSize);
            break;
        }
        directory[SLOT_MEMORY_LIST].uiStreamType = STREAM_MEMORY_LIST;
        directory[SLOT_MEMORY_LIST].location = { static_cast<uint32_t>(4 + sizeof(SMemoryDescriptor) * uiMemoryCount),
                                                 output.Append(&uiMemoryCount, 4) };
        output.Append(work.memory, sizeof(SMemoryDescriptor) * uiMemoryCount);

        directory[SLOT_MODULE_LIST].uiStreamType = STREAM_MODULE_LIST;
        AddModules(output, iProcessId, bReadModuleHeaders, directory[SLOT_MODULE_LIST].location);
        if (!bReadModuleHeaders)
            notes.Add("modules: listed without build ids (a first attempt faulted)\n");
        directory[SLOT_MEMORY_INFO_LIST].uiStreamType = STREAM_MEMORY_INFO_LIST;
        AddMemoryInfo(output, directory[SLOT_MEMORY_INFO_LIST].location);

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
            CFixedText path(work.path, sizeof(work.path));
            if (file.szProcessEntry)
                ProcessPath(path, iProcessId, file.szProcessEntry);
            else
                path.Add(file.szPath);
            SDirectoryEntry& entry = directory[file.iSlot];
            bool             bAdded = AddFile(output, path.GetText(), entry.location);
            if (!bAdded && file.iSlot == SLOT_LSB_RELEASE)
                bAdded = AddFile(output, "/etc/os-release", entry.location);
            if (bAdded)
                entry.uiStreamType = file.uiType;
            else
                notes.Add("stream: ").Add(path.GetText()).Add(" could not be read\n");
        }

        notes.Add("threads in dump: ").AddDecimal(iThreadCount).Add("\n");
        directory[SLOT_NOTES].uiStreamType = STREAM_CAPTURE_NOTES;
        directory[SLOT_NOTES].location = { static_cast<uint32_t>(notes.GetLength()), output.Append(notes.GetText(), notes.GetLength()) };

        output.Flush();
        SHeader header = {};
        header.uiSignature = MINIDUMP_SIGNATURE;
        header.uiVersion = MINIDUMP_VERSION;
        header.uiStreamCount = SLOT_COUNT;
        header.uiDirectoryRva = sizeof(SHeader);
        struct timespec now = {};
        clock_gettime(CLOCK_REALTIME, &now);
        header.uiTimeStamp = static_cast<uint32_t>(now.tv_sec);
        output.WriteAt(0, &header, sizeof(header));
        output.WriteAt(sizeof(header), directory, sizeof(directory));
        return !output.HasFailed();
    }
}
