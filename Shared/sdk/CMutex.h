// CMutex: a plain, non-recursive lock around one operating-system mutex.
// It guards small pieces of process-wide state (the tick count, for one);
// a thread that locks it twice without unlocking blocks forever.
//
//     CMutex mutex;
//     {
//         CMutexLock lock(mutex);
//         // ... touch the guarded state ...
//     }
#pragma once

#include <pthread.h>

namespace SharedUtil
{
    class CMutex
    {
    public:
        // Failures of the OS calls raise std::system_error.
        CMutex();
        ~CMutex();
        CMutex(const CMutex&) = delete;
        CMutex& operator=(const CMutex&) = delete;

        void Lock();
        void Unlock();

    private:
        pthread_mutex_t* m_pMutex;
    };

    // Holds a CMutex locked for the life of the scope.
    class CMutexLock
    {
    public:
        explicit CMutexLock(CMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
        ~CMutexLock() { m_Mutex.Unlock(); }
        CMutexLock(const CMutexLock&) = delete;
        CMutexLock& operator=(const CMutexLock&) = delete;

    private:
        CMutex& m_Mutex;
    };
}
