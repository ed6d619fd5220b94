// The console's output queue with a sink that the test holds shut (a reader
// that does not read) and then opens: what is queued, what is dropped and
// counted, the report's place, the order of every byte, and the ring's
// wrap-around.
#include "CConsoleOutputQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    // A standard output whose reader the test starts and stops.
    class CGatedSink
    {
    public:
        CConsoleOutputQueue::FWrite Writer()
        {
            return [this](const char* pText, size_t uiLength) {
                std::unique_lock<std::mutex> lock(m_Mutex);
                m_Condition.wait(lock, [this] { return m_bOpen; });
                m_strWritten.append(pText, uiLength);
                if (m_iDelayUs > 0)
                {
                    lock.unlock();
                    std::this_thread::sleep_for(std::chrono::microseconds(m_iDelayUs));
                }
            };
        }
        void Open(int iDelayUs = 0)
        {
            {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                m_bOpen = true;
                m_iDelayUs = iDelayUs;
            }
            m_Condition.notify_all();
        }
        std::string Written()
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            return m_strWritten;
        }

    private:
        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_bOpen = false;
        int                     m_iDelayUs = 0;
        std::string             m_strWritten;
    };

    std::string Notice(uint64_t ullLines)
    {
        return CConsoleOutputQueue::DroppedLinesNotice(ullLines);
    }

    bool WaitUntilWritten(const CConsoleOutputQueue& queue)
    {
        for (int i = 0; i < 10000 && queue.GetUnwrittenBytesInHandler() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return queue.GetUnwrittenBytesInHandler() == 0;
    }
}

TEST(CConsoleOutputQueue, TheReportSaysHowManyLinesWereDropped)
{
    EXPECT_EQ(Notice(1), "1 line of output was dropped (the output was not read)\n");
    EXPECT_EQ(Notice(2), "2 lines of output were dropped (the output was not read)\n");
    EXPECT_EQ(Notice(18446744073709551615ull), "18446744073709551615 lines of output were dropped (the output was not read)\n");
}

// The reader stops before the first print and reads again only after all of
// them: the pushes must not wait for it (the test would hang), the queue
// keeps what fits, and the report follows on a line of its own.
TEST(CConsoleOutputQueue, WhatDoesNotFitIsDroppedCountedAndReportedOnceDrained)
{
    struct SCase
    {
        const char*              szName;
        size_t                   uiCapacity;
        std::vector<std::string> prints;
        std::vector<bool>        queued;
        std::string              strWritten;
        uint64_t                 ullDroppedWhilePrinting;
        uint64_t                 ullDropped;
    };
    const SCase cases[] = {
        { "everything fits exactly", 10, { "abcd\n", "efgh\n" }, { true, true }, "abcd\nefgh\n", 0, 0 },
        { "one byte too many", 10, { "abcd\n", "efghi\n", "j\n" }, { true, false, false }, "abcd\n" + Notice(2), 2, 2 },
        { "room for a later print: still dropped until drained", 10, { "abcdefgh\n", "ijk\n", "l" }, { true, false, false },
          "abcdefgh\n" + Notice(2), 1, 2 },
        { "the drop begins inside a queued line", 8, { "12345", "678\n", "x\n" }, { true, false, false }, "12345\n" + Notice(2), 2, 2 },
        { "a dropped line without its end yet", 8, { "ab\n", "cdefghij" }, { true, false }, "ab\n" + Notice(1), 0, 1 },
        { "a print larger than the whole queue", 8, { "0123456789\n" }, { false }, Notice(1), 1, 1 },
        { "a print of several lines counts each", 8, { "a\n", "b\nc\nd\ne\n" }, { true, false }, "a\n" + Notice(4), 4, 4 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CGatedSink          sink;
        CConsoleOutputQueue queue(c.uiCapacity, sink.Writer());
        queue.Start();
        for (size_t i = 0; i < c.prints.size(); ++i)
            EXPECT_EQ(queue.Push(c.prints[i].data(), c.prints[i].size()), c.queued[i]) << "print " << i;
        // A line counts once its end has come, or at the stop.
        EXPECT_EQ(queue.GetDroppedLineCount(), c.ullDroppedWhilePrinting);
        sink.Open();
        queue.Stop();
        EXPECT_EQ(sink.Written(), c.strWritten);
        EXPECT_EQ(queue.GetDroppedLineCount(), c.ullDropped);
    }
}

// After the report, output goes on; until then a drained queue still drops
// the rest of a line whose beginning it dropped, and the report waits for
// that line's end.
TEST(CConsoleOutputQueue, OutputGoesOnAtTheStartOfALineAfterTheReport)
{
    CGatedSink          sink;
    CConsoleOutputQueue queue(8, sink.Writer());
    queue.Start();
    EXPECT_TRUE(queue.Push("aaaa\n", 5));
    EXPECT_FALSE(queue.Push("bbbb\n", 5));
    EXPECT_FALSE(queue.Push("dd", 2));
    sink.Open();
    ASSERT_TRUE(WaitUntilWritten(queue));
    EXPECT_EQ(sink.Written(), "aaaa\n") << "reported before the line that was being dropped ended";
    EXPECT_FALSE(queue.Push("ee\n", 3)) << "the end of a line whose beginning was dropped";
    queue.Flush();
    EXPECT_EQ(sink.Written(), "aaaa\n" + Notice(2));
    EXPECT_TRUE(queue.Push("ff\n", 3));
    queue.Flush();
    EXPECT_EQ(sink.Written(), "aaaa\n" + Notice(2) + "ff\n");
    EXPECT_EQ(queue.GetDroppedLineCount(), 2u);
    queue.Stop();
}

// A small ring that wraps thousands of times under a slow reader, with a
// printer that waits for room itself: every byte arrives, in order, across
// a stop and a start.
TEST(CConsoleOutputQueue, EveryByteArrivesInOrderAcrossTheRingsWrap)
{
    constexpr size_t    CAPACITY = 61;
    CGatedSink          sink;
    CConsoleOutputQueue queue(CAPACITY, sink.Writer());
    sink.Open(20);
    std::string strPrinted;
    for (int iRun = 0; iRun < 2; ++iRun)
    {
        queue.Start();
        for (int i = 0; i < 3000; ++i)
        {
            const std::string strLine = std::string(static_cast<size_t>(i % 23), static_cast<char>('a' + i % 26)) + std::to_string(i) + "\n";
            while (CAPACITY - queue.GetUnwrittenBytesInHandler() < strLine.size())
                std::this_thread::yield();
            ASSERT_TRUE(queue.Push(strLine.data(), strLine.size())) << "line " << i;
            strPrinted += strLine;
        }
        queue.Stop();
        // The first difference, rather than 40 KB of text.
        const std::string strWritten = sink.Written();
        const auto        mismatch = std::mismatch(strWritten.begin(), strWritten.end(), strPrinted.begin(), strPrinted.end());
        EXPECT_TRUE(mismatch.first == strWritten.end() && mismatch.second == strPrinted.end())
            << "run " << iRun << ": the output differs from byte " << (mismatch.first - strWritten.begin()) << " of " << strPrinted.size();
    }
    EXPECT_EQ(queue.GetDroppedLineCount(), 0u);
}
