// The example server's remote console: it starts the laid-out server
// (build/<flavour>/server, plain console) with a remote-console password on
// a free loopback port and measures, from clients on 127.0.0.1,
//  - the round trip of one command at a time over one logged-in
//    connection, sent at random moments so that it meets the server in its
//    idle sleep (targets: median <= 2 ms, 99th percentile <= 5 ms);
//  - 1000 commands in a row on that connection, each sent as soon as the
//    last answer is in (target: median <= 0.3 ms), in rounds interleaved
//    with as many round trips of a command's bytes through the bare poll()
//    echo server of the benchmarks (EchoServer.c, over TCP), the floor;
//  - the server's processor time with 8 idle logged-in connections and
//    with none, in turns in the same run (target: at most 0.05 percentage
//    points of one core more).
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRconClient.h"
#include "CRunningChild.h"
#include "EchoServerProcess.h"
#include "ServerProcessFigures.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    const char PASSWORD[] = "bench-rcon-password";
    const char CONFIG[] = "bench-rcon.conf";

    // Processor use of the server over a few seconds, as a percentage of one core.
    double IdlePercent(pid_t pid, int iSeconds)
    {
        const long long llBefore = ProcessRunNanoseconds(pid);
        const auto      start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(iSeconds));
        const long long llAfter = ProcessRunNanoseconds(pid);
        const double    dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        return 100.0 * static_cast<double>(llAfter - llBefore) / 1e9 / dSeconds;
    }

    // A TCP connection to the echo server on 127.0.0.1, without delay as
    // the remote console's; -1 on failure.
    int ConnectToEcho(uint16_t usPort)
    {
        const int   iSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int   iOn = 1;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(usPort);
        if (iSocket < 0 || setsockopt(iSocket, IPPROTO_TCP, TCP_NODELAY, &iOn, sizeof(iOn)) != 0 ||
            connect(iSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            if (iSocket >= 0)
                close(iSocket);
            return -1;
        }
        return iSocket;
    }

    // The bytes sent and all of them back.
    bool EchoRoundTrip(int iSocket, const std::string& strBytes)
    {
        if (send(iSocket, strBytes.data(), strBytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(strBytes.size()))
            return false;
        char   buffer[256];
        size_t uiBack = 0;
        while (uiBack < strBytes.size())
        {
            const ssize_t iRead = recv(iSocket, buffer, sizeof(buffer), 0);
            if (iRead <= 0)
                return false;
            uiBack += static_cast<size_t>(iRead);
        }
        return true;
    }
}

int main()
{
    // A settings file of the benchmark's own beside the default one.
    {
        std::ofstream config(BuildPath(std::string("server/mods/deathmatch/") + CONFIG));
        config << "<config>\n  <rconpassword>" << PASSWORD << "</rconpassword>\n</config>\n";
        if (!config)
        {
            printf("Cannot write %s in the server directory\n", CONFIG);
            return 1;
        }
    }
    const uint16_t usPort = FreeLoopbackUdpAndTcpPort();
    SChildOptions  options;
    options.strProgram = BuildPath("server/kvx-server");
    options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort), "--config", CONFIG };
    options.strWorkingDirectory = BuildPath("server");
    CRunningChild server(options, EChildInput::Pipe);
    if (!server.WaitUntil([&] { return server.GetStdout().find("remote console TCP") != std::string::npos; }))
    {
        printf("The server did not start with its remote console:\n%s\n", server.GetStdout().c_str());
        return 1;
    }

    // Takes in what the server printed (each command is logged), so that
    // its output pipe never fills; called outside the timed parts.
    const auto collectOutput = [&] { server.WaitUntil([] { return false; }, 1); };

    auto client = std::make_unique<CRconClient>(2000);
    if (!client->Connect("127.0.0.1", usPort) || !client->Login(PASSWORD))
    {
        printf("The remote console does not take the login\n");
        return 1;
    }

    // One command at a time, after a random pause of 0-20 ms.
    std::mt19937        random(12345);
    std::vector<double> roundTrips;
    std::string         strOutput;
    int                 iFailed = 0;
    for (int i = 0; i < 600; ++i)
    {
        collectOutput();
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        const auto start = Clock::now();
        if (!client->Command("say ping", strOutput) || strOutput != "* Console: ping\n")
        {
            ++iFailed;
            continue;
        }
        roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (roundTrips.empty())
    {
        printf("No command was answered\n");
        return 1;
    }
    printf("remote command round trip, one at a time: median %.3f ms (target <= 2), p99 %.3f ms (target <= 5), max %.3f ms, %zu answered, "
           "%d failed\n",
           Percentile(roundTrips, 0.5), Percentile(roundTrips, 0.99), Percentile(roundTrips, 1.0), roundTrips.size(), iFailed);

    // 1000 in a row: each sent as soon as the last answer is in, in rounds
    // of 100 that take turns with 100 round trips of the same command's
    // bytes through the echo server. The pipe holds the output of a few
    // hundred.
    CEchoServerProcess echo;
    const int          iEcho = echo.IsUp() ? ConnectToEcho(echo.GetTcpPort()) : -1;
    if (iEcho < 0)
    {
        printf("The echo server did not start\n");
        return 1;
    }
    const std::string   strCommandBytes = RconPackets::Make(1, RconPackets::EXEC_COMMAND, "say ping");
    std::vector<double> inRow, echoes;
    double              dRowSeconds = 0;
    for (int iRound = 0; iRound < 10; ++iRound)
        for (int iPart = 0; iPart < 2; ++iPart)
        {
            // The echo first in every other round.
            if ((iPart == 0) == (iRound % 2 == 0))
            {
                for (int i = 0; i < 100; ++i)
                {
                    const auto start = Clock::now();
                    if (EchoRoundTrip(iEcho, strCommandBytes))
                        echoes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                }
                continue;
            }
            collectOutput();
            for (int i = 0; i < 100; ++i)
            {
                const auto start = Clock::now();
                if (client->Command("say ping", strOutput))
                    inRow.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                dRowSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            }
        }
    close(iEcho);
    if (inRow.empty() || echoes.empty())
    {
        printf("No command in a row was answered (%zu) or no echo came back (%zu)\n", inRow.size(), echoes.size());
        return 1;
    }
    printf("1000 remote commands in a row: %.3f s, %.0f per second, median %.3f ms (target <= 0.3), p99 %.3f ms, %zu answered\n",
           dRowSeconds, static_cast<double>(inRow.size()) / dRowSeconds, Percentile(inRow, 0.5), Percentile(inRow, 0.99), inRow.size());
    printf("1000 round trips of a command's %zu bytes through the echo server over TCP (floor): median %.3f ms, p99 %.3f ms\n",
           strCommandBytes.size(), Percentile(echoes, 0.5), Percentile(echoes, 0.99));
    printf("ratios, commands in a row / echo round trips: median %.2f, p99 %.2f\n", Percentile(inRow, 0.5) / Percentile(echoes, 0.5),
           Percentile(inRow, 0.99) / Percentile(echoes, 0.99));
    client.reset();

    // Idle: no connection and 8 idle logged-in ones, in turns, so that a
    // change in the machine's load falls on both alike.
    std::vector<std::unique_ptr<CRconClient>> idle;
    double dNone = 0, dEight = 0;
    const int ROUNDS = 3, SECONDS = 4;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (int iRound = 0; iRound < ROUNDS; ++iRound)
    {
        idle.clear();
        collectOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dNone += IdlePercent(server.GetPid(), SECONDS) / ROUNDS;
        for (int i = 0; i < 8; ++i)
        {
            idle.push_back(std::make_unique<CRconClient>(2000));
            if (!idle.back()->Connect("127.0.0.1", usPort) || !idle.back()->Login(PASSWORD))
            {
                printf("An idle connection could not log in\n");
                return 1;
            }
        }
        collectOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        dEight += IdlePercent(server.GetPid(), SECONDS) / ROUNDS;
    }
    printf("idle processor use, %d x %d s each: %.3f %% of one core with no connection, %.3f %% with 8 idle logged-in connections: "
           "%+.3f percentage points (target <= +0.05)\n",
           ROUNDS, SECONDS, dNone, dEight, dEight - dNone);

    idle.clear();
    server.WriteInput("quit\n");
    server.Wait(10000);
    return 0;
}
