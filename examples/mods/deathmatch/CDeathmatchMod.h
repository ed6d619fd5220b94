// CDeathmatchMod is the example game mod's server object: it reads its
// settings, opens its UDP port through the network module, answers the
// query protocol there, shows a status bar and answers console commands,
// typed or sent over the remote console when it has a password. The core
// calls every operation on its main thread.
#pragma once

#include "CFrameBudget.h"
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
    SQueryServerInfo MakeQueryInfo() const;
    SString          FormatUptime() const;
    void             PrintStatus();
    void             PrintHelp();
    bool             OpenRemoteConsole();
    // A remote command: run as the console's, its output also answered.
    SString          RunRemoteCommand(const SString& strLine);
    // Console output of a command; also collected while a remote one runs.
    void             Print(const char* szFormat, ...) __attribute__((format(printf, 2, 3)));

    CServerInterface*    m_pServer = nullptr;
    CNetServerInterface* m_pNet = nullptr;
    CXMLInterface*       m_pXML = nullptr;
    SServerSettings      m_Settings;
    CQueryResponder      m_Responder;
    int                  m_iSocket = -1;
    SString              m_strListening;   // address and port as shown to the operator
    uint64_t             m_ullStartTime = 0;
    uint64_t             m_ullFrameCount = 0;
    uint64_t             m_ullRateStart = 0;   // start of the second whose frames are being counted
    uint64_t             m_ullRateFrames = 0;
    unsigned int         m_uiFramesPerSecond = 0;
    uint64_t             m_ullSleepEnd = 0;    // when the frame's idle sleep, begun at GetSleepTimes, ends
    bool                 m_bCoreWaits = false; // the core waits on the descriptor rather than asking HasPendingWork
    CFrameBudget         m_FrameBudget;        // of the datagrams read in a frame
    std::unique_ptr<CRemoteConsole> m_pRemoteConsole;
    SString              m_strRemoteListening;
    SString*             m_pCapture = nullptr;  // the output of the remote command being run
    bool                 m_bQuitRequested = false;
    uint64_t             m_ullQuitDeadline = 0; // the last answers are sent until then
    std::vector<int>     m_WaitHandles;         // kept for its capacity
};
