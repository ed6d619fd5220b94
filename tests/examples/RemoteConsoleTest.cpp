// The mod's remote console, compiled from the mod's source, over the real
// network module on 127.0.0.1 (and 127.0.0.2 for a second address). A
// thread pulses it as the mod's frames would, on a clock the test can move
// ahead, so that time-outs and bans are seen without waiting for them.
#include "CRconClient.h"
#include "CRemoteConsole.h"
#include "NetModuleFixture.h"
#include "SharedUtil.Time.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    const char PASSWORD[] = "pass word!";
    constexpr int WAIT_MS = 10000;

    class RemoteConsole : public NetModuleFixture
    {
    protected:
        void SetUp() override
        {
            NetModuleFixture::SetUp();
            if (HasFatalFailure())
                return;
            m_pConsole = std::make_unique<CRemoteConsole>(
                m_pNet, PASSWORD, [this](const SString& strLine) { m_Log.push_back(strLine); },
                [this](const SString& strLine) { return Execute(strLine); });
            SString strError;
            ASSERT_TRUE(m_pConsole->Open("127.0.0.1", 0, strError)) << strError;
            m_usPort = m_pConsole->GetLocalPort();
            ASSERT_NE(m_usPort, 0);
            m_Pulser = std::thread([this] { PulseUntilStopped(); });
        }

        void TearDown() override
        {
            m_bStop = true;
            if (m_Pulser.joinable())
                m_Pulser.join();
            m_pConsole.reset();
        }

        // The frames of a mod: a pulse, then a wait on every handle.
        void PulseUntilStopped()
        {
            while (!m_bStop)
            {
                std::vector<int> handles;
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_pConsole->Pulse(SharedUtil::GetTickCount64() + m_ullClockAhead);
                    m_pConsole->AppendHandles(handles);
                }
                m_pNet->HasPendingDataOnAny(handles.data(), static_cast<int>(handles.size()), 1);
            }
        }

        // Runs on the pulsing thread, under m_Mutex.
        SString Execute(const SString& strLine)
        {
            m_Executed.push_back(strLine);
            return Output(strLine);
        }

        // Commands the test's stand-in for the mod knows: "big N" prints N
        // bytes, every other line is echoed.
        static SString Output(const SString& strLine)
        {
            if (strLine.StartsWith("big "))
            {
                std::string strOut;
                const size_t uiCount = static_cast<size_t>(atoi(strLine.c_str() + 4));
                for (size_t i = 0; i < uiCount; ++i)
                    strOut += static_cast<char>('a' + i % 26);
                return strOut;
            }
            if (strLine == "silent")
                return "";
            return "ran " + strLine + "\n";
        }

        void MoveClockAhead(uint64_t ullMs)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_ullClockAhead += ullMs;
        }

        // Polls until a log line contains strText (bounded).
        bool WaitForLog(const std::string& strText, size_t uiCount = 1)
        {
            for (int i = 0; i < WAIT_MS; ++i)
            {
                if (CountLog(strText) >= uiCount)
                    return true;
                usleep(1000);
            }
            return false;
        }
        size_t CountLog(const std::string& strText)
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            size_t                      uiCount = 0;
            for (const SString& strLine : m_Log)
                uiCount += strLine.find(strText) != std::string::npos ? 1 : 0;
            return uiCount;
        }
        std::string LogText()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            std::string                 strText;
            for (const SString& strLine : m_Log)
                strText += strLine + "\n";
            return strText;
        }
        std::vector<SString> Executed()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_Executed;
        }
        int ConnectionCount()
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            return m_pConsole->GetConnectionCount();
        }
        bool WaitForConnectionCount(int iCount, int iWaitMs = WAIT_MS)
        {
            for (int i = 0; i < iWaitMs; ++i)
            {
                if (ConnectionCount() == iCount)
                    return true;
                usleep(1000);
            }
            return false;
        }

        bool ConnectAndLogin(CRconClient& client, const char* szFrom = nullptr)
        {
            return client.Connect("127.0.0.1", m_usPort, szFrom) && client.Login(PASSWORD);
        }

        std::unique_ptr<CRemoteConsole> m_pConsole;
        uint16_t                        m_usPort = 0;
        std::mutex                      m_Mutex;   // the console, the clock, the log and the commands run
        uint64_t                        m_ullClockAhead = 0;
        std::vector<SString>            m_Log;
        std::vector<SString>            m_Executed;
        std::atomic<bool>               m_bStop{ false };
        std::thread                     m_Pulser;
    };
}

