// The uploader's command line:
//
//     kvx-crash-upload [--dir DUMPDIR] [--keep N] [--max-size MIB] [--watch] [URL]
//
// The URL comes from the argument or from KVX_CRASH_UPLOAD_URL.
#pragma once

#include "UploadRun.h"

// False, with the reason in strError, for a command line that is not
// taken; szEnvironmentUrl is KVX_CRASH_UPLOAD_URL (null when unset).
[[nodiscard]] bool ParseUploadOptions(int argc, const char* const* argv, const char* szEnvironmentUrl, SUploadOptions& options, SString& strError);

extern const char* const UPLOAD_USAGE;
