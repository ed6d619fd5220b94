// What the main thread publishes: the mod's text checked and cut at the
// buffer, the invalid lines counted across snapshots, the figures of the
// other units, and the health facts of a frame's end.
#include "CServerMetrics.h"
#include "KvxModuleExports.h"
#include "MonotonicClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace
{
    // A mod's export that writes strText as far as it fits.
    CServerMetrics::FFetchModText FetchOf(const std::string& strText, std::vector<uint32_t>* pSizes = nullptr)
    {
        return [strText, pSizes](char* pBuffer, uint32_t uiSize) {
            if (pSizes)
                pSizes->push_back(uiSize);
            memcpy(pBuffer, strText.data(), std::min<size_t>(strText.size(), uiSize));
            return static_cast<uint32_t>(strText.size());
        };
    }
}

TEST(CServerMetrics, TheModsTextIsCheckedAndItsInvalidLinesAddUp)
{
    CServerMetrics          metrics;
    std::vector<uint32_t>   sizes;
    CServerMetrics::SExtras extras;
    extras.ullConsoleLines = 9;
    extras.ullConsoleLinesDropped = 6;
    extras.ullSystemdFailures = 1;
    extras.ullAgonesFailures = 2;
    const auto fetch = FetchOf("mod_a 1\nkvx_frames_total 5\nmod_b{ 1\n", &sizes);
    for (int i = 0; i < 3; ++i)
        metrics.Publish(extras, fetch);

    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], KVX_MOD_METRICS_TEXT_SIZE);
    const auto pSnapshot = metrics.GetPublisher().Latest();
    ASSERT_TRUE(pSnapshot);
    EXPECT_EQ(pSnapshot->strModText, "mod_a 1\n");
    EXPECT_EQ(pSnapshot->ullModInvalidLines, 6u);
    EXPECT_EQ(pSnapshot->ullConsoleLines, 9u);
    EXPECT_EQ(pSnapshot->ullConsoleLinesDropped, 6u);
    EXPECT_EQ(pSnapshot->ullSystemdFailures, 1u);
    EXPECT_EQ(pSnapshot->ullAgonesFailures, 2u);

    // Without the export the text is empty and the count stays.
    metrics.Publish(extras, nullptr);
    EXPECT_EQ(metrics.GetPublisher().Latest()->strModText, "");
    EXPECT_EQ(metrics.GetPublisher().Latest()->ullModInvalidLines, 6u);
}

TEST(CServerMetrics, AModTextLongerThanTheBufferLosesItsCutLine)
{
    struct SCase
    {
        const char* szName;
        size_t      uiExtra;   // bytes past the buffer
        bool        bCut;
    };
    // Lines of 20 bytes; 64 KiB holds 3276 of them and 16 bytes more.
    for (const SCase& c : { SCase{ "exactly full", 0, false }, SCase{ "one line over", 20, true } })
    {
        SCOPED_TRACE(c.szName);
        std::string strText;
        for (int i = 0; strText.size() + 20 <= KVX_MOD_METRICS_TEXT_SIZE; ++i)
            strText += SString("mod_l{n=\"%06d\"} 1\n", i);
        const size_t uiWholeLines = strText.size() / 20;
        strText.resize(KVX_MOD_METRICS_TEXT_SIZE, ' ');   // blanks fill the last bytes: an empty line
        strText[KVX_MOD_METRICS_TEXT_SIZE - 1] = '\n';
        if (c.uiExtra)
            strText += "mod_after 1\n       \n";
        CServerMetrics metrics;
        metrics.Publish({}, FetchOf(strText));
        const auto pSnapshot = metrics.GetPublisher().Latest();
        ASSERT_TRUE(pSnapshot);
        EXPECT_EQ(pSnapshot->strModText.size(), uiWholeLines * 20);
        EXPECT_EQ(pSnapshot->ullModInvalidLines, c.bCut ? 1u : 0u);
        EXPECT_EQ(pSnapshot->strModText.find("mod_after"), std::string::npos);
    }
}

TEST(CServerMetrics, AFramesEndIsTheHealthClockAndTheLiveFrameCount)
{
    CServerMetrics metrics;
    metrics.RunStarting();
    const CMetricsPublisher& publisher = metrics.GetPublisher();
    EXPECT_FALSE(publisher.IsReady());
    const int64_t llBefore = SysIo::MonotonicNs();
    metrics.Frame().FrameStart();
    EXPECT_TRUE(metrics.EndFrameWork(30));
    metrics.Frame().FrameStart();
    EXPECT_FALSE(metrics.EndFrameWork(30));
    EXPECT_EQ(publisher.GetFrames(), 2u);
    EXPECT_GE(publisher.GetAliveNs(), llBefore);
    EXPECT_LE(publisher.GetAliveNs(), SysIo::MonotonicNs());
    metrics.SetReady(true);
    EXPECT_TRUE(publisher.IsReady());
    EXPECT_FALSE(metrics.IsServing());
}