namespace
{
    // The console pulsed by the test itself, frame by frame, on a clock it
    // sets: what each frame sends.
    class RemoteConsoleFrames : public NetModuleFixture
    {
    protected:
        void SetUp() override
        {
            NetModuleFixture::SetUp();
            if (HasFatalFailure())
                return;
            m_pConsole = std::make_unique<CRemoteConsole>(
                m_pNet, PASSWORD, [](const SString&) {}, [](const SString& strLine) { return Output(strLine); });
            SString strError;
            ASSERT_TRUE(m_pConsole->Open("127.0.0.1", 0, strError)) << strError;
            ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_pConsole->GetLocalPort()));
            for (int i = 0; i < 100 && m_pConsole->GetConnectionCount() == 0; ++i)
                FrameOnInput();
            ASSERT_EQ(m_pConsole->GetConnectionCount(), 1);
        }

        // "big N" prints N bytes; everything else one line.
        static SString Output(const SString& strLine)
        {
            if (strLine.StartsWith("big "))
                return SString(std::string(static_cast<size_t>(atoi(strLine.c_str() + 4)), 'b'));
            return "ran " + strLine + "\n";
        }

        // One frame once the console's handles have input, as the mod's
        // idle wait would start it.
        void FrameOnInput()
        {
            std::vector<int> handles;
            m_pConsole->AppendHandles(handles);
            m_pNet->HasPendingDataOnAny(handles.data(), static_cast<int>(handles.size()), WAIT_MS);
            m_pConsole->Pulse(m_ullNow);
        }

        // What the frames so far have sent: loopback has it at once, the
        // short wait is for a loaded machine.
        bool ReadOne(SRconPacket& packet) { return m_Client.ReadPacket(packet, 1000); }
        bool NothingMore() { return m_Client.ReadAvailable(20).empty(); }

        // The login's answer is two packets: the second keeps the gap.
        void LogIn()
        {
            SRconPacket packet;
            ASSERT_TRUE(m_Client.SendPacket(1, RconPackets::AUTH, PASSWORD));
            FrameOnInput();
            ASSERT_TRUE(ReadOne(packet));
            EXPECT_EQ(packet.iType, RconPackets::RESPONSE_VALUE);
            m_ullNow += CRemoteConsole::PACKET_GAP_MS - 1;
            m_pConsole->Pulse(m_ullNow);
            EXPECT_TRUE(NothingMore());
            m_ullNow += 1;
            m_pConsole->Pulse(m_ullNow);
            ASSERT_TRUE(ReadOne(packet));
            EXPECT_EQ(packet.iType, RconPackets::AUTH_RESPONSE);
            EXPECT_EQ(packet.iId, 1);
        }

        std::unique_ptr<CRemoteConsole> m_pConsole;
        CRconClient                     m_Client{ WAIT_MS };
        uint64_t                        m_ullNow = 1000000;
    };
}

TEST_F(RemoteConsoleFrames, AOnePacketAnswerGoesOutInTheFrameThatRanTheCommand)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    SRconPacket packet;
    // Each command right after the last answer, on the same millisecond:
    // its answer is sent by the frame that read it, whatever the gap.
    for (int32_t iId = 10; iId < 20; ++iId)
    {
        SCOPED_TRACE(iId);
        ASSERT_TRUE(m_Client.SendPacket(iId, RconPackets::EXEC_COMMAND, "say " + std::to_string(iId)));
        FrameOnInput();
        ASSERT_TRUE(ReadOne(packet));
        EXPECT_EQ(packet.iId, iId);
        EXPECT_EQ(packet.strBody, "ran say " + std::to_string(iId) + "\n");
    }
}

