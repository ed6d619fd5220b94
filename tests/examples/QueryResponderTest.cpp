// The deathmatch mod's query responder on its own: the challenge exchange,
// the three answers field by field, and that nothing without a valid
// challenge, and nothing malformed, gets more back than it sent.
#include "CQueryClient.h"
#include "CQueryResponder.h"

#include <gtest/gtest.h>

namespace
{
    // Lies 1234 ms into window number 1000. Tests add or subtract whole windows from it and so
    // land at the same place in a neighbouring window.
    const uint64_t NOW = 1000 * CQueryResponder::CHALLENGE_WINDOW_MS + 1234;

    class QueryResponder : public testing::Test
    {
    protected:
        // A fixed secret, 32 bytes of value 7, makes every challenge repeatable. Each test gets
        // its own responder, so its counters start at 0.
        QueryResponder() : m_Responder(std::vector<uint8_t>(32, 7))
        {
            m_Info.strName = "Test Server";
            m_Info.strMap = "dome";
            m_Info.strGame = "KVX Deathmatch";
            m_Info.iMaxPlayers = 300;   // more than the byte holds: sent as 255
            m_Info.bPassword = true;
            m_Info.usPort = 40000;
            m_Info.rules = { { "mapname", "dome" }, { "maxplayers", "300" } };
            m_From = { 4, 0, 5555, { 127, 0, 0, 1 } };
        }

        // The answer to one datagram; empty for none.
        std::string Answer(const std::string& strRequest, uint64_t ullNow = NOW, const SNetAddress* pFrom = nullptr,
                           int iLength = -1)
        {
            uint8_t   reply[CQueryResponder::MAX_REPLY_SIZE];
            // iLength can claim more bytes than strRequest holds, as when a datagram was longer
            // than the receive buffer. The responder must turn such a length down before it reads
            // that far.
            const int iReply = m_Responder.HandleDatagram(reinterpret_cast<const uint8_t*>(strRequest.data()),
                                                          iLength < 0 ? static_cast<int>(strRequest.size()) : iLength,
                                                          pFrom ? *pFrom : m_From, ullNow, m_Info, reply, sizeof(reply));
            return std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(iReply));
        }

        CQueryResponder  m_Responder;
        SQueryServerInfo m_Info;
        SNetAddress      m_From;
    };
}

TEST_F(QueryResponder, AnswersEachRequestAfterTheChallengeExchange)
{
    for (uint8_t ucType : { QueryPackets::INFO, QueryPackets::PLAYERS, QueryPackets::RULES })
    {
        SCOPED_TRACE(static_cast<int>(ucType));
        // An info request may come without any challenge field, while players and rules always
        // carry one and use -1 to ask for it. The last argument chooses between the two forms.
        const std::string strFirst = QueryPackets::Request(ucType, -1, ucType != QueryPackets::INFO);
        const std::string strChallenge = Answer(strFirst);
        int32_t           iChallenge = 0;
        ASSERT_TRUE(QueryPackets::ReadChallenge(strChallenge, iChallenge));
        // Four header bytes, one type byte and four bytes of challenge make 9.
        EXPECT_EQ(strChallenge.size(), 9u);
        EXPECT_LE(strChallenge.size(), strFirst.size());
        EXPECT_EQ(iChallenge, m_Responder.GetChallenge(m_From, NOW));
        // -1 is the value that asks for a challenge, so one handed out with it would be taken for
        // a new question.
        EXPECT_NE(iChallenge, -1);

        // The second request carries the challenge just received and must now get the real answer.
        const std::string strAnswer = Answer(QueryPackets::Request(ucType, iChallenge));
        if (ucType == QueryPackets::INFO)
        {
            SQueryInfoAnswer info;
            ASSERT_TRUE(QueryPackets::ReadInfo(strAnswer, info));
            EXPECT_EQ(info.iProtocol, 17);
            EXPECT_EQ(info.strName, "Test Server");
            EXPECT_EQ(info.strMap, "dome");
            EXPECT_EQ(info.strFolder, "deathmatch");
            EXPECT_EQ(info.strGame, "KVX Deathmatch");
            EXPECT_EQ(info.iAppId, 0);
            EXPECT_EQ(info.iPlayers, 0);
            // The configured 300 does not fit the single byte of this field and is capped at 255.
            // Plain truncation would send 44.
            EXPECT_EQ(info.iMaxPlayers, 255);
            EXPECT_EQ(info.iBots, 0);
            EXPECT_EQ(info.cServerType, 'd');
            EXPECT_EQ(info.cEnvironment, 'l');
            EXPECT_EQ(info.iVisibility, 1);
            EXPECT_EQ(info.iSecure, 0);
            EXPECT_EQ(info.strVersion, "1.5.9");
            // The flag 0x80 announces that the game port follows, so this check and the next
            // belong together.
            EXPECT_EQ(info.iExtraFlags, 0x80);
            EXPECT_EQ(info.iGamePort, 40000);
        }
        else if (ucType == QueryPackets::PLAYERS)
        {
            int iCount = -1;
            ASSERT_TRUE(QueryPackets::ReadPlayers(strAnswer, iCount));
            EXPECT_EQ(iCount, 0);
        }
        else
        {
            std::vector<std::pair<std::string, std::string>> rules;
            ASSERT_TRUE(QueryPackets::ReadRules(strAnswer, rules));
            // The rules come back in the order they were configured, and as text they keep the
            // full 300 that the info answer had to cap.
            ASSERT_EQ(rules.size(), 2u);
            EXPECT_EQ(rules[0], (std::pair<std::string, std::string>("mapname", "dome")));
            EXPECT_EQ(rules[1], (std::pair<std::string, std::string>("maxplayers", "300")));
        }
    }
    // Three request types, each with one challenge and one answer, and nothing dropped.
    EXPECT_EQ(m_Responder.GetAnsweredCount(), 3u);
    EXPECT_EQ(m_Responder.GetChallengedCount(), 3u);
    EXPECT_EQ(m_Responder.GetDroppedCount(), 0u);
}

