/*
 * Names code addresses of the running process from its memory map and the ELF files behind the
 * mappings, working in one block of memory mapped ahead of time. Prepare has to succeed first,
 * since without the block Resolve does nothing and Describe returns false. Resolve fills the block
 * in two stages: ReadModules ties the addresses to files, then ReadSymbols opens each file for the
 * exact load bias and the nearest symbol. A stage that fails leaves the weaker result of the one
 * before it, and Describe only formats what is there.
 */
#include "CBacktraceSymbols.h"

#include "MonotonicClock.h"
#include "ProcText.h"
#include "TransferAll.h"

#include <cstring>
#include <ctime>
#include <elf.h>
#include <sys/mman.h>

namespace CrashDump
{
    namespace
    {
        // An address whose module no longer fits in this table is described as if it lay outside
        // any file.
        constexpr int    MAX_MODULES = 64;
        constexpr size_t PATH_SIZE = 4096;
        constexpr size_t SYMBOL_NAME_SIZE = 1024;
        // A file with more sections or program headers than these limits is turned down whole: its
        // addresses keep the bias taken from the map and get no symbol.
        constexpr size_t MAX_SECTIONS = 256;
        constexpr size_t MAX_PROGRAM_HEADERS = 64;
        // A module's dynamic symbols are read this many at a time.
        constexpr size_t SYMBOL_CHUNK = 2048;

#if defined(__x86_64__)
        typedef Elf64_Ehdr SElfHeader;
        typedef Elf64_Phdr SProgramHeader;
        typedef Elf64_Shdr SSectionHeader;
        typedef Elf64_Sym  SSymbol;
        constexpr unsigned char ELF_CLASS = ELFCLASS64;
#else
        typedef Elf32_Ehdr SElfHeader;
        typedef Elf32_Phdr SProgramHeader;
        typedef Elf32_Shdr SSectionHeader;
        typedef Elf32_Sym  SSymbol;
        constexpr unsigned char ELF_CLASS = ELFCLASS32;
#endif

        // The type in a symbol's info byte, the same on both classes.
        unsigned int SymbolType(unsigned char ucInfo)
        {
            // The low four bits are the type and the high four the binding: 0x12 gives 2, a
            // function, whose binding is 1, global.
            return ucInfo & 0xF;
        }

        // Reads at an absolute offset, so the order of calls does not matter and no file position
        // is shared. A continued read moves on by what is done: after 100 bytes from offset 64 the
        // next pread starts at 164.
        bool ReadAt(int iFd, void* pBuffer, size_t uiSize, uint64_t ullOffset)
        {
            return SysIo::TransferAll(static_cast<char*>(pBuffer), uiSize, [&](char* pNext, size_t uiLeft, size_t uiDone) {
                return pread(iFd, pNext, uiLeft, static_cast<off_t>(ullOffset + uiDone));
            });
        }
    }

    // All the working memory of a crash in one block, as arrays of this size do not belong on a
    // signal stack and the heap is out of bounds there. The address and module tables hold the
    // results for Describe; the buffers and ELF tables are scratch that each module's ReadSymbols
    // overwrites.
    struct CBacktraceSymbols::SWorkspace
    {
        struct SModule
        {
            char     szPath[PATH_SIZE];
            uint64_t ullFirstStart;   // the start of its mapping at file offset 0
            bool     bDeleted;        // replaced on disk: its file is not this module
        };
        struct SAddress
        {
            uintptr_t uiAddress;
            int       iModule;         // -1 outside any file
            uint64_t  ullBias;         // load bias of the module
            uint64_t  ullSymbolValue;  // the file's value of the symbol
            // While this is false, ullSymbolValue has no meaning and must not be used.
            bool      bSymbol;
            char      szSymbol[SYMBOL_NAME_SIZE];
        };

        SAddress       addresses[MAX_ADDRESSES];
        int            iAddressCount;
        SModule        modules[MAX_MODULES];
        int            iModuleCount;
        char           read[64 * 1024];
        char           line[8192];
        char           lastFileName[PATH_SIZE];   // the latest mapping at file offset 0
        uint64_t       ullLastFileStart;
        SProgramHeader programHeaders[MAX_PROGRAM_HEADERS];
        SSectionHeader sections[MAX_SECTIONS];
        SSymbol        symbols[SYMBOL_CHUNK];
    };

    CBacktraceSymbols::~CBacktraceSymbols()
    {
        if (m_pWork)
            munmap(m_pWork, m_uiWorkSize);
    }

