// The server's side of the lifecycle notifier: one notifier for the life of
// the process, made at the first successful start (after daemon mode has
// forked, so that its worker thread runs in the server's process), with the
// mod's status text as its status source; and what the fleet orchestrator
// gave this game server (its node's address and ports), as the mod asks.
#include "CServerImpl.h"

#include "CLifecycleNotifier.h"
#include "CModManagerImpl.h"
#include "CModServer.h"

void CServerImpl::StartLifecycle()
{
    if (!m_pLifecycle)
    {
        m_pLifecycle = std::make_unique<CLifecycleNotifier>([this] {
            char szStatus[KVX_STATUS_TEXT_SIZE] = {};
            m_pModManager->GetStatusText(szStatus, KVX_STATUS_TEXT_SIZE);
            szStatus[KVX_STATUS_TEXT_SIZE - 1] = 0;
            // A mod may pad its text to clear the status bar; the padding
            // means nothing in a one-line message.
            return StripStatusMarkers(szStatus).StripTrailing(" ");
        });
        m_pLifecycle->AddBackendsFromEnvironment();
    }
    m_pLifecycle->Started();
}

void CServerImpl::EndLifecycle()
{
    if (!m_pLifecycle)
        return;
    // Also when the last run's end was first taken for a restart.
    m_pLifecycle->Ending(false);
    m_pLifecycle.reset();
}

const char* CServerImpl::GetFleetAddress()
{
    return m_FleetGameServer.GetAddress().c_str();
}

unsigned int CServerImpl::GetFleetPort(const char* szName)
{
    return m_FleetGameServer.GetPort(szName);
}
