// The module contract is a binary one: a mod built apart from the core must
// reach the operation the core means. These tests check the slot of every
// operation as the Itanium C++ ABI lays it out, then load modules built only
// from the contract headers and call every slot in both directions.
#include "BuildPaths.h"
#include "CDynamicLibrary.h"
#include "CModManager.h"
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"
#include "VirtualSlot.h"

#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>

namespace
{
    // Checks the module interfaces first by the position of their operations, then by real calls
    // across a loaded module. The fixture loads contract_mod, gets its CModServer from InitServer
    // and reads the module's log through two further exports. Tests hand the mod a CFakeServer,
    // which owns a fake manager, so calls in one direction show in the log and the fixed answers
    // from the other direction come back in it too. The log accumulates, so it has to be taken
    // between steps whose lines are compared separately. The last test needs no fixture and calls
    // the exports of the network and XML modules.
    class CFakeModManager : public CModManager
    {
    public:
        void*       Reserved() override { return nullptr; }
        const char* GetBaseDirectory() override { return "/srv/game"; }
        const char* GetModDirectory() override { return "/srv/game/mods/deathmatch"; }
        SString     MakeModPath(const char* szRelative) override { return SString("/srv/game/mods/deathmatch/") + szRelative; }
        void        SetExitCode(int iExitCode) override { m_iExitCode = iExitCode; }
        int         GetExitCode() override { return m_iExitCode; }

        int m_iExitCode = 0;
    };

    // The fixed answers are chosen to tell neighbouring slots apart: IsRequestingExit, ClearInput
    // and FlushInput answer true, false, true, so a call that lands one slot off gives a different
    // line in the mod's log.
    class CFakeServer : public CServerInterface
    {
    public:
        // The address of a plain int stands for the interface. The test compares only the pointer
        // value, and m_iXml gives the XML interface a different one.
        void*        GetNetworkInterface() override { return &m_iNetwork; }
        CModManager* GetModManager() override { return &m_ModManager; }
        void*        GetXMLInterface() override { return &m_iXml; }
        const char*  GetModDirectory() override { return "/srv/game/mods/deathmatch"; }
        SString      MakeAbsolutePath(const char* szRelative) override { return SString("/srv/game/") + szRelative; }
        void         Printf(const char* szFormat, ...) override
        {
            char    szText[256];
            va_list vl;
            va_start(vl, szFormat);
            // Text beyond 255 characters is cut to leave room for the terminating zero.
            vsnprintf(szText, sizeof(szText), szFormat, vl);
            va_end(vl);
            // Appended rather than assigned, so a second Printf call would show up in the
            // comparison too.
            m_strPrinted += szText;
        }
        bool IsRequestingExit() override { return true; }
        bool ClearInput() override { return false; }
        bool FlushInput() override { return true; }
        const char*  GetFleetAddress() override { return "10.1.2.3"; }
        // The answer depends on the argument, which shows that the name arrives intact: 7042 for
        // game, 0 for another name.
        unsigned int GetFleetPort(const char* szName) override { return strcmp(szName, "game") == 0 ? 7042 : 0; }

        int             m_iNetwork = 0;
        int             m_iXml = 0;
        CFakeModManager m_ModManager;
        std::string     m_strPrinted;
    };

    // The expected log lines hold pointers as text, so a match needs the module to write them in
    // the same form as %p does here.
    std::string Pointer(const void* p)
    {
        char szText[32];
        snprintf(szText, sizeof(szText), "%p", p);
        return szText;
    }

    class ModuleContract : public testing::Test
    {
    protected:
        // A failed ASSERT in SetUp keeps the test body from running, so the tests use m_pMod and
        // both log functions without checking them again. InitServer is called here, so its log
        // line is already waiting when a test starts.
        void SetUp() override
        {
            ASSERT_TRUE(m_Mod.Load(TestModulePath("contract_mod").c_str()));
            m_pfnLog = reinterpret_cast<const char* (*)()>(m_Mod.GetProcedureAddress("ContractModLog"));
            m_pfnClearLog = reinterpret_cast<void (*)()>(m_Mod.GetProcedureAddress("ContractModClearLog"));
            ASSERT_NE(m_pfnLog, nullptr);
            ASSERT_NE(m_pfnClearLog, nullptr);
            auto pfnInit = reinterpret_cast<pfnInitServer>(m_Mod.GetProcedureAddress("InitServer"));
            ASSERT_NE(pfnInit, nullptr);
            m_pMod = pfnInit();
            ASSERT_NE(m_pMod, nullptr);
        }

        // The log lines written since the last call.
        std::string TakeLog()
        {
            // The text is copied before the clear, so the result does not depend on the module's
            // own buffer afterwards.
            std::string strLog = m_pfnLog();
            m_pfnClearLog();
            return strLog;
        }

        // m_pMod and both function pointers lead into this module and are usable only while it
        // stays loaded.
        CDynamicLibrary m_Mod;
        CModServer*     m_pMod = nullptr;
        const char* (*m_pfnLog)() = nullptr;
        void (*m_pfnClearLog)() = nullptr;
    };
}