TEST_F(QueryResponder, ChallengesHoldForTheirSenderAndTwoWindowsOnly)
{
    const int32_t iChallenge = m_Responder.GetChallenge(m_From, NOW);
    const std::string strRequest = QueryPackets::Request(QueryPackets::PLAYERS, iChallenge);
    SNetAddress otherPort = m_From;
    otherPort.usPort = 5556;
    SNetAddress otherHost = m_From;
    otherHost.ucAddress[3] = 2;
    SNetAddress sixWithSameBytes = m_From;
    // The same address bytes and port under family 6: only the family byte tells the two senders
    // apart, so it has to enter the hash.
    sixWithSameBytes.ucFamily = 6;

    struct SCase
    {
        const char*        szName;
        uint64_t           ullNow;
        const SNetAddress* pFrom;
        bool               bAnswered;
    };
    const uint64_t ullWindow = CQueryResponder::CHALLENGE_WINDOW_MS;
    // A challenge is accepted in the window it was made for and in the one after. Made in window
    // 1000, it holds at 1000 and 1001, and is refused at 1002 and also at 999, where it would lie
    // in the future.
    const SCase    cases[] = {
        { "same window", NOW, &m_From, true },
        { "next window", NOW + ullWindow, &m_From, true },
        { "two windows on", NOW + 2 * ullWindow, &m_From, false },
        { "a window before it was given", NOW - ullWindow, &m_From, false },
        { "another port", NOW, &otherPort, false },
        { "another host", NOW, &otherHost, false },
        { "another family", NOW, &sixWithSameBytes, false },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string strAnswer = Answer(strRequest, c.ullNow, c.pFrom);
        int32_t           iNew = 0;
        if (c.bAnswered)
            EXPECT_EQ(static_cast<uint8_t>(strAnswer[4]), 0x44);
        else
        {
            // A refused challenge is met with a new one, valid for that sender at that time, so an
            // honest client whose challenge ran out can simply ask again.
            ASSERT_TRUE(QueryPackets::ReadChallenge(strAnswer, iNew));
            EXPECT_EQ(iNew, m_Responder.GetChallenge(*c.pFrom, c.ullNow));
        }
    }
    // Another secret gives other challenges: they cannot be guessed from the address.
    CQueryResponder other(std::vector<uint8_t>(32, 8));
    EXPECT_NE(other.GetChallenge(m_From, NOW), iChallenge);
}

