#include "CLifecycleNotifier.h"

#include "CAgonesNotifier.h"
#include "CModServer.h"
#include "CSystemdNotifier.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{
    bool IsDigit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // Whether the word at uiPos (after one blank) is szWord, whole.
    bool WordFollows(const SString& strText, size_t uiPos, const char* szWord)
    {
        const size_t uiLength = strlen(szWord);
        if (uiPos >= strText.size() || strText[uiPos] != ' ' || strText.compare(uiPos + 1, uiLength, szWord) != 0)
            return false;
        const size_t uiEnd = uiPos + 1 + uiLength;
        return uiEnd == strText.size() || !isalnum(static_cast<unsigned char>(strText[uiEnd]));
    }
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

SString StatusWithoutTicking(const SString& strStatus)
{
    SString strResult;
    for (size_t i = 0; i < strStatus.size();)
    {
        if (!IsDigit(strStatus[i]) || (i > 0 && isalnum(static_cast<unsigned char>(strStatus[i - 1]))))
        {
            strResult += strStatus[i++];
            continue;
        }
        // A number, or a clock: digits with colons between them.
        size_t uiEnd = i;
        bool   bClock = false;
        while (uiEnd < strStatus.size() && (IsDigit(strStatus[uiEnd]) || (strStatus[uiEnd] == ':' && uiEnd + 1 < strStatus.size() && IsDigit(strStatus[uiEnd + 1]))))
            bClock |= strStatus[uiEnd++] == ':';
        if (bClock || WordFollows(strStatus, uiEnd, "fps") || WordFollows(strStatus, uiEnd, "frames"))
            strResult += '#';
        else
            strResult.append(strStatus, i, uiEnd - i);
        i = uiEnd;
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
    // Asked before the move below empties pBackend.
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
    m_ullLastStatusMs = ullNowMs;
    for (SBackend& backend : m_Backends)
        backend.pBackend->Started(m_strLastStatus);

    for (SBackend& backend : m_Backends)
        backend.ullNextAliveMs = ullNowMs + backend.pBackend->GetAliveIntervalMs();
    m_ullNextStatusMs = ullNowMs + STATUS_READ_INTERVAL_MS;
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
        m_ullNextStatusMs = ullNowMs + STATUS_READ_INTERVAL_MS;
        SString strStatus = ReadStatus();
        if (StatusWithoutTicking(strStatus) != StatusWithoutTicking(m_strLastStatus) || ullNowMs >= m_ullLastStatusMs + STATUS_REFRESH_MS)
        {
            m_strLastStatus = std::move(strStatus);
            m_ullLastStatusMs = ullNowMs;
            for (SBackend& backend : m_Backends)
                if (backend.pBackend->WantsStatus())
                    backend.pBackend->StatusChanged(m_strLastStatus);
        }
    }
    Schedule();
}

void CLifecycleNotifier::Schedule()
{
    // UINT64_MAX stands for nothing due. With the status due at 1000 and a ping at 2000 the result
    // is 1000.
    m_ullNextDueMs = m_bWantsStatus ? m_ullNextStatusMs : UINT64_MAX;
    for (const SBackend& backend : m_Backends)
        if (backend.pBackend->GetAliveIntervalMs() != 0)
            m_ullNextDueMs = std::min(m_ullNextDueMs, backend.ullNextAliveMs);
}

void CLifecycleNotifier::Ending(bool bRestart)
{
    // A server that never started has nothing to report, and one already stopped has reported it.
    if (m_eState == EState::Stopped || m_eState == EState::Idle)
        return;
    if (bRestart && m_eState == EState::Running)
    {
        m_eState = EState::Restarting;
        for (SBackend& backend : m_Backends)
            backend.pBackend->Restarting();
        return;
    }
    // A second restart request before Started is not announced again.
    if (bRestart)
        return;
    m_eState = EState::Stopped;
    for (SBackend& backend : m_Backends)
        backend.pBackend->Stopping();
}
