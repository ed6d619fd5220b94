// The launcher: answers a request for help, otherwise finds "./core.so"
// (in the working directory, else in the launcher's own directory), loads it
// and hands the unchanged command line to its "Run". Everything the server
// does happens inside Run; its result is the exit status.
#include "CDynamicLibrary.h"
#include "SharedUtil.File.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
    constexpr const char* CORE_PATH = "./core.so";

    typedef int (*pfnRun)(int, char*[]);

    void PrintUsage(const std::string& strBaseName)
    {
        printf("Usage: %s [OPTION]\n\n", strBaseName.c_str());
        printf("  -v                   Shows the program version\n");
        printf("  -s                   Run server in silent mode\n");
        printf("  -d                   Run server daemonized\n");
        printf("  -t                   Run server with a simple console\n");
        printf("  -f                   Run server with a standard console (Default)\n");
        printf("  -n                   Disable the usage of ncurses (For screenlog)\n");
        printf("  -u                   Disable output buffering and flush instantly (useful for screenlog)\n");
        printf("  -x                   Disable simplified crash reports (To allow core dumps)\n");
        printf("  -D [PATH]            Use as base directory\n");
        printf("  --metrics [ADDR:]PORT  Serve metrics and health checks over HTTP (ADDR: 127.0.0.1; also KVX_METRICS)\n");
        printf("  --config [FILE]      Alternate kvxserver.conf file\n");
        printf("  --ip [ADDR]          Set IP address\n");
        printf("  --port [PORT]        Set port\n");
        printf("  --httpport [PORT]    Set http port\n");
        printf("  --maxplayers [max]   Set maxplayers\n");
        printf("  --novoice            Disable voice communication\n");
    }

    bool IsHelpRequest(const char* szArgument)
    {
        return strcmp(szArgument, "/?") == 0 || strcmp(szArgument, "--help") == 0 || strcmp(szArgument, "-h") == 0;
    }

    int WaitAndFail()
    {
        printf("Press enter to continue...\n");
        fflush(stdout);
        getchar();
        return 1;
    }
}

int main(int argc, char* argv[])
{
    // Work on a copy: argv itself is handed to the core untouched.
    std::string strProgram = argc > 0 && argv[0] ? argv[0] : "";
    for (char& c : strProgram)
        if (c == '\\')
            c = '/';

    std::string strDirectory;
    std::string strBaseName = strProgram;
    const size_t uiSlash = strProgram.rfind('/');
    if (uiSlash != std::string::npos)
    {
        strDirectory = strProgram.substr(0, uiSlash);
        strBaseName = strProgram.substr(uiSlash + 1);
    }

    if (argc >= 2 && IsHelpRequest(argv[1]))
    {
        PrintUsage(strBaseName);
        return 1;
    }

    if (FILE* pFile = SharedUtil::File::Fopen(CORE_PATH, "r"))
        fclose(pFile);
    else
        (void)SharedUtil::File::Chdir(strDirectory.c_str());

    CDynamicLibrary core;
    if (!core.Load(CORE_PATH))
    {
        printf("ERROR: Could not load %s\n", CORE_PATH);
        printf("* Check installed data files.\n");
        return WaitAndFail();
    }

    auto pfnCoreRun = reinterpret_cast<pfnRun>(core.GetProcedureAddress("Run"));
    if (!pfnCoreRun)
    {
        printf("ERROR: Bad file: %s\n", CORE_PATH);
        const int iResult = WaitAndFail();
        core.Unload();
        return iResult;
    }

    // The core stays loaded for exactly the duration of the call.
    return pfnCoreRun(argc, argv);
}
