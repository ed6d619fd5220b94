// Names the return addresses of a crash report the way the C library's
// symboliser does, "path(symbol+0xoff) [0xaddr]", "path(+0xoff) [0xaddr]"
// where the file has no dynamic symbol for it, or "[0xaddr]" outside any
// file, without going through the dynamic loader, whose lock the crash may
// be holding (a crash while another thread is inside dlclose). The module
// and its load address come from /proc/self/maps, the nearest dynamic symbol
// from the module's file; both are read with plain system calls into memory
// that Prepare() reserves.
//
//     symbols.Prepare();                                  // at installation
//     symbols.Resolve(addresses, iCount, 500);            // at the crash
//     symbols.Describe(addresses[0], line);
#pragma once

#include "CFixedText.h"

#include <cstddef>
#include <cstdint>

namespace CrashDump
{
    class CBacktraceSymbols
    {
    public:
        CBacktraceSymbols() = default;
        ~CBacktraceSymbols();
        CBacktraceSymbols(const CBacktraceSymbols&) = delete;
        CBacktraceSymbols& operator=(const CBacktraceSymbols&) = delete;

        // Not safe in a signal handler. False when the memory cannot be had.
        bool Prepare();

        // Runs in the crash context: no heap, no stdio, no locks. Finds the
        // module and symbol of up to MAX_ADDRESSES addresses; reading the
        // files' symbols stops after iTimeLimitMs on the monotonic clock, and
        // the addresses left then are described without a symbol.
        void Resolve(void* const* ppAddresses, int iCount, int iTimeLimitMs);
        // The line for an address that Resolve was given; false for another.
        bool Describe(const void* pAddress, CFixedText& line) const;

        static constexpr int MAX_ADDRESSES = 128;

    private:
        struct SWorkspace;

        void ReadModules();
        void ReadSymbols(int iModule, int64_t llDeadlineNs);

        SWorkspace* m_pWork = nullptr;
        size_t      m_uiWorkSize = 0;
    };
}
