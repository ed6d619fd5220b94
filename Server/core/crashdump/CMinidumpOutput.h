// The minidump's output: appends to the dump through a fixed buffer and
// pwrite, so that the descriptor's offset (shared with the process that
// opened it) is never consulted. Positions are the format's 32-bit RVAs. A
// failed write is remembered, not reported at once. Runs in the crash
// context: system calls only.
//
//     CMinidumpOutput output(iFd, buffer, sizeof(buffer));
//     const uint32_t uiRva = output.Append(&record, sizeof(record));
//     output.Flush();
#pragma once

#include <cstddef>
#include <cstdint>

namespace CrashDump
{
    class CMinidumpOutput
    {
    public:
        CMinidumpOutput(int iFd, char* pBuffer, size_t uiCapacity) : m_iFd(iFd), m_pBuffer(pBuffer), m_uiCapacity(uiCapacity) {}

        uint32_t Tell() const { return m_uiPosition; }
        bool     HasFailed() const { return m_bFailed; }

        // Each answers the RVA where its bytes begin.
        uint32_t Append(const void* pData, size_t uiSize);
        uint32_t AppendZeros(size_t uiSize);
        // Process memory (stacks, the vdso) straight from where it lies: the
        // kernel reads it, so no copy in this process touches memory that a
        // sanitizer keeps poisoned.
        uint32_t AppendDirect(const void* pData, size_t uiSize);
        void     Align(uint32_t uiAlignment);
        void     Flush();
        // Past the buffer, at a position already appended (the header and
        // the directory, last).
        void     WriteAt(uint32_t uiOffset, const void* pData, size_t uiSize);

    private:
        int      m_iFd;
        char*    m_pBuffer;
        size_t   m_uiCapacity;
        size_t   m_uiUsed = 0;
        uint32_t m_uiPosition = 0;
        bool     m_bFailed = false;
    };
}