TEST_F(RemoteConsoleFrames, PacketsOfOneLongAnswerKeepTheirGap)
{
    ASSERT_NO_FATAL_FAILURE(LogIn());
    struct SCase
    {
        const char*         szCommand;
        std::vector<size_t> bodies;
    };
    const SCase cases[] = {
        { "big 4097", { 4096, 1 } },
        { "big 10000", { 4096, 4096, 1808 } },
    };
    int32_t iId = 100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szCommand);
        m_ullNow += 1000;
        ASSERT_TRUE(m_Client.SendPacket(++iId, RconPackets::EXEC_COMMAND, c.szCommand));
        FrameOnInput();
        SRconPacket packet;
        for (size_t i = 0; i < c.bodies.size(); ++i)
        {
            SCOPED_TRACE("packet " + std::to_string(i + 1));
            if (i > 0)
            {
                // Frames within the gap send nothing.
                m_ullNow += CRemoteConsole::PACKET_GAP_MS - 1;
                m_pConsole->Pulse(m_ullNow);
                m_pConsole->Pulse(m_ullNow);
                EXPECT_TRUE(NothingMore());
                m_ullNow += 1;
                m_pConsole->Pulse(m_ullNow);
            }
            ASSERT_TRUE(ReadOne(packet));
            EXPECT_EQ(packet.iId, iId);
            EXPECT_EQ(packet.strBody.size(), c.bodies[i]);
            EXPECT_TRUE(NothingMore());
        }
    }
}

TEST_F(RemoteConsoleFrames, AnswersTheClientHasNotReadYetKeepTheGap)
{
    // Two commands in one write: the client has not read the first answer
    // when the second is ready, so the two must not reach it together.
    ASSERT_NO_FATAL_FAILURE(LogIn());
    m_ullNow += 1000;
    ASSERT_TRUE(m_Client.SendRaw(RconPackets::Make(1, RconPackets::EXEC_COMMAND, "one") + RconPackets::Make(2, RconPackets::EXEC_COMMAND, "two")));
    FrameOnInput();
    SRconPacket packet;
    ASSERT_TRUE(ReadOne(packet));
    EXPECT_EQ(packet.iId, 1);
    EXPECT_TRUE(NothingMore());
    m_ullNow += CRemoteConsole::PACKET_GAP_MS;
    m_pConsole->Pulse(m_ullNow);
    ASSERT_TRUE(ReadOne(packet));
    EXPECT_EQ(packet.iId, 2);
}

TEST_F(RemoteConsole, LoginAnswersTwoPacketsEachOnItsOwn)
{
    // The two answers to a login, read as they come: with each in its own
    // write and a gap between them, the first read holds one packet only,
    // and the second comes a few milliseconds later. A slow test thread may
    // miss the gap now and then, never five times.
    int iSingleReads = 0, iGaps = 0;
    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        CRconClient client(WAIT_MS);
        ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort));
        ASSERT_TRUE(client.SendPacket(0x0999, RconPackets::AUTH, PASSWORD));
        const std::string strFirst = client.ReadAvailable();
        ASSERT_GE(strFirst.size(), 14u);
        EXPECT_EQ(strFirst.substr(0, 14), RconPackets::Make(0x0999, RconPackets::RESPONSE_VALUE, ""));
        const auto first = std::chrono::steady_clock::now();
        iSingleReads += strFirst.size() == 14 ? 1 : 0;
        std::string strAll = strFirst;
        while (strAll.size() < 28)
        {
            const std::string strMore = client.ReadAvailable();
            ASSERT_FALSE(strMore.empty());
            strAll += strMore;
        }
        EXPECT_EQ(strAll.substr(14), RconPackets::Make(0x0999, RconPackets::AUTH_RESPONSE, ""));
        const auto gap = std::chrono::steady_clock::now() - first;
        iGaps += gap >= std::chrono::milliseconds(CRemoteConsole::PACKET_GAP_MS - 1) ? 1 : 0;
    }
    EXPECT_GE(iSingleReads, 1);
    EXPECT_GE(iGaps, 1);
    EXPECT_TRUE(WaitForLog("rcon 127.0.0.1:", 5));
    EXPECT_EQ(CountLog(": logged in"), 5u) << LogText();
}

