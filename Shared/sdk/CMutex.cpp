/*
 * Wraps one heap-allocated pthread mutex and turns a non-zero result from creating, locking or
 * unlocking it into an exception.
 */
#include "CMutex.h"

#include <memory>
#include <system_error>

namespace SharedUtil
{
    namespace
    {
        void ThrowIfFailed(int iResult, const char* szWhat)
        {
            if (iResult != 0)
                throw std::system_error(iResult, std::system_category(), szWhat);
        }
    }

    CMutex::CMutex()
    {
        // If initialisation throws, the destructor does not run, so the unique_ptr frees the
        // memory; release gives it up only after success.
        auto pMutex = std::make_unique<pthread_mutex_t>();
        ThrowIfFailed(pthread_mutex_init(pMutex.get(), nullptr), "pthread_mutex_init");
        m_pMutex = pMutex.release();
    }

    CMutex::~CMutex()
    {
        pthread_mutex_destroy(m_pMutex);
        delete m_pMutex;
    }

    void CMutex::Lock()
    {
        ThrowIfFailed(pthread_mutex_lock(m_pMutex), "pthread_mutex_lock");
    }

    void CMutex::Unlock()
    {
        ThrowIfFailed(pthread_mutex_unlock(m_pMutex), "pthread_mutex_unlock");
    }
}
