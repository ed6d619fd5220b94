/*
 * Runs CAsyncTaskScheduler with no, one and several workers. Tasks are queued with AddTask,
 * executed on a worker, and then held until the test's thread calls DeliverResults, which
 * completes and deletes them. CLoggingTask writes each of these steps to a shared CTaskLog, and a
 * CGate can hold a task inside Execute, so the tests can compare exact sequences without relying
 * on speed. The death test runs in a child process with little address space, to make the start of
 * a worker fail.
 */
#include "CAsyncTaskScheduler.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using SharedUtil::CAsyncTask;
using SharedUtil::CAsyncTaskScheduler;

namespace
{
    // What the tasks did, in order, and on which thread.
    class CTaskLog
    {
    public:
        void Add(const std::string& strEntry)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Entries.push_back(strEntry);
        }
        // Returns a copy made under the lock, so the caller can walk it while workers go on
        // adding.
        std::vector<std::string> Entries()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Entries;
        }

    private:
        std::mutex               m_Mutex;
        std::vector<std::string> m_Entries;
    };

    // A gate a task can wait at until the test opens it.
    class CGate
    {
    public:
        // The flag changes under the mutex, so a waiter can't miss the notification between
        // testing it and going to sleep. The gate stays open: later waits return at once.
        void Open()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bOpen = true;
            m_Condition.notify_all();
        }
        void Wait()
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // The condition covers both spurious wake-ups and a gate that was opened before the
            // wait began.
            m_Condition.wait(lock, [this] { return m_bOpen; });
        }

    private:
        std::mutex              m_Mutex;
        std::condition_variable m_Condition;
        bool                    m_bOpen = false;
    };

    // Takes the thread that constructs it as the caller's thread, so it must be created on the
    // thread that delivers. The log and the gate are not owned and must outlive the task; even the
    // destructor writes to the log.
    class CLoggingTask : public CAsyncTask
    {
    public:
        CLoggingTask(CTaskLog& log, std::string strName, CGate* pGate = nullptr)
            : m_Log(log), m_strName(std::move(strName)), m_pGate(pGate), m_MainThread(std::this_thread::get_id())
        {
        }
        ~CLoggingTask() override { m_Log.Add("delete " + m_strName); }

        void Execute() override
        {
            // A task run on the wrong thread logs a different entry, so comparisons with the
            // expected log fail without a check of their own.
            m_Log.Add(std::this_thread::get_id() == m_MainThread ? "execute on caller " + m_strName : "execute " + m_strName);
            if (m_pGate)
                m_pGate->Wait();
            m_Log.Add("executed " + m_strName);
        }
        void Complete() override
        {
            m_Log.Add(std::this_thread::get_id() == m_MainThread ? "complete " + m_strName : "complete off thread " + m_strName);
        }

    private:
        CTaskLog&       m_Log;
        std::string     m_strName;
        CGate*          m_pGate;
        std::thread::id m_MainThread;
    };

    // Compares whole entries, so "execute A" is not found in "executed A".
    bool Contains(const std::vector<std::string>& entries, const std::string& strEntry)
    {
        return std::find(entries.begin(), entries.end(), strEntry) != entries.end();
    }

    // Polls until the log holds strEntry (or ten seconds pass).
    bool WaitFor(CTaskLog& log, const std::string& strEntry)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Contains(log.Entries(), strEntry))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    // Delivers until strEntry appears (a completion), or ten seconds pass.
    bool DeliverUntil(CAsyncTaskScheduler& scheduler, CTaskLog& log, const std::string& strEntry)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            // Completions happen inside this call on the current thread, so just waiting for the
            // entry, as WaitFor does, would never see it.
            scheduler.DeliverResults();
            if (Contains(log.Entries(), strEntry))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