TEST_F(RemoteConsole, CommandsAnswerWithTheirIdAndLongOutputIsSplit)
{
    CRconClient client(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(client));
    SRconPacket packet;

    // Output of a length around the 4096-byte body: the bodies it comes in.
    struct SCase
    {
        const char*         szCommand;
        std::vector<size_t> bodies;
    };
    const SCase cases[] = {
        { "silent", { 0 } },
        { "big 1", { 1 } },
        { "big 4096", { 4096 } },
        { "big 4097", { 4096, 1 } },
        { "big 10000", { 4096, 4096, 1808 } },
    };
    int32_t iId = 100;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szCommand);
        ASSERT_TRUE(client.SendPacket(++iId, RconPackets::EXEC_COMMAND, c.szCommand));
        std::string strOutput;
        for (size_t uiBody : c.bodies)
        {
            ASSERT_TRUE(client.ReadPacket(packet));
            EXPECT_EQ(packet.iId, iId);
            EXPECT_EQ(packet.iType, RconPackets::RESPONSE_VALUE);
            EXPECT_EQ(packet.strBody.size(), uiBody);
            strOutput += packet.strBody;
        }
        EXPECT_EQ(strOutput, Output(c.szCommand));
    }

    // The two ways clients find the end: an empty command gets one empty
    // value; a value packet gets an empty one and the four-byte marker.
    ASSERT_TRUE(client.SendPacket(7, RconPackets::EXEC_COMMAND, ""));
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, 7);
    EXPECT_EQ(packet.strBody, "");
    ASSERT_TRUE(client.SendPacket(8, RconPackets::RESPONSE_VALUE, ""));
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, 8);
    EXPECT_EQ(packet.iType, RconPackets::RESPONSE_VALUE);
    EXPECT_EQ(packet.strBody, "");
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, 8);
    EXPECT_EQ(packet.strBody, std::string("\x00\x00\x00\x01", 4));

    // The largest body a client may send (a size field of 4106) is taken;
    // the command ends at its first zero.
    ASSERT_TRUE(client.SendPacket(9, RconPackets::EXEC_COMMAND, "big 3" + std::string(RCON_MAX_BODY - 5, '\0')));
    ASSERT_TRUE(client.ReadPacket(packet)) << LogText();
    EXPECT_EQ(packet.iId, 9);
    EXPECT_EQ(packet.strBody, "abc");

    // The client's own helper, probing as one real client does.
    std::string strOutput;
    ASSERT_TRUE(client.Command("big 8192", strOutput));
    EXPECT_EQ(strOutput, Output("big 8192"));

    // A line break cannot make one remote command look like two lines.
    ASSERT_TRUE(client.Command("say a\nrcon 1.2.3.4:5: map x", strOutput));
    EXPECT_EQ(strOutput, "ran say a rcon 1.2.3.4:5: map x\n");
    EXPECT_EQ(CountLog("rcon 1.2.3.4"), 1u) << LogText();
    ASSERT_TRUE(WaitForLog(SString("rcon 127.0.0.1:%u: big 10000", client.GetLocalPort())));
}

TEST_F(RemoteConsole, WithoutTheRightPasswordNothingRuns)
{
    CRconClient client(WAIT_MS);
    ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort));
    SRconPacket packet;
    // A command before the login: the refusal, and the connection stays.
    ASSERT_TRUE(client.SendPacket(5, RconPackets::EXEC_COMMAND, "status"));
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iType, RconPackets::AUTH_RESPONSE);
    EXPECT_EQ(packet.iId, -1);
    ASSERT_TRUE(client.SendPacket(6, RconPackets::RESPONSE_VALUE, ""));
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, -1);

    const char* wrong[] = { "pass word", "PASS WORD!", "pass word!!", "" };
    for (const char* szWrong : wrong)
    {
        SCOPED_TRACE(szWrong);
        ASSERT_TRUE(client.SendPacket(9, RconPackets::AUTH, szWrong));
        ASSERT_TRUE(client.ReadPacket(packet));
        EXPECT_EQ(packet.iType, RconPackets::RESPONSE_VALUE);
        EXPECT_EQ(packet.iId, 9);
        ASSERT_TRUE(client.ReadPacket(packet));
        EXPECT_EQ(packet.iType, RconPackets::AUTH_RESPONSE);
        EXPECT_EQ(packet.iId, -1);
    }
    EXPECT_TRUE(Executed().empty());
    ASSERT_TRUE(client.Login(PASSWORD));
    std::string strOutput;
    ASSERT_TRUE(client.Command("status", strOutput));
    EXPECT_EQ(strOutput, "ran status\n");

    // A command with the password in it is neither run nor shown.
    ASSERT_TRUE(client.Command(std::string("say ") + PASSWORD, strOutput));
    EXPECT_NE(strOutput.find("Not run"), std::string::npos) << strOutput;
    EXPECT_EQ(Executed().size(), 1u);

    EXPECT_EQ(CountLog("a command before the login, refused"), 1u) << "told once per connection\n" << LogText();
    EXPECT_EQ(CountLog("wrong password"), 4u) << LogText();
    EXPECT_EQ(LogText().find(PASSWORD), std::string::npos) << LogText();
    EXPECT_EQ(LogText().find("pass word"), std::string::npos) << "not even the wrong guesses\n" << LogText();
}

