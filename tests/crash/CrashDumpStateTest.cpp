// What the crash-dump layer records of the crashing thread, read straight
// from the dump's bytes: every general register as the thread left it, the
// stack copy from below the stack pointer, and the process's dumpable flag
// as it was when a callback took the crash as handled.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CTempDir.h"
#include "CrashTestSupport.h"

#include <cstring>
#include <vector>
#include <gtest/gtest.h>
#include <unistd.h>

namespace
{
    std::string CrasherPath() { return BuildPath("tests/crash/kvx-crasher"); }

    // Just enough of the file format to find the exception's context and the
    // threads' stacks; offsets as the format defines them.
    class CDumpBytes
    {
    public:
        explicit CDumpBytes(const std::string& strBytes) : m_Bytes(strBytes.begin(), strBytes.end()) {}

        bool Read32(uint32_t uiOffset, uint32_t& uiValue) const { return ReadBytes(uiOffset, &uiValue, 4); }
        bool Read64(uint32_t uiOffset, uint64_t& ullValue) const { return ReadBytes(uiOffset, &ullValue, 8); }

        // The RVA and size of the first stream of the type.
        bool FindStream(uint32_t uiType, uint32_t& uiRva, uint32_t& uiSize) const
        {
            uint32_t uiSignature = 0, uiCount = 0, uiDirectory = 0;
            if (!Read32(0, uiSignature) || uiSignature != 0x504D444D || !Read32(8, uiCount) || !Read32(12, uiDirectory))
                return false;
            for (uint32_t i = 0; i < uiCount; ++i)
            {
                uint32_t uiEntryType = 0;
                const uint32_t uiEntry = uiDirectory + 12 * i;
                if (Read32(uiEntry, uiEntryType) && uiEntryType == uiType)
                    return Read32(uiEntry + 4, uiSize) && Read32(uiEntry + 8, uiRva);
            }
            return false;
        }

        // The exception stream's thread and the RVA of its context.
        bool ExceptionContext(uint32_t& uiThreadId, uint32_t& uiContextRva) const
        {
            uint32_t uiRva = 0, uiSize = 0;
            return FindStream(6, uiRva, uiSize) && uiSize >= 168 && Read32(uiRva, uiThreadId) && Read32(uiRva + 164, uiContextRva);
        }

        // The thread list's entry of the thread: its context and stack start.
        bool ThreadEntry(uint32_t uiThreadId, uint32_t& uiContextRva, uint64_t& ullStackStart, uint32_t& uiStackSize) const
        {
            uint32_t uiRva = 0, uiSize = 0, uiCount = 0;
            if (!FindStream(3, uiRva, uiSize) || !Read32(uiRva, uiCount))
                return false;
            for (uint32_t i = 0; i < uiCount; ++i)
            {
                const uint32_t uiEntry = uiRva + 4 + 48 * i;
                uint32_t       uiId = 0;
                if (Read32(uiEntry, uiId) && uiId == uiThreadId)
                    return Read64(uiEntry + 24, ullStackStart) && Read32(uiEntry + 32, uiStackSize) && Read32(uiEntry + 44, uiContextRva);
            }
            return false;
        }

    private:
        bool ReadBytes(uint32_t uiOffset, void* pValue, size_t uiSize) const
        {
            if (static_cast<size_t>(uiOffset) + uiSize > m_Bytes.size())
                return false;
            memcpy(pValue, m_Bytes.data() + uiOffset, uiSize);
            return true;
        }

        std::vector<unsigned char> m_Bytes;
    };

    struct SRegister
    {
        const char* szName;
        uint32_t    uiOffset;   // in the context record
        uint64_t    ullValue;   // what the crasher loaded into it
    };

#if defined(__x86_64__)
    constexpr bool     WIDE_REGISTERS = true;
    constexpr uint32_t STACK_POINTER_OFFSET = 152;
    constexpr uint32_t INSTRUCTION_POINTER_OFFSET = 248;
    const SRegister    KNOWN_REGISTERS[] = {
        { "rax", 120, 0x1111111111111111ull }, { "rcx", 128, 0x3333333333333333ull }, { "rdx", 136, 0x4444444444444444ull },
        { "rbx", 144, 0x2222222222222222ull }, { "rbp", 160, 0x7777777777777777ull }, { "rsi", 168, 0x5555555555555555ull },
        { "rdi", 176, 0x6666666666666666ull }, { "r8", 184, 0x8888888888888888ull },  { "r9", 192, 0x9999999999999999ull },
        { "r10", 200, 0xaaaaaaaaaaaaaaaaull }, { "r11", 208, 0xbbbbbbbbbbbbbbbbull }, { "r12", 216, 0xccccccccccccccccull },
        { "r13", 224, 0xddddddddddddddddull }, { "r14", 232, 0xeeeeeeeeeeeeeeeeull }, { "r15", 240, 0x0f0f0f0f0f0f0f0full },
    };
#else
    constexpr bool     WIDE_REGISTERS = false;
    constexpr uint32_t STACK_POINTER_OFFSET = 196;
    constexpr uint32_t INSTRUCTION_POINTER_OFFSET = 184;
    const SRegister    KNOWN_REGISTERS[] = {
        { "edi", 156, 0x66666666 }, { "esi", 160, 0x55555555 }, { "ebx", 164, 0x22222222 }, { "edx", 168, 0x44444444 },
        { "ecx", 172, 0x33333333 }, { "eax", 176, 0x11111111 }, { "ebp", 180, 0x77777777 },
    };
#endif

