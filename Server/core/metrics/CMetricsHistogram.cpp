/*
 * Writes the histogram as text, turning the separate bucket counts into the running totals that
 * the format asks for.
 */
#include "CMetricsHistogram.h"

#include <cinttypes>

void CMetricsHistogram::AppendText(SString& strOut, const char* szName, const char* szHelp) const
{
    strOut += SString("# HELP %s %s\n# TYPE %s histogram\n", szName, szHelp, szName);
    uint64_t ullCumulative = 0;
    for (size_t i = 0; i < BUCKET_COUNT; ++i)
    {
        // Counts of 2, 3 and 0 come out as 2, 5 and 5.
        ullCumulative += m_Counts[i];
        // The shortest exact form of each bound: 5e-05, 0.0025, 1.
        strOut += SString("%s_bucket{le=\"%g\"} %" PRIu64 "\n", szName, static_cast<double>(BUCKET_BOUNDS_NS[i]) / 1e9, ullCumulative);
    }
    // Observe raises m_ullCount along with a bucket each time, so this total includes what lies
    // above the last bound.
    strOut += SString("%s_bucket{le=\"+Inf\"} %" PRIu64 "\n", szName, m_ullCount);
    strOut += SString("%s_sum %.9f\n", szName, static_cast<double>(m_ullSumNs) / 1e9);
    strOut += SString("%s_count %" PRIu64 "\n", szName, m_ullCount);
}
