// The core library's two exports. Everything else in core.so is hidden.
#include "CServerImpl.h"
#include "Console.h"
#include "CrashHandler.h"
#include "SString.h"
#include "SignalDispositions.h"
#include "Version.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#define KVX_CORE_EXPORT extern "C" __attribute__((visibility("default")))

KVX_CORE_EXPORT int Run(int iArgumentCount, char* szArguments[])
{
    if (iArgumentCount > 1 && (strcmp(szArguments[1], "--version") == 0 || strcmp(szArguments[1], "-v") == 0))
    {
        printf("KVX:DQ Server v%d.%d.%d\n", KVX_VERSION_MAJOR, KVX_VERSION_MINOR, KVX_VERSION_MAINTENANCE);
        return 1;
    }

    const CSignalDispositions dispositions;
    int                       iResult;
    {
        CServerImpl server;
        do
            iResult = server.Run(iArgumentCount, szArguments);
        while (iResult == KVX_RESULT_RESTART);

        if (iResult == 0)
            iResult = server.GetExitCode();
    }

    // Nothing of the core stays behind in the signal dispositions. A quit
    // signal now ends the process by the system's own action, also while
    // the last output waits for a terminal or pipe that does not read; that
    // output goes out before the broken pipe is given back its action, so
    // that a reader that went away cannot end the process. The output
    // queue's writer is done before then: its thread runs in core.so.
    RemoveCrashHandler();
    dispositions.Restore(SIGPIPE);
    StopConsoleOutputQueue();
    fflush(nullptr);
    dispositions.Restore();
    return iResult;
}

KVX_CORE_EXPORT void GetLibKvxVersion(char* szBuffer, unsigned int uiBufferSize)
{
    const SString strVersion("%d.%d.%d-%d.%05d.%d", KVX_VERSION_MAJOR, KVX_VERSION_MINOR, KVX_VERSION_MAINTENANCE, KVX_VERSION_TYPE,
                             KVX_VERSION_BUILD, KVX_VERSION_REVISION);

    if (uiBufferSize == 0)
        return;

    // Pads with zeros up to the last byte of the buffer.
    strncpy(szBuffer, strVersion.c_str(), uiBufferSize - 1);
    szBuffer[uiBufferSize - 1] = 0;
}
