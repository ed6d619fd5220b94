// How many descriptors a process has open, read from /proc/<pid>/fd: the
// measure of tests that check that refusals and restarts leave nothing open.
//
//     const int iBefore = CountOpenDescriptors(getpid());
#pragma once

#include <sys/types.h>

// -1 when the directory cannot be read. The count taken in this process
// includes nothing of its own: the directory's descriptor is left out.
int CountOpenDescriptors(pid_t pid);
