#include "CConsoleOutputQueue.h"

#include "SString.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

CConsoleOutputQueue::CConsoleOutputQueue(size_t uiCapacity, FWrite write) : m_uiCapacity(uiCapacity), m_Write(std::move(write))
{
}

CConsoleOutputQueue::~CConsoleOutputQueue()
{
    Stop();
}

void CConsoleOutputQueue::Start()
{
    if (IsRunning())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        // Untouched pages cost nothing until output backs up.
        if (!m_pRing)
            m_pRing.reset(new char[m_uiCapacity]);
        m_bStopping = false;
    }
    m_Writer = std::thread(&CConsoleOutputQueue::WriterMain, this);
}

void CConsoleOutputQueue::Stop()
{
    if (!IsRunning())
        return;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopping = true;
    }
    m_WorkCondition.notify_one();
    m_Writer.join();
}

bool CConsoleOutputQueue::Push(const char* pText, size_t uiLength)
{
    if (uiLength == 0)
        return true;
    const bool bEndsLine = pText[uiLength - 1] == '\n';
    bool       bQueued = false;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_bDropping && uiLength <= m_uiCapacity - m_uiSize)
        {
            Append(pText, uiLength);
            m_bQueuedAtLineStart = bEndsLine;
            bQueued = true;
        }
        else
        {
            m_bDropping = true;
            const uint64_t ullLines = static_cast<uint64_t>(std::count(pText, pText + uiLength, '\n'));
            m_ullUnreported += ullLines;
            m_ullDroppedTotal += ullLines;
        }
        m_bPrintsAtLineStart = bEndsLine;
    }
    // Also after a drop: it may end the line the report waits for.
    m_WorkCondition.notify_one();
    return bQueued;
}

void CConsoleOutputQueue::Flush()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!m_Writer.joinable())
        return;
    ++m_iFlushing;
    m_WorkCondition.notify_one();
    m_IdleCondition.wait(lock, [this] { return m_uiSize == 0 && !m_bWriting && !m_bDropping; });
    --m_iFlushing;
}

uint64_t CConsoleOutputQueue::GetDroppedLineCount() const
{
    const std::lock_guard<std::mutex> lock(m_Mutex);
    return m_ullDroppedTotal;
}

std::string CConsoleOutputQueue::DroppedLinesNotice(uint64_t ullLines)
{
    if (ullLines == 1)
        return "1 line of output was dropped (the output was not read)\n";
    return SString("%" PRIu64 " lines of output were dropped (the output was not read)\n", ullLines);
}

bool CConsoleOutputQueue::CanReportDropped() const
{
    // Output goes on at the start of a line, not with the rest of one whose
    // beginning was dropped; a flush or the stop does not wait for that.
    return m_bDropping && m_uiSize == 0 && (m_bPrintsAtLineStart || m_iFlushing > 0 || m_bStopping);
}

void CConsoleOutputQueue::Append(const char* pText, size_t uiLength)
{
    const size_t uiTail = (m_uiHead + m_uiSize) % m_uiCapacity;
    const size_t uiFirst = std::min(uiLength, m_uiCapacity - uiTail);
    memcpy(m_pRing.get() + uiTail, pText, uiFirst);
    memcpy(m_pRing.get(), pText + uiFirst, uiLength - uiFirst);
    m_uiSize += uiLength;
    m_uiUnwritten.store(m_uiSize, std::memory_order_relaxed);
}

void CConsoleOutputQueue::WriterMain()
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        if (m_uiSize > 0)
        {
            // The bytes between head and head + size are the writer's alone
            // until it moves the head: Push writes only after them.
            const size_t uiLength = std::min(m_uiSize, m_uiCapacity - m_uiHead);
            const char*  pText = m_pRing.get() + m_uiHead;
            m_bWriting = true;
            lock.unlock();
            m_Write(pText, uiLength);
            lock.lock();
            m_bWriting = false;
            m_uiHead = (m_uiHead + uiLength) % m_uiCapacity;
            m_uiSize -= uiLength;
            m_uiUnwritten.store(m_uiSize, std::memory_order_relaxed);
            continue;
        }
        if (CanReportDropped())
        {
            // A line whose start was dropped and whose end has not come yet
            // counts as dropped too.
            const uint64_t ullLines = m_ullUnreported + (m_bPrintsAtLineStart ? 0 : 1);
            if (!m_bPrintsAtLineStart)
                ++m_ullDroppedTotal;
            std::string strNotice = DroppedLinesNotice(ullLines);
            if (!m_bQueuedAtLineStart)
                strNotice.insert(0, "\n");
            m_ullUnreported = 0;
            m_bDropping = false;
            m_bQueuedAtLineStart = true;
            // Prints that come meanwhile are queued behind the report.
            m_bWriting = true;
            lock.unlock();
            m_Write(strNotice.data(), strNotice.size());
            lock.lock();
            m_bWriting = false;
            continue;
        }
        m_IdleCondition.notify_all();
        if (m_bStopping)
            return;
        m_WorkCondition.wait(lock);
    }
}