    bool CBacktraceSymbols::Prepare()
    {
        if (m_pWork)
            return true;
        const size_t uiPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounded up to whole pages: with pages of 4096 bytes, 10000 bytes become 3 pages, 12288
        // bytes. The destructor unmaps the same size.
        m_uiWorkSize = (sizeof(SWorkspace) + uiPage - 1) / uiPage * uiPage;
        // Anonymous memory starts as zeros, so iAddressCount is 0 and Describe finds nothing until
        // Resolve has run.
        void* pMemory = mmap(nullptr, m_uiWorkSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (pMemory == MAP_FAILED)
            return false;
        m_pWork = static_cast<SWorkspace*>(pMemory);
        return true;
    }

    void CBacktraceSymbols::Resolve(void* const* ppAddresses, int iCount, int iTimeLimitMs)
    {
        if (!m_pWork)
            return;
        SWorkspace& work = *m_pWork;
        // One deadline for all modules together, not one for each: 500 ms is 500000000 ns from
        // now.
        const int64_t llDeadline = SysIo::MonotonicNs() + static_cast<int64_t>(iTimeLimitMs) * 1000000LL;
        work.iAddressCount = 0;
        work.iModuleCount = 0;
        // Addresses beyond MAX_ADDRESSES are dropped, and Describe returns false for them. An
        // address given twice takes two entries.
        for (int i = 0; i < iCount && i < MAX_ADDRESSES; ++i)
        {
            SWorkspace::SAddress& address = work.addresses[work.iAddressCount++];
            address.uiAddress = reinterpret_cast<uintptr_t>(ppAddresses[i]);
            address.iModule = -1;
            address.ullBias = 0;
            address.bSymbol = false;
            address.szSymbol[0] = 0;
        }
        // Has to come before the loop, which runs over the modules that this finds. The time limit
        // does not apply to it.
        ReadModules();
        for (int i = 0; i < work.iModuleCount; ++i)
            ReadSymbols(i, llDeadline);
    }

    void CBacktraceSymbols::ReadModules()
    {
        SWorkspace& work = *m_pWork;
        work.lastFileName[0] = 0;
        work.ullLastFileStart = 0;
        SysIo::ForEachLine("/proc/self/maps", work.read, sizeof(work.read), work.line, sizeof(work.line),
                           [&work](const char* pLine, size_t uiLength) {
            if (!pLine)
                return;
            SysIo::SMapsLine mapping;
            SysIo::ParseMapsLine(pLine, uiLength, mapping);
            // Only a name that starts with a slash is a file. Addresses in the heap, a stack, the
            // vdso or unnamed memory keep iModule at -1. The length check leaves room for the
            // terminating zero in the path buffers.
            if (mapping.uiNameLength == 0 || mapping.pName[0] != '/' || mapping.uiNameLength >= PATH_SIZE)
                return;
            // The kernel lists a file's mappings in address order, the one
            // at offset 0 (its ELF header) first.
            const bool bSameFile = memcmp(work.lastFileName, mapping.pName, mapping.uiNameLength) == 0 &&
                                   work.lastFileName[mapping.uiNameLength] == 0;
            // A further mapping at offset 0 of the same file does not move the start, so its later
            // segments still count from the first one.
            if (mapping.ullOffset == 0 && !bSameFile)
            {
                memcpy(work.lastFileName, mapping.pName, mapping.uiNameLength);
                work.lastFileName[mapping.uiNameLength] = 0;
                work.ullLastFileStart = mapping.ullStart;
            }
            // A file that has shown no mapping at offset 0 just before gets its start by
            // calculation: a mapping at 0x7f0000005000 with file offset 0x5000 gives
            // 0x7f0000000000.
            const uint64_t ullFirstStart =
                bSameFile || mapping.ullOffset == 0 ? work.ullLastFileStart : mapping.ullStart - mapping.ullOffset;
            for (int i = 0; i < work.iAddressCount; ++i)
            {
                SWorkspace::SAddress& address = work.addresses[i];
                if (address.iModule >= 0 || address.uiAddress < mapping.ullStart || address.uiAddress >= mapping.ullEnd)
                    continue;
                int iModule = 0;
                // A module is a path together with a start, so one file loaded at two places has
                // two entries, each with its own bias. The check for the zero after the compared
                // bytes keeps a path from matching a longer one that begins with it.
                for (; iModule < work.iModuleCount; ++iModule)
                    if (work.modules[iModule].ullFirstStart == ullFirstStart &&
                        memcmp(work.modules[iModule].szPath, mapping.pName, mapping.uiNameLength) == 0 &&
                        work.modules[iModule].szPath[mapping.uiNameLength] == 0)
                        break;
                if (iModule == work.iModuleCount)
                {
                    if (work.iModuleCount == MAX_MODULES)
                        continue;
                    SWorkspace::SModule& module = work.modules[work.iModuleCount++];
                    memcpy(module.szPath, mapping.pName, mapping.uiNameLength);
                    module.szPath[mapping.uiNameLength] = 0;
                    module.ullFirstStart = ullFirstStart;
                    module.bDeleted = mapping.bDeleted;
                }
                address.iModule = iModule;
                // Without the file's headers: the mapping at offset 0 is the
                // load address of a library; the program headers refine it.
                address.ullBias = ullFirstStart;
            }
        });
    }

    void CBacktraceSymbols::ReadSymbols(int iModule, int64_t llDeadlineNs)
    {
        SWorkspace&                work = *m_pWork;
        const SWorkspace::SModule& module = work.modules[iModule];
        // Returning here or at a later failure is harmless to the result: the addresses still have
        // their path and a bias.
        if (module.bDeleted || SysIo::MonotonicNs() > llDeadlineNs)
            return;
        const int iFd = open(module.szPath, O_RDONLY | O_CLOEXEC);
        if (iFd < 0)
            return;

        SElfHeader header;
        // The tables are read straight into the workspace's arrays, so the entry sizes must equal
        // the structures' sizes and the counts must fit the arrays.
        if (!ReadAt(iFd, &header, sizeof(header), 0) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
            header.e_ident[EI_CLASS] != ELF_CLASS || header.e_phentsize != sizeof(SProgramHeader) ||
            header.e_shentsize != sizeof(SSectionHeader) || header.e_phnum > MAX_PROGRAM_HEADERS || header.e_shnum > MAX_SECTIONS)
        {
            close(iFd);
            return;
        }

        // The load bias: where the first loaded segment is against the
        // address the file asks for (0 for a program that is not
        // position-independent).
        uint64_t ullBias = module.ullFirstStart;
        if (ReadAt(iFd, work.programHeaders, sizeof(SProgramHeader) * header.e_phnum, header.e_phoff))
            for (int i = 0; i < header.e_phnum; ++i)
                if (work.programHeaders[i].p_type == PT_LOAD)
                {
                    // For a program linked at 0x400000 and loaded there, with file offset 0, this
                    // gives 0; for a library whose first segment asks for address 0 it gives the
                    // start itself.
                    ullBias = module.ullFirstStart - (work.programHeaders[i].p_vaddr - work.programHeaders[i].p_offset);
                    break;
                }
        // Stored before the symbols are looked for, so that a file without usable ones still
        // yields the right offset.
        for (int i = 0; i < work.iAddressCount; ++i)
            if (work.addresses[i].iModule == iModule)
                work.addresses[i].ullBias = ullBias;

        const SSectionHeader* pSymbols = nullptr;
        const SSectionHeader* pNames = nullptr;
        if (header.e_shnum > 0 && ReadAt(iFd, work.sections, sizeof(SSectionHeader) * header.e_shnum, header.e_shoff))
            for (int i = 0; i < header.e_shnum; ++i)
                if (work.sections[i].sh_type == SHT_DYNSYM && work.sections[i].sh_link < header.e_shnum)
                {
                    // The section's sh_link is the index of the string table that holds its names;
                    // the bound on it above keeps this inside the array.
                    pSymbols = &work.sections[i];
                    pNames = &work.sections[work.sections[i].sh_link];
                    break;
                }
        if (!pSymbols || pSymbols->sh_entsize != sizeof(SSymbol))
        {
            close(iFd);
            return;
        }

        // Which symbol the C library's symboliser would name: the one with
        // the highest value at or below the address that covers it, or one
        // of no size exactly at it.
        uint32_t       best[MAX_ADDRESSES] = {};
        const uint64_t ullCount = pSymbols->sh_size / sizeof(SSymbol);
        // The clock is checked once for each chunk. When time runs out, the best matches so far
        // are kept. A table of 5000 symbols is read as 2048, 2048 and 904.
        for (uint64_t ullFirst = 0; ullFirst < ullCount && SysIo::MonotonicNs() <= llDeadlineNs; ullFirst += SYMBOL_CHUNK)
        {
            const uint64_t ullChunk = ullCount - ullFirst < SYMBOL_CHUNK ? ullCount - ullFirst : SYMBOL_CHUNK;
            if (!ReadAt(iFd, work.symbols, static_cast<size_t>(ullChunk) * sizeof(SSymbol), pSymbols->sh_offset + ullFirst * sizeof(SSymbol)))
                break;
            for (uint64_t j = 0; j < ullChunk; ++j)
            {
                const SSymbol& symbol = work.symbols[j];
                // An undefined symbol lives in another module, an absolute one does not move with
                // the load bias, and a thread-local one's value is an offset in a thread's block,
                // not an address.
                if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS || SymbolType(symbol.st_info) == STT_TLS ||
                    symbol.st_name == 0)
                    continue;
                for (int i = 0; i < work.iAddressCount; ++i)
                {
                    SWorkspace::SAddress& address = work.addresses[i];
                    if (address.iModule != iModule)
                        continue;
                    const uint64_t ullValue = static_cast<uint64_t>(symbol.st_value);
                    // Back to the addresses the file uses: 0x7f0000001234 with bias 0x7f0000000000
                    // is 0x1234.
                    const uint64_t ullFileAddress = static_cast<uint64_t>(address.uiAddress) - ullBias;
                    const bool     bCovers = ullFileAddress >= ullValue &&
                                         (symbol.st_size == 0 ? ullFileAddress == ullValue : ullFileAddress < ullValue + symbol.st_size);
                    // Only a strictly higher value replaces a match. For 0x1234, a symbol at
                    // 0x1200 of size 0x40 wins over one at 0x1000 of size 0x400, whichever comes
                    // first; of two with the same value the first in the table stays.
                    if (!bCovers || (address.bSymbol && address.ullSymbolValue >= ullValue))
                        continue;
                    address.bSymbol = true;
                    address.ullSymbolValue = ullValue;
                    // Only the name's offset is kept during the scan, so that each address costs
                    // one name read however often its match improves.
                    best[i] = symbol.st_name;
                }
            }
        }

        for (int i = 0; i < work.iAddressCount; ++i)
        {
            SWorkspace::SAddress& address = work.addresses[i];
            if (address.iModule != iModule || !address.bSymbol)
                continue;
            // Names are read up to the buffer; one that does not fit is cut.
            const uint64_t ullOffset = pNames->sh_offset + best[i];
            ssize_t        iRead = -1;
            // A short read is fine here, as near the end of the file fewer bytes may follow than
            // the buffer takes, and the name ends at its own zero.
            while ((iRead = pread(iFd, address.szSymbol, SYMBOL_NAME_SIZE - 1, static_cast<off_t>(ullOffset))) < 0 && errno == EINTR)
            {
            }
            address.szSymbol[iRead > 0 ? iRead : 0] = 0;
            // Without a readable name the address falls back to the form with only an offset.
            if (address.szSymbol[0] == 0)
                address.bSymbol = false;
        }
        close(iFd);
    }

