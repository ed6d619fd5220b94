// The notifier's own rules, with back-ends that record what they are told:
// each back-end's alive rate, the status text read at most once a second and
// passed on only when it changed, and the order of the ends.
#include "CLifecycleNotifier.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAreArray;

namespace
{
    using Calls = std::vector<std::string>;

    // Appends each notification to a list it shares with the other back-ends, its own name in
    // front, so one list shows both what was sent and the order across back-ends. The two getters
    // record nothing, so how often the notifier asks them stays out of the expected lists.
    class CRecordingBackend final : public CLifecycleBackend
    {
    public:
        CRecordingBackend(Calls& calls, const char* szName, uint64_t ullIntervalMs, bool bWantsStatus)
            : m_Calls(calls), m_strName(szName), m_ullIntervalMs(ullIntervalMs), m_bWantsStatus(bWantsStatus)
        {
        }
        // The text follows a space even when it is empty, so an expected "m Started " with its
        // trailing blank means that an empty status was handed over.
        void     Started(const SString& strStatus) override { m_Calls.push_back(m_strName + " Started " + strStatus.c_str()); }
        void     Alive() override { m_Calls.push_back(m_strName + " Alive"); }
        uint64_t GetAliveIntervalMs() const override { return m_ullIntervalMs; }
        bool     WantsStatus() const override { return m_bWantsStatus; }
        void     StatusChanged(const SString& strStatus) override { m_Calls.push_back(m_strName + " Status " + strStatus.c_str()); }
        void     Restarting() override { m_Calls.push_back(m_strName + " Restarting"); }
        void     Stopping() override { m_Calls.push_back(m_strName + " Stopping"); }

    private:
        // Refers to the fixture's list, which must outlive this back-end.
        Calls&      m_Calls;
        std::string m_strName;
        uint64_t    m_ullIntervalMs;
        bool        m_bWantsStatus;
    };

    // The order of the members matters: the notifier comes last, so it is built after and
    // destroyed before the list, text and counter that its back-ends and callback refer to. The
    // callback holds this, so a copied or moved fixture would still read the old object.
    struct SNotifierFixture
    {
        Calls              calls;
        SString            strStatus = "up";
        int                iStatusReads = 0;
        CLifecycleNotifier notifier{ [this] {
            ++iStatusReads;
            return strStatus;
        } };

        // Ownership goes to the notifier, which leaves a test to watch the back-end through calls
        // alone. An interval of 0 asks for no alives.
        void Add(const char* szName, uint64_t ullIntervalMs, bool bWantsStatus = false)
        {
            notifier.AddBackend(std::make_unique<CRecordingBackend>(calls, szName, ullIntervalMs, bWantsStatus));
        }
    };
}

TEST(CLifecycleNotifier, EachBackendIsToldAliveAtItsOwnRateCountedFromTheLastTime)
{
    SNotifierFixture f;
    f.Add("watchdog", 200);
    f.Add("health", 500);
    f.Add("none", 0);
    f.notifier.Started(1000);
    // Frames of 30 ms, then a frame that hangs for 1 s, then 30 ms again.
    uint64_t ullNow = 1000;
    // Ends at 1600, just short of the watchdog's third due time, 1420 + 200 = 1620, so that one
    // falls inside the hang.
    for (int i = 0; i < 20; ++i)
        f.notifier.Alive(ullNow += 30);
    // At 2600 both back-ends are overdue, health since 1510 + 500 = 2010, and they are told in the
    // order they were added.
    f.notifier.Alive(ullNow += 1000);
    // Runs to 2810, the first frame past 2600 + 200. Had the count gone on from 1620 in steps of
    // 200, an alive would already show at 2630.
    for (int i = 0; i < 7; ++i)
        f.notifier.Alive(ullNow += 30);

    // No back-end shows the status, so none is read for Started. Due times
    // count from the frame that passed the last one on, and a
    // hang is followed by one alive, not by the ones it missed.
    EXPECT_THAT(f.calls, ElementsAreArray(Calls{ "watchdog Started ", "health Started ", "none Started ",
                                                 "watchdog Alive",      // frame 1210
                                                 "watchdog Alive",      // 1420
                                                 "health Alive",        // 1510
                                                 "watchdog Alive",      // 2600, after the hang
                                                 "health Alive",        // 2600
                                                 "watchdog Alive" }))   // 2810
        << testing::PrintToString(f.calls);
}

