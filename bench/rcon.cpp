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
//    points of one core more);
//  - the round trip of a server query (challenge and answer, over UDP)
//    idle and while each of four attacks runs from other loopback
//    addresses: connections that never log in, renewed as they close; a
//    password spray of four guesses from each of ever new addresses; a
//    spray of connections that close at once; a flood of datagrams at the
//    game port (target: no attack more than doubles the idle p99). With
//    each attack, what it achieved: the administrator's logins, the
//    passwords checked, the bytes the server printed, the datagrams sent.
#include "BuildPaths.h"
#include "CQueryClient.h"
#include "CRconClient.h"
#include "CRunningChild.h"
#include "EchoServerProcess.h"
#include "ServerProcessFigures.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdarg>
#include <functional>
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

    std::string Printed(const char* szFormat, ...) __attribute__((format(printf, 1, 2)));
    std::string Printed(const char* szFormat, ...)
    {
        char    szText[512];
        va_list args;
        va_start(args, szFormat);
        vsnprintf(szText, sizeof(szText), szFormat, args);
        va_end(args);
        return szText;
    }

    // Query round trips at random moments for about iMs: their times, and
    // the count of those not answered within the client's time-out.
    std::vector<double> QueryRoundTrips(uint16_t usPort, int iMs, int& iLost, const std::function<void()>& collect)
    {
        std::mt19937        random(777);
        std::vector<double> times;
        CQueryClient        query(500);
        query.SetTarget("127.0.0.1", usPort);
        iLost = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(iMs);
        while (Clock::now() < end)
        {
            collect();
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
            SQueryInfoAnswer info;
            const auto       start = Clock::now();
            if (query.QueryInfo(info))
                times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            else
                ++iLost;
            query.Drain();
        }
        return times;
    }

    // A UDP socket on szFrom that floods the game port with short garbage
    // datagrams until bStop; answers the count sent.
    long long FloodDatagrams(uint16_t usPort, const std::atomic<bool>& bStop)
    {
        const int   iSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = {}, to = {};
        from.sin_family = to.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.6", &from.sin_addr);
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(usPort);
        long long llSent = 0;
        if (iSocket < 0 || bind(iSocket, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0)
            return 0;
        const char garbage[48] = "\xFF\xFF\xFF\xFFTSource Engine Query";
        while (!bStop)
            llSent += sendto(iSocket, garbage, sizeof(garbage), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0 ? 1 : 0;
        close(iSocket);
        return llSent;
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

    // Query round trips idle and under each attack, each for a few seconds;
    // the password spray for a minute, the window of the failure budget.
    // What the server printed is taken 10 s after each, with its counts.
    struct SAttack
    {
        const char*                                          szName;
        int                                                  iMs;
        std::function<std::string(const std::atomic<bool>&)> run;   // until told to stop; what it achieved
    };
    const SAttack attacks[] = {
        { "idle", 6000, [](const std::atomic<bool>&) { return std::string(); } },
        { "8 connections from 127.0.0.3 that never log in, renewed as they close", 6000,
          [&](const std::atomic<bool>& bStop) {
              std::vector<std::unique_ptr<CRconClient>> spray;
              for (int i = 0; i < 8; ++i)
                  spray.push_back(std::make_unique<CRconClient>(2000));
              int iConnects = 0, iAdminTries = 0, iAdminLogins = 0;
              auto nextAdmin = Clock::now();
              while (!bStop)
              {
                  for (auto& pClient : spray)
                      if (!pClient->IsConnected() || pClient->WaitForServerClose(2))
                          iConnects += pClient->Connect("127.0.0.1", usPort, "127.0.0.3") ? 1 : 0;
                  if (Clock::now() >= nextAdmin)
                  {
                      CRconClient admin(1000);
                      ++iAdminTries;
                      iAdminLogins += admin.Connect("127.0.0.1", usPort, "127.0.0.4") && admin.Login(PASSWORD) ? 1 : 0;
                      nextAdmin = Clock::now() + std::chrono::milliseconds(500);
                  }
              }
              return std::to_string(iConnects) + " connects; the administrator from 127.0.0.4 logged in " + std::to_string(iAdminLogins) +
                     " of " + std::to_string(iAdminTries) + " times within 1 s";
          } },
        { "password spray, 4 guesses from each of ever new addresses", 60000,
          [&](const std::atomic<bool>& bStop) {
              std::string strGuesses;
              for (int i = 0; i < 4; ++i)
                  strGuesses += RconPackets::Make(i, RconPackets::AUTH, "guess");
              // Each of 8 clients sends its guesses from a new address and
              // waits up to 100 ms for the answers; each auth response seen
              // is one password checked.
              long long  llChecked = 0;
              int        iAddress = 0;
              const auto start = Clock::now();
              struct SSprayer
              {
                  std::unique_ptr<CRconClient> pClient = std::make_unique<CRconClient>(2000);
                  Clock::time_point            until;
              };
              std::vector<SSprayer> spray(8);
              while (!bStop)
              {
                  for (SSprayer& sprayer : spray)
                  {
                      for (std::string strIn = sprayer.pClient->ReadAvailable(0); !strIn.empty(); strIn = sprayer.pClient->ReadAvailable(0))
                          for (size_t uiAt = 0; uiAt + 14 <= strIn.size(); uiAt += 14)
                              llChecked += strIn[uiAt + 8] == RconPackets::AUTH_RESPONSE ? 1 : 0;
                      if (Clock::now() < sprayer.until)
                          continue;
                      const std::string strFrom = "127.1." + std::to_string(iAddress / 250 % 250) + "." + std::to_string(iAddress % 250 + 1);
                      ++iAddress;
                      if (sprayer.pClient->Connect("127.0.0.1", usPort, strFrom.c_str()))
                          (void)sprayer.pClient->SendRaw(strGuesses);
                      sprayer.until = Clock::now() + std::chrono::milliseconds(100);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              const double dMinutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
              return Printed("%d addresses, %.0f passwords checked a minute (answers seen)", iAddress, static_cast<double>(llChecked) / dMinutes);
          } },
        { "connection spray from 127.0.0.5, each closed at once", 6000,
          [&](const std::atomic<bool>& bStop) {
              int          iConnects = 0;
              const auto   start = Clock::now();
              while (!bStop)
              {
                  CRconClient client(2000);
                  iConnects += client.Connect("127.0.0.1", usPort, "127.0.0.5") ? 1 : 0;
              }
              const double dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
              return Printed("%d connections in %.1f s", iConnects, dSeconds);
          } },
        { "UDP flood of the game port from 127.0.0.6", 6000,
          [&](const std::atomic<bool>& bStop) {
              const auto      start = Clock::now();
              const long long llSent = FloodDatagrams(usPort, bStop);
              const double    dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
              return Printed("%.0f datagrams a second sent", static_cast<double>(llSent) / dSeconds);
          } },
    };
    double dIdleP99 = 0;
    for (const SAttack& attack : attacks)
    {
        collectOutput();
        const size_t      uiPrinted = server.GetStdout().size();
        const auto        phaseStart = Clock::now();
        std::atomic<bool> bStop{ false };
        std::string       strAchieved;
        std::thread       attacker([&] { strAchieved = attack.run(bStop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int                       iLost = 0;
        const std::vector<double> times = QueryRoundTrips(usPort, attack.iMs, iLost, [&] { server.WaitUntil([] { return false; }, 0); });
        bStop = true;
        attacker.join();
        // The counts the server logs for strangers come within 10 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(10500));
        collectOutput();
        const double dPhaseSeconds = std::chrono::duration<double>(Clock::now() - phaseStart).count();
        const double dPrinted = static_cast<double>(server.GetStdout().size() - uiPrinted);
        // The wrong passwords the server logged in the phase, one by one or
        // as counts: the passwords it checked.
        long long llWrong = 0;
        {
            const std::string strPhase = server.GetStdout().substr(uiPrinted);
            for (size_t uiAt = strPhase.find(": wrong password"); uiAt != std::string::npos; uiAt = strPhase.find(": wrong password", uiAt + 1))
                ++llWrong;
            for (size_t uiAt = strPhase.find("rcon: "); uiAt != std::string::npos; uiAt = strPhase.find("rcon: ", uiAt + 1))
            {
                std::string strCount;
                size_t      uiDigit = uiAt + 6;
                for (; uiDigit < strPhase.size() && (isdigit(static_cast<unsigned char>(strPhase[uiDigit])) || strPhase[uiDigit] == ','); ++uiDigit)
                    if (strPhase[uiDigit] != ',')
                        strCount += strPhase[uiDigit];
                if (!strCount.empty() && strPhase.compare(uiDigit, 17, " wrong passwords ") == 0)
                    llWrong += std::stoll(strCount);
            }
        }
        if (times.empty())
        {
            printf("query round trip, %s: no query was answered (%d lost)\n", attack.szName, iLost);
            continue;
        }
        const double dP99 = Percentile(times, 0.99);
        if (dIdleP99 == 0)
            dIdleP99 = dP99;
        printf("query round trip, %s: median %.3f ms, p99 %.3f ms (%.2f x idle; target <= 2), %zu answered, %d lost; "
               "the server printed %.0f bytes (%.2f MB a day at this rate) and logged %lld wrong passwords%s%s\n",
               attack.szName, Percentile(times, 0.5), dP99, dP99 / dIdleP99, times.size(), iLost, dPrinted, dPrinted / dPhaseSeconds * 86400 / 1e6,
               llWrong, strAchieved.empty() ? "" : "; ", strAchieved.c_str());
    }

    server.WriteInput("quit\n");
    server.Wait(10000);
    return 0;
}