TEST_F(RemoteConsole, BrokenStreamsAreClosedAndTheServerGoesOn)
{
    const std::string strGood = RconPackets::Make(1, RconPackets::EXEC_COMMAND, "status");
    std::string       strNoTerminator = strGood;
    strNoTerminator[strNoTerminator.size() - 1] = 'x';
    struct SCase
    {
        const char* szName;
        std::string strBytes;
        bool        bLogin;
        const char* szReason;
    };
    const SCase cases[] = {
        { "size -1", RconPackets::SizeField(-1), false, "broken packet (size -1)" },
        { "size 0", RconPackets::SizeField(0), false, "broken packet (size 0)" },
        { "size 9", RconPackets::SizeField(9) + std::string(9, '\0'), false, "broken packet (size 9)" },
        { "size 4107", RconPackets::SizeField(4107) + std::string(4107, 'a'), false, "broken packet (size 4107)" },
        { "size 2^31-1", RconPackets::SizeField(0x7FFFFFFF) + "abc", true, "broken packet (size 2147483647)" },
        { "no terminator", strNoTerminator, true, "broken packet (no terminator)" },
        { "unknown type", RconPackets::Make(1, 77, "x"), true, "broken packet (type 77)" },
        { "garbage", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", false, "broken packet (size " },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CRconClient client(WAIT_MS);
        ASSERT_TRUE(c.bLogin ? ConnectAndLogin(client) : client.Connect("127.0.0.1", m_usPort));
        const size_t uiClosed = CountLog(c.szReason);
        ASSERT_TRUE(client.SendRaw(c.strBytes));
        EXPECT_TRUE(client.WaitForServerClose());
        EXPECT_TRUE(WaitForLog(c.szReason, uiClosed + 1)) << LogText();
        // Bytes after the close go nowhere and harm nothing.
        (void)client.SendRaw(strGood);
    }
    EXPECT_TRUE(Executed().empty());

    CRconClient client(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(client));
    std::string strOutput;
    ASSERT_TRUE(client.Command("status", strOutput));
    EXPECT_EQ(strOutput, "ran status\n");
}

TEST_F(RemoteConsole, PacketsInPiecesAndConnectionsThatEndHalfWay)
{
    // A packet given one byte at a time, and two packets in one write.
    CRconClient client(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(client));
    const std::string strPacket = RconPackets::Make(3, RconPackets::EXEC_COMMAND, "one");
    for (char c : strPacket)
        ASSERT_TRUE(client.SendRaw(std::string(1, c)));
    SRconPacket packet;
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.strBody, "ran one\n");
    ASSERT_TRUE(client.SendRaw(RconPackets::Make(4, RconPackets::EXEC_COMMAND, "two") + RconPackets::Make(5, RconPackets::EXEC_COMMAND, "three")));
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, 4);
    ASSERT_TRUE(client.ReadPacket(packet));
    EXPECT_EQ(packet.iId, 5);

    // Ends in the size field, in the header and in the body.
    for (size_t uiCut : { size_t(2), size_t(9), strPacket.size() - 1 })
    {
        SCOPED_TRACE(uiCut);
        CRconClient half(WAIT_MS);
        ASSERT_TRUE(ConnectAndLogin(half));
        const size_t uiClosed = CountLog("closed by the client");
        ASSERT_TRUE(half.SendRaw(strPacket.substr(0, uiCut)));
        half.Close();
        EXPECT_TRUE(WaitForLog("closed by the client", uiClosed + 1)) << LogText();
    }
    EXPECT_EQ(Executed().size(), 3u);
}

