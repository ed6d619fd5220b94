#include "CAddressList.h"

#include "SServerSettings.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>

namespace
{
    const uint8_t IPV4_MAPPED_PREFIX[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF };

    bool PrefixMatches(const uint8_t* pA, const uint8_t* pB, int iBits)
    {
        const int iBytes = iBits / 8;
        if (memcmp(pA, pB, static_cast<size_t>(iBytes)) != 0)
            return false;
        const int iRest = iBits % 8;
        if (iRest == 0)
            return true;
        const uint8_t ucMask = static_cast<uint8_t>(0xFF << (8 - iRest));
        return (pA[iBytes] & ucMask) == (pB[iBytes] & ucMask);
    }
}

bool CAddressList::ParseEntry(const std::string& strEntry, SBlock& block)
{
    const size_t      uiSlash = strEntry.find('/');
    const std::string strAddress = strEntry.substr(0, uiSlash);
    if (inet_pton(AF_INET, strAddress.c_str(), block.ucAddress) == 1)
        block.ucFamily = 4;
    else if (inet_pton(AF_INET6, strAddress.c_str(), block.ucAddress) == 1)
        block.ucFamily = 6;
    else
        return false;
    const int iMaxBits = block.ucFamily == 4 ? 32 : 128;
    block.iPrefixBits = iMaxBits;
    if (uiSlash != std::string::npos)
    {
        const std::string strBits = strEntry.substr(uiSlash + 1);
        if (strBits.empty() || strBits.size() > 3 || strBits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        block.iPrefixBits = atoi(strBits.c_str());
        if (block.iPrefixBits > iMaxBits)
            return false;
    }
    // An IPv4 address in IPv6 form is the IPv4 one.
    if (block.ucFamily == 6 && block.iPrefixBits >= 96 && memcmp(block.ucAddress, IPV4_MAPPED_PREFIX, sizeof(IPV4_MAPPED_PREFIX)) == 0)
    {
        memmove(block.ucAddress, block.ucAddress + 12, 4);
        memset(block.ucAddress + 4, 0, 12);
        block.ucFamily = 4;
        block.iPrefixBits -= 96;
    }
    return true;
}

bool CAddressList::Parse(const std::string& strText, const char* szWhat, SString& strError)
{
    std::vector<SBlock> blocks;
    size_t              uiAt = 0;
    for (;;)
    {
        uiAt = strText.find_first_not_of(" \t\r\n,", uiAt);
        if (uiAt == std::string::npos)
            break;
        const size_t      uiEnd = strText.find_first_of(" \t\r\n,", uiAt);
        const std::string strEntry = strText.substr(uiAt, uiEnd == std::string::npos ? std::string::npos : uiEnd - uiAt);
        SBlock            block;
        if (!ParseEntry(strEntry, block))
        {
            strError = SString("%s: %s is not an address or a CIDR block (such as 192.0.2.7, 10.0.0.0/8 or fd00::/8)", szWhat,
                               QuoteSettingValue(strEntry).c_str());
            return false;
        }
        blocks.push_back(block);
        uiAt = uiEnd;
    }
    m_Blocks = std::move(blocks);
    return true;
}

bool CAddressList::Contains(const SNetAddress& address) const
{
    for (const SBlock& block : m_Blocks)
        if (block.ucFamily == address.ucFamily && PrefixMatches(block.ucAddress, address.ucAddress, block.iPrefixBits))
            return true;
    return false;
}
