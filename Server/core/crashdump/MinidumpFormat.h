// The on-disk records of the minidump format that CMinidumpWriter produces:
// header, directory, stream records and the two CPU contexts (x86, AMD64).
// Everything is little-endian and packed exactly as the readers expect; an
// RVA is an absolute 32-bit file offset.
#pragma once

#include <cstdint>

namespace CrashDump
{
    // Stored little-endian, the value puts the bytes 4D 44 4D 50 at the start of the file, which
    // read as the text.
    constexpr uint32_t MINIDUMP_SIGNATURE = 0x504D444D;   // "MDMP"
    constexpr uint32_t MINIDUMP_VERSION = 0xA793;

    enum EStreamType : uint32_t
    {
        STREAM_UNUSED = 0,
        STREAM_THREAD_LIST = 3,
        STREAM_MODULE_LIST = 4,
        STREAM_MEMORY_LIST = 5,
        STREAM_EXCEPTION = 6,
        STREAM_SYSTEM_INFO = 7,
        STREAM_MISC_INFO = 15,
        STREAM_MEMORY_INFO_LIST = 16,
        STREAM_LINUX_CPU_INFO = 0x47670003,
        STREAM_LINUX_PROC_STATUS = 0x47670004,
        STREAM_LINUX_LSB_RELEASE = 0x47670005,
        STREAM_LINUX_CMD_LINE = 0x47670006,
        STREAM_LINUX_AUXV = 0x47670008,
        STREAM_LINUX_MAPS = 0x47670009,
        // Our own: plain text lines on how the dump was taken (which threads,
        // what was refused). Readers skip stream types they do not know.
        STREAM_CAPTURE_NOTES = 0x4B560001,
    };

#pragma pack(push, 1)
    // Names a block elsewhere in the file by size and position. Both fields are 32 bits, so
    // nothing that starts at or beyond 4 GiB can be referenced.
    struct SLocation
    {
        uint32_t uiDataSize;
        uint32_t uiRva;
    };

    // Ties an address range of the dumped process to its saved bytes: ullStart is a process
    // address, 64 bits wide even for a 32-bit process, while memory.uiRva is a file offset.
    struct SMemoryDescriptor
    {
        uint64_t  ullStart;
        SLocation memory;
    };

    // uiDirectoryRva leads to uiStreamCount consecutive SDirectoryEntry records, and each of those
    // leads to one stream.
    struct SHeader
    {
        uint32_t uiSignature;
        uint32_t uiVersion;
        uint32_t uiStreamCount;
        uint32_t uiDirectoryRva;
        uint32_t uiChecksum;
        uint32_t uiTimeStamp;
        uint64_t ullFlags;
    };

    struct SDirectoryEntry
    {
        uint32_t  uiStreamType;
        SLocation location;
    };

    // Fixed-size entry: the stack bytes and the register context lie elsewhere in the file and are
    // reached through their locations.
    struct SThread
    {
        uint32_t          uiThreadId;
        uint32_t          uiSuspendCount;
        uint32_t          uiPriorityClass;
        uint32_t          uiPriority;
        uint64_t          ullTeb;
        SMemoryDescriptor stack;
        SLocation         context;
    };

    // Packing matters here: ullReserved starts at offset 92, and natural 8-byte alignment would
    // move it to 96 and break the 108-byte entry size.
    struct SModule
    {
        uint64_t  ullBase;
        uint32_t  uiSize;
        uint32_t  uiChecksum;
        uint32_t  uiTimeStamp;
        // Unlike codeView and misc, this carries no size, so the length has to come from the data
        // at that offset.
        uint32_t  uiNameRva;
        uint32_t  uiVersionInfo[13];
        SLocation codeView;
        SLocation misc;
        uint64_t  ullReserved[2];
    };

    // The two alignment fields are part of the layout: they place ullRecord at offset 16 and
    // ullParameters at 40. Removing one shifts everything after it.
    struct SException
    {
        uint32_t  uiThreadId;
        uint32_t  uiAlignment;
        uint32_t  uiCode;
        uint32_t  uiFlags;
        uint64_t  ullRecord;
        uint64_t  ullAddress;
        uint32_t  uiParameterCount;
        uint32_t  uiAlignment2;
        uint64_t  ullParameters[15];
        SLocation context;
    };

    struct SSystemInfo
    {
        uint16_t usArchitecture;
        uint16_t usLevel;
        uint16_t usRevision;
        uint8_t  ucCpuCount;
        uint8_t  ucProductType;
        uint32_t uiMajor;
        uint32_t uiMinor;
        uint32_t uiBuild;
        uint32_t uiPlatform;
        uint32_t uiDescriptionRva;
        uint16_t usSuiteMask;
        uint16_t usReserved;
        uint32_t uiVendor[3];
        uint32_t uiVersionInformation;
        uint32_t uiFeatureInformation;
        uint32_t uiAmdExtendedFeatures;
    };

