/*
 * Checks that CMutex keeps threads apart, whether it is locked directly or through CMutexLock. One
 * test counts under contention, the other holds the lock and watches a second thread wait.
 */
#include "CMutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using SharedUtil::CMutex;
using SharedUtil::CMutexLock;

// Unguarded, the increments of four threads would be lost (and the
// thread sanitizer would report the race).
TEST(CMutex, SerialisesThreads)
{
    CMutex                   mutex;
    long                     lCounter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
            {
                // Alternates the two ways of locking, so that they must also exclude each other.
                if (i % 2)
                {
                    CMutexLock lock(mutex);
                    ++lCounter;
                }
                else
                {
                    mutex.Lock();
                    ++lCounter;
                    mutex.Unlock();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(lCounter, 80000);
}

TEST(CMutex, BlocksASecondLockerUntilUnlocked)
{
    CMutex           mutex;
    std::atomic<int> iStage{0};
    mutex.Lock();
    std::thread other([&] {
        mutex.Lock();
        iStage = 2;
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(iStage.load(), 0);
    // Written while the lock is still held, so the other thread's 2 must come later and be the
    // final value.
    iStage = 1;
    mutex.Unlock();
    other.join();
    EXPECT_EQ(iStage.load(), 2);
}
