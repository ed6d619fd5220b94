// The GameServer as the fleet's SDK server answers GET /gameserver: the
// node's address and the ports by name are taken from a whole one; one not
// yet given its ports, one that is not a GameServer, bad JSON, an error
// status and an SDK server that never answers each leave nothing taken and
// say why.
#include "CAgonesGameServer.h"
#include "CSdkServerStandIn.h"

#include <chrono>
#include <gtest/gtest.h>

namespace
{
    // A GameServer as the SDK server's REST interface writes one, with the
    // given status.
    std::string GameServer(const std::string& strStatus)
    {
        // strStatus goes in unquoted, so callers pass a complete JSON value. The text before it is
        // longer than 120 bytes, which the "cut short" case relies on: its cut falls right after
        // the key "disabled", before the colon. Changing this prefix moves that cut.
        return "{\"object_meta\":{\"name\":\"kvx-deathmatch-x7k2p-5wq9r\",\"namespace\":\"default\",\"generation\":\"2\"},"
               "\"spec\":{\"health\":{\"disabled\":false,\"period_seconds\":5,\"failure_threshold\":3,\"initial_delay_seconds\":10}},"
               "\"status\":" + strStatus + "}";
    }

    // The metrics port stands before the game port, so taking the first entry as the game port
    // would fail. The null players member shows that members which are not needed do not disturb
    // the parse.
    const char READY_STATUS[] = "{\"state\":\"Scheduled\",\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"metrics\",\"port\":7101},"
                                "{\"name\":\"game\",\"port\":7654}],\"players\":null}";
}

// Bodies from which Parse must take something, even if a port is missing. Each is checked through
// the getters, where port 0 means that no port of that name is known.
TEST(CAgonesGameServer, TakesTheAddressAndThePortsByName)
{
    struct SCase
    {
        const char* szName;
        std::string strBody;
        const char* szAddress;
        unsigned int uiGame;
        unsigned int uiMetrics;
    };
    // The ports 1 and 65535 are the two ends of the accepted range. The second body also has its
    // members in another order, blanks between tokens and no object_meta, so neither order nor
    // layout may matter.
    const SCase cases[] = {
        { "scheduled", GameServer(READY_STATUS), "10.0.3.7", 7654, 7101 },
        { "blanks and a host name", "\n{ \"status\" : { \"ports\" : [ { \"port\" : 65535 , \"name\" : \"game\" } ] , \"address\" : \"node-3.example\" } }\n",
          "node-3.example", 65535, 0 },
        { "IPv6", GameServer("{\"address\":\"fd00::7\",\"ports\":[{\"name\":\"game\",\"port\":1}]}"), "fd00::7", 1, 0 },
        // A port not allocated yet is passed over; the others count.
        { "one port still 0", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"metrics\",\"port\":0},{\"name\":\"game\",\"port\":7654}]}"),
          "10.0.3.7", 7654, 0 },
        // Without a game port the rest is still taken; the mod says what is missing.
        { "no game port", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"metrics\",\"port\":7101}]}"), "10.0.3.7", 0, 7101 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CAgonesGameServer gameServer;
        SString           strProblem;
        EXPECT_TRUE(gameServer.Parse(c.strBody, strProblem)) << strProblem;
        EXPECT_EQ(gameServer.GetAddress(), c.szAddress);
        EXPECT_EQ(gameServer.GetPort("game"), c.uiGame);
        EXPECT_EQ(gameServer.GetPort("metrics"), c.uiMetrics);
        // Names are matched by exact case, and a null name is answered like an unknown one, with
        // 0.
        EXPECT_EQ(gameServer.GetPort("Game"), 0u);
        EXPECT_EQ(gameServer.GetPort(nullptr), 0u);
    }
}

