#include "CIdleWaitPolicy.h"

#include "CNetServerInterface.h"
#include "CRemoteConsole.h"

#include <algorithm>

int CIdleWaitPolicy::NapWaitMs(uint64_t ullSleepEnd, uint64_t ullNowMs, int64_t llUntilSend)
{
    int iWaitMs = ullSleepEnd > ullNowMs + 1 ? static_cast<int>(std::min<uint64_t>(ullSleepEnd - ullNowMs - 1, IDLE_SLEEP_MS)) : 0;
    if (llUntilSend > 0)
        iWaitMs = static_cast<int>(std::min<int64_t>(iWaitMs, llUntilSend));
    return iWaitMs;
}

bool CIdleWaitPolicy::HasPendingWork(const SSources& sources, uint64_t ullNowMs)
{
    if (sources.iSocket < 0)
        return false;
    // A packet queued for a remote-console client ends the sleep once it
    // may be sent.
    const int64_t llUntilSend = sources.pRemoteConsole ? sources.pRemoteConsole->GetMsUntilNextSend(ullNowMs) : -1;
    if (llUntilSend == 0)
        return true;
    // The core that waits on the descriptor asks once per frame: a look is
    // enough.
    const int iWaitMs = m_Kind == EKind::Naps ? NapWaitMs(m_ullSleepEnd, ullNowMs, llUntilSend) : 0;
    if (!sources.pRemoteConsole)
        return sources.pNet->HasPendingData(sources.iSocket, iWaitMs);
    m_WaitHandles.assign(1, sources.iSocket);
    sources.pRemoteConsole->AppendHandles(m_WaitHandles);
    return sources.pNet->HasPendingDataOnAny(m_WaitHandles.data(), static_cast<int>(m_WaitHandles.size()), iWaitMs);
}

CIdleWaitPolicy::SSleepTimes CIdleWaitPolicy::GetSleepTimes(const SSources& sources, uint64_t ullNowMs)
{
    SSleepTimes times;
    if (m_Kind == EKind::DescriptorWait)
    {
        // The descriptor knows of no timer: a packet queued for a remote
        // client shortens the frame to the time it may be sent. No first
        // sleep, so that a request that comes right after a frame is
        // answered at once, unless the frame took its budget and yields.
        const int64_t llUntilSend = sources.pRemoteConsole ? sources.pRemoteConsole->GetMsUntilNextSend(ullNowMs) : -1;
        times.iSleepMin = sources.iFirstSleepMs;
        times.iSleepMax = llUntilSend >= 0 ? static_cast<int32_t>(std::clamp<int64_t>(llUntilSend, 1, IDLE_WAIT_MS)) : IDLE_WAIT_MS;
        return times;
    }
    // A 1-ms first sleep, then naps that end on a waiting datagram: a query
    // waits about a millisecond. The frame is 25 ms long when idle, so that
    // typed keys (one per frame) keep up with the operator.
    times.iSleepMin = 1;
    times.iSleepMax = IDLE_SLEEP_MS;
    m_ullSleepEnd = ullNowMs + IDLE_SLEEP_MS;
    return times;
}