TEST_F(QueryResponder, ChallengeIsTheKeyedHashOfAddressPortAndWindow)
{
    // Expected values worked out apart from this code: HMAC-SHA1 keyed with
    // the secret over the family byte, the 16 address bytes, the port and the
    // window number (both little-endian), first four bytes of the MAC read
    // little-endian.
    SNetAddress six = { 6, 0, 40000, { 0 } };
    // The last of the 16 bytes set to 1 makes the address ::1.
    six.ucAddress[15] = 1;
    struct SCase
    {
        const char*  szName;
        uint8_t      ucSecretByte;
        SNetAddress  from;
        uint64_t     ullNowMs;
        uint32_t     uiExpected;
    };
    const uint64_t ullWindow = CQueryResponder::CHALLENGE_WINDOW_MS;
    // Only the window number enters the hash, not the time itself: NOW and the last millisecond of
    // window 1000 give the same value, and one millisecond later it changes.
    const SCase    cases[] = {
        { "IPv4, window 1000", 7, m_From, NOW, 0xb3fb1892u },
        { "IPv4, last millisecond of window 1000", 7, m_From, 1001 * ullWindow - 1, 0xb3fb1892u },
        { "IPv4, window 1001", 7, m_From, 1001 * ullWindow, 0x34c94392u },
        { "IPv4, window 0", 7, m_From, 0, 0x3253e9b4u },
        { "IPv6 ::1 port 40000, window 1000", 7, six, NOW, 0x621d5473u },
        { "another secret", 8, m_From, NOW, 0x2937e586u },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CQueryResponder responder(std::vector<uint8_t>(32, c.ucSecretByte));
        // Compared as unsigned because a value such as 0xb3fb1892 is negative as an int32_t.
        EXPECT_EQ(static_cast<uint32_t>(responder.GetChallenge(c.from, c.ullNowMs)), c.uiExpected);
    }
    // On the wire the challenge answer carries it little-endian after 0x41.
    const std::string strAnswer = Answer(QueryPackets::Request(QueryPackets::RULES, -1));
    // 0xb3fb1892 goes out lowest byte first, as 92 18 fb b3. The explicit length of 9 makes the
    // comparison cover the whole answer.
    EXPECT_EQ(strAnswer, std::string("\xff\xff\xff\xff\x41\x92\x18\xfb\xb3", 9));
}

