// The remote console's login path leaves no copy of a password behind: not
// in memory it frees (every block given back is searched for it) and not
// on the stack of the frame that read it. Logins come over the fake network
// module in pieces of every size, are checked at once or after the delay
// of the budget across addresses, and end in the middle of the packet.
// Global operator delete is replaced here, so this test is a program of
// its own.
#include "CFakeNetServer.h"
#include "CRemoteConsole.h"
#include "RconPacket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <new>

// The sanitizers: the thread sanitizer defines operator new and delete
// itself, and both keep frames and reads of the stack to themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KVX_SANITIZED 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KVX_THREAD_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVX_SANITIZED 1
#endif
#if __has_feature(thread_sanitizer)
#define KVX_THREAD_SANITIZED 1
#endif
#endif

namespace
{
    // The text searched for in blocks freed while the console runs (the
    // test's own copies are its business); empty: no search.
    char              g_szWanted[64] = {};
    std::atomic<bool> g_bConsoleRuns{ false };
    std::atomic<int>  g_iFoundInFreed{ 0 };

#if !defined(KVX_THREAD_SANITIZED)
    void SearchFreed(void* p)
    {
        const size_t uiWanted = strlen(g_szWanted);
        if (!p || uiWanted == 0 || !g_bConsoleRuns)
            return;
        if (memmem(p, malloc_usable_size(p), g_szWanted, uiWanted))
            ++g_iFoundInFreed;
    }
#endif
}

#if !defined(KVX_THREAD_SANITIZED)
void* operator new(size_t uiSize)
{
    if (void* p = malloc(uiSize ? uiSize : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    SearchFreed(p);
    free(p);
}
void operator delete(void* p, size_t) noexcept
{
    SearchFreed(p);
    free(p);
}
#endif

namespace
{
    const char PASSWORD[] = "the right one, long enough";

    // Whether the stack below this function's frame, where the console's
    // frames were a moment ago, holds szWanted. It reads memory that no
    // object owns, which is what the test is about; the sanitizer builds
    // leave it out.
    __attribute__((noinline)) bool StackBelowHolds(const char* szWanted)
    {
        const volatile unsigned char* pTop = static_cast<const volatile unsigned char*>(__builtin_frame_address(0));
        const size_t                  uiWanted = strlen(szWanted);
        const size_t                  uiDepth = 32 * 1024;
        for (size_t i = uiWanted; i < uiDepth; ++i)
        {
            size_t j = 0;
            while (j < uiWanted && pTop[-static_cast<ptrdiff_t>(i) + static_cast<ptrdiff_t>(j)] == static_cast<unsigned char>(szWanted[j]))
                ++j;
            if (j == uiWanted)
                return true;
        }
        return false;
    }

    struct SCase
    {
        const char* szName;
        const char* szGuess;
        size_t      uiPiece;        // bytes per piece the client sends
        bool        bDelayed;       // past the budget: the check waits
        bool        bCutOff;        // the client ends within the packet
    };
}

TEST(RconPasswordCopies, NoneIsLeftInFreedMemoryOrOnTheStack)
{
    const SCase cases[] = {
        { "short, whole", "Sh0rt!", 1000, false, false },
        { "short, byte by byte", "Sh0rt!", 1, false, false },
        { "long, in threes", "L0ng guess that is no short string", 3, false, false },
        { "long, whole, delayed", "L0ng guess that is no short string", 1000, true, false },
        { "short, delayed", "Sh0rt!", 7, true, false },
        { "long, cut off", "L0ng guess that is no short string", 5, false, true },
        { "short, cut off", "Sh0rt!", 1, false, true },
    };
#if defined(KVX_THREAD_SANITIZED)
    GTEST_SKIP() << "the thread sanitizer keeps operator new and delete, and the stack, to itself";
#endif
#if defined(KVX_SANITIZED)
    const bool bStack = false;   // frames may live apart from the stack, and reads there are reported
#else
    const bool bStack = true;
#endif
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CFakeNetServer net;
        uint64_t       ullNow = 1000000;
        auto           pConsole = std::make_unique<CRemoteConsole>(&net, PASSWORD, [](const SString&) {}, [](const SString&) { return SString(); });
        CRemoteConsole& console = *pConsole;
        const auto      pulse = [&](uint64_t ullAt) {
            g_bConsoleRuns = true;
            console.Pulse(ullAt);
            g_bConsoleRuns = false;
        };
        {
            SString strError;
            ASSERT_TRUE(console.Open("", 0, strError));
            // Past the budget, from addresses that are not banned.
            if (c.bDelayed)
                for (int i = 0; i < CLoginThrottle::GLOBAL_FAILURE_BUDGET; ++i)
                {
                    const int iClient = net.Connect(CFakeNetServer::Address4(10, 0, static_cast<uint8_t>(i), 1));
                    net.ClientSends(iClient, MakeRconPacket(1, RCON_AUTH, "warm-up"));
                    pulse(++ullNow);
                    pulse(ullNow += 10);
                    ASSERT_FALSE(net.TakePackets(iClient).empty());
                }
            // Its first 8 bytes: a piece of a long guess counts too.
            strncpy(g_szWanted, c.szGuess, 8);
            const int         iClient = net.Connect(CFakeNetServer::Address4(127, 0, 0, 3));
            std::string strPacket = MakeRconPacket(9, RCON_AUTH, c.szGuess);
            if (c.bCutOff)
                strPacket.resize(strPacket.size() - 3);
            for (size_t uiAt = 0; uiAt < strPacket.size(); uiAt += c.uiPiece)
            {
                net.ClientSends(iClient, strPacket.substr(uiAt, c.uiPiece));
                pulse(++ullNow);
            }
            if (c.bCutOff)
                net.ClientCloses(iClient);
            for (int i = 0; i < 40; ++i)
                pulse(ullNow += 200);
            if (bStack)
            {
                EXPECT_FALSE(StackBelowHolds(c.szGuess));
            }
            const std::vector<SRconWirePacket> packets = net.TakePackets(iClient);
            EXPECT_EQ(packets.size(), c.bCutOff ? 0u : 2u);
            EXPECT_TRUE(net.IsClosedByServer(iClient) || !c.bCutOff);
            EXPECT_TRUE(net.GetFaults().empty()) << net.GetFaults().front();
        }
        // The console and its connections go as well.
        g_bConsoleRuns = true;
        pConsole.reset();
        g_bConsoleRuns = false;
        EXPECT_EQ(g_iFoundInFreed.exchange(0), 0);
        g_szWanted[0] = 0;
    }
}
