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
// Beside them runs the floor of the first two figures on this machine: a
// thread of the benchmark that sleeps as the server with the descriptor does
// (1 ms, then poll until 500 ms have passed) and only sends each datagram
// straight back.
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"

#include <arpa/inet.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    long long SchedstatNanoseconds(const std::string& strPath)
    {
        std::ifstream file(strPath);
        long long     llRun = 0;
        return file >> llRun ? llRun : 0;
    }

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
            llTotal += SchedstatNanoseconds("/proc/" + std::to_string(pid) + "/task/" + pEntry->d_name + "/schedstat");
        }
        closedir(pTasks);
        return llTotal;
    }

    // The bare loop: the server's idle sleep with a descriptor and nothing
    // else, answering each datagram with itself.
    class CBareResponder
    {
    public:
        CBareResponder() : m_iSocket(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
        {
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof(address);
            if (m_iSocket < 0 || bind(m_iSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
                getsockname(m_iSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
                return;
            m_usPort = ntohs(address.sin_port);
            m_Thread = std::thread([this] { Run(); });
        }
        ~CBareResponder()
        {
            m_bStop = true;
            if (m_Thread.joinable())
                m_Thread.join();
            if (m_iSocket >= 0)
                close(m_iSocket);
        }
        CBareResponder(const CBareResponder&) = delete;
        CBareResponder& operator=(const CBareResponder&) = delete;

        uint16_t  GetPort() const { return m_usPort; }
        long long RunNanoseconds() const
        {
            return SchedstatNanoseconds("/proc/self/task/" + std::to_string(m_iThreadId.load()) + "/schedstat");
        }

    private:
        void Run()
        {
            m_iThreadId = static_cast<int>(syscall(SYS_gettid));
            char buffer[2048];
            while (!m_bStop)
            {
                usleep(1000);
                pollfd poller = { m_iSocket, POLLIN, 0 };
                poll(&poller, 1, 499);
                sockaddr_storage from;
                socklen_t        length = sizeof(from);
                ssize_t          iLength;
                while ((iLength = recvfrom(m_iSocket, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length)) >= 0)
                {
                    sendto(m_iSocket, buffer, static_cast<size_t>(iLength), 0, reinterpret_cast<sockaddr*>(&from), length);
                    length = sizeof(from);
                }
            }
        }

        int               m_iSocket;
        uint16_t          m_usPort = 0;
        std::atomic<bool> m_bStop{ false };
        std::atomic<int>  m_iThreadId{ 0 };
        std::thread       m_Thread;
    };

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

    long long GroupRunNanoseconds(const std::vector<SServer>& group)
    {
        long long llSum = 0;
        for (const SServer& server : group)
            llSum += ProcessRunNanoseconds(server.pChild->GetPid());
        return llSum;
    }

    // The share of one core that each counter of run nanoseconds took while
    // nothing came for iSeconds, all over the same time.
    std::vector<double> IdlePercents(const std::vector<std::function<long long()>>& counters, int iSeconds)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        std::vector<long long> before;
        for (const auto& counter : counters)
            before.push_back(counter());
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
        const double        dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> percents;
        for (size_t i = 0; i < counters.size(); ++i)
            percents.push_back(100.0 * static_cast<double>(counters[i]() - before[i]) / 1e9 / dSeconds);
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
    CBareResponder bare;
    if (bare.GetPort() == 0)
    {
        printf("Cannot open the bare loop's socket\n");
        return 1;
    }
    constexpr size_t WITH = 0, WITHOUT = 1, BARE = 2;
    SVariant         variants[3] = { { "with the descriptor", BuildPath("server"), {}, {}, 0, 0, 0, 0 },
                                     { "without (1-ms naps)", withoutDir.GetPath(), {}, {}, 0, 0, 0, 0 },
                                     { "bare loop (floor)", "", {}, {}, 0, 0, 0, 0 } };

    std::vector<SServer>                       servers[2];
    std::vector<std::unique_ptr<CQueryClient>> clients;
    std::vector<std::string>                   requests;
    for (size_t uiVariant = 0; uiVariant < 3; ++uiVariant)
    {
        clients.push_back(std::make_unique<CQueryClient>(2000));
        if (uiVariant == BARE)
        {
            clients.back()->SetTarget("127.0.0.1", bare.GetPort());
            requests.push_back(QueryPackets::Request(QueryPackets::INFO, 0));
            continue;
        }
        servers[uiVariant].push_back(StartServer(variants[uiVariant].strDirectory));
        if (!WaitUntilUp(servers[uiVariant].back()))
            return 1;
        clients.back()->SetTarget("127.0.0.1", servers[uiVariant].back().usPort);
        SQueryInfoAnswer info;
        if (!clients.back()->QueryInfo(info))
        {
            printf("The server %s does not answer queries\n", variants[uiVariant].szName);
            return 1;
        }
        requests.push_back(QueryPackets::Request(QueryPackets::INFO, clients.back()->GetLastChallenge()));
    }

    // One query at a time, after a random pause of 0-20 ms, to one of the
    // three at random, so that the machine's load falls on all alike. A
    // query that comes within 2 ms of the last answer may meet the first
    // part of the sleep (1 ms after each frame, also with the descriptor);
    // the others meet it waiting, and are counted apart too.
    std::mt19937      random(12345);
    Clock::time_point lastAnswer[3] = { Clock::now(), Clock::now(), Clock::now() };
    for (int i = 0; i < 1800; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        const size_t  uiVariant = random() % 3;
        SVariant&     variant = variants[uiVariant];
        CQueryClient& client = *clients[uiVariant];
        std::string   strAnswer;
        const auto    start = Clock::now();
        const bool    bSent = client.Send(requests[uiVariant]) && client.Receive(strAnswer);
        const bool    bAnswered = uiVariant == BARE ? strAnswer == requests[uiVariant]
                                                    : strAnswer.size() >= 5 && static_cast<uint8_t>(strAnswer[4]) == 0x49;
        if (!bSent || !bAnswered)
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
               &variant == &variants[WITH] ? "; < 0.2 with the descriptor" : "", Percentile(variant.roundTrips, 1.0), variant.roundTrips.size(),
               variant.iLost);
        if (!variant.waitingRoundTrips.empty())
            printf("  of those sent 2 ms or more after the last answer (%zu): median %.3f ms, p90 %.3f ms, p98 %.3f ms, p99 %.3f ms\n",
                   variant.waitingRoundTrips.size(), Percentile(variant.waitingRoundTrips, 0.5), Percentile(variant.waitingRoundTrips, 0.9),
                   Percentile(variant.waitingRoundTrips, 0.98), Percentile(variant.waitingRoundTrips, 0.99));
    }

    // Many in flight: keep up to 64 requests outstanding for 2 seconds.
    for (size_t uiVariant : { WITH, WITHOUT })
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

    // Nothing to do: the processor time each takes in the same 5 seconds.
    const std::vector<double> idle = IdlePercents({ [&] { return GroupRunNanoseconds(servers[WITH]); },
                                                    [&] { return GroupRunNanoseconds(servers[WITHOUT]); },
                                                    [&] { return bare.RunNanoseconds(); } },
                                                  5);
    for (size_t i = 0; i < 3; ++i)
    {
        variants[i].dIdlePercent = idle[i];
        printf("idle processor use over 5 s, %s: %.3f %% of one core (target <= 1%s)\n", variants[i].szName, idle[i],
               i == WITH ? "; <= 0.05 with the descriptor" : "");
    }
    StopServers(servers[WITH]);
    StopServers(servers[WITHOUT]);

    // 100 idle instances of each server, all running at once.
    constexpr int INSTANCES = 100;
    for (int i = 0; i < INSTANCES; ++i)
        for (size_t uiVariant : { WITH, WITHOUT })
            servers[uiVariant].push_back(StartServer(variants[uiVariant].strDirectory));
    for (size_t uiVariant : { WITH, WITHOUT })
        for (SServer& server : servers[uiVariant])
            if (!WaitUntilUp(server))
                return 1;
    const std::vector<double> manyIdle =
        IdlePercents({ [&] { return GroupRunNanoseconds(servers[WITH]); }, [&] { return GroupRunNanoseconds(servers[WITHOUT]); } }, 5);
    for (size_t uiVariant : { WITH, WITHOUT })
    {
        variants[uiVariant].dManyIdlePercent = manyIdle[uiVariant];
        printf("%d idle instances over 5 s, %s: %.2f %% of one core in all (%s)\n", INSTANCES, variants[uiVariant].szName, manyIdle[uiVariant],
               uiVariant == WITH ? "target < 5 with the descriptor" : "no target");
        StopServers(servers[uiVariant]);
    }

    printf("\n%-22s %11s %11s %15s %10s %11s %13s\n", "", "RTT median", "RTT p99", "p99 in wait", "queries/s", "idle CPU", "100 idle CPU");
    for (const SVariant& variant : variants)
    {
        printf("%-22s %8.3f ms %8.3f ms %12.3f ms", variant.szName, Percentile(variant.roundTrips, 0.5), Percentile(variant.roundTrips, 0.99),
               variant.waitingRoundTrips.empty() ? 0.0 : Percentile(variant.waitingRoundTrips, 0.99));
        if (&variant == &variants[BARE])
            printf(" %10s %9.3f %% %13s\n", "-", variant.dIdlePercent, "-");
        else
            printf(" %10.0f %9.3f %% %11.2f %%\n", variant.dQueriesPerSecond, variant.dIdlePercent, variant.dManyIdlePercent);
    }
    printf("ratios (without / with): RTT p99 %.1f, idle CPU %.1f, 100 idle CPU %.1f; with / bare loop: idle CPU %.1f, RTT p99 in wait %.1f\n",
           Percentile(variants[WITHOUT].roundTrips, 0.99) / Percentile(variants[WITH].roundTrips, 0.99),
           variants[WITHOUT].dIdlePercent / std::max(variants[WITH].dIdlePercent, 1e-9),
           variants[WITHOUT].dManyIdlePercent / std::max(variants[WITH].dManyIdlePercent, 1e-9),
           variants[WITH].dIdlePercent / std::max(variants[BARE].dIdlePercent, 1e-9),
           Percentile(variants[WITH].waitingRoundTrips, 0.99) / Percentile(variants[BARE].waitingRoundTrips, 0.99));
    return 0;
}
