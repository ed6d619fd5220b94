// A write that gives up after a time limit, for the crash path's output to
// a terminal: a terminal whose output is stopped (Ctrl-S) takes nothing
// until it is started again, and a crashed process must not wait for that.
// Safe in a signal handler.
#pragma once

#include <cstddef>

namespace SysIo
{
    // Writes as much of the text as the descriptor takes within iLimitMs on
    // the monotonic clock; true when all of it was written. The descriptor's
    // file status flags are as before afterwards.
    bool WriteWithinTime(int iFd, const char* pText, size_t uiLength, int iLimitMs);
}
