#include "CLifecycleNotifier.h"

#include "CAgonesNotifier.h"
#include "CModServer.h"
#include "CSystemdNotifier.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <cstring>

namespace
{
    constexpr uint64_t STATUS_INTERVAL_MS = 1000;
}

SString StripStatusMarkers(const char* szStatus)
{
    SString strResult;
    for (const char* p = szStatus; p && *p; ++p)
    {
        const unsigned char ucByte = static_cast<unsigned char>(*p);
        if (IsStatusMarker(ucByte))
            continue;
        strResult += (ucByte == '\n' || ucByte == '\r') ? ' ' : *p;
    }
    return strResult;
}

CLifecycleNotifier::CLifecycleNotifier(std::function<SString()> readStatus) : m_ReadStatus(std::move(readStatus))
{
}

// The back-ends go first: the fleet back-end's worker still finishes its
// last request there.
CLifecycleNotifier::~CLifecycleNotifier() = default;

void CLifecycleNotifier::AddBackendsFromEnvironment()
{
    if (std::unique_ptr<CSystemdNotifier> pSystemd = CSystemdNotifier::FromEnvironment())
        AddBackend(std::move(pSystemd));
    if (std::unique_ptr<CAgonesNotifier> pAgones = CAgonesNotifier::FromEnvironment())
        AddBackend(std::move(pAgones));
}

void CLifecycleNotifier::AddBackend(std::unique_ptr<CLifecycleBackend> pBackend)
{
    m_bWantsStatus |= pBackend->WantsStatus();
    m_Backends.push_back({ std::move(pBackend), 0 });
}

uint64_t CLifecycleNotifier::GetFailedCount(const char* szBackend) const
{
    uint64_t ullFailed = 0;
    for (const SBackend& backend : m_Backends)
        if (strcmp(backend.pBackend->GetName(), szBackend) == 0)
            ullFailed += backend.pBackend->GetFailedCount();
    return ullFailed;
}

SString CLifecycleNotifier::ReadStatus() const
{
    return m_bWantsStatus && m_ReadStatus ? m_ReadStatus() : SString();
}

void CLifecycleNotifier::Started()
{
    if (m_Backends.empty())
        return;
    Started(SharedUtil::GetTickCount64());
}

void CLifecycleNotifier::Started(uint64_t ullNowMs)
{
    m_eState = EState::Running;
    m_strLastStatus = ReadStatus();
    for (SBackend& backend : m_Backends)
        backend.pBackend->Started(m_strLastStatus);

    for (SBackend& backend : m_Backends)
        backend.ullNextAliveMs = ullNowMs + backend.pBackend->GetAliveIntervalMs();
    m_ullNextStatusMs = ullNowMs + STATUS_INTERVAL_MS;
    Schedule();
}

void CLifecycleNotifier::Alive()
{
    if (m_Backends.empty())
        return;
    Alive(SharedUtil::GetTickCount64());
}

void CLifecycleNotifier::Alive(uint64_t ullNowMs)
{
    if (ullNowMs < m_ullNextDueMs || m_eState != EState::Running)
        return;

    for (SBackend& backend : m_Backends)
    {
        const uint64_t ullIntervalMs = backend.pBackend->GetAliveIntervalMs();
        if (ullIntervalMs == 0 || ullNowMs < backend.ullNextAliveMs)
            continue;
        backend.pBackend->Alive();
        backend.ullNextAliveMs = ullNowMs + ullIntervalMs;
    }

    if (m_bWantsStatus && ullNowMs >= m_ullNextStatusMs)
    {
        m_ullNextStatusMs = ullNowMs + STATUS_INTERVAL_MS;
        SString strStatus = ReadStatus();
        if (strStatus != m_strLastStatus)
        {
            m_strLastStatus = std::move(strStatus);
            for (SBackend& backend : m_Backends)
                if (backend.pBackend->WantsStatus())
                    backend.pBackend->StatusChanged(m_strLastStatus);
        }
    }
    Schedule();
}

void CLifecycleNotifier::Schedule()
{
    m_ullNextDueMs = m_bWantsStatus ? m_ullNextStatusMs : UINT64_MAX;
    for (const SBackend& backend : m_Backends)
        if (backend.pBackend->GetAliveIntervalMs() != 0)
            m_ullNextDueMs = std::min(m_ullNextDueMs, backend.ullNextAliveMs);
}

void CLifecycleNotifier::Ending(bool bRestart)
{
    if (m_eState == EState::Stopped || m_eState == EState::Idle)
        return;
    if (bRestart && m_eState == EState::Running)
    {
        m_eState = EState::Restarting;
        for (SBackend& backend : m_Backends)
            backend.pBackend->Restarting();
        return;
    }
    if (bRestart)
        return;
    m_eState = EState::Stopped;
    for (SBackend& backend : m_Backends)
        backend.pBackend->Stopping();
}