TEST(CAsyncTaskScheduler, OneWorkerRunsAndCompletesInQueueOrder)
{
    // Declared outside the block so that it outlives the scheduler. The block's end destroys the
    // scheduler and joins its worker, after which the log is final.
    CTaskLog log;
    {
        CAsyncTaskScheduler scheduler(1);
        for (const char* szName : {"A", "B", "C"})
            scheduler.AddTask(std::make_unique<CLoggingTask>(log, szName));
        ASSERT_TRUE(DeliverUntil(scheduler, log, "complete C"));
    }
    std::vector<std::string> executions, completions;
    for (const std::string& strEntry : log.Entries())
    {
        // The trailing space leaves out "executed ..." but still catches "execute on caller ...",
        // which would then fail the comparison.
        if (strEntry.rfind("execute ", 0) == 0)
            executions.push_back(strEntry);
        // Without a trailing space this also picks up "complete off thread ...", so a completion
        // on the wrong thread can't go unnoticed.
        if (strEntry.rfind("complete", 0) == 0)
            completions.push_back(strEntry);
    }
    EXPECT_EQ(executions, (std::vector<std::string>{"execute A", "execute B", "execute C"}));
    EXPECT_EQ(completions, (std::vector<std::string>{"complete A", "complete B", "complete C"}));

    // Each task is deleted right after its completion was delivered.
    const std::vector<std::string> entries = log.Entries();
    for (const char* szName : {"A", "B", "C"})
    {
        SCOPED_TRACE(szName);
        const auto itComplete = std::find(entries.begin(), entries.end(), std::string("complete ") + szName);
        const auto itDelete = std::find(entries.begin(), entries.end(), std::string("delete ") + szName);
        ASSERT_NE(itDelete, entries.end());
        EXPECT_LT(itComplete, itDelete);
    }
}

TEST(CAsyncTaskScheduler, NoWorkersExecutesNothingAndDeletesTheQueue)
{
    CTaskLog log;
    {
        CAsyncTaskScheduler scheduler(0);
        scheduler.AddTask(std::make_unique<CLoggingTask>(log, "A"));
        scheduler.AddTask(std::make_unique<CLoggingTask>(log, "B"));
        // Gives a worker that should not exist time to show itself in the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        scheduler.DeliverResults();
        EXPECT_TRUE(log.Entries().empty());
    }
    // The tasks belong to the scheduler once added, so its destructor deletes them, in queue order
    // and without completing them.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"delete A", "delete B"}));
}

TEST(CAsyncTaskScheduler, DeliverWithNothingFinishedCallsNothing)
{
    CTaskLog            log;
    CGate               gate;
    // Declared last and so destroyed first, while the log and the gate its tasks refer to still
    // exist.
    CAsyncTaskScheduler scheduler(2);
    scheduler.DeliverResults();
    scheduler.AddTask(std::make_unique<CLoggingTask>(log, "A", &gate));
    // Makes sure the task is inside Execute, held by the gate, when the next delivery runs. That
    // delivery must neither wait for it nor complete it.
    ASSERT_TRUE(WaitFor(log, "execute A"));
    scheduler.DeliverResults();
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"execute A"}));
    gate.Open();
    ASSERT_TRUE(DeliverUntil(scheduler, log, "complete A"));
}

// Once delivered, a task is gone: the next deliveries complete only what
// finished since.
TEST(CAsyncTaskScheduler, DeliveringAgainCompletesNothingTwice)
{
    CTaskLog            log;
    CAsyncTaskScheduler scheduler(1);
    scheduler.AddTask(std::make_unique<CLoggingTask>(log, "A"));
    ASSERT_TRUE(DeliverUntil(scheduler, log, "complete A"));
    // Nothing has finished since the last delivery, so a second "complete A" would appear here if
    // the result had been kept.
    scheduler.DeliverResults();
    scheduler.AddTask(std::make_unique<CLoggingTask>(log, "B"));
    ASSERT_TRUE(DeliverUntil(scheduler, log, "complete B"));
    scheduler.DeliverResults();
    // The whole order is fixed because there is one worker and B is added only after A was
    // delivered and deleted.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"execute A", "executed A", "complete A", "delete A", "execute B", "executed B",
                                                       "complete B", "delete B"}));
}