// Virtual functions take their slots in order of declaration, so an operation inserted in the
// middle would move those after it, and a mod built earlier would call the wrong ones.
TEST(ModuleContractSlots, ModServerOperationsSitInTheirSlots)
{
    ExpectSlotOrder({
        { "Initialize", SlotOf(&CModServer::Initialize) },
        { "Startup", SlotOf(&CModServer::Startup) },
        { "Shutdown", SlotOf(&CModServer::Shutdown) },
        { "Pulse", SlotOf(&CModServer::Pulse) },
        { "HandleCommand", SlotOf(&CModServer::HandleCommand) },
        { "GetStatusText", SlotOf(&CModServer::GetStatusText) },
        { "IsFinished", SlotOf(&CModServer::IsFinished) },
        { "HasPendingWork", SlotOf(&CModServer::HasPendingWork) },
        { "GetSleepTimes", SlotOf(&CModServer::GetSleepTimes) },
    });
    // A virtual destructor takes two entries in an Itanium vtable and would shift every operation
    // declared after it.
    EXPECT_FALSE(std::has_virtual_destructor<CModServer>::value);
}

TEST(ModuleContractSlots, ServerInterfaceOperationsSitInTheirSlots)
{
    ExpectSlotOrder({
        { "GetNetworkInterface", SlotOf(&CServerInterface::GetNetworkInterface) },
        { "GetModManager", SlotOf(&CServerInterface::GetModManager) },
        { "GetXMLInterface", SlotOf(&CServerInterface::GetXMLInterface) },
        { "GetModDirectory", SlotOf(&CServerInterface::GetModDirectory) },
        { "MakeAbsolutePath", SlotOf(&CServerInterface::MakeAbsolutePath) },
        { "Printf", SlotOf(&CServerInterface::Printf) },
        { "IsRequestingExit", SlotOf(&CServerInterface::IsRequestingExit) },
        { "ClearInput", SlotOf(&CServerInterface::ClearInput) },
        { "FlushInput", SlotOf(&CServerInterface::FlushInput) },
        { "GetFleetAddress", SlotOf(&CServerInterface::GetFleetAddress) },
        { "GetFleetPort", SlotOf(&CServerInterface::GetFleetPort) },
    });
    EXPECT_FALSE(std::has_virtual_destructor<CServerInterface>::value);
}

// Unlike the other two interfaces, this one has a virtual destructor, so its entries are part of
// the layout as well.
TEST(ModuleContractSlots, ModManagerOperationsSitInTheirSlots)
{
    ExpectSlotOrder({
        { "Reserved", SlotOf(&CModManager::Reserved) },
        { "GetBaseDirectory", SlotOf(&CModManager::GetBaseDirectory) },
        { "GetModDirectory", SlotOf(&CModManager::GetModDirectory) },
        { "MakeModPath", SlotOf(&CModManager::MakeModPath) },
        { "SetExitCode", SlotOf(&CModManager::SetExitCode) },
        { "GetExitCode", SlotOf(&CModManager::GetExitCode) },
    });
    // Slots 7 and 8 hold the two destructors.
    EXPECT_TRUE(std::has_virtual_destructor<CModManager>::value);
}

TEST_F(ModuleContract, EveryModSlotReachesItsOperation)
{
    CFakeServer server;
    EXPECT_EQ(TakeLog(), "InitServer\n");

    m_pMod->Initialize(&server);
    // The cast gives the address of the CServerInterface part, which is what Initialize receives.
    EXPECT_EQ(TakeLog(), "Initialize " + Pointer(static_cast<CServerInterface*>(&server)) + "\n");

    // Writable arrays, since argv holds char* and a string literal does not convert to that. The
    // closing nullptr is not counted in the 3 passed to Startup.
    char  szProgram[] = "kvx-server";
    char  szOption[] = "--port";
    char  szValue[] = "22003";
    char* argv[] = { szProgram, szOption, szValue, nullptr };
    EXPECT_TRUE(m_pMod->Startup(3, argv));
    EXPECT_EQ(TakeLog(), "Startup 3 kvx-server --port 22003\n");

    char szRefuse[] = "--refuse";
    char* argvRefuse[] = { szProgram, szRefuse, nullptr };
    // The opposite answer to the call above, so a Startup result that is fixed or lost on the way
    // would be noticed.
    EXPECT_FALSE(m_pMod->Startup(2, argvRefuse));
    TakeLog();

    m_pMod->HandleCommand("say hello");
    EXPECT_EQ(TakeLog(), "HandleCommand say hello\n");

    char szStatus[KVX_STATUS_TEXT_SIZE] = {};
    m_pMod->GetStatusText(szStatus, KVX_STATUS_TEXT_SIZE);
    EXPECT_STREQ(szStatus, "players: 3");
    // The 80 is written out, so the line also ties down the value of KVX_STATUS_TEXT_SIZE. The
    // first byte is 0 because the buffer was zeroed before the call.
    EXPECT_EQ(TakeLog(), "GetStatusText 80 first byte 0\n");

    EXPECT_TRUE(m_pMod->IsFinished());
    EXPECT_EQ(TakeLog(), "IsFinished\n");
    EXPECT_FALSE(m_pMod->HasPendingWork());
    EXPECT_EQ(TakeLog(), "HasPendingWork\n");

    // The three values travel both ways: the mod logs 20, 40 and 0 as received, then leaves 5, 50
    // and 60. All three results differ, so swapped pointers would show.
    int32_t iMin = 20, iMax = 40, iRate = 0;
    m_pMod->GetSleepTimes(&iMin, &iMax, &iRate);
    EXPECT_EQ(TakeLog(), "GetSleepTimes 20 40 0\n");
    EXPECT_EQ(iMin, 5);
    EXPECT_EQ(iMax, 50);
    EXPECT_EQ(iRate, 60);

    m_pMod->Shutdown();
    EXPECT_EQ(TakeLog(), "Shutdown\n");
}

