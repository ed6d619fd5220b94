// The example server answering queries: it starts the laid-out server
// (build/<flavour>/server, plain console) on a free loopback port and
// measures, from a client on 127.0.0.1,
//  - the round trip of one info query at a time, sent at random moments so
//    that it meets the server in its idle sleep (targets: median <= 2 ms,
//    99th percentile <= 5 ms);
//  - the queries per second it answers with many requests in flight;
//  - its processor time while no query comes, as a share of one core
//    (target <= 1 %).
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRunningChild.h"
#include "ServerProcessFigures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
}

int main()
{
    const uint16_t usPort = FreeLoopbackUdpPort();
    SChildOptions options;
    options.strProgram = BuildPath("server/kvx-server");
    options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort) };
    options.strWorkingDirectory = BuildPath("server");
    CRunningChild server(options, EChildInput::Pipe);
    if (!server.WaitUntil([&] { return server.GetStdout().find("is up") != std::string::npos; }))
    {
        printf("The server did not start:\n%s\n", server.GetStdout().c_str());
        return 1;
    }

    CQueryClient client(2000);
    client.SetTarget("127.0.0.1", usPort);
    SQueryInfoAnswer info;
    if (!client.QueryInfo(info))
    {
        printf("The server does not answer queries\n");
        return 1;
    }
    const std::string strRequest = QueryPackets::Request(QueryPackets::INFO, client.GetLastChallenge());

    // One query at a time, after a random pause of 0-20 ms.
    std::mt19937        random(12345);
    std::vector<double> roundTrips;
    int                 iLost = 0;
    for (int i = 0; i < 600; ++i)
    {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        std::string  strAnswer;
        const auto   start = Clock::now();
        if (!client.Send(strRequest) || !client.Receive(strAnswer) || strAnswer.size() < 5 || static_cast<uint8_t>(strAnswer[4]) != 0x49)
        {
            ++iLost;
            continue;
        }
        roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (roundTrips.empty())
    {
        printf("No query was answered\n");
        return 1;
    }
    const double dMedian = Percentile(roundTrips, 0.5), dP99 = Percentile(roundTrips, 0.99);
    printf("query round trip, one at a time: median %.3f ms (target <= 2), p99 %.3f ms (target <= 5), max %.3f ms, %zu answered, %d lost\n",
           dMedian, dP99, Percentile(roundTrips, 1.0), roundTrips.size(), iLost);

    // Many in flight: keep up to 64 requests outstanding for 2 seconds.
    const auto  throughputEnd = Clock::now() + std::chrono::seconds(2);
    long long   llSent = 0, llAnswered = 0;
    std::string strAnswer;
    while (Clock::now() < throughputEnd)
    {
        while (llSent - llAnswered < 64 && client.Send(strRequest))
            ++llSent;
        if (client.Receive(strAnswer, 100))
            ++llAnswered;
        else
            llSent = llAnswered;   // requests lost on the way are not waited for
        while (client.Receive(strAnswer, 0))
            ++llAnswered;
    }
    printf("queries answered per second, 64 in flight: %.0f\n", static_cast<double>(llAnswered) / 2.0);

    // Nothing to do: the processor time the server takes in 5 seconds.
    client.Drain();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long llBefore = ProcessRunNanoseconds(server.GetPid());
    const auto      idleStart = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const long long llAfter = ProcessRunNanoseconds(server.GetPid());
    const double    dSeconds = std::chrono::duration<double>(Clock::now() - idleStart).count();
    const double    dPercent = 100.0 * static_cast<double>(llAfter - llBefore) / 1e9 / dSeconds;
    printf("idle processor use over %.1f s: %.2f %% of one core (target <= 1)\n", dSeconds, dPercent);

    server.WriteInput("quit\n");
    server.Wait(10000);
    return 0;
}
