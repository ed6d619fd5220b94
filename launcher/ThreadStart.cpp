// Every thread of the server process starts through here, those that a mod
// starts itself (std::thread, pthread_create) included: the launcher's
// pthread_create comes first in the process's symbol lookup, so the core
// and every loaded module bind to it. It hands each new thread an alternate
// signal stack before the thread's own start routine runs, so that the
// crash reporting catches a stack overflow on any thread.
#include "SharedUtil.SignalStack.h"

#include <cerrno>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
    typedef int (*PfnCreateThread)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

    struct SThreadStart
    {
        void* (*pfnRoutine)(void*);
        void* pArgument;
    };

    // The new thread's first function. pthread_exit and cancellation unwind
    // through here too, so the stack is given back however the thread ends.
    void* StartWithSignalStack(void* pStart)
    {
        const SThreadStart start = *static_cast<SThreadStart*>(pStart);
        delete static_cast<SThreadStart*>(pStart);
        SharedUtil::CThreadSignalStack signalStack;
        return start.pfnRoutine(start.pArgument);
    }

    PfnCreateThread CLibraryCreateThread()
    {
        static const PfnCreateThread pfnCreate = reinterpret_cast<PfnCreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
        return pfnCreate;
    }
}

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* pThread, const pthread_attr_t* pAttributes,
                                                                     void* (*pfnRoutine)(void*), void* pArgument)
{
    const PfnCreateThread pfnCreate = CLibraryCreateThread();
    if (!pfnCreate)
        return EAGAIN;
    SThreadStart* pStart = new (std::nothrow) SThreadStart{ pfnRoutine, pArgument };
    if (!pStart)
        return EAGAIN;
    const int iResult = pfnCreate(pThread, pAttributes, StartWithSignalStack, pStart);
    if (iResult != 0)
        delete pStart;
    return iResult;
}
