/*
 * Splits the value into host and port, checks the port, then lets inet_pton check the host and
 * fills a socket address together with its length. Only numeric addresses pass, as no name is
 * looked up. Errors are phrases without a subject, so that the caller can put the option and its
 * value before them.
 */
#include "MetricsAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace
{
    const char DEFAULT_HOST[] = "127.0.0.1";

    bool ParsePort(const SString& strPort, uint16_t& usPort, SString& strError)
    {
        unsigned long ulPort = 0;
        // Nine digits at most keep the number at 999999999 or less, which fits even a 32-bit
        // unsigned long, so the range check below sees the true value.
        bool          bDigits = !strPort.empty() && strPort.size() <= 9;
        for (char c : strPort)
        {
            bDigits = bDigits && c >= '0' && c <= '9';
            if (bDigits)
                ulPort = ulPort * 10 + static_cast<unsigned long>(c - '0');
        }
        if (!bDigits)
        {
            strError = "is not [ADDR:]PORT";
            return false;
        }
        if (ulPort > 65535)
        {
            strError = "has a port out of range (0-65535)";
            return false;
        }
        usPort = static_cast<uint16_t>(ulPort);
        return true;
    }
}

bool ParseMetricsAddress(const SString& strValue, SMetricsAddress& address, SString& strError)
{
    // Clears what an earlier call left; after a failure the struct may be partly filled.
    address = SMetricsAddress();
    SString strHost = DEFAULT_HOST;
    SString strPort = strValue;
    if (!strValue.empty() && strValue[0] == '[')
    {
        const size_t uiClose = strValue.find(']');
        // A port must follow the bracket: "[::1]" and "[::1]9100" are refused, "[::1]:9100" gives
        // "::1" and "9100".
        if (uiClose == std::string::npos || uiClose + 1 >= strValue.size() || strValue[uiClose + 1] != ':')
        {
            strError = "is not [ADDR:]PORT";
            return false;
        }
        strHost = strValue.substr(1, uiClose - 1);
        strPort = strValue.substr(uiClose + 2);
        address.bIPv6 = true;
    }
    else if (const size_t uiColon = strValue.rfind(':'); uiColon != std::string::npos)
    {
        strHost = strValue.substr(0, uiColon);
        strPort = strValue.substr(uiColon + 1);
        // The last colon splits, so "::1:9100" leaves "::1" as the host; the colon still in it
        // shows a bare IPv6 address, whose end could not be told from a port.
        if (strHost.find(':') != std::string::npos)
        {
            strError = "has an IPv6 address without brackets ([ADDR]:PORT)";
            return false;
        }
    }

    if (!ParsePort(strPort, address.usPort, strError))
        return false;

    if (address.bIPv6)
    {
        sockaddr_in6 ipv6 = {};
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(address.usPort);
        if (inet_pton(AF_INET6, strHost.c_str(), &ipv6.sin6_addr) != 1)
        {
            strError = SString("has '%s', which is not an IPv6 address", strHost.c_str());
            return false;
        }
        memcpy(&address.address, &ipv6, sizeof(ipv6));
        address.uiAddressLength = sizeof(ipv6);
        address.strHost = "[" + strHost + "]";
        return true;
    }

    sockaddr_in ipv4 = {};
    ipv4.sin_family = AF_INET;
    ipv4.sin_port = htons(address.usPort);
    if (inet_pton(AF_INET, strHost.c_str(), &ipv4.sin_addr) != 1)
    {
        strError = SString("has '%s', which is not an IPv4 address", strHost.c_str());
        return false;
    }
    memcpy(&address.address, &ipv4, sizeof(ipv4));
    address.uiAddressLength = sizeof(ipv4);
    address.strHost = strHost;
    return true;
}
