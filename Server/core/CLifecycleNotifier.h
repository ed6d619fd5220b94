// Tells the services that supervise the server how its life goes: started
// (the mod's Startup succeeded), alive (from every frame of the main loop,
// passed on at each back-end's own rate, so that a hung frame stops the
// pings), restarting and stopping. The back-ends are those the environment
// asks for (NOTIFY_SOCKET, AGONES_SDK_HTTP_PORT); without them every call
// does nothing.
//
//     CLifecycleNotifier notifier(ReadStatus);
//     notifier.AddBackendsFromEnvironment();
//     notifier.Started();
//     while (running) { ...; notifier.Alive(); }
//     notifier.Ending(false);
#pragma once

#include "CLifecycleBackend.h"
#include "SString.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CLifecycleNotifier
{
public:
    static constexpr uint64_t STATUS_READ_INTERVAL_MS = 1000;
    static constexpr uint64_t STATUS_REFRESH_MS = 10000;

    // readStatus answers the mod's status text as the console would show it;
    // it is called at most once a second, and only for back-ends that show it.
    // The text is passed on when it changed in more than its clock and its
    // frame figures (StatusWithoutTicking), and at least every
    // STATUS_REFRESH_MS all the same.
    explicit CLifecycleNotifier(std::function<SString()> readStatus);
    ~CLifecycleNotifier();
    CLifecycleNotifier(const CLifecycleNotifier&) = delete;
    CLifecycleNotifier& operator=(const CLifecycleNotifier&) = delete;

    void AddBackendsFromEnvironment();
    void AddBackend(std::unique_ptr<CLifecycleBackend> pBackend);
    // The failed messages of the back-ends with that name.
    uint64_t GetFailedCount(const char* szBackend) const;

    void Started();
    void Started(uint64_t ullNowMs);
    // Once per frame; cheap unless something is due. The forms with a time
    // take the tick count (milliseconds) the others read.
    void Alive();
    void Alive(uint64_t ullNowMs);
    // bRestart: "reset" (Restarting); otherwise Stopping. Ending(false) after
    // Ending(true) still stops; a second Ending(false) does nothing.
    void Ending(bool bRestart);

private:
    enum class EState
    {
        Idle,
        Running,
        Restarting,
        Stopped,
    };

    struct SBackend
    {
        std::unique_ptr<CLifecycleBackend> pBackend;
        uint64_t                           ullNextAliveMs = 0;
    };

    void    Schedule();
    SString ReadStatus() const;

    std::function<SString()> m_ReadStatus;
    std::vector<SBackend>    m_Backends;
    EState                   m_eState = EState::Idle;
    bool                     m_bWantsStatus = false;
    // The text last passed on, and when.
    SString                  m_strLastStatus;
    uint64_t                 m_ullLastStatusMs = 0;
    uint64_t                 m_ullNextStatusMs = 0;
    // The earliest moment anything is due; Alive before it only compares.
    uint64_t                 m_ullNextDueMs = UINT64_MAX;
};

// The status text without the console's attribute markers (0x80..0x87) and
// with line breaks as spaces, so that it fits one line of a message.
SString StripStatusMarkers(const char* szStatus);
// The status text with what changes by itself as time passes masked: each
// clock (digits around colons, as in "up 1:02:03") and each frame figure (the
// number before "fps" or "frames"), so that two texts that differ only there
// compare equal.
SString StatusWithoutTicking(const SString& strStatus);