    bool CBacktraceSymbols::Describe(const void* pAddress, CFixedText& line) const
    {
        if (!m_pWork)
            return false;
        const uintptr_t uiAddress = reinterpret_cast<uintptr_t>(pAddress);
        for (int i = 0; i < m_pWork->iAddressCount; ++i)
        {
            const SWorkspace::SAddress& address = m_pWork->addresses[i];
            if (address.uiAddress != uiAddress)
                continue;
            if (address.iModule < 0)
            {
                line.Add("[").AddHexAddress(uiAddress).Add("]");
                return true;
            }
            // The offset as "%#tx" prints it: "0x" before all but a zero.
            line.Add(m_pWork->modules[address.iModule].szPath).Add("(");
            // With a symbol at 0x1200 the address 0x7f0000001234 from above gives 0x34, counted
            // from the symbol; without one it gives 0x1234, counted from the load bias.
            const uint64_t ullOffset = uiAddress - address.ullBias - (address.bSymbol ? address.ullSymbolValue : 0);
            if (address.bSymbol)
                line.Add(address.szSymbol).Add("+");
            else if (address.ullBias != 0)
                line.Add("+");
            // With neither a symbol nor a bias the parentheses stay empty, as for a program at a
            // fixed address, where the absolute address already serves to look it up in the file.
            if (address.bSymbol || address.ullBias != 0)
            {
                if (ullOffset == 0)
                    line.Add("0");
                else
                    line.AddHexAddress(ullOffset);
            }
            line.Add(") [").AddHexAddress(uiAddress).Add("]");
            return true;
        }
        return false;
    }
}
