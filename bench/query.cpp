// The example server answering queries, in two forms side by side: the
// laid-out server (build/<flavour>/server), whose mod offers the network
// module's wait descriptor so that the core waits on it, and the same server
// with the mod built without that export, which idles in the core's 1-ms
// naps. Both run in plain mode on free loopback ports, and are measured in
// the same run, interleaved, from a client on 127.0.0.1:
//  - the round trip of one info query at a time, sent at random moments so
//    that it meets the server in its idle sleep (targets: median <= 2 ms,
//    99th percentile <= 5 ms; with the descriptor p99 < 0.2 ms);
//  - the queries per second it answers with many requests in flight;
//  - its processor time while no query comes, as a share of one core
//    (target <= 1 %; with the descriptor <= 0.05 %);
//  - the processor time of 100 idle instances together (with the
//    descriptor: < 5 % of one core).
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"

#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Nanoseconds that all threads of a process have run, from the
    // scheduler's statistics (finer than the clock ticks of /proc/PID/stat).
    long long ProcessRunNanoseconds(pid_t pid)
    {
        long long llTotal = 0;
        DIR*      pTasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
        if (!pTasks)
            return 0;
        while (dirent* pEntry = readdir(pTasks))
        {
            if (pEntry->d_name[0] == '.')
                continue;
            std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + pEntry->d_name + "/schedstat");
            long long     llRun = 0;
            if (file >> llRun)
                llTotal += llRun;
        }
        closedir(pTasks);
        return llTotal;
    }

    double Percentile(std::vector<double> values, double dShare)
    {
        std::sort(values.begin(), values.end());
        const size_t uiIndex = std::min(values.size() - 1, static_cast<size_t>(dShare * static_cast<double>(values.size())));
        return values[uiIndex];
    }

    // One server directory: its path and the figures measured on it.
    struct SVariant
    {
        const char*         szName;
        std::string         strDirectory;
        std::vector<double> roundTrips;
        std::vector<double> waitingRoundTrips;   // of queries sent 2 ms or more after the last answer
        int                 iLost = 0;
        double              dQueriesPerSecond = 0;
        double              dIdlePercent = 0;
        double              dManyIdlePercent = 0;
    };

    // The laid-out server with the mod that has no pending-work descriptor.
    bool LayOutWithoutDescriptor(const CTempDir& dir)
    {
        const std::string strServer = BuildPath("server/");
        return dir.MakeDirectory("mods") && dir.MakeDirectory("mods/deathmatch") &&
               dir.CopyFile(strServer + "kvx-server", "kvx-server", true) && dir.CopyFile(strServer + "core.so", "core.so") &&
               dir.CopyFile(strServer + "net.so", "net.so") && dir.CopyFile(strServer + "xmll.so", "xmll.so") &&
               dir.CopyFile(strServer + "mods/deathmatch/kvxserver.conf", "mods/deathmatch/kvxserver.conf") &&
               dir.CopyFile(BuildPath("bench-libraries/nowait/deathmatch.so"), "mods/deathmatch/deathmatch.so");
    }

    struct SServer
    {
        std::unique_ptr<CRunningChild> pChild;
        uint16_t                       usPort = 0;
    };

    // Started in plain mode on a free loopback port; null child on failure.
    SServer StartServer(const std::string& strDirectory)
    {
        SServer server;
        server.usPort = FreeLoopbackUdpPort();
        SChildOptions options;
        options.strProgram = strDirectory + "/kvx-server";
        options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(server.usPort) };
        options.strWorkingDirectory = strDirectory;
        server.pChild = std::make_unique<CRunningChild>(options, EChildInput::Pipe);
        return server;
    }

    bool WaitUntilUp(SServer& server)
    {
        CRunningChild& child = *server.pChild;
        if (child.WaitUntil([&] { return child.GetStdout().find("is up") != std::string::npos; }))
            return true;
        printf("The server did not start:\n%s\n", child.GetStdout().c_str());
        return false;
    }

    // "quit" to all first, so that they shut down together.
    void StopServers(std::vector<SServer>& servers)
    {
        for (SServer& server : servers)
            server.pChild->WriteInput("quit\n");
        for (SServer& server : servers)
            server.pChild->Wait(10000);
    }

    // The share of one core that the servers took together while idle for
    // iSeconds, each list measured over the same time.
    std::vector<double> IdlePercents(const std::vector<std::vector<SServer>*>& groups, int iSeconds)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<long long> before;
        for (const std::vector<SServer>* pGroup : groups)
        {
            long long llSum = 0;
            for (const SServer& server : *pGroup)
                llSum += ProcessRunNanoseconds(server.pChild->GetPid());
            before.push_back(llSum);
        }
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> percents;
        for (size_t i = 0; i < groups.size(); ++i)
        {
            long long llSum = 0;
            for (const SServer& server : *groups[i])
                llSum += ProcessRunNanoseconds(server.pChild->GetPid());
            percents.push_back(100.0 * static_cast<double>(llSum - before[i]) / 1e9 / dSeconds);
        }
        return percents;
    }
}

