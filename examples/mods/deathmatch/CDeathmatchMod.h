// CDeathmatchMod is the example game mod's server object: it reads its
// settings, opens its UDP port through the network module, answers the
// query protocol there, shows a status bar and answers console commands,
// typed or sent over the remote console when it has a password. The core
// calls every operation on its main thread.
#pragma once

#include "CCommandOutput.h"
#include "CFrameBudget.h"
#include "CIdleWaitPolicy.h"
#include "CModServer.h"
#include "CQueryResponder.h"
#include "CRemoteConsole.h"
#include "SServerSettings.h"

#include <cstdint>
#include <memory>
#include <vector>

class CNetServerInterface;
class CXMLInterface;

class CDeathmatchMod final : public CModServer
{
public:
    void Initialize(CServerInterface* pServer) override;
    bool Startup(int iArgumentCount, char* szArguments[]) override;
    void Shutdown() override;
    void Pulse() override;
    void HandleCommand(const char* szCommand) override;
    void GetStatusText(char* szBuffer, int iBufferSize) override;
    bool IsFinished() override;
    bool HasPendingWork() override;
    void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate) override;

    // The export "GetPendingWorkDescriptor": the network module's wait
    // descriptor, which holds the query socket. Once the core has asked for
    // it, it waits on it, and the idle frame can be long.
    int32_t OfferPendingWorkDescriptor();
    // The export "GetMetricsText": the mod's metric lines, cut at uiSize;
    // answers their whole length.
    uint32_t WriteMetricsText(char* pBuffer, uint32_t uiSize) const;

private:
    void             ReceiveQueries();
    CIdleWaitPolicy::SSources IdleWaitSources() const;
    SQueryServerInfo MakeQueryInfo() const;
    SString          FormatUptime() const;
    bool             OpenRemoteConsole();
    // The port to listen on: the configured one, or in a fleet with the
    // Passthrough policy the node's; sets the port to advertise.
    uint16_t         ChooseGamePort();
    // A remote command: run as the console's, its output also answered.
    SString          RunRemoteCommand(const SString& strLine);

    // What a command may do when it comes over the remote console.
    enum class ERemoteRule
    {
        Run,           // as on the console
        StopServer,    // the core's quit: the mod stops the server itself, after the answer
        ConsoleOnly,   // the core's reset: refused
    };
    // One row of the command table, which serves the typed console, the
    // remote console and "help". A null handler is the core's own command:
    // typed, the core takes it and the mod never sees it.
    struct SCommand
    {
        const char* szName;
        const char* szAlias;   // a second name, or null
        const char* szUsage;   // as "help" lists it
        const char* szHelp;
        void (CDeathmatchMod::*pfnRun)(const SString& strName, const SString& strRest, CCommandOutput& output);
        ERemoteRule eRemote;
    };
    static const SCommand COMMANDS[];

    void RunCommand(const char* szLine, bool bRemote, CCommandOutput& output);
    void PrintHelp(const SString& strName, const SString& strRest, CCommandOutput& output);
    void PrintStatus(const SString& strName, const SString& strRest, CCommandOutput& output);
    void Say(const SString& strName, const SString& strRest, CCommandOutput& output);
    void ChangeExitCode(const SString& strName, const SString& strRest, CCommandOutput& output);
    // "map" and "name".
    void ChangeSetting(const SString& strName, const SString& strRest, CCommandOutput& output);

    CServerInterface*    m_pServer = nullptr;
    CNetServerInterface* m_pNet = nullptr;
    CXMLInterface*       m_pXML = nullptr;
    SServerSettings      m_Settings;
    CQueryResponder      m_Responder;
    int                  m_iSocket = -1;
    SString              m_strListening;   // address and port as shown to the operator
    uint16_t             m_usAdvertisedPort = 0;   // the game port query answers give
    SString              m_strFleet;       // the node's address and port in a fleet, as shown
    uint64_t             m_ullStartTime = 0;
    uint64_t             m_ullFrameCount = 0;
    uint64_t             m_ullRateStart = 0;   // start of the second whose frames are being counted
    uint64_t             m_ullRateFrames = 0;
    unsigned int         m_uiFramesPerSecond = 0;
    CIdleWaitPolicy      m_IdleWait;
    CFrameBudget         m_FrameBudget;        // of the datagrams read in a frame
    std::unique_ptr<CRemoteConsole> m_pRemoteConsole;
    SString              m_strRemoteListening;
    bool                 m_bQuitRequested = false;
    uint64_t             m_ullQuitDeadline = 0; // the last answers are sent until then
};
