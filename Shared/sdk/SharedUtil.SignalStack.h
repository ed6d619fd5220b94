// An alternate signal stack for the calling thread, so that the handler of a
// fatal signal (the crash reporting) still runs after the thread has
// overflowed its own stack. The threads that SharedUtil starts hold one for
// their whole life; a thread that already has a large enough one keeps it.
//
//     void WorkerMain()
//     {
//         SharedUtil::CThreadSignalStack signalStack;
//         ...
//     }
#pragma once

#include <cstddef>

namespace SharedUtil
{
    class CThreadSignalStack
    {
    public:
        // Gives the calling thread a stack of SIZE bytes unless it has one of
        // at least a quarter of that.
        CThreadSignalStack();
        // Takes the stack back and puts the thread's earlier one (or none)
        // back when it is still in place; on another thread, or under a
        // stack set since, the memory stays reserved.
        ~CThreadSignalStack();
        CThreadSignalStack(const CThreadSignalStack&) = delete;
        CThreadSignalStack& operator=(const CThreadSignalStack&) = delete;

        // The thread has an alternate signal stack, its own or this one.
        bool IsReady() const { return m_bReady; }

        static constexpr size_t SIZE = 256 * 1024;

    private:
        void*  m_pStack = nullptr;
        bool   m_bReady = false;
        void*  m_pPreviousStack = nullptr;   // the thread's earlier stack, when it had one
        size_t m_uiPreviousSize = 0;
    };
}
