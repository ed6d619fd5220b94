// The check of the mod's metric lines: one line on its own against every
// rule of the format, then whole texts where a line is wrong only because
// of what came before it (repeats, order, families left and taken up again),
// and the core's own names.
#include "ModMetricsText.h"

#include <gtest/gtest.h>

namespace
{
    struct SChecked
    {
        // Not every line that is left out counts here: empty lines and plain comments are dropped
        // without being invalid.
        uint64_t    ullInvalid;
        std::string strKept;
    };

    // Each call starts with an empty result and nothing carried over from earlier texts, so cases
    // may use the same metric names.
    SChecked Check(const std::string& strText)
    {
        SString        strKept;
        const uint64_t ullInvalid = CheckModMetricsText(strText.data(), strText.size(), strKept);
        return { ullInvalid, strKept };
    }
}

// Each line is a text of its own, so a refusal here comes from the line itself and not from a
// repeat or the order.
TEST(ModMetricsText, EachLineOnItsOwnIsKeptOrLeftOut)
{
    struct SCase
    {
        const char* szLine;
        bool        bKept;
    };
    // Some neighbours differ in one detail. A timestamp may be negative but not a fraction. +Inf,
    // -Inf and NaN are values, while inf and 0x10 are not, although strtod would read them. A
    // colon may stand in a metric name but not in a label name. HELP may lack its text, TYPE may
    // not lack its type. The byte C3 alone is a cut UTF-8 sequence, and ED A0 80 encodes a
    // surrogate, which UTF-8 forbids. The core's names are refused even on well-formed lines.
    const SCase cases[] = {
        { "mod_up 1", true },
        { "mod_up 1 1700000000000", true },
        { "mod_up -1 -5", true },
        { "mod:rate_total 2.5e3", true },
        { "_mod 0", true },
        { "mod_x +Inf", true },
        { "mod_x -Inf", true },
        { "mod_x NaN", true },
        { "mod_x .5", true },
        { "mod_x 1.", true },
        { "mod_x{} 1", true },
        { "mod_x{a=\"b\"} 1", true },
        { "mod_x{a=\"b\",} 1", true },
        { "mod_x{a=\"b\",c=\"\"} 1", true },
        { "mod_x{a=\"q\\\"uote \\\\ new\\nline\"} 1", true },
        { "mod_x{a=\"caf\xC3\xA9\"} 1", true },
        { "mod_x\t1", true },
        { "  mod_x 1  ", true },
        { "# HELP mod_x Some \\\\ help\\n here", true },
        { "# HELP mod_x", true },
        { "# TYPE mod_x counter", true },
        { "# TYPE mod_x untyped", true },
        { "1mod 1", false },
        { "mod-x 1", false },
        { "mod.x 1", false },
        { "mod_x", false },
        { "mod_x ", false },
        { "mod_x one", false },
        { "mod_x 1e", false },
        { "mod_x 0x10", false },
        { "mod_x inf", false },
        { "mod_x 1 2 3", false },
        { "mod_x 1 1.5", false },
        { "mod_x{a=b} 1", false },
        { "mod_x{a=\"b\"", false },
        { "mod_x{a=\"b\" c=\"d\"} 1", false },
        { "mod_x{a=\"b\"}1", false },
        { "mod_x{1a=\"b\"} 1", false },
        { "mod_x{a:b=\"c\"} 1", false },
        { "mod_x{__name__=\"y\"} 1", false },
        { "mod_x{a=\"b\",a=\"c\"} 1", false },
        { "mod_x{a=\"bad \\t escape\"} 1", false },
        { "mod_x{a=\"\xC3\"} 1", false },
        { "mod_x{a=\"\xED\xA0\x80\"} 1", false },
        { "mod_x{a=\"bell \x07\"} 1", false },
        { "mod_x 1\r", false },
        { "# HELP mod_x bad \\t escape", false },
        { "# HELP mod_x bad \xFF byte", false },
        { "# TYPE mod_x", false },
        { "# TYPE mod_x counters", false },
        { "# TYPE mod_x counter extra", false },
        { "# TYPE 1mod counter", false },
        { "kvx_frames_total 1", false },
        { "kvx_pulse_seconds_bucket{le=\"1\"} 1", false },
        { "kvx_pulse_seconds_count 1", false },
        { "# TYPE kvx_frame_rate_limit gauge", false },
        { "# HELP process_open_fds mine", false },
        { "process_anything 1", false },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szLine);
        const SChecked checked = Check(std::string(c.szLine) + "\n");
        // A refused line must count exactly once, even where it breaks more than one rule.
        EXPECT_EQ(checked.ullInvalid, c.bKept ? 0u : 1u);
        if (c.bKept)
        {
            // Kept as written, blanks at the ends trimmed.
            std::string strLine = c.szLine;
            // Only the outer blanks go; whatever stands between name and value stays, so the tab
            // in "mod_x\t1" is expected back unchanged.
            strLine.erase(0, strLine.find_first_not_of(' '));
            strLine.erase(strLine.find_last_not_of(' ') + 1);
            EXPECT_EQ(checked.strKept, strLine + "\n");
        }
        else
            EXPECT_EQ(checked.strKept, "");
    }
}

