// CThreadSignalStack: a thread without a large enough alternate signal
// stack gets one for the object's life and its earlier state back
// afterwards; a thread that has one keeps it untouched.
#include "SharedUtil.SignalStack.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace
{
    stack_t CurrentStack()
    {
        stack_t current = {};
        sigaltstack(nullptr, &current);
        return current;
    }
}

TEST(CThreadSignalStack, GivenForItsLifeUnlessTheThreadHasOne)
{
    struct SCase
    {
        const char* szName;
        size_t      uiOwnSize;   // 0: the thread has none of its own
        bool        bKeepsOwn;   // during the object's life
    };
    const SCase cases[] = {
        { "a thread without one", 0, false },
        { "a thread with a large enough one", SharedUtil::CThreadSignalStack::SIZE, true },
        { "a thread with one of just a quarter", SharedUtil::CThreadSignalStack::SIZE / 4, true },
        { "a thread with one just below a quarter", SharedUtil::CThreadSignalStack::SIZE / 4 - 1, false },
        { "a thread with one too small", SharedUtil::CThreadSignalStack::SIZE / 8, false },
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        // Each case on a fresh thread, which starts without one.
        std::thread([&test] {
            std::vector<char> own(test.uiOwnSize > 0 ? test.uiOwnSize : 1);
            if (test.uiOwnSize > 0)
            {
                stack_t stack = {};
                stack.ss_sp = own.data();
                stack.ss_size = own.size();
                ASSERT_EQ(sigaltstack(&stack, nullptr), 0);
            }
            const stack_t before = CurrentStack();
            {
                SharedUtil::CThreadSignalStack signalStack;
                EXPECT_TRUE(signalStack.IsReady());
                const stack_t during = CurrentStack();
                EXPECT_FALSE(during.ss_flags & SS_DISABLE);
                if (test.bKeepsOwn)
                {
                    EXPECT_EQ(during.ss_sp, own.data());
                }
                else
                {
                    EXPECT_NE(during.ss_sp, own.data());
                    EXPECT_EQ(during.ss_size, SharedUtil::CThreadSignalStack::SIZE);
                }
            }
            const stack_t after = CurrentStack();
            EXPECT_EQ(after.ss_flags & SS_DISABLE, before.ss_flags & SS_DISABLE) << "the earlier state is back";
            if (test.uiOwnSize > 0)
            {
                EXPECT_EQ(after.ss_sp, own.data());
                EXPECT_EQ(after.ss_size, own.size());
            }
            stack_t disable = {};
            disable.ss_flags = SS_DISABLE;
            sigaltstack(&disable, nullptr);
        }).join();
    }
}