    uint64_t ReadRegister(const CDumpBytes& dump, uint32_t uiContextRva, uint32_t uiOffset)
    {
        if constexpr (WIDE_REGISTERS)
        {
            uint64_t ullValue = 0;
            EXPECT_TRUE(dump.Read64(uiContextRva + uiOffset, ullValue));
            return ullValue;
        }
        uint32_t uiValue = 0;
        EXPECT_TRUE(dump.Read32(uiContextRva + uiOffset, uiValue));
        return uiValue;
    }

    class CrashDumpState : public testing::Test
    {
    protected:
        void SetUp() override { ASSERT_TRUE(m_Dir.MakeDirectory("dumps")); }

        SChildResult Crash(const std::vector<std::string>& arguments)
        {
            SChildOptions child;
            child.strProgram = CrasherPath();
            child.arguments = { "kvx-crasher", m_Dir.Path("dumps") };
            child.arguments.insert(child.arguments.end(), arguments.begin(), arguments.end());
            child.extraEnvironment = SanitizerEnvironment();
            child.iTimeoutMs = 30000;
            return RunChild(child);
        }

        std::vector<std::string> Dumps() const
        {
            std::vector<std::string> dumps;
            for (const std::string& strName : FilesEndingWith(m_Dir.Path("dumps"), ".dmp"))
                dumps.push_back(m_Dir.Path("dumps/" + strName));
            return dumps;
        }

        CTempDir m_Dir;
    };
}

TEST_F(CrashDumpState, RegistersAndStackAreThoseOfTheCrashingThread)
{
    // Two idle threads as well, so that the helper's path through ptrace is
    // the one that writes the dump.
    const SChildResult result = Crash({ "registers", "--threads", "2" });
    EXPECT_EQ(result.iSignal, SIGILL) << result.strStderr;
    unsigned long long ullFault = 0, ullStack = 0;
    const size_t       uiLine = result.strStdout.find("registers ");
    ASSERT_NE(uiLine, std::string::npos) << result.strStdout;
    ASSERT_EQ(sscanf(result.strStdout.c_str() + uiLine, "registers %llx %llx", &ullFault, &ullStack), 2) << result.strStdout;
    const std::vector<std::string> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const CDumpBytes dump(ReadFileText(dumps[0]));

    uint32_t uiThreadId = 0, uiExceptionContext = 0;
    ASSERT_TRUE(dump.ExceptionContext(uiThreadId, uiExceptionContext));
    uint32_t uiThreadContext = 0, uiStackSize = 0;
    uint64_t ullStackStart = 0;
    ASSERT_TRUE(dump.ThreadEntry(uiThreadId, uiThreadContext, ullStackStart, uiStackSize));

    // The exception's context and the crashing thread's entry in the list
    // both hold the registers.
    for (const uint32_t uiContext : { uiExceptionContext, uiThreadContext })
    {
        SCOPED_TRACE(uiContext == uiExceptionContext ? "exception context" : "thread list context");
        for (const SRegister& reg : KNOWN_REGISTERS)
        {
            SCOPED_TRACE(reg.szName);
            EXPECT_EQ(ReadRegister(dump, uiContext, reg.uiOffset), reg.ullValue);
        }
        EXPECT_EQ(ReadRegister(dump, uiContext, STACK_POINTER_OFFSET), ullStack) << "stack pointer";
        EXPECT_EQ(ReadRegister(dump, uiContext, INSTRUCTION_POINTER_OFFSET), ullFault) << "instruction pointer";
    }

    // The copy of the stack holds the stack pointer, and on x86-64 starts
    // at the red zone: 128 bytes below it, which a function may use freely.
    EXPECT_LE(ullStackStart, ullStack);
    EXPECT_GT(ullStackStart + uiStackSize, ullStack);
#if defined(__x86_64__)
    EXPECT_EQ(ullStackStart, ullStack - 128);
#endif
}

TEST_F(CrashDumpState, AHandledCrashLeavesTheDumpableFlagAsItWas)
{
    // The helper that writes the dump needs the flag set; a process that
    // goes on after the callback must get its own setting back.
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> options;
        const char*              szFlag;
    };
    const SCase cases[] = {
        { "not dumpable", { "--not-dumpable" }, "dumpable 0\n" },
        { "dumpable", {}, "dumpable 1\n" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        std::vector<std::string> arguments = { "trap", "--handled", "--threads", "2" };
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const SChildResult result = Crash(arguments);
        EXPECT_TRUE(result.bExited) << "ended by signal " << result.iSignal << "\n" << result.strStderr;
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_NE(result.strStdout.find(c.szFlag), std::string::npos) << result.strStdout;
        const std::vector<std::string> dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_EQ(ReadFileText(m_Dir.Path("dumps/callback.txt")), dumps[0] + " 1\n");
        for (const std::string& strDump : dumps)
            unlink(strDump.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}
