#include "CLoginThrottle.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Failure records kept before expired ones are pruned.
    constexpr size_t FAILURE_RECORDS_BEFORE_PRUNE = 256;
}

CLoginThrottle::CLoginThrottle(int iMaxFailures, uint64_t ullWindowMs, uint64_t ullBanMs)
    : m_iMaxFailures(iMaxFailures), m_ullWindowMs(ullWindowMs), m_ullBanMs(ullBanMs)
{
}

std::string CLoginThrottle::AddressGroup(const SNetAddress& peer)
{
    uint8_t ucAddress[sizeof(peer.ucAddress)];
    memcpy(ucAddress, peer.ucAddress, sizeof(ucAddress));
    // One host on IPv6 usually has a whole /64 to pick addresses from.
    if (peer.ucFamily == 6)
        memset(ucAddress + 8, 0, sizeof(ucAddress) - 8);
    std::string strKey(1, static_cast<char>(peer.ucFamily));
    strKey.append(reinterpret_cast<const char*>(ucAddress), sizeof(ucAddress));
    return strKey;
}

bool CLoginThrottle::IsBanned(const SNetAddress& peer, uint64_t ullNowMs) const
{
    const auto it = m_Failures.find(AddressGroup(peer));
    return it != m_Failures.end() && ullNowMs < it->second.ullBannedUntil;
}

bool CLoginThrottle::CountFailure(const SNetAddress& peer, uint64_t ullNowMs, bool bTrusted)
{
    m_AllFailures.push_back(ullNowMs);
    if (bTrusted)
        return false;
    if (m_Failures.size() >= FAILURE_RECORDS_BEFORE_PRUNE)
        Prune(ullNowMs);

    SFailures& failures = m_Failures[AddressGroup(peer)];
    failures.times.erase(std::remove_if(failures.times.begin(), failures.times.end(),
                                        [&](uint64_t ullTime) { return ullNowMs - ullTime >= m_ullWindowMs; }),
                         failures.times.end());
    failures.times.push_back(ullNowMs);
    if (failures.times.size() < static_cast<size_t>(m_iMaxFailures))
        return false;
    failures.times.clear();
    failures.ullBannedUntil = ullNowMs + m_ullBanMs;
    return true;
}

uint64_t CLoginThrottle::GetLoginDelay(uint64_t ullNowMs)
{
    while (!m_AllFailures.empty() && ullNowMs - m_AllFailures.front() >= m_ullWindowMs)
        m_AllFailures.pop_front();
    const size_t uiOver = m_AllFailures.size();
    if (uiOver < static_cast<size_t>(GLOBAL_FAILURE_BUDGET))
        return 0;
    // The first failure past the budget waits FIRST_DELAY_MS, each one more twice as long.
    uint64_t ullDelay = FIRST_DELAY_MS;
    for (size_t i = GLOBAL_FAILURE_BUDGET; i < uiOver && ullDelay < MAX_DELAY_MS; ++i)
        ullDelay *= 2;
    return std::min(ullDelay, MAX_DELAY_MS);
}

void CLoginThrottle::Prune(uint64_t ullNowMs)
{
    const auto expired = [&](const SFailures& failures) {
        return ullNowMs >= failures.ullBannedUntil &&
               std::all_of(failures.times.begin(), failures.times.end(), [&](uint64_t ullTime) { return ullNowMs - ullTime >= m_ullWindowMs; });
    };
    for (auto it = m_Failures.begin(); it != m_Failures.end();)
        it = expired(it->second) ? m_Failures.erase(it) : std::next(it);
}
