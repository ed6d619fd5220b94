// The crash-dump layer in a small crasher program: every crash kind ends the
// process by its signal and leaves one dump that the readers accept, with
// the crashing function on top, every thread, and no environment.
#include "BuildPaths.h"
#include "CChildProcess.h"
#include "CTempDir.h"
#include "CrashTestSupport.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace
{
    std::string CrasherPath() { return BuildPath("tests/crash/kvx-crasher"); }

    // What one crasher run left, read after the child has ended. The paths are good only until the
    // test unlinks the files at the end of its round.
    struct SCrashRun
    {
        SChildResult             result;
        std::vector<std::string> dumps;       // paths of the *.dmp files
        std::string              strCallback; // DIR/callback.txt
    };

    // GoogleTest builds a new fixture for each test, but the calls of Crash within one test share
    // the dumps directory. The loops therefore unlink the dump and callback.txt at the end of a
    // round: a dump left behind would make the next round's count 2 instead of 1.
    class CrashDumpHandler : public testing::Test
    {
    protected:
        void SetUp() override
        {
            // The string names what is missing and is empty when the readers are there. A fatal
            // failure in SetUp keeps the test body from running, so a machine without the readers
            // gives this one message.
            const std::string strMissing = ReadersMissing();
            ASSERT_TRUE(strMissing.empty()) << "minidump readers missing (scripts/setup.sh installs them): " << strMissing;
            ASSERT_TRUE(m_Dir.MakeDirectory("dumps"));
        }

        // Runs the crasher to its end, then collects whatever lies in the dumps directory, dumps
        // of an earlier call included. It asserts nothing about the outcome, so a test can also
        // use it for a run that should leave no dump. The options come by value because the
        // library kind adds its own to them.
        SCrashRun Crash(const std::string& strKind, std::vector<std::string> options = {})
        {
            SChildOptions child;
            child.strProgram = CrasherPath();
            child.arguments = { "kvx-crasher", m_Dir.Path("dumps"), strKind };
            if (strKind == "library")
                options.insert(options.end(), { "--library", TestModulePath("crash_library") });
            child.arguments.insert(child.arguments.end(), options.begin(), options.end());
            child.extraEnvironment = SanitizerEnvironment();
            // The secret reaches the child through its environment and not through an argument, so
            // finding it in a dump means that environment memory was copied. It must be the value
            // that ExpectNoSecret searches for.
            child.extraEnvironment.push_back("KVX_CRASH_SECRET=" + m_strSecret);
            child.iTimeoutMs = 30000;
            SCrashRun run;
            run.result = RunChild(child);
            for (const std::string& strName : FilesEndingWith(m_Dir.Path("dumps"), ".dmp"))
                run.dumps.push_back(m_Dir.Path("dumps/" + strName));
            run.strCallback = ReadFileText(m_Dir.Path("dumps/callback.txt"));
            return run;
        }

        void ExpectNoSecret(const std::string& strDump)
        {
            // The dump is binary, but std::string keeps zero bytes, so the search covers the whole
            // file. The check for an empty text is needed because a search in nothing also returns
            // npos and would pass.
            const std::string strContent = ReadFileText(strDump);
            ASSERT_FALSE(strContent.empty());
            EXPECT_EQ(strContent.find(m_strSecret), std::string::npos) << "the environment is in the dump";
        }

        CTempDir    m_Dir;
        std::string m_strSecret = UniqueSecret();
    };
}

