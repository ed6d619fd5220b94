// What a dump says about the machine and the process that stays the same
// for the life of the process, read once when the writer is prepared (not in
// the crash context): the system information stream and its description,
// and where the environment strings lie at the top of the main stack, so
// that no stack copy in a dump carries them.
#pragma once

#include "CFixedText.h"
#include "MinidumpFormat.h"

#include <cstddef>
#include <cstdint>

namespace CrashDump
{
    // The processor from cpuid, the processor count and the kernel's
    // version; description gets the uname line ("Linux" without one).
    void ReadSystemInfo(SSystemInfo& info, CFixedText& description);

    // Fields 50 and 51 of /proc/self/stat, read through the work buffer;
    // both 0 when they cannot be read.
    void ReadEnvironmentBounds(char* pRead, size_t uiReadSize, uint64_t& ullStart, uint64_t& ullEnd);
}
