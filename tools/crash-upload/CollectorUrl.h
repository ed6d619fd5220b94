// The crash collector's URL: checked before anything is sent, and shown
// without what must not reach a log. Dumps hold the process's memory, so
// only https is taken, except for a collector on this machine's loopback.
// The query is dropped from the shown form (a Sentry URL carries its key
// there), as is any user and password.
//
//     SCollectorUrl url;
//     SString       strError;
//     if (ParseCollectorUrl("https://o1.ingest.example/api/7/minidump/?sentry_key=k", url, strError))
//         printf("%s\n", url.strShown.c_str());   // https://o1.ingest.example/api/7/minidump/
#pragma once

#include "SString.h"

struct SCollectorUrl
{
    SString strFull;    // as given: what the request goes to
    SString strScheme;  // "https" or "http", lower case
    SString strHost;    // as libcurl reads it, an IPv6 address in its brackets
    SString strShown;   // scheme, host (and port) and path; never a user, password or query
};

// False, with the reason in strError, for a URL that is not taken.
[[nodiscard]] bool ParseCollectorUrl(const SString& strUrl, SCollectorUrl& url, SString& strError);

// 127.0.0.0/8 written as a dotted address, [::1] and localhost.
[[nodiscard]] bool IsLoopbackHost(const SString& strHost);
