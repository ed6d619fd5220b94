// The tests' clock: microseconds of CLOCK_MONOTONIC. It is one clock for
// every process of a test (the test, the server and the test modules inside
// it), so a time taken in one can be compared with another's. Header-only,
// so that the test modules, which link nothing of the tests, use it too.
#pragma once

#include <ctime>

inline long long MonotonicMicroseconds()
{
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_nsec / 1000;
}