// Each body is parsed by an object that already holds a good GameServer, so the test covers both
// the refusal and the clearing of the earlier values.
TEST(CAgonesGameServer, TakesNothingFromAGameServerWithoutPortsOrThatIsNone)
{
    struct SCase
    {
        const char* szName;
        std::string strBody;
        const char* szProblem;
    };
    // Indexes in the messages count from 0: the negative port is in the second entry and is
    // reported as ports[1], and the valid first entry does not save the answer. Byte positions
    // count from 0 too: in "bad JSON" the comma is byte 31, and the brace at byte 32 stands where
    // a member name is due. A port of 0 is no error, but if there is no other port the answer
    // counts as having none yet.
    const SCase cases[] = {
        { "creating", GameServer("{\"state\":\"Creating\"}"), "the GameServer has no address and ports yet" },
        { "ports empty", GameServer("{\"state\":\"Scheduled\",\"address\":\"10.0.3.7\",\"ports\":[]}"), "the GameServer has no ports yet" },
        { "ports null", GameServer("{\"address\":\"10.0.3.7\",\"ports\":null}"), "the GameServer has no ports yet" },
        { "all ports 0", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"game\",\"port\":0}]}"), "the GameServer has no ports yet" },
        { "no address", GameServer("{\"address\":\"\",\"ports\":[{\"name\":\"game\",\"port\":7654}]}"), "the GameServer has no address yet" },
        { "port too large", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"game\",\"port\":65536}]}"),
          "the GameServer's status.ports[0].port is not a port number" },
        { "port negative", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"a\",\"port\":1},{\"name\":\"game\",\"port\":-5}]}"),
          "the GameServer's status.ports[1].port is not a port number" },
        { "port as text", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"game\",\"port\":\"7654\"}]}"),
          "the GameServer's status.ports[0].port is not a port number" },
        { "port fraction", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"name\":\"game\",\"port\":7654.5}]}"),
          "the GameServer's status.ports[0].port is not a port number" },
        { "port without name", GameServer("{\"address\":\"10.0.3.7\",\"ports\":[{\"port\":7654}]}"), "the GameServer's status.ports[0] has no name" },
        { "ports not a list", GameServer("{\"address\":\"10.0.3.7\",\"ports\":{\"game\":7654}}"), "the GameServer's status.ports is not a list" },
        { "address with a line break", GameServer("{\"address\":\"10.0.3.7\\nWARNING: x\",\"ports\":[{\"name\":\"game\",\"port\":7654}]}"),
          "the GameServer's status.address is not an address" },
        { "no status", "{\"object_meta\":{}}", "the GameServer has no status" },
        { "an array", "[]", "the GameServer has no status" },
        { "status not an object", "{\"status\":\"Ready\"}", "the GameServer has no status" },
        { "bad JSON", "{\"status\":{\"address\":\"10.0.3.7\",}}", "the GameServer is not JSON (at byte 32: a member name must be a string)" },
        { "cut short", GameServer(READY_STATUS).substr(0, 120), "the GameServer is not JSON (at byte 120: " },
        { "empty", "", "the GameServer is not JSON (at byte 0: not a JSON value)" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CAgonesGameServer gameServer;
        SString           strProblem;
        // What a first answer gave is not kept past a bad second one.
        ASSERT_TRUE(gameServer.Parse(GameServer(READY_STATUS), strProblem));
        EXPECT_FALSE(gameServer.Parse(c.strBody, strProblem));
        // A find result of 0 means that the message starts with the expected text. The "cut short"
        // case needs this, as it gives only the position and not the parser's reason.
        EXPECT_EQ(strProblem.find(c.szProblem), 0u) << strProblem;
        EXPECT_EQ(gameServer.GetAddress(), "");
        EXPECT_EQ(gameServer.GetPort("game"), 0u);
    }
}

TEST(CAgonesGameServer, ReadsTheGameServerFromTheSdkServer)
{
    CSdkServerStandIn sdk;
    ASSERT_TRUE(sdk.IsReady());
    // The body and the failure are set before Listen, so that even the first request finds them in
    // place.
    sdk.SetBody("/gameserver", GameServer(READY_STATUS));
    // The SDK server is not up yet: the first request is answered 500.
    sdk.FailFirst("/gameserver", 1);
    ASSERT_TRUE(sdk.Listen());
    CAgonesGameServer gameServer;
    SString           strProblem;
    ASSERT_TRUE(gameServer.Read(sdk.GetPort(), strProblem)) << strProblem;
    EXPECT_EQ(gameServer.GetAddress(), "10.0.3.7");
    EXPECT_EQ(gameServer.GetPort("game"), 7654u);
    const std::vector<CSdkServerStandIn::SRequest> requests = sdk.Requests();
    // Has to stop the test on a mismatch, because requests[1] is used below. The two are the one
    // answered 500 and the one that succeeded. Their times are in microseconds, hence the factor
    // 1000 on the delay.
    ASSERT_EQ(requests.size(), 2u);
    for (const CSdkServerStandIn::SRequest& request : requests)
    {
        EXPECT_EQ(request.strMethod, "GET");
        EXPECT_EQ(request.strPath, "/gameserver");
    }
    // The retry waited its first delay.
    EXPECT_GE(requests[1].llAtUs - requests[0].llAtUs, static_cast<long long>(CAgonesGameServer::RETRY_FIRST_MS) * 1000);
}

