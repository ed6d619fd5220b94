#include "CRconLogSummary.h"

#include <algorithm>

void CRconLogSummary::Add(const std::string& strKind, const SString& strLine, uint64_t ullNowMs)
{
    SKind& kind = m_Kinds[strKind];
    if (kind.ullLastLine != 0 && ullNowMs - kind.ullLastLine < PERIOD_MS)
    {
        ++kind.ullCount;
        return;
    }
    // Nothing of this kind was logged within the period: this line itself,
    // with its address, says more than a count of one.
    if (kind.ullCount > 0)
        LogCount(strKind, kind, ullNowMs);
    kind.ullLastLine = ullNowMs;
    m_Log(strLine);
}

void CRconLogSummary::Flush(uint64_t ullNowMs, int iOpenConnections, bool bAll)
{
    m_iOpenConnections = iOpenConnections;
    for (auto it = m_Kinds.begin(); it != m_Kinds.end();)
    {
        SKind& kind = it->second;
        if (ullNowMs - kind.ullLastLine < PERIOD_MS && !bAll)
            ++it;
        else if (kind.ullCount > 0)
        {
            LogCount(it->first, kind, ullNowMs);
            ++it;
        }
        else
            // Quiet for a whole period: the next line of this kind is logged as it is.
            it = m_Kinds.erase(it);
    }
}

void CRconLogSummary::LogCount(const std::string& strKind, SKind& kind, uint64_t ullNowMs)
{
    const uint64_t ullSeconds = std::max<uint64_t>(1, (ullNowMs - kind.ullLastLine) / 1000);
    m_Log(SString("rcon: %s %s in the last %u s (%d connection%s open)", FormatCount(kind.ullCount).c_str(), strKind.c_str(),
                  static_cast<unsigned>(ullSeconds), m_iOpenConnections, m_iOpenConnections == 1 ? " is" : "s are"));
    kind.ullCount = 0;
    kind.ullLastLine = ullNowMs;
}

SString FormatCount(uint64_t ullCount)
{
    std::string strDigits = std::to_string(ullCount);
    for (size_t uiAt = strDigits.size(); uiAt > 3; uiAt -= 3)
        strDigits.insert(uiAt - 3, ",");
    return strDigits;
}