int main()
{
    setvbuf(stdout, nullptr, _IONBF, 0);
    CTempDir withoutDir;
    if (!LayOutWithoutDescriptor(withoutDir))
    {
        printf("Cannot lay out the server without the descriptor in %s\n", withoutDir.GetPath().c_str());
        return 1;
    }
    SVariant variants[2] = { { "with the descriptor", BuildPath("server"), {}, {}, 0, 0, 0, 0 },
                             { "without (1-ms naps)", withoutDir.GetPath(), {}, {}, 0, 0, 0, 0 } };

    std::vector<SServer> servers;
    std::vector<std::unique_ptr<CQueryClient>> clients;
    std::vector<std::string>                   requests;
    for (SVariant& variant : variants)
    {
        servers.push_back(StartServer(variant.strDirectory));
        if (!WaitUntilUp(servers.back()))
            return 1;
        clients.push_back(std::make_unique<CQueryClient>(2000));
        clients.back()->SetTarget("127.0.0.1", servers.back().usPort);
        SQueryInfoAnswer info;
        if (!clients.back()->QueryInfo(info))
        {
            printf("The server %s does not answer queries\n", variant.szName);
            return 1;
        }
        requests.push_back(QueryPackets::Request(QueryPackets::INFO, clients.back()->GetLastChallenge()));
    }

    // One query at a time, after a random pause of 0-20 ms, to one of the
    // two servers at random, so that the machine's load falls on both alike.
    // A query that comes within 2 ms of the server's last answer may meet
    // the first part of its sleep (1 ms after each frame, also with the
    // descriptor); the others meet it waiting, and are counted apart too.
    std::mt19937 random(12345);
    Clock::time_point lastAnswer[2] = { Clock::now(), Clock::now() };
    for (int i = 0; i < 1200; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        const size_t uiVariant = random() % 2;
        SVariant&    variant = variants[uiVariant];
        CQueryClient& client = *clients[uiVariant];
        std::string  strAnswer;
        const auto   start = Clock::now();
        if (!client.Send(requests[uiVariant]) || !client.Receive(strAnswer) || strAnswer.size() < 5 || static_cast<uint8_t>(strAnswer[4]) != 0x49)
        {
            ++variant.iLost;
            continue;
        }
        const auto end = Clock::now();
        variant.roundTrips.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (start - lastAnswer[uiVariant] >= std::chrono::milliseconds(2))
            variant.waitingRoundTrips.push_back(variant.roundTrips.back());
        lastAnswer[uiVariant] = end;
    }
    for (const SVariant& variant : variants)
    {
        if (variant.roundTrips.empty())
        {
            printf("No query was answered %s\n", variant.szName);
            return 1;
        }
        printf("query round trip, one at a time, %s: median %.3f ms (target <= 2), p99 %.3f ms (target <= 5%s), max %.3f ms, %zu answered, %d lost\n",
               variant.szName, Percentile(variant.roundTrips, 0.5), Percentile(variant.roundTrips, 0.99),
               &variant == &variants[0] ? "; < 0.2 with the descriptor" : "", Percentile(variant.roundTrips, 1.0), variant.roundTrips.size(),
               variant.iLost);
        if (!variant.waitingRoundTrips.empty())
            printf("  of those sent 2 ms or more after the last answer (%zu): median %.3f ms, p90 %.3f ms, p98 %.3f ms, p99 %.3f ms\n",
                   variant.waitingRoundTrips.size(), Percentile(variant.waitingRoundTrips, 0.5), Percentile(variant.waitingRoundTrips, 0.9),
                   Percentile(variant.waitingRoundTrips, 0.98), Percentile(variant.waitingRoundTrips, 0.99));
    }

    // Many in flight: keep up to 64 requests outstanding for 2 seconds.
    for (size_t uiVariant = 0; uiVariant < 2; ++uiVariant)
    {
        CQueryClient& client = *clients[uiVariant];
        const auto    throughputEnd = Clock::now() + std::chrono::seconds(2);
        long long     llSent = 0, llAnswered = 0;
        std::string   strAnswer;
        while (Clock::now() < throughputEnd)
        {
            while (llSent - llAnswered < 64 && client.Send(requests[uiVariant]))
                ++llSent;
            if (client.Receive(strAnswer, 100))
                ++llAnswered;
            else
                llSent = llAnswered;   // requests lost on the way are not waited for
            while (client.Receive(strAnswer, 0))
                ++llAnswered;
        }
        client.Drain();
        variants[uiVariant].dQueriesPerSecond = static_cast<double>(llAnswered) / 2.0;
        printf("queries answered per second, 64 in flight, %s: %.0f\n", variants[uiVariant].szName, variants[uiVariant].dQueriesPerSecond);
    }

    // Nothing to do: the processor time each server takes in the same 5 seconds.
    std::vector<SServer> withServer, withoutServer;
    withServer.push_back(std::move(servers[0]));
    withoutServer.push_back(std::move(servers[1]));
    const std::vector<double> idle = IdlePercents({ &withServer, &withoutServer }, 5);
    for (size_t i = 0; i < 2; ++i)
    {
        variants[i].dIdlePercent = idle[i];
        printf("idle processor use over 5 s, %s: %.3f %% of one core (target <= 1%s)\n", variants[i].szName, idle[i],
               i == 0 ? "; <= 0.05 with the descriptor" : "");
    }
    StopServers(withServer);
    StopServers(withoutServer);

    // 100 idle instances of each, all running at once.
    constexpr int        INSTANCES = 100;
    std::vector<SServer> many[2];
    for (int i = 0; i < INSTANCES; ++i)
        for (size_t uiVariant = 0; uiVariant < 2; ++uiVariant)
            many[uiVariant].push_back(StartServer(variants[uiVariant].strDirectory));
    for (std::vector<SServer>& group : many)
        for (SServer& server : group)
            if (!WaitUntilUp(server))
                return 1;
    const std::vector<double> manyIdle = IdlePercents({ &many[0], &many[1] }, 5);
    for (size_t i = 0; i < 2; ++i)
    {
        variants[i].dManyIdlePercent = manyIdle[i];
        printf("%d idle instances over 5 s, %s: %.2f %% of one core in all (%s)\n", INSTANCES, variants[i].szName, manyIdle[i],
               i == 0 ? "target < 5 with the descriptor" : "no target");
    }
    for (std::vector<SServer>& group : many)
        StopServers(group);

    printf("\n%-22s %11s %11s %15s %10s %11s %13s\n", "", "RTT median", "RTT p99", "p99 in wait", "queries/s", "idle CPU", "100 idle CPU");
    for (const SVariant& variant : variants)
        printf("%-22s %8.3f ms %8.3f ms %12.3f ms %10.0f %9.3f %% %11.2f %%\n", variant.szName, Percentile(variant.roundTrips, 0.5),
               Percentile(variant.roundTrips, 0.99), variant.waitingRoundTrips.empty() ? 0.0 : Percentile(variant.waitingRoundTrips, 0.99),
               variant.dQueriesPerSecond, variant.dIdlePercent, variant.dManyIdlePercent);
    printf("ratios (without / with): RTT p99 %.1f, idle CPU %.1f, 100 idle CPU %.1f\n",
           Percentile(variants[1].roundTrips, 0.99) / Percentile(variants[0].roundTrips, 0.99),
           variants[1].dIdlePercent / std::max(variants[0].dIdlePercent, 1e-9),
           variants[1].dManyIdlePercent / std::max(variants[0].dManyIdlePercent, 1e-9));
    return 0;
}