// One worker: A finishes, B is inside Execute when the destructor starts, C
// is still queued. The destructor waits for B, completes nothing, and
// deletes C without running it.
TEST(CAsyncTaskScheduler, DestructionFinishesTheRunningTaskAndDropsTheRest)
{
    CTaskLog log;
    CGate    gate;
    // Held by pointer so that the destructor can be run at a chosen point, between other log
    // entries.
    auto     pScheduler = std::make_unique<CAsyncTaskScheduler>(1);
    pScheduler->AddTask(std::make_unique<CLoggingTask>(log, "A"));
    pScheduler->AddTask(std::make_unique<CLoggingTask>(log, "B", &gate));
    pScheduler->AddTask(std::make_unique<CLoggingTask>(log, "C"));
    // The worker appends A's result before it takes B.
    ASSERT_TRUE(WaitFor(log, "execute B"));

    std::atomic<bool> bDestroying{false};
    // The gate has to be opened from another thread, because the test's own thread is blocked in
    // the destructor until B ends. The pause gives the destructor time to reach its wait, and
    // "opening" is logged before the gate opens so that it must precede "executed B".
    std::thread       opener([&] {
        while (!bDestroying)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        log.Add("opening");
        gate.Open();
    });
    // Set before the reset, which could not return otherwise: the opener waits for this flag and B
    // waits for the opener.
    bDestroying = true;
    pScheduler.reset();
    log.Add("destroyed");
    opener.join();

    const std::vector<std::string> entries = log.Entries();
    // A has finished but was never delivered, so it is deleted with no "complete A" in the log.
    const std::vector<std::string> expected = {"execute A", "executed A", "execute B", "opening", "executed B",
                                               "delete A",  "delete B",   "delete C",  "destroyed"};
    // The order of the three deletes after B is the destructor's: results
    // first, then the queue.
    EXPECT_EQ(entries, expected);
}

TEST(CAsyncTaskScheduler, CallablePairsDeliverTheirResultOnTheCaller)
{
    CAsyncTaskScheduler     scheduler(2);
    const std::thread::id   mainThread = std::this_thread::get_id();
    // Needs no lock, unlike the counter below: completions run on this thread, while the counter
    // is raised by two workers.
    std::vector<int>        results;
    std::atomic<int>        iOffThread{0};
    bool                    bVoidCompleted = false;
    for (int i = 0; i < 5; ++i)
        scheduler.AddTask(
            [i, mainThread, &iOffThread] {
                if (std::this_thread::get_id() != mainThread)
                    ++iOffThread;
                return i * i;
            },
            [&results, mainThread](int iSquare) {
                EXPECT_EQ(std::this_thread::get_id(), mainThread);
                results.push_back(iSquare);
            });
    // A first callable that returns nothing is paired with a completion that takes no argument.
    scheduler.AddTask([] {}, [&bVoidCompleted] { bVoidCompleted = true; });

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((results.size() < 5 || !bVoidCompleted) && std::chrono::steady_clock::now() < deadline)
    {
        scheduler.DeliverResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Two workers may finish in any order, so only the set of squares is compared.
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<int>{0, 1, 4, 9, 16}));
    EXPECT_TRUE(bVoidCompleted);
    // Counts the five squaring tasks; the task without a result doesn't check its thread.
    EXPECT_EQ(iOffThread.load(), 5);
}

