// Console output that a frame hands over without waiting for its reader: the
// text goes into a ring of fixed size, and a writer thread of the queue's own
// gives it to the sink (standard output) in order. A reader that is slow or
// stopped holds up only that thread. When the ring has no room for a print,
// prints are dropped and their lines counted until the writer has written
// everything queued and the printing is at the start of a line; then the
// writer says how many were lost, on a line of its own, and output goes on.
//
//     CConsoleOutputQueue queue(4 << 20, [](const char* p, size_t n) { fwrite(p, 1, n, stdout); });
//     queue.Start();
//     queue.Push("line\n", 5);    // never waits on the sink
//     queue.Stop();               // everything pushed is written, the thread ends
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CConsoleOutputQueue
{
public:
    // Writes all of the bytes; called on the writer thread only.
    using FWrite = std::function<void(const char* pText, size_t uiLength)>;

    CConsoleOutputQueue(size_t uiCapacity, FWrite write);
    ~CConsoleOutputQueue();
    CConsoleOutputQueue(const CConsoleOutputQueue&) = delete;
    CConsoleOutputQueue& operator=(const CConsoleOutputQueue&) = delete;

    // Starts the writer thread (nothing when it runs already).
    void Start();
    // Everything pushed before is written, then the writer thread ends.
    // Waits for the sink as long as it takes.
    void Stop();
    bool IsRunning() const { return m_Writer.joinable(); }

    // Queues the text, or drops it when there is no room (or the queue is
    // dropping until it has drained); false when dropped. Never waits on the
    // sink. Only while running.
    bool Push(const char* pText, size_t uiLength);
    // Waits until everything pushed before has been written, the line that
    // reports dropped lines included.
    void Flush();

    // Lines dropped since the queue was made.
    uint64_t GetDroppedLineCount() const;

    // Bytes pushed that the sink has not yet taken in full. Safe in a signal
    // handler: one lock-free load, no lock.
    size_t GetUnwrittenBytesInHandler() const { return m_uiUnwritten.load(std::memory_order_relaxed); }

    // The line that reports ullLines dropped lines.
    static std::string DroppedLinesNotice(uint64_t ullLines);

private:
    void WriterMain();
    // The writer may report the dropped lines now. With the lock held.
    bool CanReportDropped() const;
    void Append(const char* pText, size_t uiLength);

    const size_t m_uiCapacity;
    const FWrite m_Write;

    mutable std::mutex      m_Mutex;
    std::condition_variable m_WorkCondition;   // for the writer: text, a report or the stop
    std::condition_variable m_IdleCondition;   // for Flush: the writer caught up
    std::unique_ptr<char[]> m_pRing;
    size_t                  m_uiHead = 0;   // the oldest byte not yet written
    size_t                  m_uiSize = 0;   // bytes queued, the ones being written included
    bool                    m_bWriting = false;
    bool                    m_bStopping = false;
    int                     m_iFlushing = 0;
    // Since a print was dropped: every print is dropped until the writer has
    // reported the lines.
    bool                    m_bDropping = false;
    uint64_t                m_ullUnreported = 0;
    uint64_t                m_ullDroppedTotal = 0;
    // Whether the prints so far (queued or dropped) end a line, and whether
    // the queued ones do: the report goes on a line of its own.
    bool                    m_bPrintsAtLineStart = true;
    bool                    m_bQueuedAtLineStart = true;
    std::atomic<size_t>     m_uiUnwritten{ 0 };
    std::thread             m_Writer;

    static_assert(std::atomic<size_t>::is_always_lock_free, "the crash path reads the unwritten count without a lock");
};