// Three ways of failing that must all end in a false return within a bounded time: an error status
// each time, silence, and no listener at all.
TEST(CAgonesGameServer, AnSdkServerThatFailsIsGivenUpOnInTime)
{
    struct SCase
    {
        const char* szName;
        ESdkAnswer  eAnswer;
        bool        bListen;
        const char* szProblem;
    };
    const SCase cases[] = {
        { "always 500", ESdkAnswer::Ok, true, "the SDK server answered GET /gameserver with status 500" },
        { "never answers", ESdkAnswer::Never, true, "the SDK server on port " },
        { "refuses connections", ESdkAnswer::Ok, false, "the SDK server on port " },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CSdkServerStandIn sdk(c.eAnswer);
        ASSERT_TRUE(sdk.IsReady());
        sdk.FailFirst("/gameserver", 1000);
        if (c.bListen)
        {
            ASSERT_TRUE(sdk.Listen());
        }
        CAgonesGameServer gameServer;
        SString           strProblem;
        // The steady clock is not moved by changes to the system time, which could otherwise
        // distort the measured duration.
        const auto        start = std::chrono::steady_clock::now();
        EXPECT_FALSE(gameServer.Read(sdk.GetPort(), strProblem));
        const long long llTookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(strProblem.find(c.szProblem), 0u) << strProblem;
        EXPECT_EQ(gameServer.GetAddress(), "");
        // Tried again, but given up on within the patience and one request's
        // time-out (a generous bound for a loaded machine).
        if (c.bListen)
        {
            // At least two requests show that Read did not give up after the first failure.
            // Without a listener no request arrives, so there is nothing to count.
            EXPECT_GE(sdk.Count("/gameserver"), 2u);
        }
        // A last request may start just before the patience runs out and then use its whole
        // time-out, so both are added; 3000 ms are the allowance for a slow machine.
        EXPECT_LT(llTookMs, static_cast<long long>(CAgonesGameServer::READ_PATIENCE_MS + CAgonesGameServer::REQUEST_TIMEOUT_MS + 3000));
    }
}

TEST(CAgonesGameServer, AnAnswerLongerThanAGameServerIsRefused)
{
    CSdkServerStandIn sdk;
    ASSERT_TRUE(sdk.IsReady());
    // The padding alone is as long as the limit, so the whole body is over it whatever surrounds
    // it. The JSON is otherwise valid and has an address and a game port, which leaves its length
    // as the only ground for refusal.
    sdk.SetBody("/gameserver", GameServer("{\"address\":\"10.0.3.7\",\"pad\":\"" + std::string(CAgonesGameServer::MAX_ANSWER_SIZE, 'x') +
                                          "\",\"ports\":[{\"name\":\"game\",\"port\":7654}]}"));
    ASSERT_TRUE(sdk.Listen());
    CAgonesGameServer gameServer;
    SString           strProblem;
    EXPECT_FALSE(gameServer.Read(sdk.GetPort(), strProblem));
    // The limit is written out as a number here (1024 * 1024), so a change to MAX_ANSWER_SIZE has
    // to be followed in this text.
    EXPECT_EQ(strProblem.find("the SDK server's answer to GET /gameserver is longer than 1048576 bytes"), 0u) << strProblem;
    // It answered: asking again would get the same.
    EXPECT_EQ(sdk.Count("/gameserver"), 1u);
    EXPECT_EQ(gameServer.GetPort("game"), 0u);
}
