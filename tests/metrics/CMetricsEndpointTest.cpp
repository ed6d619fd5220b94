// The endpoint's answers for each method and path, the health probe's
// 5-s limit and the readiness flag, through the answer function the HTTP
// thread calls, with a publisher the test sets.
#include "CMetricsEndpoint.h"
#include "CMetricsPublisher.h"
#include "MonotonicClock.h"

#include <gtest/gtest.h>

namespace
{
    // Nanoseconds in a second, the unit of the clock values given to NoteAlive.
    constexpr int64_t S = 1000000000;
}

TEST(CMetricsEndpoint, MethodsAndPathsGetTheirStatus)
{
    CMetricsPublisher publisher;
    // /healthz needs a recent frame and /readyz the flag; without these two calls their rows below
    // would get 503.
    publisher.NoteAlive(SysIo::MonotonicNs());
    publisher.SetReady(true);
    const CMetricsEndpoint endpoint(publisher);
    struct SCase
    {
        const char*  szMethod;
        const char*  szPath;
        unsigned int uiStatus;
        const char*  szContentType;
    };
    // The method is judged before the path: DELETE on an unknown path gets 405, not 404. Both are
    // compared exactly, so "get", "/METRICS" and "/metrics/" are refused.
    const SCase cases[] = {
        { "GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8" },
        { "HEAD", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8" },
        { "GET", "/healthz", 200, "text/plain; charset=utf-8" },
        { "GET", "/readyz", 200, "text/plain; charset=utf-8" },
        { "GET", "/", 404, "text/plain; charset=utf-8" },
        { "GET", "/metrics/", 404, "text/plain; charset=utf-8" },
        { "GET", "/METRICS", 404, "text/plain; charset=utf-8" },
        { "POST", "/metrics", 405, "text/plain; charset=utf-8" },
        { "PUT", "/healthz", 405, "text/plain; charset=utf-8" },
        { "DELETE", "/nothing", 405, "text/plain; charset=utf-8" },
        { "get", "/metrics", 405, "text/plain; charset=utf-8" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.szMethod) + " " + c.szPath);
        const CMetricsEndpoint::SAnswer answer = endpoint.Answer(c.szMethod, c.szPath);
        EXPECT_EQ(answer.uiStatus, c.uiStatus);
        // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
        EXPECT_STREQ(answer.szContentType, c.szContentType);
        // Holds for HEAD and for the error answers as well: Answer fills in a body for each of
        // these rows.
        EXPECT_FALSE(answer.strBody.empty());
    }
    EXPECT_EQ(endpoint.Answer("GET", "/healthz").strBody, "ok\n");
    EXPECT_EQ(endpoint.Answer("GET", "/readyz").strBody, "ready\n");
}

TEST(CMetricsEndpoint, HealthFailsFiveSecondsAfterTheLastFrameAndSaysHowLong)
{
    CMetricsPublisher      publisher;
    const CMetricsEndpoint endpoint(publisher);
    struct SCase
    {
        double       dAgeSeconds;
        unsigned int uiStatus;
    };
    // The ages keep half a second away from the limit of 5 s, so the time that passes between
    // NoteAlive and Answer does not change the status.
    for (const SCase& c : { SCase{ 0.0, 200 }, SCase{ 4.5, 200 }, SCase{ 5.5, 503 }, SCase{ 120.0, 503 } })
    {
        SCOPED_TRACE(c.dAgeSeconds);
        // The last frame is dated back instead of waited for. The product is in nanoseconds, 4.5 s
        // being 4500000000, too much for 32 bits.
        publisher.NoteAlive(SysIo::MonotonicNs() - static_cast<int64_t>(c.dAgeSeconds * S));
        const CMetricsEndpoint::SAnswer answer = endpoint.Answer("GET", "/healthz");
        EXPECT_EQ(answer.uiStatus, c.uiStatus);
        if (c.uiStatus == 503)
        {
            // The endpoint measures the age itself, a little later than the test set it. One
            // decimal hides that: 5.5 s still prints as 5.5 after some 40 ms more.
            EXPECT_EQ(answer.strBody, SString("no frame for %.1f s\n", c.dAgeSeconds));
        }
    }
}

TEST(CMetricsEndpoint, ReadinessFollowsThePublisher)
{
    CMetricsPublisher      publisher;
    const CMetricsEndpoint endpoint(publisher);
    // A new publisher is not ready until told so. NoteAlive is not called in this test, so
    // readiness does not depend on frames.
    EXPECT_EQ(endpoint.Answer("GET", "/readyz").uiStatus, 503u);
    publisher.SetReady(true);
    EXPECT_EQ(endpoint.Answer("HEAD", "/readyz").uiStatus, 200u);
    // The flag can be taken back, and the same endpoint shows it at the next request; it keeps no
    // copy of the earlier state.
    publisher.SetReady(false);
    EXPECT_EQ(endpoint.Answer("GET", "/readyz").uiStatus, 503u);
    EXPECT_EQ(endpoint.Answer("GET", "/readyz").strBody, "not ready\n");
}

TEST(CMetricsEndpoint, ThePageShowsTheLatestSnapshotAndTheFramesAsOfNow)
{
    CMetricsPublisher      publisher;
    const CMetricsEndpoint endpoint(publisher);
    // Before the first snapshot the figures are zeros.
    const SString strEmpty = endpoint.Answer("GET", "/metrics").strBody;
    // The line breaks on both sides make this match a whole line, so neither a longer name nor a
    // longer number passes for it.
    EXPECT_NE(strEmpty.find("\nkvx_frames_total 0\n"), std::string::npos);
    EXPECT_NE(strEmpty.find("\nkvx_resets_total 0\n"), std::string::npos);

    // The systemd failures are left unset and are expected below as 0, next to the 3 of the other
    // backend.
    auto pSnapshot = std::make_shared<SMetricsSnapshot>();
    pSnapshot->ullResets = 2;
    pSnapshot->iFrameRateLimit = 60;
    pSnapshot->ullConsoleLines = 17;
    pSnapshot->ullConsoleLinesDropped = 5;
    pSnapshot->ullAgonesFailures = 3;
    pSnapshot->strModText = "# TYPE mod_up gauge\nmod_up 1\n";
    pSnapshot->ullModInvalidLines = 4;
    publisher.Publish(pSnapshot);
    // The frame count goes to the publisher directly and not through the snapshot, so the page can
    // show a newer number than the last snapshot knew.
    publisher.NoteFrames(12345);
    const SString strPage = endpoint.Answer("GET", "/metrics").strBody;
    for (const char* szLine : { "kvx_frames_total 12345", "kvx_resets_total 2", "kvx_frame_rate_limit 60", "kvx_console_lines_total 17", "kvx_console_lines_dropped_total 5",
                                "kvx_lifecycle_notifications_failed_total{backend=\"agones\"} 3",
                                "kvx_lifecycle_notifications_failed_total{backend=\"systemd\"} 0", "kvx_mod_metrics_invalid_lines_total 4",
                                "kvx_frame_work_seconds_count 0", "process_open_fds " })
    {
        SCOPED_TRACE(szLine);
        // Only the start of the line is tied down. That lets "process_open_fds " stand without its
        // value, which differs from run to run.
        EXPECT_NE(strPage.find(SString("\n%s", szLine)), std::string::npos);
    }
    // The text stops at the opening quote of abi, so its value is left open.
    EXPECT_NE(strPage.find("\nkvx_build_info{version=\"1.5.9\",abi=\""), std::string::npos);
    // The mod's lines come last.
    EXPECT_TRUE(strPage.EndsWith("# TYPE mod_up gauge\nmod_up 1\n"));
}
