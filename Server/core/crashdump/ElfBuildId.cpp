/*
 * Finds the build id by walking the image as it lies in memory: the file header leads to the
 * program headers, the first loaded segment gives the load bias, and the note segments are
 * searched for the GNU note. The caller's callback is asked about the header, the program headers
 * and each note segment before they are read, and a range it refuses is not touched.
 */
#include "ElfBuildId.h"

#include <cstring>
#include <elf.h>

namespace CrashDump
{
    namespace
    {
#if defined(__x86_64__)
        typedef Elf64_Ehdr SElfHeader;
        typedef Elf64_Phdr SProgramHeader;
        constexpr unsigned char ELF_CLASS = ELFCLASS64;
#else
        typedef Elf32_Ehdr SElfHeader;
        typedef Elf32_Phdr SProgramHeader;
        constexpr unsigned char ELF_CLASS = ELFCLASS32;
#endif

        const void* At(uint64_t ullAddress)
        {
            return reinterpret_cast<const void*>(static_cast<uintptr_t>(ullAddress));
        }
    }

    bool ReadElfBuildId(uint64_t ullBase, PFN_IS_READABLE pfnIsReadable, const void* pContext, uint8_t* pId, uint32_t uiCapacity,
                        uint32_t& uiLength)
    {
        uiLength = 0;
        if (!pfnIsReadable(pContext, ullBase, sizeof(SElfHeader)))
            return false;
        SElfHeader header;
        memcpy(&header, At(ullBase), sizeof(header));
        // The program headers are indexed as an array below, which works only when the file's
        // entry size equals the struct's size.
        if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELF_CLASS ||
            header.e_phentsize != sizeof(SProgramHeader))
            return false;
        const uint64_t ullHeaders = ullBase + header.e_phoff;
        if (!pfnIsReadable(pContext, ullHeaders, static_cast<uint64_t>(header.e_phnum) * sizeof(SProgramHeader)))
            return false;
        const SProgramHeader* pHeaders = static_cast<const SProgramHeader*>(At(ullHeaders));

        // The load bias: where the first loaded segment ended up against
        // the address the file asks for.
        uint64_t ullBias = ullBase;
        for (int i = 0; i < header.e_phnum; ++i)
        {
            if (pHeaders[i].p_type == PT_LOAD)
            {
                // With a file offset of 0, an image linked at 0x400000 and mapped there has bias
                // 0, while one linked at 0 has its base as the bias.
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
            // An unreadable note segment is passed over, since a later one may still hold the id.
            if (!pfnIsReadable(pContext, ullNote, pHeaders[i].p_memsz))
                continue;
            while (ullNote + 12 <= ullEnd)
            {
                uint32_t fields[3];   // name size, descriptor size, type
                memcpy(fields, At(ullNote), sizeof(fields));
                const uint64_t ullName = ullNote + 12;
                // Name and descriptor are each padded to four bytes: a name of 4 and an id of 20
                // put the next note 12 + 4 + 20 = 36 bytes after this one.
                const uint64_t ullDescriptor = ullName + ((fields[0] + 3) & ~3u);
                const uint64_t ullNext = ullDescriptor + ((fields[1] + 3) & ~3u);
                if (ullNext > ullEnd)
                    break;
                if (fields[2] == NT_GNU_BUILD_ID && fields[0] == 4 && memcmp(At(ullName), "GNU", 4) == 0)
                {
                    // A longer id is cut to the capacity; an empty one counts as none.
                    uiLength = fields[1] < uiCapacity ? fields[1] : uiCapacity;
                    memcpy(pId, At(ullDescriptor), uiLength);
                    return uiLength > 0;
                }
                ullNote = ullNext;
            }
        }
        return false;
    }
}
