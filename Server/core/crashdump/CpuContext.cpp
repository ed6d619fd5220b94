/*
 * Translates a thread's registers into the CPU record of the dump, with one set of functions for
 * x86-64 and one for 32-bit x86, chosen at compile time. The registers come either from the frame
 * that the kernel hands to a signal handler or, for a thread stopped by ptrace, from the kernel on
 * request. Both ways clear the record first and fill the same layout, so a register that the
 * source does not supply reads as 0. The two small accessors let callers such as CThreadCapture
 * get the stack and instruction pointers without knowing the architecture.
 */
#include "CpuContext.h"

#include <cstring>
#include <sys/ptrace.h>
#include <sys/user.h>

namespace CrashDump
{
#if defined(__x86_64__)
    // Only copies memory and makes no system call, which suits a signal handler. The x86-64 signal
    // frame has no slots for ds and es, so these two stay 0 here, unlike in
    // ContextFromTracedThread.
    void ContextFromSignal(const ucontext_t& userContext, SCpuContext& context)
    {
        memset(&context, 0, sizeof(context));
        const greg_t* pRegisters = userContext.uc_mcontext.gregs;
        context.uiFlags = CONTEXT_AMD64 | CONTEXT_PARTS_FULL;
        // cs, gs, fs and ss share one register slot, 16 bits each.
        const uint64_t ullSegments = static_cast<uint64_t>(pRegisters[REG_CSGSFS]);
        // The casts keep the low 16 bits after each shift. A slot of 0x002B000000000033 gives cs
        // 0x33, gs 0, fs 0 and ss 0x2B.
        context.usCs = static_cast<uint16_t>(ullSegments);
        context.usGs = static_cast<uint16_t>(ullSegments >> 16);
        context.usFs = static_cast<uint16_t>(ullSegments >> 32);
        context.usSs = static_cast<uint16_t>(ullSegments >> 48);
        context.uiEflags = static_cast<uint32_t>(pRegisters[REG_EFL]);
        context.ullRax = static_cast<uint64_t>(pRegisters[REG_RAX]);
        context.ullRcx = static_cast<uint64_t>(pRegisters[REG_RCX]);
        context.ullRdx = static_cast<uint64_t>(pRegisters[REG_RDX]);
        context.ullRbx = static_cast<uint64_t>(pRegisters[REG_RBX]);
        context.ullRsp = static_cast<uint64_t>(pRegisters[REG_RSP]);
        context.ullRbp = static_cast<uint64_t>(pRegisters[REG_RBP]);
        context.ullRsi = static_cast<uint64_t>(pRegisters[REG_RSI]);
        context.ullRdi = static_cast<uint64_t>(pRegisters[REG_RDI]);
        context.ullR8 = static_cast<uint64_t>(pRegisters[REG_R8]);
        context.ullR9 = static_cast<uint64_t>(pRegisters[REG_R9]);
        context.ullR10 = static_cast<uint64_t>(pRegisters[REG_R10]);
        context.ullR11 = static_cast<uint64_t>(pRegisters[REG_R11]);
        context.ullR12 = static_cast<uint64_t>(pRegisters[REG_R12]);
        context.ullR13 = static_cast<uint64_t>(pRegisters[REG_R13]);
        context.ullR14 = static_cast<uint64_t>(pRegisters[REG_R14]);
        context.ullR15 = static_cast<uint64_t>(pRegisters[REG_R15]);
        context.ullRip = static_cast<uint64_t>(pRegisters[REG_RIP]);
        // On x86-64 the floating-point pointer addresses the FXSAVE image.
        if (userContext.uc_mcontext.fpregs)
        {
            memcpy(context.fxsave, userContext.uc_mcontext.fpregs, sizeof(context.fxsave));
            // MXCSR lies at byte 24 of the FXSAVE image. The record holds it a second time in a
            // field of its own, and both must agree. Without a floating-point pointer both stay 0.
            memcpy(&context.uiMxcsr, context.fxsave + 24, sizeof(context.uiMxcsr));
        }
    }

    // CThreadCapture stores this value with each captured thread; the stack copy starts from it.
    uint64_t StackPointerOf(const SCpuContext& context) { return context.ullRsp; }
    uint64_t InstructionPointerOf(const SCpuContext& context) { return context.ullRip; }

