// Feeds arbitrary per-item event lists to the profiler's list functions, and
// checks on well-nested lists that flattening keeps each top-level clock
// with its own unclock.
#include "SharedUtil.Profiling.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace SharedUtil;

namespace
{
    void Check(bool bCondition)
    {
        if (!bCondition)
            abort();
    }

    // Each byte: low two bits the type (0 and 3 are neither clock nor unclock).
    std::vector<SFrameEvent> ArbitraryList(const uint8_t* pData, size_t uiSize)
    {
        std::vector<SFrameEvent> eventList;
        for (size_t i = 0; i < uiSize; ++i)
            eventList.push_back({pData[i] & 3, static_cast<uint32_t>(i)});
        return eventList;
    }

    // Each bit opens a clock (1) or closes the innermost open one (0); what
    // is open at the end is closed. The matching unclock of every top-level
    // clock is noted.
    std::vector<SFrameEvent> WellNestedList(const uint8_t* pData, size_t uiSize, std::vector<SFrameEvent>& expected)
    {
        std::vector<SFrameEvent> eventList;
        std::vector<uint32_t>    openTimes;
        const auto               Add = [&](int iType) {
            const uint32_t uiTime = static_cast<uint32_t>(eventList.size());
            eventList.push_back({iType, uiTime});
            if (iType == STAT_EVENT_CLOCK)
                openTimes.push_back(uiTime);
            else
            {
                if (openTimes.size() == 1)
                {
                    expected.push_back({STAT_EVENT_CLOCK, openTimes.back()});
                    expected.push_back({STAT_EVENT_UNCLOCK, uiTime});
                }
                openTimes.pop_back();
            }
        };
        for (size_t i = 0; i < uiSize * 8; ++i)
        {
            if ((pData[i / 8] >> (i % 8)) & 1)
                Add(STAT_EVENT_CLOCK);
            else if (!openTimes.empty())
                Add(STAT_EVENT_UNCLOCK);
        }
        while (!openTimes.empty())
            Add(STAT_EVENT_UNCLOCK);
        return eventList;
    }

    bool SameEvents(const std::vector<SFrameEvent>& a, const std::vector<SFrameEvent>& b)
    {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i].m_iType != b[i].m_iType || a[i].m_uiTime != b[i].m_uiTime)
                return false;
        return true;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t uiSize)
{
    if (uiSize == 0)
        return 0;

    std::vector<SFrameEvent> arbitrary = ArbitraryList(pData + 1, uiSize - 1);
    const int                iIndex = FindUnclockIndex(arbitrary, static_cast<int>(pData[0]) - 8);
    Check(iIndex == -1 || (iIndex >= 0 && static_cast<size_t>(iIndex) < arbitrary.size() && arbitrary[iIndex].m_iType == STAT_EVENT_UNCLOCK));
    const size_t uiBefore = arbitrary.size();
    ValidateEventList(arbitrary);
    Check(arbitrary.size() <= uiBefore);
    const size_t uiValidated = arbitrary.size();
    const int    iClosed = CloseOpenClocks(arbitrary, "Fuzz", "Item");
    Check(iClosed >= 0 && arbitrary.size() == uiValidated + static_cast<size_t>(iClosed));
    for (size_t i = uiValidated; i < arbitrary.size(); ++i)
        Check(arbitrary[i].m_iType == STAT_EVENT_UNCLOCK);

    std::vector<SFrameEvent> expected;
    std::vector<SFrameEvent> nested = WellNestedList(pData, uiSize, expected);
    if (!nested.empty())
        Check(FindUnclockIndex(nested, 1) == static_cast<int>(expected[1].m_uiTime));
    ValidateEventList(nested);
    Check(SameEvents(nested, expected));
    return 0;
}
