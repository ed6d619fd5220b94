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
