// The uploader as a long-running watcher (a sidecar container, or a
// service of its own): a run at the start, a run whenever the core records
// a crash (the pending-upload marker in the dump directory is replaced,
// seen through inotify), and a run every 10 minutes for what is still
// pending. SIGTERM or SIGINT ends it at once, also in the middle of a
// transfer or a pause between tries.
//
//     const bool bNothingPending = WatchDumps(options, client);
#pragma once

#include "UploadRun.h"

// Runs until a stop is requested; true when nothing was left pending by
// the last run.
bool WatchDumps(const SUploadOptions& options, CCollectorClient& client);