TEST_F(QueryResponder, HostileDatagramsGetNoMoreThanTheySent)
{
    const int32_t     iGood = m_Responder.GetChallenge(m_From, NOW);
    // The bare info request of 25 bytes: the header, the type byte with its text, and the closing
    // zero. Cases below cut it short or append to it.
    const std::string strInfo = QueryPackets::Request(QueryPackets::INFO, 0, false);
    std::string       strRandom;
    uint32_t          uiSeed = 12345;
    for (int i = 0; i < 40; ++i)
    {
        // A fixed seed gives the same 40 bytes on every run, so a failure can be repeated. The top
        // byte is used because the low bits of such a generator repeat after short periods.
        uiSeed = uiSeed * 1103515245u + 12345u;
        strRandom += static_cast<char>(uiSeed >> 24);
    }
    struct SCase
    {
        const char* szName;
        std::string strData;
        int         iLength;        // the length as received; -1: the data's size
        bool        bChallenged;    // a 9-byte challenge answer; otherwise none at all
    };
    // Malformed requests get silence, and well-formed ones whose challenge is absent or wrong get
    // a new challenge. Strings with fixed bytes are built with explicit lengths, so a zero byte
    // would not cut them. The stale case uses window 998, while at NOW only 1000 and 999 are
    // accepted. The forged one differs from a good challenge in a single bit.
    const SCase cases[] = {
        { "empty", "", -1, false },
        { "header only", std::string("\xFF\xFF\xFF\xFF", 4), -1, false },
        { "oversized", std::string(1500, '\xFF'), -1, false },
        { "oversized, cut by the receive buffer", QueryPackets::Request(QueryPackets::PLAYERS, iGood), 4000, false },
        { "random bytes", strRandom, -1, false },
        { "random after a header", std::string("\xFF\xFF\xFF\xFF", 4) + strRandom, -1, false },
        { "split-packet header", std::string("\xFE\xFF\xFF\xFF\x55\xFF\xFF\xFF\xFF", 9), -1, false },
        { "unknown type", std::string("\xFF\xFF\xFF\xFF\x57\xFF\xFF\xFF\xFF", 9), -1, false },
        { "truncated info", strInfo.substr(0, 15), -1, false },
        { "info with a wrong text", std::string("\xFF\xFF\xFF\xFFTSource Engine Qu3ry", 24) + std::string(1, '\0'), -1, false },
        { "info with a partial challenge", strInfo + "\x01\x02", -1, false },
        { "info with trailing bytes", QueryPackets::Request(QueryPackets::INFO, iGood) + "x", -1, false },
        { "truncated players", QueryPackets::Request(QueryPackets::PLAYERS, iGood).substr(0, 7), -1, false },
        { "players with trailing bytes", QueryPackets::Request(QueryPackets::PLAYERS, iGood) + "zz", -1, false },
        { "info without a challenge", strInfo, -1, true },
        { "players asking for a challenge", QueryPackets::Request(QueryPackets::PLAYERS, -1), -1, true },
        { "rules with a forged challenge", QueryPackets::Request(QueryPackets::RULES, iGood ^ 0x10), -1, true },
        { "info with a zero challenge", QueryPackets::Request(QueryPackets::INFO, 0), -1, true },
        { "players with a stale challenge", QueryPackets::Request(QueryPackets::PLAYERS, m_Responder.GetChallenge(m_From, NOW - 2 * CQueryResponder::CHALLENGE_WINDOW_MS)), -1, true },
    };
    // Counted along with the cases instead of written as fixed numbers, so a new case needs no
    // change to the totals checked below.
    uint64_t ullDropped = 0, ullChallenged = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const int         iLength = c.iLength < 0 ? static_cast<int>(c.strData.size()) : c.iLength;
        const std::string strAnswer = Answer(c.strData, NOW, nullptr, iLength);
        // Holds for both kinds of case: a sender who fakes someone else's address cannot use the
        // responder to multiply traffic towards it.
        EXPECT_LE(strAnswer.size(), c.strData.size());
        if (c.bChallenged)
        {
            int32_t iChallenge = 0;
            EXPECT_TRUE(QueryPackets::ReadChallenge(strAnswer, iChallenge));
            ++ullChallenged;
        }
        else
        {
            EXPECT_EQ(strAnswer, "");
            ++ullDropped;
        }
    }
    EXPECT_EQ(m_Responder.GetDroppedCount(), ullDropped);
    EXPECT_EQ(m_Responder.GetChallengedCount(), ullChallenged);
    EXPECT_EQ(m_Responder.GetAnsweredCount(), 0u);

    // And a proper query still works afterwards.
    EXPECT_EQ(static_cast<uint8_t>(Answer(QueryPackets::Request(QueryPackets::INFO, iGood))[4]), 0x49);
}

TEST_F(QueryResponder, AnswersStayWithinOnePacket)
{
    // Long texts and many rules: the answer is cut at whole rules, never past
    // the packet limit, and the count says how many were sent.
    m_Info.strName = std::string(2000, 'n');
    // Each rule has a 7-character name and a 20-character value, 27 characters, so the 200 of them
    // come to 5400 before any terminators.
    for (int i = 0; i < 200; ++i)
        m_Info.rules.emplace_back(SString("rule%03d", i), std::string(20, 'v'));
    const int32_t iChallenge = m_Responder.GetChallenge(m_From, NOW);
    const std::string strRules = Answer(QueryPackets::Request(QueryPackets::RULES, iChallenge));
    std::vector<std::pair<std::string, std::string>> rules;
    // Reading succeeds only if the answer is well formed, which ties the count at its head to the
    // rules that follow.
    ASSERT_TRUE(QueryPackets::ReadRules(strRules, rules));
    EXPECT_LE(strRules.size(), static_cast<size_t>(CQueryResponder::MAX_REPLY_SIZE));
    // More than 10 shows that the packet was put to use, and fewer than the 202 configured shows
    // that the limit really cut the list.
    EXPECT_GT(rules.size(), 10u);
    EXPECT_LT(rules.size(), m_Info.rules.size());
    // An info answer that cannot fit is not sent cut; it is dropped.
    EXPECT_EQ(Answer(QueryPackets::Request(QueryPackets::INFO, iChallenge)), "");
}