TEST_F(ModuleContract, ModReachesEveryServerAndManagerSlot)
{
    CFakeServer server;
    // Initialize has to come before Pulse, because it hands the mod the server that Pulse calls
    // back into. The log is then emptied of the lines from InitServer and Initialize.
    m_pMod->Initialize(&server);
    TakeLog();

    m_pMod->Pulse();
    // Printf and SetExitCode have no line here. Their effect is read from the fakes below, and the
    // 7 from GetExitCode already shows that the value set was stored.
    const std::string strExpected = "Pulse\n"
                                    "server.GetNetworkInterface " + Pointer(&server.m_iNetwork) + "\n"
                                    "server.GetModManager " + Pointer(static_cast<CModManager*>(&server.m_ModManager)) + "\n"
                                    "server.GetXMLInterface " + Pointer(&server.m_iXml) + "\n"
                                    "server.GetModDirectory /srv/game/mods/deathmatch\n"
                                    "server.MakeAbsolutePath /srv/game/data/a.txt\n"
                                    "server.IsRequestingExit 1\n"
                                    "server.ClearInput 0\n"
                                    "server.FlushInput 1\n"
                                    "server.GetFleetAddress 10.1.2.3\n"
                                    "server.GetFleetPort game 7042 other 0\n"
                                    "manager.Reserved " + Pointer(nullptr) + "\n"
                                    "manager.GetBaseDirectory /srv/game\n"
                                    "manager.GetModDirectory /srv/game/mods/deathmatch\n"
                                    "manager.MakeModPath /srv/game/mods/deathmatch/maps\\x.map\n"
                                    "manager.GetExitCode 7\n";
    EXPECT_EQ(TakeLog(), strExpected);
    // An int and a string pass through the variable arguments, so this covers their passing across
    // the module boundary as well as the slot.
    EXPECT_EQ(server.m_strPrinted, "server.Printf 42 text\n");
    EXPECT_EQ(server.m_ModManager.m_iExitCode, 7);
}

TEST(ModuleContractExports, NetworkAndXmlModulesAnswerThroughTheExportTypes)
{
    CDynamicLibrary net;
    ASSERT_TRUE(net.Load(TestModulePath("contract_net").c_str()));
    // The cast takes the signature on trust: the compiler cannot compare the export type with the
    // function found by name, so only the calls below test it.
    auto pfnCheck = reinterpret_cast<pfnCheckCompatibility>(net.GetProcedureAddress("CheckCompatibility"));
    auto pfnInitNet = reinterpret_cast<pfnInitNetServerInterface>(net.GetProcedureAddress("InitNetServerInterface"));
    ASSERT_NE(pfnCheck, nullptr);
    ASSERT_NE(pfnInitNet, nullptr);

    EXPECT_NE(pfnCheck(KVX_NET_MODULE_VERSION, 1), 0);
    EXPECT_EQ(pfnCheck(0xAC, 1), 0);
    uint32_t uiModuleVersion = 0;
    // With 1 as the first argument, the second is an address passed as an integer, and the module
    // writes its version there. The version checks above pass a plain 1 instead.
    pfnCheck(1, reinterpret_cast<uintptr_t>(&uiModuleVersion));
    EXPECT_EQ(uiModuleVersion, KVX_NET_MODULE_VERSION);
    EXPECT_NE(pfnInitNet(), nullptr);

    CDynamicLibrary xml;
    ASSERT_TRUE(xml.Load(TestModulePath("contract_xml").c_str()));
    auto pfnInitXml = reinterpret_cast<pfnInitXMLInterface>(xml.GetProcedureAddress("InitXMLInterface"));
    auto pfnXmlDir = reinterpret_cast<const char* (*)()>(xml.GetProcedureAddress("ContractXmlModDirectory"));
    ASSERT_NE(pfnInitXml, nullptr);
    ASSERT_NE(pfnXmlDir, nullptr);
    EXPECT_NE(pfnInitXml("/srv/game/mods/deathmatch"), nullptr);
    // The directory given to InitXMLInterface is read back through a separate export, which shows
    // that the argument reached the module.
    EXPECT_STREQ(pfnXmlDir(), "/srv/game/mods/deathmatch");
}
