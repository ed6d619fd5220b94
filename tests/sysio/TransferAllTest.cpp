// The whole-buffer loop against a scripted system call: short moves,
// interruptions, failures and calls that move nothing; and WriteAll through
// a real pipe.
#include "TransferAll.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

using namespace SysIo;

namespace
{
    // One answer of the scripted call: bytes moved, or -1 with errno.
    struct SStep
    {
        ssize_t iResult;
        int     iErrno;
    };
}

// Runs the loop over a 10-byte buffer, with each row scripting what the call answers. In the rows
// that succeed the moves add up to 10, as in 3 + 3 + 4.
TEST(TransferAll, FollowsTheCallsAnswers)
{
    const struct
    {
        const char*         szName;
        std::vector<SStep>  steps;
        bool                bExpected;
        // An interrupted call is made again from the same place, so its offset appears twice: in
        // the third row 0, 0, 4, 4. A call that fails or moves nothing is the last one.
        std::vector<size_t> expectedDone;   // uiDone of each call
    } cases[] = {
        { "all at once", { { 10, 0 } }, true, { 0 } },
        { "in short moves", { { 3, 0 }, { 3, 0 }, { 4, 0 } }, true, { 0, 3, 6 } },
        { "interrupted, then on", { { -1, EINTR }, { 4, 0 }, { -1, EINTR }, { 6, 0 } }, true, { 0, 0, 4, 4 } },
        { "a failure ends it", { { 4, 0 }, { -1, EIO } }, false, { 0, 4 } },
        { "nothing moved ends it", { { 4, 0 }, { 0, 0 } }, false, { 0, 4 } },
        { "would block is a failure", { { -1, EAGAIN } }, false, { 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        char                buffer[10] = {};
        size_t              uiCall = 0;
        std::vector<size_t> done;
        const bool          bResult = TransferAll(buffer, sizeof(buffer), [&](char* pNext, size_t uiLeft, size_t uiDone) -> ssize_t {
            // Pointer, rest and offset must agree on every call; after 3 bytes moved they are
            // buffer + 3, 7 and 3.
            EXPECT_EQ(pNext, buffer + uiDone);
            EXPECT_EQ(uiLeft, sizeof(buffer) - uiDone);
            done.push_back(uiDone);
            // Past the end of the script the answer is 0, which ends the loop. One call too many
            // then shows as an extra offset in done, not as an endless test.
            if (uiCall >= c.steps.size())
                return 0;
            const SStep& step = c.steps[uiCall++];
            // Set before returning, because after -1 the loop tells an interruption from a failure
            // by errno.
            errno = step.iErrno;
            return step.iResult;
        });
        EXPECT_EQ(bResult, c.bExpected);
        EXPECT_EQ(done, c.expectedDone);
    }
}

// With length 0 the null buffer must not matter. The callback would answer -1, so a stray call
// would also spoil the result.
TEST(TransferAll, NothingToMoveCallsNothing)
{
    bool bCalled = false;
    EXPECT_TRUE(TransferAll(static_cast<const char*>(nullptr), 0, [&](const char*, size_t, size_t) -> ssize_t {
        bCalled = true;
        return -1;
    }));
    EXPECT_FALSE(bCalled);
}

TEST(TransferAll, WriteAllThroughAPipe)
{
    int iPipe[2];
    ASSERT_EQ(pipe(iPipe), 0);
    const std::string strText = "KVX:DQ Server crash report.\n";
    // The text is far smaller than a pipe's capacity, so the write finishes although nobody has
    // read yet.
    EXPECT_TRUE(WriteAll(iPipe[1], strText.data(), strText.size()));
    close(iPipe[1]);
    char          buffer[64] = {};
    const ssize_t iRead = read(iPipe[0], buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer, iRead > 0 ? static_cast<size_t>(iRead) : 0), strText);
    // The reader is gone: the write fails rather than hangs (SIGPIPE ignored here).
    close(iPipe[0]);
    ASSERT_EQ(pipe(iPipe), 0);
    close(iPipe[0]);
    // By default a write to a pipe without a reader kills the process with SIGPIPE; ignored, it
    // fails with EPIPE. The previous action is put back for the tests that follow.
    struct sigaction ignore = {}, previous = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    EXPECT_FALSE(WriteAll(iPipe[1], strText.data(), strText.size()));
    sigaction(SIGPIPE, &previous, nullptr);
    close(iPipe[1]);
}
