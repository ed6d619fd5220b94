// The frame histograms: which bucket a duration falls in (the bounds are
// upper bounds, inclusive), and the text form with cumulative buckets and
// the sum in seconds.
#include "CMetricsHistogram.h"

#include <gtest/gtest.h>

// Each case gives a fresh histogram a single duration, so one bucket must hold 1 and the rest 0.
// The cases at 50000 and 50001 ns, and at 1000000000 and 1000000001 ns, stand on both sides of a
// bound.
TEST(CMetricsHistogram, EachDurationFallsInTheFirstBucketWhoseBoundItDoesNotPass)
{
    struct SCase
    {
        const char* szName;
        int64_t     llNs;
        size_t      uiBucket;
    };
    const SCase cases[] = {
        { "zero", 0, 0 },
        { "negative counts as zero", -5000, 0 },
        { "exactly 50 us", 50000, 0 },
        { "just above 50 us", 50001, 1 },
        { "1 ms", 1000000, 4 },
        { "2.5 ms", 2500000, 5 },
        { "999 ms", 999000000, 13 },
        { "exactly 1 s", 1000000000, 13 },
        { "above 1 s", 1000000001, 14 },
        { "an hour", 3600LL * 1000000000LL, 14 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CMetricsHistogram histogram;
        histogram.Observe(c.llNs);
        // The end is inclusive because one more bucket follows the finite bounds: index 13 ends at
        // 1 s, and index 14 takes what lies above it, such as the hour.
        for (size_t i = 0; i <= CMetricsHistogram::BUCKET_COUNT; ++i)
            EXPECT_EQ(histogram.GetBucket(i), i == c.uiBucket ? 1u : 0u) << "bucket " << i;
        EXPECT_EQ(histogram.GetCount(), 1u);
        // A negative duration still counts as an observation but adds nothing to the unsigned sum:
        // -5000 gives a count of 1 and a sum of 0.
        EXPECT_EQ(histogram.GetSumNs(), static_cast<uint64_t>(c.llNs > 0 ? c.llNs : 0));
    }
}

TEST(CMetricsHistogram, TextHasCumulativeBucketsInSecondsTheSumAndTheCount)
{
    CMetricsHistogram histogram;
    histogram.Observe(40000);        // 40 us
    histogram.Observe(3000000);      // 3 ms
    histogram.Observe(3000000);
    histogram.Observe(2000000000);   // 2 s
    SString strText;
    histogram.AppendText(strText, "x_seconds", "Some time.");
    // 40 us gives 1 from the first bound on, the two 3 ms join at 0.005 to make 3, and 2 s shows
    // only at +Inf, which equals the count. The sum is 40000 + 2 * 3000000 + 2000000000 =
    // 2006040000 ns, printed with nine decimals.
    const std::string strExpected =
        "# HELP x_seconds Some time.\n"
        "# TYPE x_seconds histogram\n"
        "x_seconds_bucket{le=\"5e-05\"} 1\n"
        "x_seconds_bucket{le=\"0.0001\"} 1\n"
        "x_seconds_bucket{le=\"0.00025\"} 1\n"
        "x_seconds_bucket{le=\"0.0005\"} 1\n"
        "x_seconds_bucket{le=\"0.001\"} 1\n"
        "x_seconds_bucket{le=\"0.0025\"} 1\n"
        "x_seconds_bucket{le=\"0.005\"} 3\n"
        "x_seconds_bucket{le=\"0.01\"} 3\n"
        "x_seconds_bucket{le=\"0.025\"} 3\n"
        "x_seconds_bucket{le=\"0.05\"} 3\n"
        "x_seconds_bucket{le=\"0.1\"} 3\n"
        "x_seconds_bucket{le=\"0.25\"} 3\n"
        "x_seconds_bucket{le=\"0.5\"} 3\n"
        "x_seconds_bucket{le=\"1\"} 3\n"
        "x_seconds_bucket{le=\"+Inf\"} 4\n"
        "x_seconds_sum 2.006040000\n"
        "x_seconds_count 4\n";
    EXPECT_EQ(strText, strExpected);
}