// Compares the whole kept text as well as the count, so a case fails when the right number of
// lines is dropped but the wrong ones.
TEST(ModMetricsText, LinesAreWrongByWhatCameBeforeThem)
{
    struct SCase
    {
        const char* szName;
        const char* szText;
        const char* szKept;
        uint64_t    ullInvalid;
    };
    // The first occurrence wins: of two equal series, TYPE or HELP lines the later one goes, and
    // label order does not make a series new. A family closes when a valid line of another one
    // arrives, so after mod_b both the late mod_a sample and its HELP are refused, which gives 2.
    // A refused line closes nothing: mod_a goes on after the bad TYPE of mod_b and after
    // kvx_resets_total. For the declared histogram mod_h, the bare sample, the bucket without le
    // and the one with le="x" go, which gives 3, and mod_h_count stays.
    const SCase cases[] = {
        { "a family with its help, type and series",
          "# HELP mod_q Queries.\n# TYPE mod_q counter\nmod_q{kind=\"a\"} 1\nmod_q{kind=\"b\"} 2\n",
          "# HELP mod_q Queries.\n# TYPE mod_q counter\nmod_q{kind=\"a\"} 1\nmod_q{kind=\"b\"} 2\n", 0 },
        { "empty lines and other comments go without counting", "\n# a comment\n   \nmod_a 1\n#\n", "mod_a 1\n", 0 },
        { "the last line without its newline", "mod_a 1\nmod_b 2", "mod_a 1\nmod_b 2\n", 0 },
        { "a repeated series, labels in another order", "mod_a{x=\"1\",y=\"2\"} 1\nmod_a{y=\"2\",x=\"1\"} 2\n", "mod_a{x=\"1\",y=\"2\"} 1\n", 1 },
        { "a second TYPE", "# TYPE mod_a gauge\n# TYPE mod_a counter\nmod_a 1\n", "# TYPE mod_a gauge\nmod_a 1\n", 1 },
        { "a second HELP", "# HELP mod_a one\n# HELP mod_a two\n", "# HELP mod_a one\n", 1 },
        { "TYPE after the family's samples", "mod_a 1\n# TYPE mod_a gauge\n", "mod_a 1\n", 1 },
        { "a family taken up again after another", "mod_a 1\nmod_b 1\nmod_a{x=\"2\"} 2\n# HELP mod_a late\n", "mod_a 1\nmod_b 1\n", 2 },
        { "a wrong line leaves the family it follows open", "mod_a 1\n# TYPE mod_b nonsense\nmod_a{x=\"2\"} 2\n", "mod_a 1\nmod_a{x=\"2\"} 2\n", 1 },
        { "a histogram's series with their base",
          "# TYPE mod_h histogram\nmod_h_bucket{le=\"1\"} 1\nmod_h_bucket{le=\"+Inf\"} 2\nmod_h_sum 3\nmod_h_count 2\nmod_other 1\n",
          "# TYPE mod_h histogram\nmod_h_bucket{le=\"1\"} 1\nmod_h_bucket{le=\"+Inf\"} 2\nmod_h_sum 3\nmod_h_count 2\nmod_other 1\n", 0 },
        { "a histogram's bare sample and a bucket without a bound",
          "# TYPE mod_h histogram\nmod_h 1\nmod_h_bucket 1\nmod_h_bucket{le=\"x\"} 1\nmod_h_count 1\n",
          "# TYPE mod_h histogram\nmod_h_count 1\n", 3 },
        { "a summary needs its quantile",
          "# TYPE mod_s summary\nmod_s{quantile=\"0.5\"} 1\nmod_s 2\nmod_s_sum 3\nmod_s_count 1\n",
          "# TYPE mod_s summary\nmod_s{quantile=\"0.5\"} 1\nmod_s_sum 3\nmod_s_count 1\n", 1 },
        { "_sum of a family not declared as a histogram is a family of its own", "# TYPE mod_g gauge\nmod_g 1\nmod_g_sum 2\n",
          "# TYPE mod_g gauge\nmod_g 1\nmod_g_sum 2\n", 0 },
        { "a bucket outside a histogram", "mod_x_bucket{le=\"1\"} 1\n", "", 1 },
        { "the core's families among valid lines", "mod_a 1\nkvx_resets_total 5\nmod_a{x=\"1\"} 1\nprocess_max_fds 1\n",
          "mod_a 1\nmod_a{x=\"1\"} 1\n", 2 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const SChecked checked = Check(c.szText);
        EXPECT_EQ(checked.strKept, c.szKept);
        EXPECT_EQ(checked.ullInvalid, c.ullInvalid);
    }
}

// Checks the name test directly, without a text around it. A wrong yes would cost a mod its own
// metric; a wrong no would let it repeat a family of the core on the page.
TEST(ModMetricsText, TheCoresNamesAreItsFamiliesWithTheirSuffixes)
{
    // The _bucket, _sum and _count names are no families themselves; they belong to the core
    // through their histogram, as kvx_pulse_seconds_count does through kvx_pulse_seconds.
    for (const char* szName : { "kvx_build_info", "kvx_frames_total", "kvx_frame_work_seconds_bucket", "kvx_frame_interval_seconds_sum",
                                "kvx_pulse_seconds_count", "kvx_console_lines_dropped_total", "kvx_mod_metrics_invalid_lines_total",
                                "kvx_lifecycle_notifications_failed_total", "process_cpu_seconds_total", "process_start_time_seconds" })
    {
        SCOPED_TRACE(szName);
        EXPECT_TRUE(IsCoreMetricName(szName, strlen(szName)));
    }
    // Near misses: a family name cut short, one with more behind it, a suffix that histograms do
    // not have, and "processes_total", which only begins like the process_ names. The prefix kvx_
    // alone does not reserve a name, so kvx_deathmatch_players stays open to a mod.
    for (const char* szName : { "kvx_deathmatch_players", "kvx_frames", "kvx_frames_total_extra", "kvx_pulse_seconds_max", "processes_total", "mod_up" })
    {
        SCOPED_TRACE(szName);
        EXPECT_FALSE(IsCoreMetricName(szName, strlen(szName)));
    }
}
