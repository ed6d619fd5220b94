// One run of the uploader over a dump directory: under the ledger's lock,
// every final-named dump that the ledger does not list is sent, oldest
// first, and recorded once the collector has taken or refused it; then the
// done dumps beyond the newest few are removed. Each dump gets a line on
// standard output: its name, what happened, and the crash id.
//
//     SUploadOptions options;
//     options.strDirectory = "mods/deathmatch/dumps";
//     const bool bNothingPending = RunUploads(options, client);
#pragma once

#include "SString.h"

#include <cstdint>

class CCollectorClient;

struct SUploadOptions
{
    SString  strDirectory = "mods/deathmatch/dumps";
    size_t   uiKeep = 20;
    uint64_t ullMaxBytes = 50ull * 1024 * 1024;
    bool     bWatch = false;
    SString  strUrl;
};

// True when nothing is left pending: every dump is done with, or the
// directory has none.
bool RunUploads(const SUploadOptions& options, CCollectorClient& client);
