// The GNU build id of an ELF image loaded in this process, read from its
// program headers in memory: the key under which the readers find the
// image's symbols. Every read is checked first, as the image may be mapped
// only in part. Runs in the crash context: no heap, no stdio, no locks.
#pragma once

#include <cstdint>

namespace CrashDump
{
    // Whether [ullAddress, ullAddress + ullSize) can be read without a fault.
    typedef bool (*PFN_IS_READABLE)(const void* pContext, uint64_t ullAddress, uint64_t ullSize);

    // At most uiCapacity bytes of the id into pId, their number in uiLength;
    // false when the image at ullBase has none (or is not of this ABI).
    bool ReadElfBuildId(uint64_t ullBase, PFN_IS_READABLE pfnIsReadable, const void* pContext, uint8_t* pId, uint32_t uiCapacity,
                        uint32_t& uiLength);
}
