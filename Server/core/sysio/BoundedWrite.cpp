#include "BoundedWrite.h"

#include "MonotonicClock.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace SysIo
{
    bool WriteWithinTime(int iFd, const char* pText, size_t uiLength, int iLimitMs)
    {
        const int iFlags = fcntl(iFd, F_GETFL);
        if (iFlags < 0)
            return false;
        // A blocking write to a stopped terminal waits in the kernel however
        // little it is; without blocking it says so and poll does the waiting.
        if (!(iFlags & O_NONBLOCK))
            fcntl(iFd, F_SETFL, iFlags | O_NONBLOCK);
        const int64_t llDeadline = MonotonicNs() + static_cast<int64_t>(iLimitMs) * 1000000LL;
        while (uiLength > 0)
        {
            const ssize_t iWritten = write(iFd, pText, uiLength);
            if (iWritten > 0)
            {
                pText += iWritten;
                uiLength -= static_cast<size_t>(iWritten);
                continue;
            }
            if (iWritten < 0 && errno != EINTR && errno != EAGAIN)
                break;
            const int64_t llLeft = llDeadline - MonotonicNs();
            if (llLeft <= 0)
                break;
            struct pollfd wait = { iFd, POLLOUT, 0 };
            poll(&wait, 1, static_cast<int>((llLeft + 999999) / 1000000));
        }
        if (!(iFlags & O_NONBLOCK))
            fcntl(iFd, F_SETFL, iFlags);
        return uiLength == 0;
    }
}