TEST_F(QueryResponder, SmallReplyBuffersAreNeverOverrunAndGetWholeAnswersOrNone)
{
    // Each request against every buffer size from none to the full answer:
    // the bytes past the given size stay untouched, and an answer is either
    // the full one or nothing (rules alone may stop at a whole rule).
    const int32_t iChallenge = m_Responder.GetChallenge(m_From, NOW);
    struct SCase
    {
        const char* szName;
        std::string strRequest;
        bool        bWholeRulesSuffice;
    };
    const SCase cases[] = {
        { "challenge", QueryPackets::Request(QueryPackets::PLAYERS, -1), false },
        { "info", QueryPackets::Request(QueryPackets::INFO, iChallenge), false },
        { "players", QueryPackets::Request(QueryPackets::PLAYERS, iChallenge), false },
        { "rules", QueryPackets::Request(QueryPackets::RULES, iChallenge), true },
    };
    // A filler for the bytes behind the buffer: a write past the given size shows up as a changed
    // byte.
    const uint8_t GUARD = 0xA5;
    const int     GUARD_BYTES = 16;
    for (const SCase& c : cases)
    {
        // The reference answer, made with a buffer of the full packet size. Its length is also the
        // largest size tried in the loop.
        const std::string strFull = Answer(c.strRequest);
        ASSERT_FALSE(strFull.empty()) << c.szName;
        // Starts at 0, where nothing can be written, and ends with a buffer that fits the answer
        // exactly.
        for (int iSize = 0; iSize <= static_cast<int>(strFull.size()); ++iSize)
        {
            SCOPED_TRACE(std::string(c.szName) + ", buffer of " + std::to_string(iSize));
            // The vector is 16 bytes longer than the size passed on, so a small overrun lands in
            // memory the test owns and can inspect.
            std::vector<uint8_t> buffer(static_cast<size_t>(iSize + GUARD_BYTES), GUARD);
            const int            iReply = m_Responder.HandleDatagram(reinterpret_cast<const uint8_t*>(c.strRequest.data()),
                                                                     static_cast<int>(c.strRequest.size()), m_From, NOW, m_Info, buffer.data(), iSize);
            for (int i = iSize; i < iSize + GUARD_BYTES; ++i)
                ASSERT_EQ(buffer[static_cast<size_t>(i)], GUARD) << "written at " << i;
            ASSERT_GE(iReply, 0);
            ASSERT_LE(iReply, iSize);
            const std::string strReply(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(iReply));
            if (iReply == 0 || strReply == strFull)
                continue;
            // Gets here only with an answer that is neither empty nor complete, which is allowed
            // for rules alone.
            ASSERT_TRUE(c.bWholeRulesSuffice) << "a cut answer was returned";
            std::vector<std::pair<std::string, std::string>> rules;
            EXPECT_TRUE(QueryPackets::ReadRules(strReply, rules)) << "the count matches the whole rules sent";
        }
    }
    // No buffer at all, or a negative size, is no answer.
    const std::string strRequest = QueryPackets::Request(QueryPackets::INFO, iChallenge);
    // The size of 100 claims room that the null pointer does not have, so the pointer has to be
    // checked by itself.
    EXPECT_EQ(m_Responder.HandleDatagram(reinterpret_cast<const uint8_t*>(strRequest.data()), static_cast<int>(strRequest.size()), m_From, NOW,
                                         m_Info, nullptr, 100),
              0);
    uint8_t ucByte = GUARD;
    // A negative size must not pass for a huge unsigned one; the guard value in ucByte shows
    // afterwards that nothing was written.
    EXPECT_EQ(m_Responder.HandleDatagram(reinterpret_cast<const uint8_t*>(strRequest.data()), static_cast<int>(strRequest.size()), m_From, NOW,
                                         m_Info, &ucByte, -5),
              0);
    EXPECT_EQ(ucByte, GUARD);
}
