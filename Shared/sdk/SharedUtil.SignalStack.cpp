/*
 * Installs an alternate signal stack for the constructing thread and undoes that on destruction.
 * The constructor records any earlier stack before replacing it, and the destructor needs that
 * record to restore it.
 */
#include "SharedUtil.SignalStack.h"

#include <csignal>
#include <sys/mman.h>

namespace SharedUtil
{
    CThreadSignalStack::CThreadSignalStack()
    {
        stack_t current = {};
        if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size >= SIZE / 4)
        {
            m_bReady = true;
            return;
        }
        // After a failed query current is still all zero, so the null pointer stored here later
        // selects SS_DISABLE.
        if (!(current.ss_flags & SS_DISABLE))
        {
            m_pPreviousStack = current.ss_sp;
            m_uiPreviousSize = current.ss_size;
        }
        void* pStack = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pStack == MAP_FAILED)
            return;
        stack_t stack = {};
        stack.ss_sp = pStack;
        stack.ss_size = SIZE;
        if (sigaltstack(&stack, nullptr) != 0)
        {
            munmap(pStack, SIZE);
            return;
        }
        m_pStack = pStack;
        m_bReady = true;
    }

    CThreadSignalStack::~CThreadSignalStack()
    {
        if (!m_pStack)
            return;
        stack_t current = {};
        // Unmapping is allowed only while this thread's registered stack is ours and not in use.
        if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != m_pStack || (current.ss_flags & SS_ONSTACK))
            return;
        stack_t previous = {};
        previous.ss_sp = m_pPreviousStack;
        previous.ss_size = m_uiPreviousSize;
        previous.ss_flags = m_pPreviousStack ? 0 : SS_DISABLE;
        // The kernel must let go of the memory before it is unmapped.
        if (sigaltstack(&previous, nullptr) == 0)
            munmap(m_pStack, SIZE);
    }
}
