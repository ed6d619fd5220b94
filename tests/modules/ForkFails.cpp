// Preloaded into the launcher (LD_PRELOAD) to make fork fail as it does when
// the process limit is reached, so that the daemon start-up's failure path
// can be seen. Each call is recorded as "fork EAGAIN".
#include "TestRecord.h"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) pid_t fork()
{
    TestRecord("fork EAGAIN");
    errno = EAGAIN;
    return -1;
}
