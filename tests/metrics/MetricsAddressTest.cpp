// The value of --metrics: a port alone, an IPv4 address and a port, an IPv6
// address in brackets and a port, and every way to get it wrong.
#include "MetricsAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

// Checks both halves of the result: the host text and port kept for display, and the socket
// address that would be handed to bind.
TEST(MetricsAddress, ValidValuesGiveTheAddressToListenOn)
{
    struct SCase
    {
        const char* szValue;
        const char* szHost;
        uint16_t    usPort;
        bool        bIPv6;
    };
    const SCase cases[] = {
        { "9100", "127.0.0.1", 9100, false },
        { "0", "127.0.0.1", 0, false },
        { "65535", "127.0.0.1", 65535, false },
        { "0.0.0.0:9100", "0.0.0.0", 9100, false },
        { "10.1.2.3:80", "10.1.2.3", 80, false },
        { "[::1]:9100", "[::1]", 9100, true },
        { "[::]:1", "[::]", 1, true },
        { "[fe80::1:2]:65535", "[fe80::1:2]", 65535, true },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szValue);
        SMetricsAddress address;
        SString         strError;
        ASSERT_TRUE(ParseMetricsAddress(c.szValue, address, strError)) << strError;
        EXPECT_EQ(address.strHost, c.szHost);
        EXPECT_EQ(address.usPort, c.usPort);
        EXPECT_EQ(address.bIPv6, c.bIPv6);
        char szShown[INET6_ADDRSTRLEN] = {};
        if (c.bIPv6)
        {
            // The storage is read as the struct of the expected family, so the family field is
            // checked along with the rest.
            const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address.address);
            EXPECT_EQ(ipv6.sin6_family, AF_INET6);
            // The port is stored in network byte order: 9100 is 0x238C, kept as the bytes 23 8C.
            EXPECT_EQ(ntohs(ipv6.sin6_port), c.usPort);
            EXPECT_EQ(address.uiAddressLength, sizeof(sockaddr_in6));
            inet_ntop(AF_INET6, &ipv6.sin6_addr, szShown, sizeof(szShown));
            // inet_ntop writes no brackets, while strHost keeps them, so they are put back before
            // the comparison.
            EXPECT_EQ("[" + std::string(szShown) + "]", c.szHost);
        }
        else
        {
            const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address.address);
            EXPECT_EQ(ipv4.sin_family, AF_INET);
            EXPECT_EQ(ntohs(ipv4.sin_port), c.usPort);
            EXPECT_EQ(address.uiAddressLength, sizeof(sockaddr_in));
            inet_ntop(AF_INET, &ipv4.sin_addr, szShown, sizeof(szShown));
            EXPECT_STREQ(szShown, c.szHost);
        }
    }
}

TEST(MetricsAddress, InvalidValuesSayWhatIsWrong)
{
    struct SCase
    {
        const char* szValue;
        const char* szError;
    };
    // The message depends on how far the value can be read. 70000 has the right form but too large
    // a port, while the eleven digits of 99999999999 fail as a form error. An empty host as in
    // ":80" is refused, not taken as a default, and "::1:80" is refused because nothing marks
    // where the address ends and the port begins.
    const SCase cases[] = {
        { "nonsense", "is not [ADDR:]PORT" },
        { "", "is not [ADDR:]PORT" },
        { "-1", "is not [ADDR:]PORT" },
        { "9100 ", "is not [ADDR:]PORT" },
        { "70000", "has a port out of range (0-65535)" },
        { "127.0.0.1:65536", "has a port out of range (0-65535)" },
        { "99999999999", "is not [ADDR:]PORT" },
        { "1.2.3.4.5:80", "has '1.2.3.4.5', which is not an IPv4 address" },
        { "localhost:80", "has 'localhost', which is not an IPv4 address" },
        { ":80", "has '', which is not an IPv4 address" },
        { "127.0.0.1:", "is not [ADDR:]PORT" },
        { "::1:80", "has an IPv6 address without brackets ([ADDR]:PORT)" },
        { "[::1]", "is not [ADDR:]PORT" },
        { "[::1]80", "is not [ADDR:]PORT" },
        { "[1.2.3.4]:80", "has '1.2.3.4', which is not an IPv6 address" },
        { "[::g]:80", "has '::g', which is not an IPv6 address" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szValue);
        SMetricsAddress address;
        SString         strError;
        EXPECT_FALSE(ParseMetricsAddress(c.szValue, address, strError));
        // The error holds only the part after the value; the server's start puts the option's name
        // and the quoted value in front of it.
        EXPECT_EQ(strError, c.szError);
    }
}
