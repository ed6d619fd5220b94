// A list of addresses and CIDR blocks, IPv4 and IPv6, such as
// "127.0.0.1, 10.0.0.0/8 fd00::/8": the machines the remote console lets
// in when <rconallow> names them. An IPv4 address written the IPv6 way
// (::ffff:192.0.2.7) is the IPv4 one, as the network module gives peers.
//
//     CAddressList allowed;
//     if (!allowed.Parse("127.0.0.1 ::1", "<rconallow>", strError)) ...
//     if (allowed.Contains(peer)) ...
#pragma once

#include "CNetServerInterface.h"
#include "SString.h"

#include <cstdint>
#include <string>
#include <vector>

class CAddressList
{
public:
    // Entries separated by blanks or commas. False, with the first bad
    // entry quoted after szWhat in strError, and the list unchanged.
    bool Parse(const std::string& strText, const char* szWhat, SString& strError);
    bool IsEmpty() const { return m_Blocks.empty(); }
    bool Contains(const SNetAddress& address) const;

private:
    struct SBlock
    {
        uint8_t ucFamily = 0;
        uint8_t ucAddress[16] = {};
        int     iPrefixBits = 0;
    };

    static bool ParseEntry(const std::string& strEntry, SBlock& block);

    std::vector<SBlock> m_Blocks;
};
