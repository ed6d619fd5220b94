// Garbage typed at the console for a few seconds: random bytes, invalid
// UTF-8 and escape sequences, whole and cut short. The server must neither
// crash nor hang, and "quit" must still work afterwards.
#include "CConsoleServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>

namespace
{
    // Bytes a terminal's line discipline acts on itself: the signal keys and
    // flow control would stop or freeze the server, not test it.
    bool IsTerminalControl(unsigned char c)
    {
        return c == 0x03 || c == 0x1a || c == 0x1c || c == 0x11 || c == 0x13;
    }

    // A fixed sequence of garbage, the same in every run.
    class CGarbage
    {
    public:
        explicit CGarbage(unsigned int uiSeed) : m_Random(uiSeed) {}

        std::string Next(size_t uiBytes)
        {
            static const char* const pieces[] = {
                // Escape sequences: keys, modified keys, mouse reports,
                // bracketed paste, queries and settings, cut short or absurd.
                "\x1b[A", "\x1b[1;5C", "\x1bOP", "\x1b[15~", "\x1b[200~", "\x1b[201~", "\x1b[M !!", "\x1b[<0;10;10M",
                "\x1b", "\x1b[", "\x1bO", "\x1b[999999999999999A", "\x1b]0;title\x07", "\x1bP", "\x1b[?1049h",
                "\x1b[6n", "\x1b[2J", "\x1b\x1b\x1b",
                // Invalid UTF-8: lone and truncated sequences, overlong
                // forms, surrogates, values beyond U+10FFFF, old 5-byte forms.
                "\xc3", "\xff", "\xfe", "\x80", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                "\xf8\x88\x80\x80\x80", "\xfc\x84\x80\x80\x80\x80",
                // Valid but awkward: wide, combining and beyond the BMP.
                "\xe6\x97\xa5", "e\xcc\x81", "\xf0\x9f\x98\x80", "\t", "\b", "\x7f",
            };
            std::string strText;
            while (strText.size() < uiBytes)
            {
                const unsigned int uiKind = m_Random() % 4;
                if (uiKind < 2)
                {
                    const unsigned char c = static_cast<unsigned char>(m_Random());
                    if (!IsTerminalControl(c))
                        strText += static_cast<char>(c);
                }
                else
                    strText += pieces[m_Random() % (sizeof(pieces) / sizeof(pieces[0]))];
            }
            return strText;
        }

    private:
        std::mt19937 m_Random;
    };

    // Types garbage in small bursts for the given time, as fast as a frame
    // rate of a few milliseconds can take it.
    void TypeGarbage(CTerminal& terminal, unsigned int uiSeed, int iMilliseconds)
    {
        CGarbage   garbage(uiSeed);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(iMilliseconds);
        while (std::chrono::steady_clock::now() < end && terminal.IsRunning())
        {
            EXPECT_TRUE(terminal.Type(garbage.Next(12), 10000));
            terminal.Pump(20);
        }
    }

    // Waits for the line of ours typed after the garbage: the console has
    // read everything before it. Without a terminal, only looks.
    bool Settle(const CConsoleServer& server, CTerminal* pTerminal)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline)
        {
            for (const std::string& strCommand : server.Commands())
                if (strCommand == "~sync")
                    return true;
            if (pTerminal)
            {
                if (!pTerminal->IsRunning())
                    return false;
                pTerminal->Pump(50);
            }
            else
                return false;
        }
        return false;
    }
}

TEST(ConsoleGarbage, FullScreenConsoleSurvivesGarbageAndStillQuits)
{
    for (const char* szTerm : { "xterm-256color", "vt100" })
    {
        SCOPED_TRACE(szTerm);
        CConsoleServer server;
        ASSERT_TRUE(server.IsLaidOut());
        CTerminal terminal(server.TerminalOptions(FAST_FRAMES, 24, 80, szTerm));
        ASSERT_TRUE(server.WaitForConsole(terminal));
        TypeGarbage(terminal, 11, 3000);
        ASSERT_TRUE(terminal.IsRunning()) << terminal.DumpScreen();
        // Longer than the escape delay, so that a cut sequence has ended.
        terminal.Pump(1200);
        ASSERT_TRUE(terminal.Type("\r\r~sync\r"));
        ASSERT_TRUE(Settle(server, &terminal)) << terminal.DumpScreen();
        ASSERT_TRUE(terminal.Type("quit\r"));
        const STerminalExit result = terminal.WaitForExit(20000);
        EXPECT_TRUE(result.bExited) << "signal " << result.iSignal << (result.bTimedOut ? ", still running" : "");
        EXPECT_EQ(result.iExitStatus, 0);
        EXPECT_TRUE(terminal.AreModesRestored());
        EXPECT_FALSE(terminal.IsAlternateScreen());
        EXPECT_GT(server.Commands().size(), 1u) << "the garbage's line ends reached nobody";
    }
}

TEST(ConsoleGarbage, PlainConsoleOnATerminalSurvivesGarbageAndStillQuits)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    std::vector<std::string> arguments = { "-n" };
    arguments.insert(arguments.end(), FAST_FRAMES.begin(), FAST_FRAMES.end());
    CTerminal terminal(server.TerminalOptions(arguments));
    ASSERT_TRUE(server.WaitForRecord(&terminal, "Pulse 1"));
    TypeGarbage(terminal, 23, 3000);
    ASSERT_TRUE(terminal.IsRunning());
    // A line cut short by the garbage and one of ours.
    ASSERT_TRUE(terminal.Type("\r\r~sync\r"));
    ASSERT_TRUE(Settle(server, &terminal)) << Printable(server.Commands().empty() ? "" : server.Commands().back());
    ASSERT_TRUE(terminal.Type("quit\r"));
    const STerminalExit result = terminal.WaitForExit(20000);
    EXPECT_TRUE(result.bExited) << "signal " << result.iSignal << (result.bTimedOut ? ", still running" : "");
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_TRUE(terminal.AreModesRestored());
}

TEST(ConsoleGarbage, PlainConsoleOnAPipeSurvivesGarbageAndStillQuits)
{
    CConsoleServer server;
    ASSERT_TRUE(server.IsLaidOut());
    CGarbage          garbage(37);
    const std::string strInput = garbage.Next(2000) + "\n\n~sync\nquit\n";
    const SChildResult result = server.RunPiped(FAST_FRAMES, strInput, 90000);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_TRUE(result.bExited) << "signal " << result.iSignal;
    EXPECT_EQ(result.iExitStatus, 0);
    EXPECT_TRUE(Settle(server, nullptr));
}
