// The monotonic clock in nanoseconds (and microseconds), for the time limits
// of the crash path and the core's own time stamps: a system call through
// the vdso, safe in a signal handler, and counted in 64 bits on both ABIs.
#pragma once

#include <cstdint>
#include <ctime>

namespace SysIo
{
    inline int64_t MonotonicNs()
    {
        struct timespec now = {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    }

    inline int64_t MonotonicUs()
    {
        return MonotonicNs() / 1000;
    }
}
