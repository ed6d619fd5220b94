// The main loop: one frame after another until a quit is requested, then the
// mod is unloaded. Each frame updates the console, polls one key, pulses the
// mod, asks whether it has finished and sleeps as the mod chose.
#include "CServerImpl.h"

#include "CLifecycleNotifier.h"
#include "CModManagerImpl.h"
#include "CModServer.h"
#include "Console.h"
#include "CServerMetrics.h"
#include "ConsoleMode.h"
#include "CrashHandler.h"
#include "FrameTiming.h"
#include "QuitSignals.h"

void CServerImpl::MainLoop()
{
    if (IsQuitSignalled())
        m_bRequestedQuit = true;

    while (!m_bRequestedQuit)
    {
        if (m_pMetrics)
            m_pMetrics->Frame().FrameStart();
        UpdateConsole();
        HandleInput();
        if (m_pMetrics)
            m_pMetrics->Frame().PulseStart();
        m_pModManager->Pulse();
        if (m_pMetrics)
            m_pMetrics->Frame().PulseEnd();
        if (m_pModManager->IsFinished())
            m_bRequestedQuit = true;
        m_pLifecycle->Alive();
        KeepDetachedLog();
        EndFrameMetrics();
        WaitForNextFrame();
        KeepCrashTimeCurrent();

        if (IsQuitSignalled())
            m_bRequestedQuit = true;
    }

    // The supervisors and the readiness probe hear of the end before the
    // mod's shutdown, which may be slow.
    if (m_pMetrics)
        m_pMetrics->SetReady(false);
    m_pLifecycle->Ending(m_bRequestedReset && !IsQuitSignalled());
    m_pModManager->Unload();
}

void CServerImpl::WaitForNextFrame()
{
    int32_t iSleepMin, iSleepMax, iFrameRate;
    m_pModManager->GetSleepTimes(&iSleepMin, &iSleepMax, &iFrameRate);

    CWaitingClock& clock = GetSystemWaitingClock();
    if (iFrameRate > 0)
    {
        LimitFrameRate(clock, iFrameRate, m_dLastFrameTime, m_dFrameTimeCarry);
        return;
    }

    SIdleWaitSources sources;
    sources.iWorkDescriptor = m_pModManager->GetPendingWorkDescriptor();
    if (sources.iWorkDescriptor >= 0)
    {
        sources.iKeyDescriptor = GetKeyWaitDescriptor(sources.bKeyWaiting);
        sources.iQuitDescriptor = GetQuitSignalDescriptor();
    }
    const SIdleWaitResult result =
        IdleSleep(clock, iSleepMin, iSleepMax, [this] { return IsQuitSignalled() || m_pModManager->HasPendingWork(); }, sources);
    if (result.bWorkDescriptorInvalid)
        m_pModManager->RejectPendingWorkDescriptor();
    NoteKeyWaitEvents(result.sKeyEvents);
}

void CServerImpl::UpdateConsole()
{
    const EConsoleMode mode = GetConsoleMode();
    if (!IsScreenMode(mode))
        return;

    RefreshConsoleWindows();

    if (mode == EConsoleMode::Full)
    {
        char szStatus[KVX_STATUS_TEXT_SIZE] = {};
        m_pModManager->GetStatusText(szStatus, KVX_STATUS_TEXT_SIZE);
        DrawStatusBar(szStatus);
    }
}
