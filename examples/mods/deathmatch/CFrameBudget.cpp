/*
 * Times a frame's work on a steady clock; once spent, the flag stays set until the next Begin
 * clears it.
 */
#include "CFrameBudget.h"

#include <chrono>

int64_t CFrameBudget::NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CFrameBudget::Begin(int64_t llNowUs)
{
    m_llStartUs = llNowUs;
    m_bSpent = false;
}

bool CFrameBudget::IsSpent(int64_t llNowUs)
{
    if (llNowUs - m_llStartUs >= BUDGET_US)
        m_bSpent = true;
    return m_bSpent;
}
