/*
 * Gathers small appends in the caller's buffer and writes them at explicit file offsets. The
 * position counts the bytes appended so far, so the buffer's first byte belongs at the position
 * less the bytes still waiting. Direct appends and later corrections bypass the buffer, and each
 * write ends in WriteAt, which keeps the failure flag. The last bytes reach the file only through
 * a closing Flush.
 */
#include "CMinidumpOutput.h"

#include "TransferAll.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

namespace CrashDump
{
    namespace
    {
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

    uint32_t CMinidumpOutput::Append(const void* pData, size_t uiSize)
    {
        const uint32_t uiRva = m_uiPosition;
        const char*    pBytes = static_cast<const char*>(pData);
        while (uiSize > 0)
        {
            // A full buffer waits until more bytes come: with a capacity of 4096, an append of
            // 5000 writes 4096 and leaves 904.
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

    uint32_t CMinidumpOutput::AppendZeros(size_t uiSize)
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

    // Position 21 aligned to 8 gets 3 zeros, an aligned one none; uiAlignment must not be 0.
    void CMinidumpOutput::Align(uint32_t uiAlignment)
    {
        const uint32_t uiRemainder = m_uiPosition % uiAlignment;
        if (uiRemainder != 0)
            AppendZeros(uiAlignment - uiRemainder);
    }

    void CMinidumpOutput::Flush()
    {
        const uint32_t uiStart = m_uiPosition - static_cast<uint32_t>(m_uiUsed);
        WriteAt(uiStart, m_pBuffer, m_uiUsed);
        m_uiUsed = 0;
    }

    uint32_t CMinidumpOutput::AppendDirect(const void* pData, size_t uiSize)
    {
        // The waiting bytes belong before these, and Flush derives their offset from the position,
        // so they must leave before it moves.
        Flush();
        const uint32_t uiRva = m_uiPosition;
        WriteAt(m_uiPosition, pData, uiSize);
        m_uiPosition += static_cast<uint32_t>(uiSize);
        return uiRva;
    }

    void CMinidumpOutput::WriteAt(uint32_t uiOffset, const void* pData, size_t uiSize)
    {
        // A continued write starts uiDone bytes further on in the file as well.
        const bool bWritten = SysIo::TransferAll(static_cast<const char*>(pData), uiSize, [&](const char* pNext, size_t uiLeft, size_t uiDone) {
            return RawPwrite(m_iFd, pNext, uiLeft, uiOffset + static_cast<uint32_t>(uiDone));
        });
        if (!bWritten)
            m_bFailed = true;
    }
}