// Many tasks from several adding threads on several workers: each is executed
// and completed exactly once.
TEST(CAsyncTaskScheduler, ManyTasksOnManyWorkersRunExactlyOnce)
{
    constexpr int       iTasks = 2000;
    std::atomic<int>    iExecuted{0};
    // A plain int is enough, as completions run only on the thread that delivers. The execution
    // counter is atomic because four workers share it.
    int                 iCompleted = 0;
    CAsyncTaskScheduler scheduler(4);
    std::vector<std::thread> adders;
    // Two threads add 1000 tasks each, so AddTask competes with itself as well as with the workers
    // taking tasks.
    for (int t = 0; t < 2; ++t)
        adders.emplace_back([&] {
            for (int i = 0; i < iTasks / 2; ++i)
                scheduler.AddTask([&iExecuted] { ++iExecuted; }, [&iCompleted] { ++iCompleted; });
        });
    for (std::thread& adder : adders)
        adder.join();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (iCompleted < iTasks && std::chrono::steady_clock::now() < deadline)
    {
        scheduler.DeliverResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The deadline only ends the loop. A lost task shows here as a count below 2000, a repeated
    // one as a count above it.
    EXPECT_EQ(iCompleted, iTasks);
    EXPECT_EQ(iExecuted.load(), iTasks);
}

namespace
{
    // Linux lists each thread of the process as a directory there; the names starting with a dot
    // are "." and "..". Gives 0 if the directory can't be opened.
    int CountThreads()
    {
        int iThreads = 0;
        if (DIR* pDir = opendir("/proc/self/task"))
        {
            while (dirent* pEntry = readdir(pDir))
                if (pEntry->d_name[0] != '.')
                    ++iThreads;
            closedir(pDir);
        }
        return iThreads;
    }

    // Runs in the death-test child: caps the address space so that only a
    // couple of thread stacks fit, then asks for many workers.
    [[noreturn]] void StartTooManyWorkers()
    {
        pthread_attr_t attr;
        size_t         uiStackSize = 0;
        // Falls back to 8 MiB if the default stack size can't be read.
        if (pthread_getattr_default_np(&attr) != 0 || pthread_attr_getstacksize(&attr, &uiStackSize) != 0 || uiStackSize == 0)
            uiStackSize = 8 << 20;

        unsigned long ulPages = 0;
        // The first number in statm is the size of the address space in pages.
        if (FILE* pFile = fopen("/proc/self/statm", "r"))
        {
            if (fscanf(pFile, "%lu", &ulPages) != 1)
                ulPages = 0;
            fclose(pFile);
        }
        // Leaves room for two and a half stacks beyond what is already mapped: with 8 MiB stacks
        // that is 20 MiB, far too little for 200 workers.
        const rlim_t limit = static_cast<rlim_t>(ulPages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 5 * uiStackSize / 2;
        const rlimit capped = {limit, limit};
        // A page count of 0 means the size could not be read, and the limit would then lie below
        // what the process already uses.
        if (ulPages == 0 || setrlimit(RLIMIT_AS, &capped) != 0)
        {
            fprintf(stderr, "cannot cap the address space\n");
            // Each outcome has its own exit code: 2 for a failed setup, 3 if all workers started,
            // 0 for the expected exception. _exit ends the child without running exit handlers or
            // static destructors.
            _exit(2);
        }

        // One worker still fits, so the scheduler below starts some before it fails.
        std::thread([] {}).join();
        // Sanitizer runtimes may keep threads of their own.
        const int iBaseline = CountThreads();

        try
        {
            // Thread creation fails partway through the constructor. The object never comes to
            // exist, so its destructor doesn't run and the constructor itself has to stop the
            // workers it started.
            CAsyncTaskScheduler scheduler(200);
            fprintf(stderr, "all 200 workers started\n");
            _exit(3);
        }
        catch (const std::system_error& error)
        {
            // A joined thread may stay listed for a moment after it ended.
            for (int i = 0; i < 1000 && CountThreads() > iBaseline; ++i)
                usleep(1000);
            // Goes to stderr, which is the output the death test matches.
            fprintf(stderr, "system_error %d, extra threads left %d\n", error.code().value(), CountThreads() - iBaseline);
            _exit(0);
        }
    }
}

// If the started workers were not stopped and joined, destroying them as the
// exception leaves would end the process through std::terminate.
TEST(CAsyncTaskSchedulerDeathTest, FailedWorkerStartJoinsTheStartedOnes)
{
    // This style starts the test program afresh for the child, so threads and memory left from
    // earlier tests don't affect the address space cap.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Error 11 is EAGAIN on Linux, which thread creation reports when resources run out.
    EXPECT_EXIT(StartTooManyWorkers(), ::testing::ExitedWithCode(0), "system_error 11, extra threads left 0\n");
}
