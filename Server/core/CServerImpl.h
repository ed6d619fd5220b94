// CServerImpl is the server: one object per process, created by the export
// Run. Its run method performs one whole life of the server (options, crash
// handler, daemon mode, console, modules, mod, main loop, shutdown) and
// answers 0, 1, 2, 3 or 500 (restart). It is the CServerInterface the mod
// calls back through.
//
//     CServerImpl server;
//     int iResult;
//     while ((iResult = server.Run(argc, argv)) == 500) {}
#pragma once

#include "CAgonesGameServer.h"
#include "CDetachedLog.h"
#include "CDynamicLibrary.h"
#include "CPidFile.h"
#include "CServerInterface.h"
#include "LoadFailureReport.h"
#include "SString.h"

#include <cstdint>
#include <memory>
#include <vector>

class CLifecycleNotifier;
class CModManagerImpl;
class CServerMetrics;

constexpr int KVX_RESULT_RESTART = 500;

class CServerImpl : public CServerInterface
{
public:
    CServerImpl();
    ~CServerImpl();
    CServerImpl(const CServerImpl&) = delete;
    CServerImpl& operator=(const CServerImpl&) = delete;

    int Run(int iArgumentCount, char* szArguments[]);

    // CServerInterface, in slot order.
    void*        GetNetworkInterface() override;
    CModManager* GetModManager() override;
    void*        GetXMLInterface() override;
    const char*  GetModDirectory() override;
    SString      MakeAbsolutePath(const char* szRelative) override;
    void         Printf(const char* szFormat, ...) override __attribute__((format(printf, 2, 3)));
    bool         IsRequestingExit() override;
    bool         ClearInput() override;
    bool         FlushInput() override;
    const char*  GetFleetAddress() override;
    unsigned int GetFleetPort(const char* szName) override;

    int  GetExitCode() const { return m_iExitCode; }
    void SetExitCode(int iExitCode) { m_iExitCode = iExitCode; }

    // Sets the option flags and the base directory; false, with the parse
    // stopped there, for a "-D" without a directory after it (none, or an
    // option).
    bool ParseArguments(int iArgumentCount, char* szArguments[]);

    // The keyboard poll: at most one key, acted on.
    void HandleInput();

    const SString& GetBaseDirectory() const { return m_strBaseDirectory; }

private:
    struct SHistoryEntry
    {
        SString strEntered;
        SString strWorking;
    };

    void Daemonize() const;
    // Between frames: the detached log flushed, opened again after SIGUSR1,
    // rotated once it is full.
    void KeepDetachedLog();
    void SettleBaseDirectory();
    int  PromptAndEnd(int iResult);
    // The failure prompt's wait, when there is someone to answer it, and the
    // console closed with its text shown again.
    int  EndFailedStart(int iResult);
    int  StartModules();
    void MainLoop();
    void WaitForNextFrame();
    void UpdateConsole();
    // The action for one key as ReadConsoleKey delivered it.
    void HandleKey(bool bKeyCode, uint32_t uiValue);
    void SelectHistoryEntry(unsigned int uiIndex);
    void ExecuteInputLine();
    void RedrawInputLine();
    // The supervisors' notifier (CServerImpl.Lifecycle.cpp): made at the
    // first start, told of each start and of the end of the process.
    void StartLifecycle();
    void EndLifecycle();
    // The metrics endpoint (CServerImpl.Metrics.cpp), when "--metrics" or
    // KVX_METRICS asks for it: 0 when it serves or is off, else the run's
    // result after its message and prompt.
    int  StartMetrics();
    // At the end of each frame's work: the health clock, and a snapshot
    // once a second.
    void EndFrameMetrics();

    CDynamicLibrary  m_NetworkLibrary{ ReportLoadFailureOnConsole };
    CDynamicLibrary  m_XMLLibrary{ ReportLoadFailureOnConsole };
    void*            m_pNetwork = nullptr;
    CModManagerImpl* m_pModManager = nullptr;
    void*            m_pXML = nullptr;
    SString          m_strBaseDirectory;
    SString          m_strModDirectory;
    bool             m_bRequestedQuit = false;
    bool             m_bRequestedReset = false;

    static constexpr unsigned int INPUT_BUFFER_SIZE = 255;
    static constexpr unsigned int INPUT_MAX_LENGTH = INPUT_BUFFER_SIZE - 1;
    wchar_t      m_InputBuffer[INPUT_BUFFER_SIZE] = {};
    unsigned int m_InputCursor = 0;
    // The first cell the input row shows of a line wider than the row.
    unsigned int m_uiInputFirstShown = 0;

    double  m_dLastFrameTime = 0.0;
    double  m_dFrameTimeCarry = 0.0;
    int32_t m_iExitCode = 0;

    // Entry 0 stands for the line being typed.
    std::vector<SHistoryEntry> m_History;
    unsigned int               m_HistoryPos = 0;

    // Read at the first start and kept across restarts: the orchestrator
    // gave the ports once.
    CAgonesGameServer                   m_FleetGameServer;
    bool                                m_bFleetRead = false;
    std::unique_ptr<CLifecycleNotifier> m_pLifecycle;
    CDetachedLog                        m_DetachedLog;
    // "-u" is applied at the first start only (see ParseArguments).
    bool                                m_bStreamsUnbuffered = false;
    CPidFile                            m_PidFile;

    // Where "--metrics" (or else KVX_METRICS) came from and its value;
    // empty: no endpoint.
    SString                         m_strMetricsSource;
    SString                         m_strMetricsValue;
    // Made at the first start that asks for it; null otherwise.
    std::unique_ptr<CServerMetrics> m_pMetrics;
};
