// Counts failed logins per address and bans an address that fails too often
// within a window: the remote console's answer to password guessing. The
// address counts without its port, so new connections do not start afresh,
// and an IPv6 address by its /64, the block one host is usually given. The
// records of addresses whose failures and bans have run out are pruned once
// there are many, so that a flood of addresses cannot grow it without bound.
//
// Guesses spread over many addresses are met by a budget across all of
// them: past iBudget failures within the window, every further login waits
// a delay that doubles with each failure, up to a limit.
//
//     CLoginThrottle throttle(5, 60000, 300000);
//     if (throttle.IsBanned(peer, ullNowMs)) ...
//     const uint64_t ullWait = throttle.GetLoginDelay(ullNowMs);   // before checking a password
//     if (throttle.CountFailure(peer, ullNowMs)) ...   // this failure began a ban
#pragma once

#include "CNetServerInterface.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

class CLoginThrottle
{
public:
    static constexpr int      GLOBAL_FAILURE_BUDGET = 20;
    static constexpr uint64_t FIRST_DELAY_MS = 100;
    static constexpr uint64_t MAX_DELAY_MS = 5000;

    CLoginThrottle(int iMaxFailures, uint64_t ullWindowMs, uint64_t ullBanMs);

    // An address without its port, IPv6 cut to its /64: what bans, limits
    // and counts go by.
    static std::string AddressGroup(const SNetAddress& peer);

    bool IsBanned(const SNetAddress& peer, uint64_t ullNowMs) const;
    // Counts a failure; true when it starts a ban. A trusted address (never
    // banned) counts only towards the budget across all addresses.
    bool CountFailure(const SNetAddress& peer, uint64_t ullNowMs, bool bTrusted = false);
    // How long a login that arrives now waits before its password is
    // checked: 0 within the budget.
    uint64_t GetLoginDelay(uint64_t ullNowMs);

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
    std::map<std::string, SFailures> m_Failures;      // by AddressGroup
    std::deque<uint64_t>             m_AllFailures;   // of every address, within the window
};
