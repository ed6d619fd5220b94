// The example server answering queries, against the floor of a datagram round
// trip on this machine: a bare poll() echo server in C (EchoServer.c), built
// with the benchmark. Beside it runs the same server with the mod built
// without the pending-work descriptor, which idles in the core's 1-ms naps.
// All run on free loopback ports and are measured in the same run, the
// parts interleaved, from clients on 127.0.0.1:
//  - queries back to back, each sent as soon as the last answer is in: p50
//    and p99 (target: at most 1.5 times the echo server's);
//  - a fresh client's challenge and answer together (target: at most 3 times
//    one round trip of the echo server);
//  - one query at a time, 3-37 ms apart, so that each meets the server
//    waiting: p99 (target: at most 1.3 times the echo server's);
//  - the queries per second answered with 64 in flight;
//  - the processor time while no query comes, of one instance and of 100
//    (targets with the descriptor: <= 0.015 % and < 2 % of one core);
//  - under a flood of 250,000 datagrams a second from one local sender: the
//    processor time, the answers per second and the server's frames per
//    second (no target: the frame budget's bound should show).
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "CTempDir.h"
#include "EchoServerProcess.h"
#include "ServerProcessFigures.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr size_t WITH = 0, WITHOUT = 1, ECHO = 2, TARGETS = 3;

    double Milliseconds(Clock::duration duration)
    {
        return std::chrono::duration<double, std::milli>(duration).count();
    }

    // One target: its name and the figures measured on it.
    struct STarget
    {
        const char*         szName;
        std::vector<double> backToBack;
        std::vector<double> fresh;        // challenge and answer; one round trip for the echo server
        std::vector<double> randomMoments;
        int                 iLost = 0;
        double              dQueriesPerSecond = 0;
        double              dIdlePercent = 0;
        double              dManyIdlePercent = 0;
        double              dFloodPercent = 0;
        double              dFloodAnswersPerSecond = 0;
        double              dFloodFramesPerSecond = -1;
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
        servers.clear();
    }

    long long GroupRunNanoseconds(const std::vector<SServer>& group)
    {
        long long llSum = 0;
        for (const SServer& server : group)
            llSum += ProcessRunNanoseconds(server.pChild->GetPid());
        return llSum;
    }

    // The share of one core that each counter of run nanoseconds took over
    // the same iSeconds.
    std::vector<double> RunPercents(const std::vector<std::function<long long()>>& counters, const std::function<void()>& during, int iSeconds)
    {
        std::vector<long long> before;
        for (const auto& counter : counters)
            before.push_back(counter());
        const auto start = Clock::now();
        if (during)
            during();
        else
            std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
        const double        dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::vector<double> percents;
        for (size_t i = 0; i < counters.size(); ++i)
            percents.push_back(100.0 * static_cast<double>(counters[i]() - before[i]) / 1e9 / dSeconds);
        return percents;
    }

    // The frames the server has run, from the last "status" it printed.
    long long FramesSoFar(CRunningChild& child)
    {
        const size_t uiBefore = child.GetStdout().size();
        child.WriteInput("status\n");
        long long llFrames = -1;
        child.WaitUntil(
            [&] {
                const std::string& strOut = child.GetStdout();
                const size_t       uiAt = strOut.find("frames per second, ", uiBefore);
                const size_t       uiEnd = uiAt == std::string::npos ? uiAt : strOut.find(" frames\n", uiAt);
                if (uiEnd == std::string::npos)
                    return false;
                llFrames = std::stoll(strOut.substr(uiAt + 19, uiEnd - uiAt - 19));
                return true;
            },
            5000);
        return llFrames;
    }

    // One sender floods usPort with the request at uiPerSecond for
    // iSeconds, while a second thread counts the answers that come back to
    // the same socket. Answers the answers per second.
    double Flood(uint16_t usPort, const std::string& strRequest, unsigned int uiPerSecond, int iSeconds, double& dSentPerSecond)
    {
        const int   iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(usPort);
        if (iSocket < 0 || connect(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            if (iSocket >= 0)
                close(iSocket);
            return 0;
        }
        std::atomic<bool>      bStop{ false };
        std::atomic<long long> llAnswers{ 0 };
        std::thread            receiver([&] {
            char buffer[2048];
            while (!bStop)
            {
                pollfd poller = { iSocket, POLLIN, 0 };
                if (poll(&poller, 1, 100) <= 0)
                    continue;
                while (recv(iSocket, buffer, sizeof(buffer), MSG_DONTWAIT) >= 0)
                    ++llAnswers;
            }
        });
        // In bursts of a tenth of a millisecond's worth, each at its own
        // time (as near as the sleeps come to it).
        const unsigned int uiBurst = uiPerSecond / 10000;
        const auto         start = Clock::now();
        long long          llSent = 0;
        for (int iStep = 0; iStep < iSeconds * 10000; ++iStep)
        {
            std::this_thread::sleep_until(start + std::chrono::microseconds(100 * iStep));
            for (unsigned int i = 0; i < uiBurst; ++i)
                llSent += send(iSocket, strRequest.data(), strRequest.size(), MSG_DONTWAIT) > 0 ? 1 : 0;
        }
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        const long long llCounted = llAnswers;
        // Answers still on their way are not counted.
        bStop = true;
        receiver.join();
        close(iSocket);
        dSentPerSecond = static_cast<double>(llSent) / dSeconds;
        return static_cast<double>(llCounted) / dSeconds;
    }

    // A request with a challenge that is good for the next part.
    std::string FreshRequest(CQueryClient& client, bool bEcho)
    {
        SQueryInfoAnswer info;
        if (!bEcho && !client.QueryInfo(info))
            return "";
        return QueryPackets::Request(QueryPackets::INFO, bEcho ? 0 : client.GetLastChallenge());
    }

    bool IsAnswer(size_t uiTarget, const std::string& strAnswer, const std::string& strRequest)
    {
        return uiTarget == ECHO ? strAnswer == strRequest : strAnswer.size() >= 5 && static_cast<uint8_t>(strAnswer[4]) == 0x49;
    }

    double P(const std::vector<double>& values, double dShare)
    {
        return values.empty() ? 0.0 : Percentile(values, dShare);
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
    CEchoServerProcess echo;
    if (!echo.IsUp())
    {
        printf("The echo server did not start\n");
        return 1;
    }
    STarget     targets[TARGETS] = { { "with the descriptor" }, { "without (1-ms naps)" }, { "echo server (floor)" } };
    std::string directories[2] = { BuildPath("server"), withoutDir.GetPath() };

    std::vector<SServer>                       servers[2];
    std::vector<std::unique_ptr<CQueryClient>> clients;
    std::vector<std::string>                   requests;
    uint16_t                                   ports[TARGETS] = {};
    for (size_t uiTarget = 0; uiTarget < TARGETS; ++uiTarget)
    {
        clients.push_back(std::make_unique<CQueryClient>(2000));
        if (uiTarget == ECHO)
            ports[uiTarget] = echo.GetUdpPort();
        else
        {
            servers[uiTarget].push_back(StartServer(directories[uiTarget]));
            if (!WaitUntilUp(servers[uiTarget].back()))
                return 1;
            ports[uiTarget] = servers[uiTarget].back().usPort;
        }
        clients.back()->SetTarget("127.0.0.1", ports[uiTarget]);
        requests.push_back(FreshRequest(*clients.back(), uiTarget == ECHO));
        if (requests.back().empty())
        {
            printf("The server %s does not answer queries\n", targets[uiTarget].szName);
            return 1;
        }
    }
    std::mt19937 random(12345);
    // The targets in a new order for each round of a part.
    const auto shuffled = [&] {
        std::vector<size_t> order = { WITH, WITHOUT, ECHO };
        std::shuffle(order.begin(), order.end(), random);
        return order;
    };
    // One query and its answer; false when it was lost. A challenge that
    // has run out (they last 30 to 60 s) is answered with a new one, which
    // is taken and the query sent again, timed afresh.
    const auto roundTrip = [&](size_t uiTarget, double& dMs) {
        for (int iAttempt = 0; iAttempt < 2; ++iAttempt)
        {
            std::string strAnswer;
            const auto  start = Clock::now();
            const bool  bReceived = clients[uiTarget]->Send(requests[uiTarget]) && clients[uiTarget]->Receive(strAnswer);
            dMs = Milliseconds(Clock::now() - start);
            if (bReceived && IsAnswer(uiTarget, strAnswer, requests[uiTarget]))
                return true;
            int32_t iChallenge = 0;
            if (!bReceived || uiTarget == ECHO || !QueryPackets::ReadChallenge(strAnswer, iChallenge))
                break;
            requests[uiTarget] = QueryPackets::Request(QueryPackets::INFO, iChallenge);
        }
        ++targets[uiTarget].iLost;
        return false;
    };

    // Back to back: rounds of 100, each target in turn.
    for (int iRound = 0; iRound < 20; ++iRound)
        for (size_t uiTarget : shuffled())
            for (int i = 0; i < 100; ++i)
                if (double dMs; roundTrip(uiTarget, dMs))
                    targets[uiTarget].backToBack.push_back(dMs);

    // A fresh client each time: a socket of its own, so no challenge yet.
    for (int iRound = 0; iRound < 20; ++iRound)
        for (size_t uiTarget : shuffled())
            for (int i = 0; i < 25; ++i)
            {
                CQueryClient fresh(2000);
                fresh.SetTarget("127.0.0.1", ports[uiTarget]);
                std::string strAnswer;
                const auto  start = Clock::now();
                const bool  bOk = uiTarget == ECHO ? fresh.Send(requests[ECHO]) && fresh.Receive(strAnswer) && strAnswer == requests[ECHO]
                                                   : fresh.Ask(QueryPackets::INFO, strAnswer) && IsAnswer(uiTarget, strAnswer, "");
                const double dMs = Milliseconds(Clock::now() - start);
                if (bOk)
                    targets[uiTarget].fresh.push_back(dMs);
                else
                    ++targets[uiTarget].iLost;
            }

    // At random moments, 3-37 ms apart, to one of the three at random.
    for (size_t uiTarget = 0; uiTarget < TARGETS; ++uiTarget)
        requests[uiTarget] = FreshRequest(*clients[uiTarget], uiTarget == ECHO);
    for (int i = 0; i < 1800; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(3000 + random() % 34000));
        const size_t uiTarget = random() % TARGETS;
        if (double dMs; roundTrip(uiTarget, dMs))
            targets[uiTarget].randomMoments.push_back(dMs);
    }
    for (const STarget& target : targets)
    {
        if (target.backToBack.empty() || target.fresh.empty() || target.randomMoments.empty())
        {
            printf("No query was answered %s\n", target.szName);
            return 1;
        }
        printf("%s: back to back p50 %.3f ms, p99 %.3f ms (%zu); fresh client p50 %.3f ms, p99 %.3f ms (%zu); "
               "3-37 ms apart p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu); %d lost\n",
               target.szName, P(target.backToBack, 0.5), P(target.backToBack, 0.99), target.backToBack.size(), P(target.fresh, 0.5),
               P(target.fresh, 0.99), target.fresh.size(), P(target.randomMoments, 0.5), P(target.randomMoments, 0.99),
               P(target.randomMoments, 1.0), target.randomMoments.size(), target.iLost);
    }

    // Many in flight: keep up to 64 requests outstanding for 2 seconds.
    for (size_t uiTarget : { WITH, WITHOUT })
    {
        CQueryClient& client = *clients[uiTarget];
        requests[uiTarget] = FreshRequest(client, false);
        const auto  throughputEnd = Clock::now() + std::chrono::seconds(2);
        long long   llSent = 0, llAnswered = 0;
        std::string strAnswer;
        while (Clock::now() < throughputEnd)
        {
            while (llSent - llAnswered < 64 && client.Send(requests[uiTarget]))
                ++llSent;
            if (client.Receive(strAnswer, 100))
                ++llAnswered;
            else
                llSent = llAnswered;   // requests lost on the way are not waited for
            while (client.Receive(strAnswer, 0))
                ++llAnswered;
        }
        client.Drain();
        targets[uiTarget].dQueriesPerSecond = static_cast<double>(llAnswered) / 2.0;
        printf("queries answered per second, 64 in flight, %s: %.0f\n", targets[uiTarget].szName, targets[uiTarget].dQueriesPerSecond);
    }

    // Nothing to do: the processor time each takes in the same 5 seconds.
    const std::vector<std::function<long long()>> counters = { [&] { return GroupRunNanoseconds(servers[WITH]); },
                                                               [&] { return GroupRunNanoseconds(servers[WITHOUT]); },
                                                               [&] { return ProcessRunNanoseconds(echo.GetPid()); } };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<double> idle = RunPercents(counters, nullptr, 5);
    for (size_t i = 0; i < TARGETS; ++i)
    {
        targets[i].dIdlePercent = idle[i];
        printf("idle processor use over 5 s, %s: %.3f %% of one core%s\n", targets[i].szName, idle[i],
               i == WITH ? " (target <= 0.015)" : "");
    }

    // A flood from one sender, each target in turn: the processor time, the
    // answers and, for the servers, the frames over its 3 seconds.
    constexpr unsigned int FLOOD_PER_SECOND = 250000;
    constexpr int          FLOOD_SECONDS = 3;
    for (size_t uiTarget : shuffled())
    {
        STarget& target = targets[uiTarget];
        if (uiTarget != ECHO)
            requests[uiTarget] = FreshRequest(*clients[uiTarget], false);
        CRunningChild* pChild = uiTarget == ECHO ? nullptr : servers[uiTarget].back().pChild.get();
        const long long llFramesBefore = pChild ? FramesSoFar(*pChild) : -1;
        const auto      start = Clock::now();
        double          dSent = 0;
        const std::vector<double> percents = RunPercents(
            { counters[uiTarget] }, [&] { target.dFloodAnswersPerSecond = Flood(ports[uiTarget], requests[uiTarget], FLOOD_PER_SECOND, FLOOD_SECONDS, dSent); },
            0);
        const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        target.dFloodPercent = percents[0];
        if (pChild)
        {
            // The status line comes after the flood is worked off; frames of
            // that time are counted too, so the rate is at most this.
            const long long llFramesAfter = FramesSoFar(*pChild);
            if (llFramesBefore >= 0 && llFramesAfter >= 0)
                target.dFloodFramesPerSecond = static_cast<double>(llFramesAfter - llFramesBefore) / dSeconds;
        }
        printf("flood of %.0f datagrams a second for %d s, %s: %.1f %% of one core, %.0f answers a second", dSent, FLOOD_SECONDS, target.szName,
               target.dFloodPercent, target.dFloodAnswersPerSecond);
        if (pChild)
            printf(", %.0f frames a second", target.dFloodFramesPerSecond);
        printf("\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        clients[uiTarget]->Drain();
    }
    StopServers(servers[WITH]);
    StopServers(servers[WITHOUT]);

    // 100 idle instances of each server, all running at once.
    constexpr int INSTANCES = 100;
    for (int i = 0; i < INSTANCES; ++i)
        for (size_t uiTarget : { WITH, WITHOUT })
            servers[uiTarget].push_back(StartServer(directories[uiTarget]));
    for (size_t uiTarget : { WITH, WITHOUT })
        for (SServer& server : servers[uiTarget])
            if (!WaitUntilUp(server))
                return 1;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::vector<double> manyIdle = RunPercents({ counters[WITH], counters[WITHOUT] }, nullptr, 5);
    for (size_t uiTarget : { WITH, WITHOUT })
    {
        targets[uiTarget].dManyIdlePercent = manyIdle[uiTarget];
        printf("%d idle instances over 5 s, %s: %.2f %% of one core in all (%s)\n", INSTANCES, targets[uiTarget].szName, manyIdle[uiTarget],
               uiTarget == WITH ? "target < 2" : "no target");
    }
    StopServers(servers[WITH]);
    StopServers(servers[WITHOUT]);

    printf("\n%-21s %9s %9s %10s %10s %10s %9s %9s %10s %10s %9s\n", "", "b2b p50", "b2b p99", "fresh p50", "3-37 p99", "queries/s",
           "idle CPU", "100 idle", "flood CPU", "answers/s", "frames/s");
    for (const STarget& target : targets)
    {
        printf("%-21s %6.3f ms %6.3f ms %7.3f ms %7.3f ms", target.szName, P(target.backToBack, 0.5), P(target.backToBack, 0.99),
               P(target.fresh, 0.5), P(target.randomMoments, 0.99));
        if (&target == &targets[ECHO])
            printf(" %10s %7.3f %% %9s", "-", target.dIdlePercent, "-");
        else
            printf(" %10.0f %7.3f %% %7.2f %%", target.dQueriesPerSecond, target.dIdlePercent, target.dManyIdlePercent);
        printf(" %8.1f %% %10.0f", target.dFloodPercent, target.dFloodAnswersPerSecond);
        if (target.dFloodFramesPerSecond >= 0)
            printf(" %9.0f\n", target.dFloodFramesPerSecond);
        else
            printf(" %9s\n", "-");
    }
    const STarget& with = targets[WITH];
    const STarget& floor = targets[ECHO];
    printf("ratios, with the descriptor / echo server: back to back p50 %.2f, p99 %.2f (targets <= 1.5); fresh client's challenge and "
           "answer / one echo round trip, p50 %.2f (target <= 3); 3-37 ms apart p99 %.2f (target <= 1.3)\n",
           P(with.backToBack, 0.5) / P(floor.backToBack, 0.5), P(with.backToBack, 0.99) / P(floor.backToBack, 0.99),
           P(with.fresh, 0.5) / P(floor.fresh, 0.5), P(with.randomMoments, 0.99) / P(floor.randomMoments, 0.99));
    printf("ratios, without / with the descriptor: back to back p50 %.1f, 3-37 ms apart p99 %.1f, idle CPU %.1f, 100 idle CPU %.1f\n",
           P(targets[WITHOUT].backToBack, 0.5) / P(with.backToBack, 0.5),
           P(targets[WITHOUT].randomMoments, 0.99) / P(with.randomMoments, 0.99),
           targets[WITHOUT].dIdlePercent / std::max(with.dIdlePercent, 1e-9),
           targets[WITHOUT].dManyIdlePercent / std::max(with.dManyIdlePercent, 1e-9));
    return 0;
}
