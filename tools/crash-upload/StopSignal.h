// SIGTERM and SIGINT as a request to stop: the handler only sets a flag and
// makes a pipe readable, so every wait of the uploader (a pause between
// tries, the ledger's lock, a transfer) can watch that descriptor and end
// at once rather than when the wait is over.
//
//     InstallStopSignal();
//     if (!SleepUnlessStopped(2000))
//         return;   // asked to stop
#pragma once

// Installs the handlers; false when the pipe cannot be made.
[[nodiscard]] bool InstallStopSignal();
bool               IsStopRequested();
// Readable once a stop is requested; -1 before InstallStopSignal.
int                GetStopDescriptor();
// Waits iMilliseconds; false, at once, when a stop is requested.
bool               SleepUnlessStopped(int iMilliseconds);
