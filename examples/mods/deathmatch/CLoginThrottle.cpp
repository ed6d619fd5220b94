/*
 * Keeps, for each address, the times of its recent failures and the end of its last ban.
 * CountFailure prunes, ages the list, adds the new time and, at the limit, trades the list for a
 * ban that IsBanned then reads. The caller's times must not run backwards, since ages are unsigned
 * differences.
 */
#include "CLoginThrottle.h"

#include <algorithm>

namespace
{
    // Failure records kept before expired ones are pruned.
    constexpr size_t FAILURE_RECORDS_BEFORE_PRUNE = 256;

    std::string AddressKey(const SNetAddress& peer)
    {
        std::string strKey(1, static_cast<char>(peer.ucFamily));
        strKey.append(reinterpret_cast<const char*>(peer.ucAddress), sizeof(peer.ucAddress));
        return strKey;
    }
}

CLoginThrottle::CLoginThrottle(int iMaxFailures, uint64_t ullWindowMs, uint64_t ullBanMs)
    : m_iMaxFailures(iMaxFailures), m_ullWindowMs(ullWindowMs), m_ullBanMs(ullBanMs)
{
}

bool CLoginThrottle::IsBanned(const SNetAddress& peer, uint64_t ullNowMs) const
{
    const auto it = m_Failures.find(AddressKey(peer));
    return it != m_Failures.end() && ullNowMs < it->second.ullBannedUntil;
}

bool CLoginThrottle::CountFailure(const SNetAddress& peer, uint64_t ullNowMs)
{
    // Prunes before the reference below is taken, because pruning may erase this very address's
    // record.
    if (m_Failures.size() >= FAILURE_RECORDS_BEFORE_PRUNE)
        Prune(ullNowMs);

    SFailures& failures = m_Failures[AddressKey(peer)];
    // With a window of 60000, a failure at 1000 still counts at 60999 and goes at 61000.
    failures.times.erase(std::remove_if(failures.times.begin(), failures.times.end(),
                                        [&](uint64_t ullTime) { return ullNowMs - ullTime >= m_ullWindowMs; }),
                         failures.times.end());
    failures.times.push_back(ullNowMs);
    if (failures.times.size() < static_cast<size_t>(m_iMaxFailures))
        return false;
    // Emptied so that counting starts afresh after the ban.
    failures.times.clear();
    failures.ullBannedUntil = ullNowMs + m_ullBanMs;
    return true;
}

void CLoginThrottle::Prune(uint64_t ullNowMs)
{
    // An empty list passes all_of, so a record without failures goes once its ban is over.
    const auto expired = [&](const SFailures& failures) {
        return ullNowMs >= failures.ullBannedUntil &&
               std::all_of(failures.times.begin(), failures.times.end(), [&](uint64_t ullTime) { return ullNowMs - ullTime >= m_ullWindowMs; });
    };
    for (auto it = m_Failures.begin(); it != m_Failures.end();)
        it = expired(it->second) ? m_Failures.erase(it) : std::next(it);
}