TEST_F(RemoteConsole, ConnectionsAreLimitedAndTimedOut)
{
    std::vector<std::unique_ptr<CRconClient>> clients;
    for (int i = 0; i < CRemoteConsole::MAX_CONNECTIONS; ++i)
    {
        clients.push_back(std::make_unique<CRconClient>(WAIT_MS));
        ASSERT_TRUE(clients.back()->Connect("127.0.0.1", m_usPort));
    }
    ASSERT_TRUE(WaitForConnectionCount(CRemoteConsole::MAX_CONNECTIONS));
    CRconClient ninth(WAIT_MS);
    ASSERT_TRUE(ninth.Connect("127.0.0.1", m_usPort));
    EXPECT_TRUE(ninth.WaitForServerClose());
    EXPECT_TRUE(WaitForLog("refused: 8 connections are open")) << LogText();

    // Half of them log in; the rest are closed when the login time is up,
    // the others when they have been idle long enough.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(clients[static_cast<size_t>(i)]->Login(PASSWORD)) << i;
    // The login time runs from the open: a command refused before the
    // login, a second before the end, does not make it longer.
    MoveClockAhead(CRemoteConsole::LOGIN_TIMEOUT_MS - 1000);
    for (int i = 4; i < 8; ++i)
    {
        SRconPacket refusal;
        ASSERT_TRUE(clients[static_cast<size_t>(i)]->SendPacket(5, RconPackets::EXEC_COMMAND, "status")) << i;
        ASSERT_TRUE(clients[static_cast<size_t>(i)]->ReadPacket(refusal)) << i;
        EXPECT_EQ(refusal.iId, -1) << i;
    }
    EXPECT_EQ(ConnectionCount(), 8) << "not yet";
    MoveClockAhead(1000);
    // Within half the login time, before the real time passed could close
    // them anyway.
    ASSERT_TRUE(WaitForConnectionCount(4, static_cast<int>(CRemoteConsole::LOGIN_TIMEOUT_MS / 2))) << LogText();
    EXPECT_EQ(CountLog("closed: no login within 10 s"), 4u) << LogText();
    for (int i = 4; i < 8; ++i)
        EXPECT_TRUE(clients[static_cast<size_t>(i)]->WaitForServerClose()) << i;

    // Input keeps a connection alive; idleness ends it.
    std::string strOutput;
    MoveClockAhead(CRemoteConsole::IDLE_TIMEOUT_MS / 2);
    ASSERT_TRUE(clients[0]->Command("keep", strOutput));
    MoveClockAhead(CRemoteConsole::IDLE_TIMEOUT_MS / 2 + 1);
    ASSERT_TRUE(WaitForConnectionCount(1));
    EXPECT_EQ(CountLog("closed: idle for 120 s"), 3u) << LogText();
    ASSERT_TRUE(clients[0]->Command("still", strOutput));
    EXPECT_EQ(strOutput, "ran still\n");
}

TEST_F(RemoteConsole, AnswersNotReadAreBounded)
{
    CRconClient client(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(client));
    // 32 answers of 64 KiB asked for at once and never read: 2 MiB.
    std::string strRequests;
    for (int i = 0; i < 32; ++i)
        strRequests += RconPackets::Make(i, RconPackets::EXEC_COMMAND, "big 65536");
    ASSERT_TRUE(client.SendRaw(strRequests));
    ASSERT_TRUE(WaitForLog("closed: more than 1 MiB of answers not read")) << LogText();
    // 15 answers of 16 packets fit in 1 MiB; the last packet of the 16th
    // would pass it, and that ends the connection before anything more runs.
    EXPECT_EQ(Executed().size(), 16u) << "no more is run once the queue is full";
    EXPECT_TRUE(WaitForConnectionCount(0));
}

