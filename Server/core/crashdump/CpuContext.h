// The CPU state of one thread in the minidump's own context layout (AMD64
// on x86-64, x86 on 32-bit), taken from a signal's user context or from the
// registers that ptrace reads from a stopped thread. Safe in a signal handler.
#pragma once

#include "MinidumpFormat.h"

#include <sys/types.h>
#include <ucontext.h>

namespace CrashDump
{
    // The state of a thread whose stack goes into the dump.
    struct SThreadState
    {
        pid_t       iThreadId = 0;
        SCpuContext context = {};
        uint64_t    ullStackPointer = 0;
    };

    void     ContextFromSignal(const ucontext_t& userContext, SCpuContext& context);
    uint64_t StackPointerOf(const SCpuContext& context);
    uint64_t InstructionPointerOf(const SCpuContext& context);

    // Reads the registers of a thread stopped under ptrace; false when the
    // kernel refused the general registers.
    bool ContextFromTracedThread(pid_t iThreadId, SCpuContext& context);
}
