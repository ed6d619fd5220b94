// The loop every whole-buffer transfer needs: call the system call again for
// what is left, again after an interruption by a signal (EINTR), and stop
// at a failure or a call that moves nothing (the end of a file, a peer that
// went away). Safe in a signal handler when the step is.
//
//     const bool bSent = TransferAll(pData, uiLength, [iSocket](const char* p, size_t uiLeft, size_t) {
//         return send(iSocket, p, uiLeft, MSG_NOSIGNAL);
//     });
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace SysIo
{
    // step(pNext, uiLeft, uiDone) moves up to uiLeft bytes at pNext, which
    // lies uiDone bytes into the buffer (for the offset of pread and pwrite),
    // and answers what the system call answered. True when all moved.
    template <typename TByte, typename TStep>
    bool TransferAll(TByte* pBytes, size_t uiLength, TStep step)
    {
        size_t uiDone = 0;
        while (uiDone < uiLength)
        {
            const ssize_t iMoved = step(pBytes + uiDone, uiLength - uiDone, uiDone);
            if (iMoved < 0 && errno == EINTR)
                continue;
            if (iMoved <= 0)
                return false;
            uiDone += static_cast<size_t>(iMoved);
        }
        return true;
    }

    inline bool WriteAll(int iFd, const char* pText, size_t uiLength)
    {
        return TransferAll(pText, uiLength, [iFd](const char* pNext, size_t uiLeft, size_t) { return write(iFd, pNext, uiLeft); });
    }
}
