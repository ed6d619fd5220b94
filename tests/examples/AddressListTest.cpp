// The remote console's list of trusted addresses: entries separated by
// blanks or commas, addresses and CIDR blocks of both families, and which
// peers they hold.
#include "CAddressList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{
    SNetAddress Peer(const char* szAddress)
    {
        SNetAddress peer = {};
        if (inet_pton(AF_INET, szAddress, peer.ucAddress) == 1)
            peer.ucFamily = 4;
        else if (inet_pton(AF_INET6, szAddress, peer.ucAddress) == 1)
            peer.ucFamily = 6;
        peer.usPort = 40000;
        return peer;
    }
}

TEST(CAddressList, HoldsTheAddressesAndBlocksItNames)
{
    const struct
    {
        const char* szList;
        const char* szPeer;
        bool        bContained;
    } cases[] = {
        { "127.0.0.1", "127.0.0.1", true },
        { "127.0.0.1", "127.0.0.2", false },
        { "10.0.0.0/8", "10.255.1.2", true },
        { "10.0.0.0/8", "11.0.0.1", false },
        { "192.0.2.128/25", "192.0.2.127", false },
        { "192.0.2.128/25", "192.0.2.200", true },
        { "192.0.2.7/31", "192.0.2.6", true },
        { "0.0.0.0/0", "203.0.113.9", true },
        { "0.0.0.0/0", "::1", false },
        { "::1", "::1", true },
        { "::1", "127.0.0.1", false },
        { "fd00::/8", "fdab::1", true },
        { "fd00::/8", "fe80::1", false },
        { "2001:db8:0:1::/64", "2001:db8:0:1:ffff::1", true },
        { "2001:db8:0:1::/64", "2001:db8:0:2::1", false },
        { "2001:db8::/33", "2001:db8:7fff::1", true },
        { "2001:db8::/33", "2001:db8:8000::1", false },
        // IPv4 written the IPv6 way is IPv4, as peers are given.
        { "::ffff:127.0.0.5", "127.0.0.5", true },
        { "::ffff:10.0.0.0/104", "10.1.2.3", true },
        // Several entries, blanks and commas mixed.
        { " 127.0.0.1,::1\t10.0.0.0/8 ,, fd00::/8 ", "10.9.9.9", true },
        { " 127.0.0.1,::1\t10.0.0.0/8 ,, fd00::/8 ", "::1", true },
        { " 127.0.0.1,::1\t10.0.0.0/8 ,, fd00::/8 ", "192.0.2.1", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.szList) + " / " + c.szPeer);
        CAddressList list;
        SString      strError;
        ASSERT_TRUE(list.Parse(c.szList, "<rconallow>", strError)) << strError;
        EXPECT_FALSE(list.IsEmpty());
        EXPECT_EQ(list.Contains(Peer(c.szPeer)), c.bContained);
    }
}

TEST(CAddressList, ABadEntryIsQuotedAndLeavesTheListAsItWas)
{
    const struct
    {
        const char* szList;
        const char* szQuoted;
    } cases[] = {
        { "127.0.0.256", "'127.0.0.256'" },
        { "127.0.0.1/33", "'127.0.0.1/33'" },
        { "::1/129", "'::1/129'" },
        { "10.0.0.0/", "'10.0.0.0/'" },
        { "10.0.0.0/-1", "'10.0.0.0/-1'" },
        { "10.0.0.0/8/8", "'10.0.0.0/8/8'" },
        { "127.0.0.1; ::1", "'127.0.0.1;'" },
        { "localhost", "'localhost'" },
        { "::1 fe80::1%lo", "'fe80::1%lo'" },
        { "1.2.3", "'1.2.3'" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szList);
        CAddressList list;
        SString      strError;
        ASSERT_TRUE(list.Parse("192.0.2.1", "<rconallow>", strError));
        EXPECT_FALSE(list.Parse(c.szList, "<rconallow>", strError));
        EXPECT_NE(strError.find(std::string("<rconallow>: ") + c.szQuoted + " is not an address"), std::string::npos) << strError;
        EXPECT_TRUE(list.Contains(Peer("192.0.2.1")));
    }
    // Nothing but separators is an empty list: every address.
    CAddressList list;
    SString      strError;
    EXPECT_TRUE(list.Parse(" , ", "<rconallow>", strError));
    EXPECT_TRUE(list.IsEmpty());
}
