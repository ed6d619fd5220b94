#include "CAsyncTaskScheduler.h"

#include "SharedUtil.SignalStack.h"

namespace SharedUtil
{
    CAsyncTaskScheduler::CAsyncTaskScheduler(unsigned int uiWorkerCount) : m_bRunning(true)
    {
        m_Workers.reserve(uiWorkerCount);
        try
        {
            for (unsigned int i = 0; i < uiWorkerCount; ++i)
                m_Workers.emplace_back(&CAsyncTaskScheduler::WorkerLoop, this);
        }
        catch (...)
        {
            // Joinable threads must not be destroyed, and they use this object.
            StopWorkers();
            throw;
        }
    }

    CAsyncTaskScheduler::~CAsyncTaskScheduler()
    {
        StopWorkers();
        // What is left is deleted in its current state: finished tasks are
        // not completed, queued ones are not executed.
        m_Results.clear();
        m_TaskQueue.clear();
    }

    void CAsyncTaskScheduler::StopWorkers()
    {
        {
            // Set under the queue lock so that no worker can miss the wake-up
            // between testing the flag and starting to wait.
            std::lock_guard<std::mutex> lock(m_TaskQueueMutex);
            m_bRunning = false;
        }
        m_TaskQueueCondition.notify_all();
        for (std::thread& worker : m_Workers)
            worker.join();
        m_Workers.clear();
    }

    void CAsyncTaskScheduler::AddTask(std::unique_ptr<CAsyncTask> pTask)
    {
        {
            std::lock_guard<std::mutex> lock(m_TaskQueueMutex);
            m_TaskQueue.push_back(std::move(pTask));
        }
        m_TaskQueueCondition.notify_one();
    }

    void CAsyncTaskScheduler::DeliverResults()
    {
        std::lock_guard<std::mutex> lock(m_ResultsMutex);
        for (std::unique_ptr<CAsyncTask>& pTask : m_Results)
            pTask->Complete();
        m_Results.clear();
    }

    // Runs on each worker thread.
    void CAsyncTaskScheduler::WorkerLoop()
    {
        // So that a stack overflow in a task is caught as a crash.
        CThreadSignalStack signalStack;
        while (m_bRunning)
        {
            std::unique_ptr<CAsyncTask> pTask;
            {
                std::unique_lock<std::mutex> lock(m_TaskQueueMutex);
                m_TaskQueueCondition.wait(lock, [this] { return !m_bRunning || !m_TaskQueue.empty(); });
                if (!m_bRunning)
                    return;
                pTask = std::move(m_TaskQueue.front());
                m_TaskQueue.pop_front();
            }

            pTask->Execute();

            std::lock_guard<std::mutex> lock(m_ResultsMutex);
            m_Results.push_back(std::move(pTask));
        }
    }
}
