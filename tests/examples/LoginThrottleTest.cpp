// The remote console's login throttle: failures count per address (not per
// port) within the window, the last allowed one starts the ban, and the ban
// ends on time.
#include "CLoginThrottle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
    constexpr int      MAX_FAILURES = 3;
    constexpr uint64_t WINDOW_MS = 1000;
    constexpr uint64_t BAN_MS = 5000;

    SNetAddress Peer(uint8_t ucLastByte, uint16_t usPort)
    {
        SNetAddress peer = {};
        peer.ucFamily = 4;
        const uint8_t address[4] = { 192, 0, 2, ucLastByte };
        memcpy(peer.ucAddress, address, sizeof(address));
        peer.usPort = usPort;
        return peer;
    }
}

TEST(CLoginThrottle, BansAfterTheFailuresOfOneWindow)
{
    const struct
    {
        const char*           szName;
        std::vector<uint64_t> failures;    // times of the failures, from one address
        int                   iBanStartsAt; // index of the failure that starts the ban, -1: none
    } cases[] = {
        { "three at once", { 0, 0, 0 }, 2 },
        { "three within the window", { 0, 500, 999 }, 2 },
        { "the first has left the window", { 0, 500, 1000 }, -1 },
        { "spread out", { 0, 1000, 2000, 3000 }, -1 },
        { "the window moves on", { 0, 900, 1500, 1800 }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CLoginThrottle throttle(MAX_FAILURES, WINDOW_MS, BAN_MS);
        int            iBanStartedAt = -1;
        for (size_t i = 0; i < c.failures.size(); ++i)
            if (throttle.CountFailure(Peer(1, static_cast<uint16_t>(40000 + i)), c.failures[i]) && iBanStartedAt < 0)
                iBanStartedAt = static_cast<int>(i);
        EXPECT_EQ(iBanStartedAt, c.iBanStartsAt);
        const uint64_t ullLast = c.failures.back();
        EXPECT_EQ(throttle.IsBanned(Peer(1, 1), ullLast), c.iBanStartsAt >= 0);
    }
}

TEST(CLoginThrottle, TheBanEndsOnTimeAndHoldsOnlyThatAddress)
{
    CLoginThrottle throttle(MAX_FAILURES, WINDOW_MS, BAN_MS);
    for (int i = 0; i < MAX_FAILURES; ++i)
        throttle.CountFailure(Peer(1, 50000), 100);
    EXPECT_TRUE(throttle.IsBanned(Peer(1, 50001), 100));
    EXPECT_TRUE(throttle.IsBanned(Peer(1, 50001), 100 + BAN_MS - 1));
    EXPECT_FALSE(throttle.IsBanned(Peer(1, 50001), 100 + BAN_MS));
    EXPECT_FALSE(throttle.IsBanned(Peer(2, 50000), 100));
    // After the ban the count starts afresh.
    EXPECT_FALSE(throttle.CountFailure(Peer(1, 50000), 100 + BAN_MS));
}

TEST(CLoginThrottle, IPv6CountsByItsSlash64AndIPv4ByItsAddress)
{
    const auto v6 = [](uint8_t ucEighth, uint8_t ucLast) {
        SNetAddress peer = {};
        peer.ucFamily = 6;
        const uint8_t address[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, ucEighth, 0, 0, 0, 0, 0, 0, 0x12, ucLast };
        memcpy(peer.ucAddress, address, sizeof(address));
        return peer;
    };
    const struct
    {
        const char* szName;
        SNetAddress first, second;
        bool        bSameGroup;
    } cases[] = {
        { "IPv6 within one /64", v6(1, 1), v6(1, 200), true },
        { "IPv6 in the next /64", v6(1, 1), v6(2, 1), false },
        { "IPv4 next door", Peer(1, 1), Peer(2, 1), false },
        { "IPv4 on another port", Peer(1, 1), Peer(1, 2), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(CLoginThrottle::AddressGroup(c.first) == CLoginThrottle::AddressGroup(c.second), c.bSameGroup);
        // Failures from ever new addresses of the group ban the group.
        CLoginThrottle throttle(MAX_FAILURES, WINDOW_MS, BAN_MS);
        for (int i = 0; i < MAX_FAILURES; ++i)
            throttle.CountFailure(i % 2 ? c.first : c.second, 0);
        EXPECT_EQ(throttle.IsBanned(c.first, 1) && throttle.IsBanned(c.second, 1), c.bSameGroup);
    }
}

TEST(CLoginThrottle, PastTheBudgetOfAllAddressesLoginsWaitADoublingDelay)
{
    // The delay a login meets after n failures from n addresses within a
    // minute: nothing within the budget, then 0.1 s doubling up to 5 s.
    const struct
    {
        int      iFailures;
        uint64_t ullDelayMs;
    } cases[] = {
        { 0, 0 }, { 19, 0 }, { 20, 100 }, { 21, 200 }, { 22, 400 }, { 25, 3200 }, { 26, 5000 }, { 200, 5000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.iFailures);
        CLoginThrottle throttle(5, 60000, 300000);
        for (int i = 0; i < c.iFailures; ++i)
            throttle.CountFailure(Peer(static_cast<uint8_t>(i), 1), 1000, i % 3 == 0);
        EXPECT_EQ(throttle.GetLoginDelay(1000), c.ullDelayMs);
        // The failures leave the budget with the window.
        EXPECT_EQ(throttle.GetLoginDelay(1000 + 60000), 0u);
    }
}