// The ASSERTs in the loop leave the whole test, so the first kind without exactly one dump ends it
// and the later kinds are not tried.
TEST_F(CrashDumpHandler, EveryCrashKindEndsByItsSignalWithOneReadableDump)
{
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    ASSERT_TRUE(symbols.Add(TestModulePath("crash_library")));
    ASSERT_TRUE(symbols.AddCLibrary());

    for (const SCrashKind& kind : CrashKinds())
    {
        SCOPED_TRACE(kind.szKind);
        if (SkippedUnderSanitizer(kind))
            continue;
        const SCrashRun run = Crash(kind.szKind, { "--threads", "2" });
        EXPECT_FALSE(run.result.bTimedOut);
        EXPECT_EQ(run.result.iSignal, kind.iSignal) << run.result.strStderr;
        ASSERT_EQ(run.dumps.size(), 1u) << run.result.strStderr;
        // The whole text is compared: one line with the dump's path and a 1. A second callback
        // line would fail it as well.
        EXPECT_EQ(run.strCallback, run.dumps[0] + " 1\n");
        // Read and write for the owner alone, because a dump holds process memory.
        EXPECT_EQ(FileMode(run.dumps[0]), 0600u);
        ExpectNoSecret(run.dumps[0]);
        ExpectDumpReadable(run.dumps[0], kind, symbols);

        const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
        // The two idle threads and the main thread; the second-thread kinds add theirs.
        EXPECT_GE(walk.threads.size(), 3u) << walk.strOutput;
        if (std::string(kind.szKind) == "library")
        {
            EXPECT_TRUE(walk.CrashedThreadHasModule("crash_library.so", 2)) << walk.strOutput;
        }

        // Ready for the next kind.
        for (const std::string& strDump : run.dumps)
            unlink(strDump.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

// A thread that has used up its stack has no room for a handler's frame, so its SIGSEGV can be
// handled only on an alternate stack.
TEST_F(CrashDumpHandler, StackOverflowOnAThreadWithItsOwnAlternateStackIsCaught)
{
#if defined(KVX_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's signal wrapper does not always get through a stack overflow";
#endif
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    const SCrashRun run = Crash("preparedoverflow");
    EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
    ASSERT_EQ(run.dumps.size(), 1u);
    EXPECT_EQ(run.strCallback, run.dumps[0] + " 1\n");
    const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
    EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByStackOverflow", 1)) << walk.strOutput;
    EXPECT_GE(walk.threads.size(), 2u) << "the main thread is there too";
}

// Walks the minidump by hand instead of through a reader. The header has the number of streams at
// offset 8 and the position of the directory at offset 12; each directory entry takes 12 bytes for
// type, size and file offset.
TEST_F(CrashDumpHandler, DumpHasItsStreamsAndNeverTheEnvironment)
{
    const SCrashRun run = Crash("null");
    ASSERT_EQ(run.dumps.size(), 1u);
    const std::string strDump = ReadFileText(run.dumps[0]);
    ASSERT_GE(strDump.size(), 32u);
    // Reads four bytes at any offset, aligned or not. Past the end it gives 0 instead of reading
    // outside the string: with 100 bytes, offset 96 is read, but offset 97 gives 0 because 101 is
    // greater than 100.
    auto word = [&strDump](size_t uiOffset) {
        uint32_t uiValue = 0;
        if (uiOffset + 4 <= strDump.size())
            memcpy(&uiValue, strDump.data() + uiOffset, 4);
        return uiValue;
    };
    EXPECT_EQ(strDump.substr(0, 4), "MDMP");
    // The version is in the low 16 bits; the upper half is left to the writer of the dump, so it
    // is masked off.
    EXPECT_EQ(word(4) & 0xFFFF, 0xA793u);
    const uint32_t     uiCount = word(8);
    const uint32_t     uiDirectory = word(12);
    std::set<uint32_t> types;
    for (uint32_t i = 0; i < uiCount; ++i)
    {
        const uint32_t uiType = word(uiDirectory + 12 * i);
        const uint32_t uiSize = word(uiDirectory + 12 * i + 4);
        const uint32_t uiRva = word(uiDirectory + 12 * i + 8);
        // Widened to 64 bits so that the sum cannot wrap: 0xFFFFFFF0 plus 0x20 would be 0x10 in 32
        // bits and seem to lie inside the file.
        EXPECT_LE(static_cast<uint64_t>(uiRva) + uiSize, strDump.size()) << "stream " << uiType;
        types.insert(uiType);
    }
    // Threads, modules, memory, exception, system, misc, memory info; the
    // Linux cpuinfo, status, release, cmdline, auxv and maps; our notes.
    const std::set<uint32_t> expected = { 3, 4, 5, 6, 7, 15, 16, 0x47670003, 0x47670004, 0x47670005, 0x47670006, 0x47670008, 0x47670009,
                                          0x4B560001 };
    // Equality works both ways, so a stream added to the writer needs its number in the list
    // above. The set drops order and repeats; only the types present are compared.
    EXPECT_EQ(types, expected);
    EXPECT_EQ(types.count(0x47670007), 0u) << "the environment stream";
}

// Holds the note against the dump: the number of captured threads that follows from the note has
// to be the number that the stackwalk finds.
TEST_F(CrashDumpHandler, CaptureNotesSayHowTheThreadsWereTaken)
{
    // The crasher's main thread and four idle ones; a sanitizer may add a
    // thread of its own, so the process's count comes from the note.
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> options;
        const char*              szNote;     // followed by the thread count of the process
        bool                     bAllThreads;
    };
    const SCase cases[] = {
        { "ptrace allowed", { "--threads", "4" }, "captured (the crashing thread from its signal, the others through ptrace)", true },
        { "ptrace refused", { "--threads", "4", "--deny-ptrace" }, " is in the dump", false },
    };
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        const SCrashRun run = Crash("null", test.options);
        EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
        ASSERT_EQ(run.dumps.size(), 1u);
        const std::string strDump = ReadFileText(run.dumps[0]);
        ASSERT_NE(strDump.find(test.szNote), std::string::npos);
        int iCaptured = 0, iProcess = 0;
        if (test.bAllThreads)
        {
            const size_t uiNote = strDump.find("threads: ");
            ASSERT_NE(uiNote, std::string::npos);
            // sscanf counts the converted numbers, not the text after the last one, so the 2 does
            // not prove that "captured" follows. The search for szNote above covers that wording.
            ASSERT_EQ(sscanf(strDump.c_str() + uiNote, "threads: %d of %d captured", &iCaptured, &iProcess), 2);
            EXPECT_EQ(iCaptured, iProcess);
        }
        else
        {
            const size_t uiNote = strDump.find("threads: ptrace refused (errno 1); only the crashing thread of ");
            ASSERT_NE(uiNote, std::string::npos);
            ASSERT_EQ(sscanf(strDump.c_str() + uiNote, "threads: ptrace refused (errno 1); only the crashing thread of %d", &iProcess), 1);
            // This note gives only the process's count. The one captured thread is the crashing
            // one, so the stackwalk below must list exactly 1 thread while iProcess is still at
            // least 5.
            iCaptured = 1;
        }
        EXPECT_GE(iProcess, 5);
        const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
        EXPECT_EQ(walk.threads.size(), static_cast<size_t>(iCaptured)) << walk.strOutput;
        EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", 1)) << walk.strOutput;
        EXPECT_EQ(RunMinidumpDump(run.dumps[0]), 0);
        for (const std::string& strFile : run.dumps)
            unlink(strFile.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

// Both cases ask for the ordinary null crash and add the second fault by an option. That fault
// must neither start another dump nor keep the process from ending by SIGSEGV.
TEST_F(CrashDumpHandler, SecondFaultsNeverHangAndLeaveOneDump)
{
    struct SCase
    {
        const char*              szName;
        std::vector<std::string> options;
    };
    const SCase cases[] = {
        { "a crash inside the callback", { "--callback-crash" } },
        { "two threads crashing at once", { "--twice" } },
    };
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        const SCrashRun run = Crash("null", test.options);
        EXPECT_FALSE(run.result.bTimedOut);
        EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
        ASSERT_EQ(run.dumps.size(), 1u);
        EXPECT_EQ(run.strCallback, run.dumps[0] + " 1\n");
        for (const std::string& strFile : run.dumps)
            unlink(strFile.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

TEST_F(CrashDumpHandler, ThreadsThatDoNotStopAreLeftOutWithinTheStatedTime)
{
    // A thread waiting inside vfork cannot be stopped: the helper leaves it
    // out a second after it asked all threads to stop, however many there
    // are, and so finishes well within its own four seconds; the threads
    // that did stop are in the dump.
#if defined(KVX_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer turns vfork into fork, so no thread waits inside it";
#endif
    struct SCase
    {
        const char* szName;
        const char* szUnstoppable;
        const char* szNote;
        // The lower limit stays at 3 whether 1, 3 or 5 threads cannot be stopped, because those
        // left out do not count: 1 main thread and 2 idle ones.
        size_t      uiThreads;
    };
    const SCase cases[] = {
        { "one", "1", "threads: 1 did not stop within 1000 ms and are left out", 3 },
        { "three", "3", "threads: 3 did not stop within 1000 ms and are left out", 3 },
        { "five", "5", "threads: 5 did not stop within 1000 ms and are left out", 3 },
    };
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szName);
        const SCrashRun run = Crash("null", { "--threads", "2", "--unstoppable-threads", test.szUnstoppable });
        EXPECT_FALSE(run.result.bTimedOut);
        EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
        ASSERT_EQ(run.dumps.size(), 1u);
        EXPECT_EQ(run.strCallback, run.dumps[0] + " 1\n");
        const std::string strDump = ReadFileText(run.dumps[0]);
        EXPECT_NE(strDump.find(test.szNote), std::string::npos);
        EXPECT_NE(strDump.find("writer: helper process "), std::string::npos) << "the helper was not given up";
        const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
        // The main thread and the two idle ones; a sanitizer may add one.
        EXPECT_GE(walk.threads.size(), test.uiThreads) << walk.strOutput;
        EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", 1)) << walk.strOutput;
        for (const std::string& strFile : run.dumps)
            unlink(strFile.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

TEST_F(CrashDumpHandler, EarlierHandlersComeBackAndTheProcessEndsAsWithoutUs)
{
    // Without the layer: the signal's own end. With an earlier handler of
    // the program's own: that one runs after the dump.
    const SCrashRun plain = Crash("null", { "--no-handler" });
    // The standard for comparison: the bare crash ends by SIGSEGV. It leaves no dump, so the next
    // run can expect a count of 1 without any cleaning up in between.
    EXPECT_EQ(plain.result.iSignal, SIGSEGV);
    EXPECT_TRUE(plain.dumps.empty());

    const SCrashRun chained = Crash("null", { "--previous-handler" });
    // The earlier handler exits, so here the process ends with a status and not by a signal. The
    // dump shows that the layer had done its work before that handler ran.
    EXPECT_TRUE(chained.result.bExited);
    EXPECT_EQ(chained.result.iExitStatus, 77) << "the earlier SIGSEGV handler exits with 77";
    EXPECT_EQ(chained.dumps.size(), 1u);
}

TEST_F(CrashDumpHandler, StackOverflowDumpsShowTheRecursion)
{
    // After an overflow the stack pointer is below the stack: the dump
    // takes the stack from the first readable memory above it.
#if defined(KVX_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer's signal wrapper does not always get through a stack overflow";
#endif
    struct SCase
    {
        const char* szKind;
        const char* szFunction;
        size_t      uiFrames;   // of the function, at least
    };
    // Frames of 1 MiB leave the stack pointer that far below the stack; the
    // stack the dump keeps from there holds the top frame and the return
    // into the one before it.
    const SCase cases[] = {
        { "overflow", "CrashByStackOverflow", 10 },
        { "preparedoverflow", "CrashByStackOverflow", 10 },
        { "scheduleroverflow", "CrashByStackOverflow", 10 },
        { "bigframeoverflow", "CrashByStackOverflowInBigFrames", 2 },
    };
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szKind);
        const SCrashRun run = Crash(test.szKind);
        EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
        ASSERT_EQ(run.dumps.size(), 1u);
        const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
        EXPECT_GE(walk.CrashedThreadFramesIn(test.szFunction), test.uiFrames) << walk.strOutput;
        for (const std::string& strFile : run.dumps)
            unlink(strFile.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

TEST_F(CrashDumpHandler, LibraryReplacedOnDiskKeepsItsFramesNamed)
{
    // The module's file name in the dump is the one its symbols are filed
    // under, without the "(deleted)" the kernel adds.
    ASSERT_TRUE(m_Dir.MakeDirectory("lib"));
    // The run replaces the library's file, so it works on a copy and leaves the built module alone
    // for the other tests.
    ASSERT_TRUE(m_Dir.CopyFile(TestModulePath("crash_library"), "lib/crash_library.so"));
    CSymbolStore symbols(m_Dir.Path("symbols"));
    ASSERT_TRUE(symbols.Add(CrasherPath()));
    // The symbols have to be taken before the run, while the file on disk is still the one that
    // will be loaded.
    ASSERT_TRUE(symbols.Add(m_Dir.Path("lib/crash_library.so")));
    // Set up by hand because Crash would add a --library of its own for this kind, naming the
    // built module instead of the copy.
    SChildOptions child;
    child.strProgram = CrasherPath();
    child.arguments = { "kvx-crasher", m_Dir.Path("dumps"), "library", "--library", m_Dir.Path("lib/crash_library.so"), "--replace-library" };
    child.extraEnvironment = SanitizerEnvironment();
    const SChildResult result = RunChild(child);
    EXPECT_EQ(result.iSignal, SIGSEGV) << result.strStderr;
    const std::vector<std::string> dumps = FilesEndingWith(m_Dir.Path("dumps"), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    const SStackwalk walk = RunStackwalk(m_Dir.Path("dumps/" + dumps[0]), symbols);
    EXPECT_TRUE(walk.CrashedThreadHasModule("crash_library.so", 2)) << walk.strOutput;
    EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashByNullWrite", 2)) << walk.strOutput;
    EXPECT_TRUE(walk.CrashedThreadHasFunction("CrashInLibrary", 3)) << walk.strOutput;
}

TEST_F(CrashDumpHandler, FaultAddressIsZeroForASignalThatAProcessSent)
{
    // A sent signal's information carries the sender's process id where a
    // fault's carries the address.
    struct SCase
    {
        const char* szKind;
        bool        bAddressZero;
    };
    // abort sends with tkill; kill is how a watchdog's SIGABRT or an
    // operator's "kill -SEGV" comes.
    const SCase cases[] = { { "abort", true }, { "kill", true }, { "bus", false } };
    CSymbolStore symbols(m_Dir.Path("symbols"));
    for (const SCase& test : cases)
    {
        SCOPED_TRACE(test.szKind);
        const SCrashRun run = Crash(test.szKind);
        ASSERT_EQ(run.dumps.size(), 1u);
        const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
        ASSERT_TRUE(walk.bRan) << walk.strOutput;
        EXPECT_EQ(walk.strCrashAddress == "0x0", test.bAddressZero) << walk.strCrashAddress;
        for (const std::string& strFile : run.dumps)
            unlink(strFile.c_str());
        unlink(m_Dir.Path("dumps/callback.txt").c_str());
    }
}

TEST_F(CrashDumpHandler, HelperThatNeverFinishesIsGivenUpWithinItsTime)
{
    // The helper is stopped as it starts: after its 4 s the crashing
    // thread writes the dump itself, and the process ends by its signal
    // well before the run's own time-out.
#if defined(KVX_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer turns vfork into fork, so the helper may finish before it is stopped";
#endif
    const auto      start = std::chrono::steady_clock::now();
    const SCrashRun run = Crash("null", { "--unstoppable-threads", "1", "--stop-helper" });
    const long long llMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(run.result.bTimedOut);
    EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
    EXPECT_LT(llMs, 8000) << "ms from the start to the end";
    ASSERT_EQ(run.dumps.size(), 1u) << run.result.strStderr;
    EXPECT_EQ(run.strCallback, run.dumps[0] + " 1\n");
    const std::string strDump = ReadFileText(run.dumps[0]);
    const size_t      uiWriter = strDump.find("writer: ");
    EXPECT_NE(strDump.find("writer: the crashing thread; the helper did not finish within 4000 ms\n"), std::string::npos)
        << (uiWriter == std::string::npos ? "no writer note" : strDump.substr(uiWriter, strDump.find('\n', uiWriter) - uiWriter));
    EXPECT_NE(strDump.find("threads: only the crashing thread\n"), std::string::npos);
}

// Linux allows a thread one tracer at a time, so the thread that is already traced cannot be taken
// through ptrace again. Of the main thread and two idle ones, at least 2 remain.
TEST_F(CrashDumpHandler, ThreadThatAnotherTracerHoldsIsLeftOutWithTheReason)
{
    const SCrashRun run = Crash("null", { "--threads", "2", "--traced-thread" });
    EXPECT_EQ(run.result.iSignal, SIGSEGV) << run.result.strStderr;
    ASSERT_EQ(run.dumps.size(), 1u) << run.result.strStderr;
    const std::string strDump = ReadFileText(run.dumps[0]);
    EXPECT_NE(strDump.find("threads: 1 held by another tracer (process "), std::string::npos);
    CSymbolStore     symbols(m_Dir.Path("symbols"));
    const SStackwalk walk = RunStackwalk(run.dumps[0], symbols);
    EXPECT_GE(walk.threads.size(), 2u) << "the main thread and the idle one that is not held";
}