TEST(CLifecycleNotifier, AnAliveDueExactlyOnAFrameGoesOutInThatFrame)
{
    // Frames of 25 ms land exactly on every due time of both rates: 2 s
    // hold 10 and 4 of them, where waiting a frame more would give 8 and 3.
    SNotifierFixture f;
    f.Add("watchdog", 200);
    f.Add("health", 500);
    f.notifier.Started(1000);
    // The last frame, 3000, has to be included: the watchdog's tenth alive (1200, 1400 and so on)
    // and health's fourth (1500, 2000, 2500, 3000) both fall on it.
    for (uint64_t ullNow = 1025; ullNow <= 3000; ullNow += 25)
        f.notifier.Alive(ullNow);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "watchdog Alive"), 10) << testing::PrintToString(f.calls);
    EXPECT_EQ(std::count(f.calls.begin(), f.calls.end(), "health Alive"), 4) << testing::PrintToString(f.calls);
}

// Both back-ends have interval 0, which keeps alives out of the list. "fleet" gets the text with
// Started but no later change, because it does not want the status.
TEST(CLifecycleNotifier, StatusIsReadOnceASecondAndPassedOnWhenItChanged)
{
    SNotifierFixture f;
    f.Add("manager", 0, true);
    f.Add("fleet", 0, false);
    f.notifier.Started(0);
    EXPECT_EQ(f.iStatusReads, 1);

    // The last frame is 980, still within a second of the read made by Started(0).
    for (uint64_t ullNow = 10; ullNow < 990; ullNow += 10)
        f.notifier.Alive(ullNow);
    EXPECT_EQ(f.iStatusReads, 1);
    f.notifier.Alive(1000);   // same text: read, not passed on
    EXPECT_EQ(f.iStatusReads, 2);
    f.strStatus = "2 players";
    // Only 500 ms after the read at 1000, so the new text goes unnoticed until 2000. In the same
    // way the text set before 2100 waits for 3000, which makes four reads: 0, 1000, 2000 and 3000.
    f.notifier.Alive(1500);
    f.notifier.Alive(2000);
    f.strStatus = "3 players";
    f.notifier.Alive(2100);
    f.notifier.Alive(3000);
    EXPECT_EQ(f.iStatusReads, 4);
    EXPECT_THAT(f.calls, ElementsAreArray(Calls{ "manager Started up", "fleet Started up", "manager Status 2 players", "manager Status 3 players" }));
}

// The ten seconds count from the last text passed on: 10 follows the start, 13 and 15 go out at
// once because the player count changed, and the next is 25, not 20.
TEST(CLifecycleNotifier, AStatusThatOnlyTicksIsPassedOnEveryTenSecondsAndAnyOtherChangeAtOnce)
{
    SNotifierFixture f;
    f.Add("manager", 0, true);
    f.strStatus = "arena  players 0/32  up 0:00:00  60 fps  0 queries";
    f.notifier.Started(0);
    // The clock and the frame rate move every second.
    for (uint64_t ullSecond = 1; ullSecond <= 25; ++ullSecond)
    {
        // The frame rate cycles through 59, 60 and 58, so every second's text differs from the one
        // before.
        f.strStatus = SString("arena  players 0/32  up 0:00:%02u  %u fps  0 queries", static_cast<unsigned int>(ullSecond),
                              static_cast<unsigned int>(58 + ullSecond % 3));
        // Clock and rate are what the line above gives for second 13 too; only the player count
        // differs. Second 14 keeps that count, so it must stay silent, and 15 falls back to 0/32,
        // which is a change again.
        if (ullSecond == 13)
            f.strStatus = "arena  players 1/32  up 0:00:13  59 fps  0 queries";
        if (ullSecond == 14)
            f.strStatus = "arena  players 1/32  up 0:00:14  60 fps  0 queries";
        f.notifier.Alive(ullSecond * 1000);
    }
    EXPECT_THAT(f.calls, ElementsAreArray(Calls{ "manager Started arena  players 0/32  up 0:00:00  60 fps  0 queries",
                                                  "manager Status arena  players 0/32  up 0:00:10  59 fps  0 queries",
                                                  "manager Status arena  players 1/32  up 0:00:13  59 fps  0 queries",
                                                  "manager Status arena  players 0/32  up 0:00:15  58 fps  0 queries",
                                                  "manager Status arena  players 0/32  up 0:00:25  59 fps  0 queries" }));
}

