// kvx-crash-upload: sends the server's crash dumps to a crash collector,
// each once, and keeps the dump directory from filling up. See
// docs/crash-collection.md.
#include "CCollectorClient.h"
#include "CollectorUrl.h"
#include "DumpWatch.h"
#include "StopSignal.h"
#include "UploadOptions.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    // Every line reaches the journal or the container's log at once.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
        {
            fputs(UPLOAD_USAGE, stdout);
            return 0;
        }

    SUploadOptions options;
    SString        strError;
    if (!ParseUploadOptions(argc, argv, getenv("KVX_CRASH_UPLOAD_URL"), options, strError))
    {
        fprintf(stderr, "kvx-crash-upload: %s\n%s", strError.c_str(), UPLOAD_USAGE);
        return 2;
    }
    SCollectorUrl url;
    if (!ParseCollectorUrl(options.strUrl, url, strError))
    {
        fprintf(stderr, "kvx-crash-upload: %s\n", strError.c_str());
        return 2;
    }

    // A collector that closes the connection must not end the process.
    signal(SIGPIPE, SIG_IGN);
    if (!InstallStopSignal() || !InitCollectorClients())
    {
        fprintf(stderr, "kvx-crash-upload: cannot set up (out of descriptors or memory)\n");
        return 1;
    }
    bool bNothingPending = false;
    {
        CCollectorClient client(url);
        if (!client.IsReady())
        {
            fprintf(stderr, "kvx-crash-upload: cannot set up the HTTP client\n");
            return 1;
        }
        bNothingPending = options.bWatch ? WatchDumps(options, client) : RunUploads(options, client);
    }
    EndCollectorClients();
    return bNothingPending ? 0 : 1;
}
