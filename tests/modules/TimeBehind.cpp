// Preloaded into the server (LD_PRELOAD) to put time() the number of seconds
// in $KVX_TEST_TIME_BEHIND behind the clock, as if the process had started
// that long before a crash that reads the clock itself (clock_gettime is
// left alone). The first call is recorded as "time behind <seconds>".
#include "TestRecord.h"

#include <atomic>
#include <cstdlib>
#include <ctime>

extern "C" __attribute__((visibility("default"))) time_t time(time_t* pResult)
{
    static std::atomic<bool> s_bRecorded{ false };
    const char*              szBehind = getenv("KVX_TEST_TIME_BEHIND");
    const long               lBehind = szBehind ? atol(szBehind) : 0;
    if (!s_bRecorded.exchange(true))
        TestRecord("time behind %ld", lBehind);
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    const time_t result = now.tv_sec - lBehind;
    if (pResult)
        *pResult = result;
    return result;
}
