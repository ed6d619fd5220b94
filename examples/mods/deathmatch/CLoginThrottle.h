// Counts failed logins per address and bans an address that fails too often
// within a window: the remote console's answer to password guessing. The
// address counts without its port, so new connections do not start afresh.
// The records of addresses whose failures and bans have run out are pruned
// once there are many, so that a flood of addresses cannot grow it without
// bound.
//
//     CLoginThrottle throttle(5, 60000, 300000);
//     if (throttle.IsBanned(peer, ullNowMs)) ...
//     if (throttle.CountFailure(peer, ullNowMs)) ...   // this failure began a ban
#pragma once

#include "CNetServerInterface.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLoginThrottle
{
public:
    CLoginThrottle(int iMaxFailures, uint64_t ullWindowMs, uint64_t ullBanMs);

    bool IsBanned(const SNetAddress& peer, uint64_t ullNowMs) const;
    // Counts a failure; true when it starts a ban.
    bool CountFailure(const SNetAddress& peer, uint64_t ullNowMs);

private:
    struct SFailures
    {
        std::vector<uint64_t> times;            // failed logins within the window
        uint64_t              ullBannedUntil = 0;
    };

    void Prune(uint64_t ullNowMs);

    int                              m_iMaxFailures;
    uint64_t                         m_ullWindowMs;
    uint64_t                         m_ullBanMs;
    std::map<std::string, SFailures> m_Failures;   // by the peer's address without its port
};
