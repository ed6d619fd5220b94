// How the mod's server sleeps between frames, chosen once: when the core
// takes the pending-work descriptor (a descriptor wait) or does not (naps).
// It answers what the core asks about the sleep, HasPendingWork and
// GetSleepTimes, so that the mod keeps no copy of the core's nap sequence.
//  - A descriptor wait: the core polls the network module's wait
//    descriptor, which holds every socket. HasPendingWork is a look; the
//    idle frame is long, shortened to the next send of the remote console,
//    and begins with the frame budget's first sleep.
//  - Naps: the core naps 1 ms at a time after a 1-ms first sleep and asks
//    HasPendingWork between the naps. The answer waits on the sockets for
//    the rest of the sleep but its last millisecond, so that an idle server
//    wakes a few times per frame instead of once per millisecond.
//
//     policy.Choose(bCoreTookDescriptor ? CIdleWaitPolicy::EKind::DescriptorWait : CIdleWaitPolicy::EKind::Naps);
//     *piSleepMin ... = policy.GetSleepTimes(sources, GetTickCount64());
#pragma once

#include <cstdint>
#include <vector>

class CNetServerInterface;
class CRemoteConsole;

class CIdleWaitPolicy
{
public:
    enum class EKind
    {
        Naps,
        DescriptorWait,
    };

    // The idle frame's length with naps. With a descriptor wait a datagram
    // or a key ends the sleep at once, so the idle frame, at most
    // IDLE_WAIT_MS, only keeps the status bar's clock going, and each frame
    // costs two wake-ups.
    static constexpr int32_t IDLE_SLEEP_MS = 25;
    static constexpr int32_t IDLE_WAIT_MS = 500;

    // What the mod has to wait on, as it stands in the frame.
    struct SSources
    {
        CNetServerInterface* pNet = nullptr;
        int                  iSocket = -1;         // the query socket; -1: none, nothing pending
        CRemoteConsole*      pRemoteConsole = nullptr;
        int32_t              iFirstSleepMs = 0;    // the frame budget's
    };

    struct SSleepTimes
    {
        int32_t iSleepMin = 0;
        int32_t iSleepMax = 0;
        int32_t iFrameRate = 0;
    };

    void  Choose(EKind kind) { m_Kind = kind; }
    EKind GetKind() const { return m_Kind; }

    bool        HasPendingWork(const SSources& sources, uint64_t ullNowMs);
    SSleepTimes GetSleepTimes(const SSources& sources, uint64_t ullNowMs);

    // With naps: how long one HasPendingWork may wait on the sockets, for a
    // sleep that ends at ullSleepEnd and a remote packet due in llUntilSend
    // (-1: none).
    static int NapWaitMs(uint64_t ullSleepEnd, uint64_t ullNowMs, int64_t llUntilSend);

private:
    EKind            m_Kind = EKind::Naps;
    uint64_t         m_ullSleepEnd = 0;    // when the naps' sleep, begun at GetSleepTimes, ends
    std::vector<int> m_WaitHandles;        // kept for its capacity
};
