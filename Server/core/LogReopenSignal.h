// SIGUSR1 asks a detached server to open its log file again, as log
// rotation tools expect after they have moved the file aside. The handler
// only records the request; the main loop takes it between frames. A
// SIGUSR1 the process was started with ignored stays ignored.
//
//     InstallLogReopenSignal();                  // -d only
//     if (TakeLogReopenRequest()) log.Reopen();  // between frames
#pragma once

void InstallLogReopenSignal();
// True once for each time the signal came (several before a look count once).
bool TakeLogReopenRequest();
