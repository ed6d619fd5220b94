// The value of "--metrics" (or KVX_METRICS): [ADDR:]PORT, where ADDR is an
// IPv4 address or an IPv6 address in brackets and defaults to 127.0.0.1.
// Port 0 lets the system choose a free one.
//
//     SMetricsAddress address;
//     SString strError;
//     if (!ParseMetricsAddress("[::1]:9100", address, strError)) ...   // "[::1]:9100"
#pragma once

#include "SString.h"

#include <cstdint>
#include <sys/socket.h>

struct SMetricsAddress
{
    sockaddr_storage address = {};
    socklen_t        uiAddressLength = 0;
    uint16_t         usPort = 0;
    bool             bIPv6 = false;
    SString          strHost;   // "127.0.0.1", "[::1]": as an URL shows it
};

// False with the reason in strError (what follows "--metrics 'VALUE'").
bool ParseMetricsAddress(const SString& strValue, SMetricsAddress& address, SString& strError);
