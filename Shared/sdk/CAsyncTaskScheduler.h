// CAsyncTaskScheduler runs work items on a fixed pool of worker threads and
// hands each finished item back to whichever thread calls DeliverResults,
// so the work runs off that thread while its outcome is applied on it. Each
// worker has an alternate signal stack, so that a task that overflows its
// stack still reaches the crash handler.
//
//     CAsyncTaskScheduler scheduler(2);
//     scheduler.AddTask([] { return LoadSomething(); },
//                       [](Thing thing) { UseOnMainThread(thing); });
//     ...
//     scheduler.DeliverResults();    // once per frame, on the main thread
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace SharedUtil
{
    // A work item. Neither operation may throw.
    class CAsyncTask
    {
    public:
        virtual ~CAsyncTask() = default;
        // Called once, on a worker thread.
        virtual void Execute() = 0;
        // Called once, on the thread that calls DeliverResults, after Execute.
        virtual void Complete() = 0;
    };

    class CAsyncTaskScheduler
    {
    public:
        // Starts exactly uiWorkerCount workers. If one cannot be started,
        // those already running are stopped and joined and the
        // std::system_error of the thread library leaves the constructor.
        explicit CAsyncTaskScheduler(unsigned int uiWorkerCount);

        // Lets each worker finish the task it is executing, joins them, then
        // deletes finished tasks without Complete and queued ones without
        // Execute.
        ~CAsyncTaskScheduler();

        CAsyncTaskScheduler(const CAsyncTaskScheduler&) = delete;
        CAsyncTaskScheduler& operator=(const CAsyncTaskScheduler&) = delete;

        // Takes ownership and queues the task at the back. Any thread.
        void AddTask(std::unique_ptr<CAsyncTask> pTask);

        // Runs work() on a worker and then complete(result of work) on the
        // thread that delivers the results (complete() when work returns void).
        template <typename TWork, typename TComplete>
        void AddTask(TWork work, TComplete complete);

        // Calls Complete on every finished task, in order of completion, then
        // deletes them. Complete must not call DeliverResults.
        void DeliverResults();

    private:
        void WorkerLoop();
        void StopWorkers();

        std::vector<std::thread>                m_Workers;
        std::atomic<bool>                       m_bRunning;
        std::deque<std::unique_ptr<CAsyncTask>> m_TaskQueue;
        std::mutex                              m_TaskQueueMutex;
        std::condition_variable                 m_TaskQueueCondition;
        std::vector<std::unique_ptr<CAsyncTask>> m_Results;
        std::mutex                              m_ResultsMutex;
    };

    namespace AsyncTaskDetail
    {
        template <typename TWork, typename TComplete, typename TResult = std::invoke_result_t<TWork&>>
        class CCallableTask final : public CAsyncTask
        {
        public:
            CCallableTask(TWork&& work, TComplete&& complete) : m_Work(std::move(work)), m_Complete(std::move(complete)) {}
            void Execute() override { m_Result.emplace(m_Work()); }
            void Complete() override { m_Complete(std::move(*m_Result)); }

        private:
            TWork     m_Work;
            TComplete m_Complete;
            std::optional<TResult> m_Result;
        };

        template <typename TWork, typename TComplete>
        class CCallableTask<TWork, TComplete, void> final : public CAsyncTask
        {
        public:
            CCallableTask(TWork&& work, TComplete&& complete) : m_Work(std::move(work)), m_Complete(std::move(complete)) {}
            void Execute() override { m_Work(); }
            void Complete() override { m_Complete(); }

        private:
            TWork     m_Work;
            TComplete m_Complete;
        };
    }

    template <typename TWork, typename TComplete>
    void CAsyncTaskScheduler::AddTask(TWork work, TComplete complete)
    {
        AddTask(std::make_unique<AsyncTaskDetail::CCallableTask<TWork, TComplete>>(std::move(work), std::move(complete)));
    }
}
