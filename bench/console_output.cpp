// The example server's query answers while its plain output (-n -u, as the
// service unit runs it) goes to a reader that does not keep up: a pipe read
// at full speed, at 20 KB/s and at 2 KB/s, while console commands make
// about 100 KB of output a second. For each reader: the round trip of 642
// info queries one after another (p50, p99, max, how many took over 50 ms,
// how many were lost, that is unanswered within 1 s), and the lines of
// output the server dropped, as its own report says. No target is asserted:
// a frame should never wait on its output, so the slow readers' figures
// should be those of the fast one, and no line is dropped while the
// backlog stays under the 4-MiB queue.
#include "BuildPaths.h"
#include "CPacedReaderChild.h"
#include "CQueryClient.h"
#include "ServerProcessFigures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int PROBES = 642;
    constexpr int PROBE_GAP_MS = 15;
    constexpr int LOST_AFTER_MS = 1000;
    constexpr int SLOW_MS = 50;
    // Commands typed on the console while the queries run: "help" is about
    // 1 KB of output.
    constexpr int COMMAND_GAP_MS = 10;

    struct SReader
    {
        const char* szName;
        int         iBytesPerSecond;
    };

    struct SFigures
    {
        std::vector<double> roundTrips;   // ms, answered probes
        int                 iSlow = 0;
        int                 iLost = 0;
        unsigned long long  ullDropped = 0;
        size_t              uiOutputBytes = 0;
        bool                bEnded = false;
    };

    double P(const std::vector<double>& values, double dShare)
    {
        return values.empty() ? 0.0 : Percentile(values, dShare);
    }

    double Milliseconds(Clock::duration duration)
    {
        return std::chrono::duration<double, std::milli>(duration).count();
    }

    unsigned long long DroppedLines(const std::string& strOutput)
    {
        unsigned long long ullSum = 0;
        const std::regex   notice("([0-9]+) lines? of output (were|was) dropped \\(the output was not read\\)");
        for (std::sregex_iterator it(strOutput.begin(), strOutput.end(), notice), end; it != end; ++it)
            ullSum += std::stoull((*it)[1]);
        return ullSum;
    }

    bool Measure(const SReader& reader, SFigures& figures)
    {
        const uint16_t usPort = FreeLoopbackUdpPort();
        SChildOptions  options;
        options.strProgram = BuildPath("server/kvx-server");
        options.arguments = { "./kvx-server", "-n", "-u", "--ip", "127.0.0.1", "--port", std::to_string(usPort) };
        options.strWorkingDirectory = BuildPath("server");
        CPacedReaderChild server(options);
        if (!server.IsStarted() ||
            !server.ReadSlowly(1 << 30, [&] { return server.Output().find("is up") != std::string::npos; }, 20000))
        {
            printf("The server did not start:\n%s\n", server.Output().c_str());
            return false;
        }

        CQueryClient client(LOST_AFTER_MS);
        client.SetTarget("127.0.0.1", usPort);
        SQueryInfoAnswer info;
        if (!client.QueryInfo(info))
        {
            printf("The server does not answer queries\n");
            return false;
        }
        const std::string strRequest = QueryPackets::Request(QueryPackets::INFO, client.GetLastChallenge());

        std::atomic<bool> bStop{ false };
        std::thread       readerThread([&] { server.ReadSlowly(reader.iBytesPerSecond, [&] { return bStop.load(); }, 3600000); });
        std::thread       typist([&] {
            while (!bStop.load())
            {
                server.WriteInput("help\n");
                std::this_thread::sleep_for(std::chrono::milliseconds(COMMAND_GAP_MS));
            }
        });

        // The output backs up for a second before the first probe.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (int i = 0; i < PROBES; ++i)
        {
            const Clock::time_point sent = Clock::now();
            std::string             strAnswer;
            bool                    bAnswered = false;
            if (client.Send(strRequest))
            {
                while (client.Receive(strAnswer, LOST_AFTER_MS))
                {
                    if (strAnswer.size() >= 5 && static_cast<uint8_t>(strAnswer[4]) == 0x49)
                    {
                        bAnswered = true;
                        break;
                    }
                }
            }
            if (!bAnswered)
                ++figures.iLost;
            else
            {
                const double dMs = Milliseconds(Clock::now() - sent);
                figures.roundTrips.push_back(dMs);
                figures.iSlow += dMs > SLOW_MS ? 1 : 0;
            }
            client.Drain();
            std::this_thread::sleep_until(sent + std::chrono::milliseconds(PROBE_GAP_MS));
        }

        bStop = true;
        typist.join();
        readerThread.join();
        server.WriteInput("quit\n");
        SChildEnd end;
        figures.bEnded = server.ReadToEndAndWait(end, 120000) && end.bExited && end.iExitStatus == 0;
        figures.ullDropped = DroppedLines(server.Output());
        figures.uiOutputBytes = server.Output().size();
        return true;
    }
}

int main()
{
    const SReader readers[] = { { "reader at full speed", 1 << 30 }, { "reader at 20 KB/s", 20000 }, { "reader at 2 KB/s", 2000 } };
    printf("%d info queries %d ms apart while 'help' is typed every %d ms; lost: no answer within %d ms\n", PROBES, PROBE_GAP_MS,
           COMMAND_GAP_MS, LOST_AFTER_MS);
    for (const SReader& reader : readers)
    {
        SFigures figures;
        if (!Measure(reader, figures))
            return 1;
        printf("%-22s p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms  over %d ms: %3d of %d  lost: %d  output %zu bytes, %llu lines dropped%s\n",
               reader.szName, P(figures.roundTrips, 0.50), P(figures.roundTrips, 0.99),
               figures.roundTrips.empty() ? 0.0 : *std::max_element(figures.roundTrips.begin(), figures.roundTrips.end()), SLOW_MS,
               figures.iSlow, PROBES, figures.iLost, figures.uiOutputBytes, figures.ullDropped,
               figures.bEnded ? "" : "  (the server did not end cleanly)");
        fflush(stdout);
    }
    return 0;
}