    // The thread must be traced by the calling thread and already stopped, or ptrace refuses the
    // request; CThreadCapture therefore waits for the stop first. False means that the general
    // registers could not be read, and the record is then all zero, flags included.
    bool ContextFromTracedThread(pid_t iThreadId, SCpuContext& context)
    {
        memset(&context, 0, sizeof(context));
        struct user_regs_struct registers = {};
        if (ptrace(PTRACE_GETREGS, iThreadId, nullptr, &registers) != 0)
            return false;
        context.uiFlags = CONTEXT_AMD64 | CONTEXT_PARTS_FULL;
        // ptrace gives each segment register a wide field of its own, so no shifting is needed as
        // in the signal frame; the selector is the low 16 bits.
        context.usCs = static_cast<uint16_t>(registers.cs);
        context.usDs = static_cast<uint16_t>(registers.ds);
        context.usEs = static_cast<uint16_t>(registers.es);
        context.usFs = static_cast<uint16_t>(registers.fs);
        context.usGs = static_cast<uint16_t>(registers.gs);
        context.usSs = static_cast<uint16_t>(registers.ss);
        context.uiEflags = static_cast<uint32_t>(registers.eflags);
        context.ullRax = registers.rax;
        context.ullRcx = registers.rcx;
        context.ullRdx = registers.rdx;
        context.ullRbx = registers.rbx;
        context.ullRsp = registers.rsp;
        context.ullRbp = registers.rbp;
        context.ullRsi = registers.rsi;
        context.ullRdi = registers.rdi;
        context.ullR8 = registers.r8;
        context.ullR9 = registers.r9;
        context.ullR10 = registers.r10;
        context.ullR11 = registers.r11;
        context.ullR12 = registers.r12;
        context.ullR13 = registers.r13;
        context.ullR14 = registers.r14;
        context.ullR15 = registers.r15;
        context.ullRip = registers.rip;
        struct user_fpregs_struct floating = {};
        // On x86-64 this ptrace structure is the FXSAVE image itself, so it can be copied whole.
        // The assertion stops the build if the two sizes ever differ, since the copy below would
        // then run past one of them.
        static_assert(sizeof(floating) == sizeof(context.fxsave));
        // A failure here does not fail the function: the general registers are enough to find the
        // stack, and the floating-point part stays 0.
        if (ptrace(PTRACE_GETFPREGS, iThreadId, nullptr, &floating) == 0)
        {
            memcpy(context.fxsave, &floating, sizeof(context.fxsave));
            context.uiMxcsr = floating.mxcsr;
        }
        return true;
    }
#elif defined(__i386__)
    // The 32-bit counterpart, also without system calls. Here each segment register has its own
    // slot, and the floating-point state may come in an old and an extended form.
    void ContextFromSignal(const ucontext_t& userContext, SCpuContext& context)
    {
        memset(&context, 0, sizeof(context));
        const greg_t* pRegisters = userContext.uc_mcontext.gregs;
        context.uiFlags = CONTEXT_X86 | CONTEXT_PARTS_FULL;
        // A selector is 16 bits wide but its slot is 32, so the mask drops whatever the upper half
        // holds: 0x0001002B becomes 0x2B. The same goes for the other segment registers.
        context.uiGs = static_cast<uint32_t>(pRegisters[REG_GS]) & 0xFFFF;
        context.uiFs = static_cast<uint32_t>(pRegisters[REG_FS]) & 0xFFFF;
        context.uiEs = static_cast<uint32_t>(pRegisters[REG_ES]) & 0xFFFF;
        context.uiDs = static_cast<uint32_t>(pRegisters[REG_DS]) & 0xFFFF;
        context.uiEdi = static_cast<uint32_t>(pRegisters[REG_EDI]);
        context.uiEsi = static_cast<uint32_t>(pRegisters[REG_ESI]);
        context.uiEbx = static_cast<uint32_t>(pRegisters[REG_EBX]);
        context.uiEdx = static_cast<uint32_t>(pRegisters[REG_EDX]);
        context.uiEcx = static_cast<uint32_t>(pRegisters[REG_ECX]);
        context.uiEax = static_cast<uint32_t>(pRegisters[REG_EAX]);
        context.uiEbp = static_cast<uint32_t>(pRegisters[REG_EBP]);
        context.uiEip = static_cast<uint32_t>(pRegisters[REG_EIP]);
        context.uiCs = static_cast<uint32_t>(pRegisters[REG_CS]) & 0xFFFF;
        context.uiEflags = static_cast<uint32_t>(pRegisters[REG_EFL]);
        context.uiEsp = static_cast<uint32_t>(pRegisters[REG_ESP]);
        context.uiSs = static_cast<uint32_t>(pRegisters[REG_SS]) & 0xFFFF;
        // The kernel's 32-bit frame: the FSAVE image (108 bytes), a status
        // word and a magic word that is 0 when the FXSAVE image follows.
        const uint8_t* pFloating = reinterpret_cast<const uint8_t*>(userContext.uc_mcontext.fpregs);
        if (pFloating)
        {
            // The older FSAVE form is present whenever the pointer is set, so it is copied without
            // looking at the magic word.
            memcpy(context.floatSave, pFloating, 108);
            uint16_t usMagic = 0xFFFF;
            // The offsets follow from the frame: 108 bytes of image and 2 of status put the magic
            // word at 110, and its own 2 bytes put the next image at 112. memcpy reads it without
            // any demand on alignment.
            memcpy(&usMagic, pFloating + 110, sizeof(usMagic));
            if (usMagic == 0)
            {
                memcpy(context.extended, pFloating + 112, sizeof(context.extended));
                // Set only together with the copy, so that a reader of the dump does not take a
                // zeroed area for real register contents.
                context.uiFlags |= CONTEXT_PARTS_X86_EXTENDED;
            }
        }
    }

