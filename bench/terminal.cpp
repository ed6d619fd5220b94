// The console under a real pseudo-terminal, on the real launcher, core and
// test mod: how long the frames stop when the operator presses a lone
// Escape (curses waits for the rest of a key's sequence meanwhile), against
// the gaps around an ordinary key in the same run; and how many lines plain
// mode loses when the terminal's reader stops reading for a while. Prints
// each figure against its target.
#include "CConsoleServer.h"
#include "TestClock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int FRAME_MS = 10;

    std::vector<long long> PulseTimes(const CConsoleServer& server)
    {
        std::vector<long long> times;
        for (const std::string& strLine : server.RecordLines())
            if (strLine.compare(0, 8, "PulseAt ") == 0)
                times.push_back(std::stoll(strLine.substr(8)));
        return times;
    }

    // The longest gap between two frames that lies around llAt (from 50 ms
    // before to 300 ms after), in microseconds.
    long long LongestGapAround(const std::vector<long long>& times, long long llAt)
    {
        long long llLongest = 0;
        for (size_t i = 1; i < times.size(); ++i)
            if (times[i] >= llAt - 50000 && times[i - 1] <= llAt + 300000)
                llLongest = std::max(llLongest, times[i] - times[i - 1]);
        return llLongest;
    }

    double Median(std::vector<long long> values)
    {
        if (values.empty())
            return 0.0;
        std::sort(values.begin(), values.end());
        return static_cast<double>(values[values.size() / 2]);
    }

    // Presses a lone Escape and, as the baseline, a plain key followed by
    // Backspace, each iRounds times, 400 ms apart.
    void MeasureEscapeGap(int iRounds)
    {
        CConsoleServer server;
        CTerminal      terminal(server.TerminalOptions({ "--test-sleep", std::to_string(FRAME_MS) + "," + std::to_string(FRAME_MS) + ",0",
                                                         "--test-pulse-times", "--test-quiet" }));
        if (!server.WaitForConsole(terminal))
        {
            printf("escape: the console did not start\n%s\n", terminal.DumpScreen().c_str());
            return;
        }
        std::vector<long long> escapes, plainKeys;
        for (int i = 0; i < iRounds; ++i)
        {
            plainKeys.push_back(MonotonicMicroseconds());
            terminal.Type("a");
            terminal.Key(ETerminalKey::Backspace);
            terminal.Pump(400);
            escapes.push_back(MonotonicMicroseconds());
            terminal.Key(ETerminalKey::Escape);
            terminal.Pump(400);
        }
        terminal.Type("quit\r");
        terminal.WaitForExit(20000);

        const std::vector<long long> times = PulseTimes(server);
        std::vector<long long>       escapeGaps, plainGaps;
        for (long long llAt : escapes)
            escapeGaps.push_back(LongestGapAround(times, llAt));
        for (long long llAt : plainKeys)
            plainGaps.push_back(LongestGapAround(times, llAt));
        // One frame is what the frames around an ordinary key take in the
        // same run: the mod's sleep plus the system's wake-up.
        const long long llWorst = *std::max_element(escapeGaps.begin(), escapeGaps.end());
        const double    dFrameMs = Median(plainGaps) / 1000.0;
        printf("longest frame gap around a lone Escape, %d presses, %d ms sleeps: median %.1f ms, max %.1f ms "
               "(target <= one frame + 25 ms = %.1f ms)\n",
               iRounds, FRAME_MS, Median(escapeGaps) / 1000.0, static_cast<double>(llWorst) / 1000.0, dFrameMs + 25.0);
        printf("  one frame, around an ordinary key in the same run: median %.1f ms; Escape / ordinary key %.2f\n", dFrameMs,
               Median(escapeGaps) / std::max(1.0, Median(plainGaps)));
    }

    // Plain mode prints iLines numbered lines while the terminal's reader
    // stops for iPauseSeconds; counts what arrived.
    void MeasureLinesLost(int iLines, int iPauseSeconds)
    {
        CConsoleServer server;
        CTerminal      terminal(server.TerminalOptions({ "-n", "--test-print-lines", std::to_string(iLines), "--test-finish-after", "1" }));
        if (!terminal.WaitFor([](const CTerminal& t) { return t.GetOutput().find("line 1\r\n") != std::string::npos; }))
        {
            printf("lines lost: the server printed nothing\n");
            return;
        }
        const long long llPauseStart = MonotonicMicroseconds();
        std::this_thread::sleep_for(std::chrono::seconds(iPauseSeconds));
        terminal.WaitForExit(120000);
        const double dSeconds = static_cast<double>(MonotonicMicroseconds() - llPauseStart) / 1e6;

        std::istringstream output(terminal.GetOutput());
        int                iArrived = 0, iOutOfOrder = 0, iExpected = 1;
        for (std::string strLine; std::getline(output, strLine);)
        {
            if (strLine.compare(0, 5, "line ") != 0)
                continue;
            ++iArrived;
            iOutOfOrder += strLine != "line " + std::to_string(iExpected) + "\r";
            iExpected = atoi(strLine.c_str() + 5) + 1;
        }
        printf("plain mode on a pseudo-terminal whose reader pauses %d s: %d of %d lines lost, %d out of order (target 0), %.1f s to the end\n",
               iPauseSeconds, iLines - iArrived, iLines, iOutOfOrder, dSeconds);
    }
}

int main()
{
    MeasureEscapeGap(10);
    MeasureLinesLost(30000, 3);
    return 0;
}
