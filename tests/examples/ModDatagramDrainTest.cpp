// The example mod's frame under a queue of datagrams, over a network module
// of the test's own whose socket always has the next datagram waiting: a
// frame reads on while datagrams wait, until they are all read or its 2-ms
// budget is spent (never a fixed count), and only a frame that spent it
// yields with a first sleep.
#include "CDeathmatchMod.h"
#include "CDynamicLibrary.h"
#include "CFrameBudget.h"
#include "CNetServerInterface.h"
#include "CServerInterface.h"
#include "CTempDir.h"
#include "CXMLInterface.h"
#include "ExamplePaths.h"
#include "KvxModuleExports.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    // A UDP socket with iWaiting datagrams queued (-1: without end), each a
    // few bytes that are no query; the rest does nothing.
    class CQueuedNet final : public CNetServerInterface
    {
    public:
        int      iWaiting = 0;
        int      iRead = 0;

        int      OpenUdpSocket(const char*, uint16_t, char*, int) override { return SOCKET; }
        void     CloseSocket(int) override {}
        uint16_t GetLocalPort(int) override { return 22500; }
        int      ReceiveFrom(int iSocket, void* pBuffer, int iBufferSize, SNetAddress* pFrom) override
        {
            if (iSocket != SOCKET || iWaiting == 0 || iBufferSize < 4)
                return -1;
            if (iWaiting > 0)
                --iWaiting;
            ++iRead;
            memcpy(pBuffer, "junk", 4);
            *pFrom = {};
            pFrom->ucFamily = 4;
            pFrom->usPort = 40000;
            pFrom->ucAddress[0] = 127;
            pFrom->ucAddress[3] = 1;
            return 4;
        }
        bool SendTo(int, const void*, int, const SNetAddress*) override { return true; }
        bool HasPendingData(int, int) override { return iWaiting != 0; }
        bool FormatAddress(const SNetAddress*, char* szText, int iTextSize) override { return snprintf(szText, static_cast<size_t>(iTextSize), "127.0.0.1:40000") > 0; }
        int  GetWaitDescriptor() override { return 0; }
        int  OpenTcpListener(const char*, uint16_t, char*, int) override { return -1; }
        int  AcceptConnection(int, SNetAddress*) override { return -1; }
        int  Receive(int, void*, int) override { return -1; }
        int  Send(int, const void*, int) override { return -1; }
        bool GetPeerAddress(int, SNetAddress*) override { return false; }
        bool HasPendingDataOnAny(const int*, int, int) override { return iWaiting != 0; }
        int  TakeReport(char*, int) override { return 0; }

    private:
        static constexpr int SOCKET = 7;
    };

    class CQuietServer final : public CServerInterface
    {
    public:
        CQuietServer(CNetServerInterface* pNet, CXMLInterface* pXML) : m_pNet(pNet), m_pXML(pXML) {}
        void*        GetNetworkInterface() override { return m_pNet; }
        CModManager* GetModManager() override { return nullptr; }
        void*        GetXMLInterface() override { return m_pXML; }
        const char*  GetModDirectory() override { return ""; }
        SString      MakeAbsolutePath(const char* szRelative) override { return szRelative; }
        void         Printf(const char*, ...) override {}
        bool         IsRequestingExit() override { return false; }
        bool         ClearInput() override { return false; }
        bool         FlushInput() override { return false; }
        const char*  GetFleetAddress() override { return ""; }
        unsigned int GetFleetPort(const char*) override { return 0; }

    private:
        CNetServerInterface* m_pNet;
        CXMLInterface*       m_pXML;
    };

    class ModDatagramDrain : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_Dir.WriteFile("kvxserver.conf", "<config><serverport>22500</serverport></config>\n"));
            ASSERT_TRUE(m_Library.Load(ExampleModulePath("xmll.so").c_str()));
            auto pfnInit = reinterpret_cast<pfnInitXMLInterface>(m_Library.GetProcedureAddress("InitXMLInterface"));
            ASSERT_NE(pfnInit, nullptr);
            m_pXML = static_cast<CXMLInterface*>(pfnInit(m_Dir.GetPath().c_str()));
            ASSERT_NE(m_pXML, nullptr);
            m_pServer = std::make_unique<CQuietServer>(&m_Net, m_pXML);
            m_Mod.Initialize(m_pServer.get());
            std::string strName = "deathmatch";
            char*       argv[] = { &strName[0] };
            ASSERT_TRUE(m_Mod.Startup(1, argv));
            // The core waits on the module's descriptor: the first sleep is
            // the frame's own choice.
            m_Mod.OfferPendingWorkDescriptor();
        }
        void TearDown() override { m_Mod.Shutdown(); }

        int32_t FirstSleep()
        {
            int32_t iMin = -1, iMax = -1, iRate = -1;
            m_Mod.GetSleepTimes(&iMin, &iMax, &iRate);
            return iMin;
        }

        CTempDir                      m_Dir;
        CDynamicLibrary               m_Library;
        CXMLInterface*                m_pXML = nullptr;
        CQueuedNet                    m_Net;
        std::unique_ptr<CQuietServer> m_pServer;
        CDeathmatchMod                m_Mod;
    };
}

TEST_F(ModDatagramDrain, AFrameReadsWhileDatagramsWaitUntilTheyAreGoneOrItsBudgetIsSpent)
{
    // More than any fixed count a frame might stop at.
    for (int iWaiting : { 1, 300, 5000 })
    {
        SCOPED_TRACE(std::to_string(iWaiting) + " datagrams waiting");
        m_Net.iWaiting = iWaiting;
        m_Net.iRead = 0;
        const int64_t llStartUs = CFrameBudget::NowMicroseconds();
        m_Mod.Pulse();
        const int64_t llFrameUs = CFrameBudget::NowMicroseconds() - llStartUs;
        const bool    bAllRead = m_Net.iRead == iWaiting;
        // Reading stopped early only because the budget was spent.
        if (!bAllRead)
        {
            EXPECT_GE(llFrameUs, CFrameBudget::BUDGET_US) << m_Net.iRead << " read";
        }
        EXPECT_EQ(FirstSleep(), bAllRead ? 0 : CFrameBudget::YIELD_MS);
        // What is left goes in the following frames.
        for (int i = 0; i < 100 && m_Net.iWaiting > 0; ++i)
            m_Mod.Pulse();
        EXPECT_EQ(m_Net.iWaiting, 0);
        m_Mod.Pulse();
        EXPECT_EQ(FirstSleep(), 0) << "a frame with nothing waiting does not yield";
    }
}

TEST_F(ModDatagramDrain, AFloodThatNeverEndsTakesOneBudgetAFrameAndYields)
{
    m_Net.iWaiting = -1;
    for (int iFrame = 0; iFrame < 5; ++iFrame)
    {
        SCOPED_TRACE("frame " + std::to_string(iFrame));
        m_Net.iRead = 0;
        const int64_t llStartUs = CFrameBudget::NowMicroseconds();
        m_Mod.Pulse();
        const int64_t llFrameUs = CFrameBudget::NowMicroseconds() - llStartUs;
        EXPECT_GT(m_Net.iRead, 0);
        EXPECT_GE(llFrameUs, CFrameBudget::BUDGET_US) << m_Net.iRead << " read";
        EXPECT_EQ(FirstSleep(), CFrameBudget::YIELD_MS);
    }
}
