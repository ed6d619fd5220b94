#include "CRangeSet.h"

namespace SharedUtil
{
    void CRangeSet::AddRange(uint32_t uiStart, uint32_t uiLength)
    {
        if (uiLength == 0)
            return;
        RemoveRange(uiStart, uiLength);
        SetEntry(uiStart, uiStart + uiLength - 1);
    }

    void CRangeSet::RemoveRange(uint32_t uiStart, uint32_t uiLength)
    {
        if (uiLength == 0)
            return;
        const uint32_t uiLast = uiStart + uiLength - 1;
        const uint32_t uiEnd = uiStart + uiLength;

        RemoveRangesWithin(uiStart, uiLast);

        // A range that starts before the span and reaches into it keeps its head
        // and, if it reached past the span, its tail.
        SRange head;
        if (FindRangeCovering(uiStart, head))
        {
            SetEntry(head.uiFirst, uiStart - 1);
            if (head.uiLast > uiLast)
                SetEntry(uiEnd, head.uiLast);
        }

        // A range that starts inside the span and reaches past it keeps its
        // tail. (With uiEnd wrapped to 0 there is no range before the first.)
        auto it = m_Ranges.lower_bound(uiEnd);
        if (it != m_Ranges.begin())
        {
            --it;
            if (it->second >= uiEnd)
            {
                const uint32_t uiOldLast = it->second;
                m_Ranges.erase(it);
                SetEntry(uiEnd, uiOldLast);
            }
        }
    }

    bool CRangeSet::IntersectsRange(uint32_t uiStart, uint32_t uiLength) const
    {
        if (uiLength == 0)
            return false;
        auto it = m_Ranges.lower_bound(uiStart);
        if (it != m_Ranges.end() && it->first <= uiStart + uiLength - 1)
            return true;
        if (it == m_Ranges.begin())
            return false;
        --it;
        return it->second >= uiStart;
    }

    bool CRangeSet::FindRangeCovering(uint32_t uiPoint, SRange& outRange) const
    {
        auto it = m_Ranges.lower_bound(uiPoint);
        if (it == m_Ranges.begin())
            return false;
        --it;
        if (it->second < uiPoint)
            return false;
        outRange = {it->first, it->second};
        return true;
    }

    void CRangeSet::RemoveRangesWithin(uint32_t uiFirst, uint32_t uiLast)
    {
        // Ranges are disjoint and sorted, so the first one that reaches past
        // uiLast ends the run.
        auto it = m_Ranges.lower_bound(uiFirst);
        while (it != m_Ranges.end() && it->second <= uiLast)
            it = m_Ranges.erase(it);
    }

    std::vector<SRange> CRangeSet::GetRanges() const
    {
        std::vector<SRange> ranges;
        ranges.reserve(m_Ranges.size());
        for (const auto& entry : m_Ranges)
            ranges.push_back({entry.first, entry.second});
        return ranges;
    }

    void CRangeSet::SetEntry(uint32_t uiFirst, uint32_t uiLast) { m_Ranges[uiFirst] = uiLast; }
}