// A figure is masked only as a clock or as a number before the whole word "fps" or "frames".
// Masking too much would hide real changes, such as the player count, for up to ten seconds.
TEST(CLifecycleNotifier, OnlyClocksAndFrameFiguresAreMaskedInTheStatus)
{
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "up 0:01:05", "up #" },
        { "up 12:34", "up #" },
        { "123:45:06 since start", "# since start" },
        { "60 fps", "# fps" },
        { "1234 frames in all", "# frames in all" },
        { "players 3/32", "players 3/32" },
        { "12 queries", "12 queries" },
        { "7 fpsx 8 framesets", "7 fpsx 8 framesets" },
        { "map de2 at 10:", "map de2 at 10:" },
        { "v1:2 build", "v1:2 build" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(StatusWithoutTicking(c.first), c.second);
    }
}

TEST(CLifecycleNotifier, WithoutABackendThatShowsItTheStatusIsNeverRead)
{
    SNotifierFixture f;
    f.Add("fleet", 100, false);
    f.notifier.Started(0);
    // Five seconds of frames would give several reads if the one-second rule alone decided.
    for (uint64_t ullNow = 0; ullNow < 5000; ullNow += 10)
        f.notifier.Alive(ullNow);
    EXPECT_EQ(f.iStatusReads, 0);
}

TEST(CLifecycleNotifier, EndsComeOnceInOrderAndStopAlive)
{
    struct SCase
    {
        const char*       szName;
        std::vector<bool> ends;   // Ending(bRestart) calls after Started
        // Adds a second start and a plain end after the alive check.
        bool              bStartAgain;
        Calls             expected;
    };
    // A repeated end of the same kind is dropped, but a stop after a restart still goes out, since
    // the process may end before it starts again.
    const SCase cases[] = {
        { "quit", { false }, false, { "m Started ", "m Stopping" } },
        { "quit twice", { false, false }, false, { "m Started ", "m Stopping" } },
        { "reset", { true }, false, { "m Started ", "m Restarting" } },
        { "reset, then the process ends", { true, false }, false, { "m Started ", "m Restarting", "m Stopping" } },
        { "reset, started again, quit", { true }, true, { "m Started ", "m Restarting", "m Started ", "m Stopping" } },
        { "reset twice", { true, true }, false, { "m Started ", "m Restarting" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        SNotifierFixture f;
        f.Add("m", 100);
        f.notifier.Started(0);
        for (bool bRestart : c.ends)
            f.notifier.Ending(bRestart);
        // No alive between the end and a new start.
        f.notifier.Alive(1000);
        if (c.bStartAgain)
        {
            f.notifier.Started(2000);
            f.notifier.Ending(false);
        }
        EXPECT_THAT(f.calls, ElementsAreArray(c.expected)) << testing::PrintToString(f.calls);
    }
}

// The interval of 100 is long past at 5000, yet without Started neither the end nor an alive is
// sent.
TEST(CLifecycleNotifier, EndingBeforeAnyStartSendsNothing)
{
    SNotifierFixture f;
    f.Add("m", 100);
    f.notifier.Ending(false);
    f.notifier.Alive(5000);
    EXPECT_TRUE(f.calls.empty()) << testing::PrintToString(f.calls);
}

TEST(CLifecycleNotifier, StatusMarkersAreDroppedAndLineBreaksBecomeSpaces)
{
    // Bytes 0x80 to 0x87 are dropped, while 0x88 and 0xff stay. "\r\n" becomes two spaces, one for
    // each character. The literals are split because a hex escape takes in every hex digit that
    // follows: "\x81b" would be read as one escape.
    const std::pair<const char*, const char*> cases[] = {
        { "", "" },
        { "plain text", "plain text" },
        { "\x80" "a\x81" "b\x82" "c\x83" "d\x84" "e\x85" "f\x86" "g\x87" "h", "abcdefgh" },
        { "\x88\xff kept", "\x88\xff kept" },
        { "two\nlines\r\n", "two lines  " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(StripStatusMarkers(c.first), c.second);
    }
    // A null pointer gives empty text, the same as an empty string.
    EXPECT_EQ(StripStatusMarkers(nullptr), "");
}