TEST_F(RemoteConsole, FiveWrongPasswordsBanTheAddressForFiveMinutes)
{
    // A connection opened before the ban began cannot go on guessing.
    CRconClient client(WAIT_MS), before(WAIT_MS);
    ASSERT_TRUE(before.Connect("127.0.0.1", m_usPort));
    ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort));
    ASSERT_TRUE(WaitForConnectionCount(2));
    for (int i = 0; i < CRemoteConsole::MAX_FAILED_LOGINS; ++i)
        EXPECT_FALSE(client.Login("guess")) << i;
    EXPECT_TRUE(client.WaitForServerClose()) << "the fifth failure ends the connection";
    ASSERT_TRUE(WaitForLog("refused for 5 minutes")) << LogText();
    EXPECT_FALSE(before.Login(PASSWORD)) << LogText();
    EXPECT_TRUE(before.WaitForServerClose(static_cast<int>(CRemoteConsole::LOGIN_TIMEOUT_MS / 2)));

    // From the banned address a connection is closed at once, well before
    // the login time is up, and the right password is refused; only the
    // ban's start was logged.
    for (int i = 0; i < 3; ++i)
    {
        CRconClient again(WAIT_MS);
        ASSERT_TRUE(again.Connect("127.0.0.1", m_usPort));
        EXPECT_TRUE(again.WaitForServerClose(static_cast<int>(CRemoteConsole::LOGIN_TIMEOUT_MS / 2))) << i;
    }
    CRconClient refused(WAIT_MS);
    ASSERT_TRUE(refused.Connect("127.0.0.1", m_usPort));
    EXPECT_FALSE(refused.Login(PASSWORD));
    // Another loopback address is not banned.
    CRconClient other(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(other, "127.0.0.2")) << LogText();
    EXPECT_TRUE(WaitForLog("rcon 127.0.0.2:")) << LogText();
    EXPECT_EQ(CountLog("refused for 5 minutes"), 1u) << LogText();
    EXPECT_EQ(CountLog("wrong password"), 5u) << LogText();

    MoveClockAhead(CRemoteConsole::BAN_MS - 1000);
    CRconClient early(WAIT_MS);
    ASSERT_TRUE(early.Connect("127.0.0.1", m_usPort));
    // Half the login time: a connection that is not refused would be
    // closed within the whole of it anyway.
    EXPECT_TRUE(early.WaitForServerClose(static_cast<int>(CRemoteConsole::LOGIN_TIMEOUT_MS / 2))) << "still banned";
    MoveClockAhead(1000);
    CRconClient after(WAIT_MS);
    EXPECT_TRUE(ConnectAndLogin(after)) << LogText();
}

TEST_F(RemoteConsole, FailuresOutsideTheWindowDoNotBan)
{
    CRconClient client(WAIT_MS);
    for (int i = 0; i < 2 * CRemoteConsole::MAX_FAILED_LOGINS; ++i)
    {
        if (!client.IsConnected())
        {
            ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort));
        }
        EXPECT_FALSE(client.Login("guess")) << i;
        // Four within any window of 60 s, never five.
        MoveClockAhead(CRemoteConsole::FAILED_LOGIN_WINDOW_MS / 4 + 1);
        client.Close();
    }
    EXPECT_TRUE(ConnectAndLogin(client)) << LogText();
    EXPECT_EQ(CountLog("refused for"), 0u) << LogText();
}

TEST_F(RemoteConsole, AThousandConnectionsInARowLeaveItWorking)
{
    for (int i = 0; i < 1000; ++i)
    {
        CRconClient client(WAIT_MS);
        ASSERT_TRUE(client.Connect("127.0.0.1", m_usPort)) << i;
        if (i % 2)
            (void)client.SendRaw(RconPackets::SizeField(14));
    }
    // Each one is closed or, while 8 wait to be found closed, refused; a
    // count of open connections alone could be 0 while some still wait
    // to be accepted.
    bool bAllSeen = false;
    for (int i = 0; i < WAIT_MS && !bAllSeen; ++i)
    {
        bAllSeen = CountLog(": closed: ") + CountLog(": refused: ") >= 1000;
        usleep(1000);
    }
    ASSERT_TRUE(bAllSeen) << CountLog(": closed: ") << " closed, " << CountLog(": refused: ") << " refused";
    EXPECT_EQ(ConnectionCount(), 0);
    CRconClient client(WAIT_MS);
    ASSERT_TRUE(ConnectAndLogin(client));
    std::string strOutput;
    ASSERT_TRUE(client.Command("status", strOutput));
    EXPECT_EQ(strOutput, "ran status\n");
}
