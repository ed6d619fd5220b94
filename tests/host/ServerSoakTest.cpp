// A hundred restarts in one process: every run loads and closes the three
// modules again, so anything a run leaves behind adds up. After a warm-up the
// open descriptors and the resident memory must stay where they were.
#include "CRunningChild.h"
#include "CServerDirectory.h"
#include "OpenDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVX_SANITIZED 1
#endif

namespace
{
    // The fewest of a few looks: the record line the test waited for may have
    // been written an instant before its file was closed again.
    int FewestOpenDescriptors(pid_t pid)
    {
        int iFewest = CountOpenDescriptors(pid);
        for (int i = 0; i < 5; ++i)
        {
            usleep(10000);
            iFewest = std::min(iFewest, CountOpenDescriptors(pid));
        }
        return iFewest;
    }

    long ResidentKilobytes(pid_t pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string   strLine;
        while (std::getline(status, strLine))
            if (strLine.compare(0, 6, "VmRSS:") == 0)
                return std::stol(strLine.substr(6));
        return -1;
    }

    std::string Repeat(const std::string& strText, int iTimes)
    {
        std::string strResult;
        for (int i = 0; i < iTimes; ++i)
            strResult += strText;
        return strResult;
    }
}

TEST(ServerSoak, HundredRestartsLeaveDescriptorsAndMemoryAsTheyWere)
{
    CServerDirectory server;
    ASSERT_TRUE(server.IsReady());
    SChildOptions options = server.Options({ "-x", "--test-sleep", "1,1,0", "--test-quiet" });
    // Freed memory is handed out again at once, as without the sanitizer.
    options.extraEnvironment.push_back("ASAN_OPTIONS=quarantine_size_mb=0");
    CRunningChild child(options, EChildInput::Pipe);
    ASSERT_TRUE(child.IsStarted());

    // Each run records its first frame once ("--test-quiet"); after the last
    // reset that was written, the server idles with nothing left to read.
    const int iWarmUp = 10, iRestarts = 100;
    ASSERT_TRUE(child.WriteInput(Repeat("reset\n", iWarmUp)));
    ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 1", iWarmUp + 1, 60000));
    const int  iWarmDescriptors = FewestOpenDescriptors(child.GetPid());
    const long lWarmResident = ResidentKilobytes(child.GetPid());

    ASSERT_TRUE(child.WriteInput(Repeat("reset\n", iRestarts - iWarmUp)));
    ASSERT_TRUE(child.WaitForFileLine(server.RecordPath(), "Pulse 1", iRestarts + 1, 240000));
    const int  iDescriptors = FewestOpenDescriptors(child.GetPid());
    const long lResident = ResidentKilobytes(child.GetPid());

    ASSERT_TRUE(child.WriteInput("quit\n"));
    const SChildResult result = child.Wait(60000);
    EXPECT_TRUE(result.bExited);
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_EQ(result.strStderr, "");
    EXPECT_EQ(CountLines(server.Record(), "Shutdown"), static_cast<size_t>(iRestarts + 1));
    EXPECT_EQ(CountLines(server.Record(), "UnloadMod"), static_cast<size_t>(iRestarts + 1));

    ASSERT_GT(iWarmDescriptors, 0);
    EXPECT_EQ(iDescriptors, iWarmDescriptors);
    ASSERT_GT(lWarmResident, 0);
    printf("resident memory after %d restarts: %ld kB, after %d: %ld kB\n", iWarmUp, lWarmResident, iRestarts, lResident);
#ifdef KVX_SANITIZED
    // The sanitizer runtimes keep bookkeeping of their own for every library
    // loaded (a few MB over these runs); leaks of the core's own show at exit
    // as a leak report on standard error, checked above.
    printf("resident memory is not compared under a sanitizer runtime\n");
#else
    // 90 runs: a leak of 3 kB per run would fail.
    EXPECT_LE(lResident - lWarmResident, 256);
#endif
}
