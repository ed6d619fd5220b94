// Preloaded into the server (LD_PRELOAD): the real-time clock of
// clock_gettime jumps $KVX_TEST_TIME_AHEAD seconds ahead once the file
// $KVX_TEST_TIME_AHEAD_AFTER exists, as a clock does that is set forward
// while the server runs. time() is left alone. It runs inside the crash
// handler too, so it only makes system calls.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
    const char*       g_szTrigger = getenv("KVX_TEST_TIME_AHEAD_AFTER");
    const long        g_lAhead = getenv("KVX_TEST_TIME_AHEAD") ? atol(getenv("KVX_TEST_TIME_AHEAD")) : 0;
    std::atomic<bool> g_bJumped{ false };
}

extern "C" __attribute__((visibility("default"))) int clock_gettime(clockid_t clock, struct timespec* pTime)
{
    if (syscall(SYS_clock_gettime, clock, pTime) != 0)
        return -1;
    if (clock == CLOCK_REALTIME && g_szTrigger)
    {
        if (!g_bJumped && syscall(SYS_access, g_szTrigger, F_OK) == 0)
            g_bJumped = true;
        if (g_bJumped)
            pTime->tv_sec += static_cast<time_t>(g_lAhead);
    }
    return 0;
}