    struct SMiscInfo
    {
        uint32_t uiSize;
        uint32_t uiFlags;
        uint32_t uiProcessId;
        uint32_t uiCreateTime;
        uint32_t uiUserTime;
        uint32_t uiKernelTime;
    };

    // Readers step by the sizes stated here. With a 16-byte header and 48-byte entries, entry 2
    // starts at 16 + 2 * 48 = 112 bytes into the stream.
    struct SMemoryInfoListHeader
    {
        uint32_t uiHeaderSize;
        uint32_t uiEntrySize;
        uint64_t ullCount;
    };

    struct SMemoryInfo
    {
        uint64_t ullBase;
        uint64_t ullAllocationBase;
        uint32_t uiAllocationProtection;
        uint32_t uiAlignment;
        uint64_t ullRegionSize;
        uint32_t uiState;
        uint32_t uiProtection;
        uint32_t uiType;
        uint32_t uiAlignment2;
    };

    // The extended area starts at offset 204, which is not a multiple of 16, so an FXSAVE
    // instruction cannot store straight into it; the image has to be copied in.
    struct SContextX86
    {
        uint32_t uiFlags;
        uint32_t uiDebug[6];                // dr0-3, dr6, dr7
        uint8_t  floatSave[112];            // FSAVE image, then cr0 npx state
        uint32_t uiGs, uiFs, uiEs, uiDs;
        uint32_t uiEdi, uiEsi, uiEbx, uiEdx, uiEcx, uiEax;
        uint32_t uiEbp, uiEip, uiCs, uiEflags, uiEsp, uiSs;
        uint8_t  extended[512];             // FXSAVE image
    };

    struct SContextAmd64
    {
        uint64_t ullHome[6];
        uint32_t uiFlags;
        // The FXSAVE image below holds MXCSR as well, at its byte 24, so the two copies should
        // agree.
        uint32_t uiMxcsr;
        uint16_t usCs, usDs, usEs, usFs, usGs, usSs;
        uint32_t uiEflags;
        uint64_t ullDebug[6];               // dr0-3, dr6, dr7
        // This order differs from the register array in Linux's ucontext, so registers have to be
        // copied one by one, not as a block.
        uint64_t ullRax, ullRcx, ullRdx, ullRbx, ullRsp, ullRbp, ullRsi, ullRdi;
        uint64_t ullR8, ullR9, ullR10, ullR11, ullR12, ullR13, ullR14, ullR15;
        uint64_t ullRip;
        uint8_t  fxsave[512];
        uint8_t  vectorRegisters[26 * 16];
        uint64_t ullVectorControl;
        uint64_t ullDebugControl[5];
    };
#pragma pack(pop)

    // These stop the build when a record's size changes. They don't catch two fields of equal size
    // being swapped, and SLocation, SMemoryDescriptor and SMemoryInfoListHeader have no check of
    // their own.
    static_assert(sizeof(SHeader) == 32);
    static_assert(sizeof(SDirectoryEntry) == 12);
    static_assert(sizeof(SThread) == 48);
    static_assert(sizeof(SModule) == 108);
    static_assert(sizeof(SException) == 168);
    static_assert(sizeof(SSystemInfo) == 56);
    static_assert(sizeof(SMiscInfo) == 24);
    static_assert(sizeof(SMemoryInfo) == 48);
    static_assert(sizeof(SContextX86) == 716);
    static_assert(sizeof(SContextAmd64) == 1232);

    constexpr uint16_t ARCHITECTURE_X86 = 0;
    constexpr uint16_t ARCHITECTURE_AMD64 = 9;
    constexpr uint32_t PLATFORM_LINUX = 0x8201;

    // The architecture bit is combined with the part bits in a context's uiFlags: CONTEXT_AMD64 |
    // CONTEXT_PARTS_FULL gives 0x0010000F.
    constexpr uint32_t CONTEXT_X86 = 0x00010000;
    constexpr uint32_t CONTEXT_AMD64 = 0x00100000;
    // control, integer, segments, floating point
    constexpr uint32_t CONTEXT_PARTS_FULL = 0x0F;
    // Marks the 512-byte extended area of SContextX86 as filled; SContextAmd64 has its FXSAVE
    // image among the ordinary fields.
    constexpr uint32_t CONTEXT_PARTS_X86_EXTENDED = 0x20;

    constexpr uint32_t CODEVIEW_ELF_SIGNATURE = 0x4270454C;   // "LEpB"

    constexpr uint32_t MEMORY_STATE_COMMITTED = 0x1000;
    constexpr uint32_t MEMORY_TYPE_IMAGE = 0x1000000;
    constexpr uint32_t MEMORY_TYPE_MAPPED = 0x40000;
    constexpr uint32_t MEMORY_TYPE_PRIVATE = 0x20000;

#if defined(__x86_64__)
    // The build's own ABI picks the layout, so code that names registers must branch on the same
    // macros.
    typedef SContextAmd64 SCpuContext;
#elif defined(__i386__)
    typedef SContextX86 SCpuContext;
#else
#error "The crash-dump layer knows the x86 and x86-64 contexts only"
#endif
}