    uint64_t StackPointerOf(const SCpuContext& context) { return context.uiEsp; }
    uint64_t InstructionPointerOf(const SCpuContext& context) { return context.uiEip; }

    // Same contract as the x86-64 form: the thread must be stopped and traced by the caller, and
    // only a failure to read the general registers answers false. The two floating-point requests
    // that follow are each optional.
    bool ContextFromTracedThread(pid_t iThreadId, SCpuContext& context)
    {
        memset(&context, 0, sizeof(context));
        struct user_regs_struct registers = {};
        if (ptrace(PTRACE_GETREGS, iThreadId, nullptr, &registers) != 0)
            return false;
        context.uiFlags = CONTEXT_X86 | CONTEXT_PARTS_FULL;
        context.uiGs = static_cast<uint32_t>(registers.xgs) & 0xFFFF;
        context.uiFs = static_cast<uint32_t>(registers.xfs) & 0xFFFF;
        context.uiEs = static_cast<uint32_t>(registers.xes) & 0xFFFF;
        context.uiDs = static_cast<uint32_t>(registers.xds) & 0xFFFF;
        context.uiEdi = static_cast<uint32_t>(registers.edi);
        context.uiEsi = static_cast<uint32_t>(registers.esi);
        context.uiEbx = static_cast<uint32_t>(registers.ebx);
        context.uiEdx = static_cast<uint32_t>(registers.edx);
        context.uiEcx = static_cast<uint32_t>(registers.ecx);
        context.uiEax = static_cast<uint32_t>(registers.eax);
        context.uiEbp = static_cast<uint32_t>(registers.ebp);
        context.uiEip = static_cast<uint32_t>(registers.eip);
        context.uiCs = static_cast<uint32_t>(registers.xcs) & 0xFFFF;
        context.uiEflags = static_cast<uint32_t>(registers.eflags);
        context.uiEsp = static_cast<uint32_t>(registers.esp);
        context.uiSs = static_cast<uint32_t>(registers.xss) & 0xFFFF;
        struct user_fpregs_struct floating = {};
        // Copies the smaller of the two sizes, so that neither the structure is read past its end
        // nor more than the 108 bytes of the FSAVE image are written.
        if (ptrace(PTRACE_GETFPREGS, iThreadId, nullptr, &floating) == 0)
            memcpy(context.floatSave, &floating, sizeof(floating) < 108 ? sizeof(floating) : 108);
        struct user_fpxregs_struct extended = {};
        static_assert(sizeof(extended) == sizeof(context.extended));
        // This request fails on a processor without FXSAVE support. The extended area then stays 0
        // and its flag unset, and the older form above still carries the x87 registers if it could
        // be read.
        if (ptrace(PTRACE_GETFPXREGS, iThreadId, nullptr, &extended) == 0)
        {
            memcpy(context.extended, &extended, sizeof(context.extended));
            context.uiFlags |= CONTEXT_PARTS_X86_EXTENDED;
        }
        return true;
    }
#endif
}
