// The example server's memory after start-up, by the settings file it read:
// the default one and the largest the loader takes (just under 1 MiB, one
// small element per line: the most parsing work for its size). Each server
// runs in a copy of the laid-out server directory; the figures are its
// resident set once it is up and its peak, from /proc/PID/status. Target:
// the largest file leaves no more than 4 MiB above the default one.
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
    struct SMemory
    {
        long lResidentKiB = -1;
        long lPeakKiB = -1;
    };

    SMemory ReadMemory(pid_t pid)
    {
        std::ifstream file("/proc/" + std::to_string(pid) + "/status");
        std::string   strLine;
        SMemory       memory;
        while (std::getline(file, strLine))
            if (strLine.compare(0, 6, "VmRSS:") == 0)
                memory.lResidentKiB = atol(strLine.c_str() + 6);
            else if (strLine.compare(0, 6, "VmHWM:") == 0)
                memory.lPeakKiB = atol(strLine.c_str() + 6);
        return memory;
    }

    // The memory of a server that read strConfig, once it is up.
    SMemory MemoryAfterStart(const CTempDir& dir, const std::string& strConfig)
    {
        const uint16_t usPort = FreeLoopbackUdpPort();
        SChildOptions  options;
        options.strProgram = dir.Path("server/kvx-server");
        options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort), "--config", strConfig };
        options.strWorkingDirectory = dir.Path("server");
        CRunningChild server(options, EChildInput::Pipe);
        if (!server.WaitUntil([&] { return server.GetStdout().find("is up") != std::string::npos; }, 20000))
        {
            printf("%s: the server did not start:\n%s\n", strConfig.c_str(), server.GetStdout().c_str());
            return SMemory();
        }
        const SMemory memory = ReadMemory(server.GetPid());
        server.WriteInput("quit\n");
        server.Wait(10000);
        return memory;
    }
}

int main()
{
    CTempDir dir;
    bool     bOk = dir.MakeDirectory("server") && dir.MakeDirectory("server/mods") && dir.MakeDirectory("server/mods/deathmatch");
    for (const char* szFile : { "kvx-server", "core.so", "net.so", "xmll.so", "mods/deathmatch/deathmatch.so", "mods/deathmatch/kvxserver.conf" })
        bOk = bOk && dir.CopyFile(BuildPath(std::string("server/") + szFile), std::string("server/") + szFile, std::string(szFile) == "kvx-server");
    std::string strLargest = "<config>\n";
    const std::string strEnd = "</config>\n";
    while (strLargest.size() + 5 + strEnd.size() <= 1024 * 1024)
        strLargest += "<a/>\n";
    strLargest += strEnd;
    bOk = bOk && dir.WriteFile("server/mods/deathmatch/largest.conf", strLargest);
    if (!bOk)
    {
        printf("Cannot lay out the server in %s\n", dir.GetPath().c_str());
        return 1;
    }

    const SMemory defaults = MemoryAfterStart(dir, "kvxserver.conf");
    const SMemory largest = MemoryAfterStart(dir, "largest.conf");
    if (defaults.lResidentKiB <= 0 || largest.lResidentKiB <= 0)
        return 1;
    printf("after start-up with the default settings (%zu bytes): resident %ld KiB, peak %ld KiB\n",
           ReadFileText(BuildPath("server/mods/deathmatch/kvxserver.conf")).size(), defaults.lResidentKiB, defaults.lPeakKiB);
    printf("after start-up with the largest settings taken (%zu bytes, %zu elements): resident %ld KiB, peak %ld KiB\n", strLargest.size(),
           (strLargest.size() - 19) / 5, largest.lResidentKiB, largest.lPeakKiB);
    printf("kept after parsing: %+ld KiB against the default (target <= +4096); parsing took at its peak %+ld KiB\n",
           largest.lResidentKiB - defaults.lResidentKiB, largest.lPeakKiB - defaults.lPeakKiB);
    return 0;
}
