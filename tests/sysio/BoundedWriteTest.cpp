// The crash path's bounded write: all of the text where the descriptor
// takes it, and a return after the time limit where it takes nothing (a
// full pipe stands in for a stopped terminal), with the descriptor's flags
// as they were.
#include "BoundedWrite.h"
#include "MonotonicClock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

TEST(WriteWithinTime, WritesWhatFitsAndGivesUpAtTheLimit)
{
    struct SCase
    {
        const char* szName;
        bool        bFillFirst;   // the pipe is full before the write
        bool        bExpected;
    };
    const SCase cases[] = { { "a pipe with room", false, true }, { "a pipe that takes nothing", true, false } };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        int iPipe[2];
        ASSERT_EQ(pipe(iPipe), 0);
        if (test.bFillFirst)
        {
            fcntl(iPipe[1], F_SETFL, O_NONBLOCK);
            const std::string strBlock(4096, 'x');
            while (write(iPipe[1], strBlock.data(), strBlock.size()) > 0)
            {
            }
            fcntl(iPipe[1], F_SETFL, 0);
        }
        const int         iFlagsBefore = fcntl(iPipe[1], F_GETFL);
        const std::string strText = "\x1b[?1049l\x1b[?25h";
        const int64_t     llStart = SysIo::MonotonicNs();
        EXPECT_EQ(SysIo::WriteWithinTime(iPipe[1], strText.data(), strText.size(), 100), test.bExpected);
        const int64_t llElapsedMs = (SysIo::MonotonicNs() - llStart) / 1000000;
        EXPECT_EQ(fcntl(iPipe[1], F_GETFL), iFlagsBefore);
        if (!test.bExpected)
        {
            EXPECT_GE(llElapsedMs, 100);
            EXPECT_LT(llElapsedMs, 10000) << "it did not give up";
        }
        else
        {
            char szRead[64] = {};
            EXPECT_EQ(read(iPipe[0], szRead, sizeof(szRead)), static_cast<ssize_t>(strText.size()));
            EXPECT_EQ(std::string(szRead), strText);
        }
        close(iPipe[0]);
        close(iPipe[1]);
    }
}
