// One service that supervises the server process (a service manager, a fleet
// orchestrator) as CLifecycleNotifier sees it. A back-end turns the four
// moments of the server's life into that service's messages; the notifier
// decides when each is due.
#pragma once

#include "SString.h"

#include <cstdint>

class CLifecycleBackend
{
public:
    virtual ~CLifecycleBackend() = default;

    // The mod has started and the main loop is about to run.
    virtual void Started(const SString& strStatus) = 0;
    // The main loop is alive; called once per GetAliveIntervalMs.
    virtual void Alive() = 0;
    // How often Alive is wanted; 0 for never.
    virtual uint64_t GetAliveIntervalMs() const = 0;
    // Whether the back-end shows the mod's status text (StatusChanged).
    virtual bool WantsStatus() const { return false; }
    virtual void StatusChanged(const SString& strStatus) { (void)strStatus; }
    // The server restarts in this process ("reset"); Started follows.
    virtual void Restarting() = 0;
    // The server is ending; nothing follows.
    virtual void Stopping() = 0;

    // The back-end's name for the metrics ("systemd", "agones").
    virtual const char* GetName() const { return ""; }
    // Messages that did not get through so far; read on the main thread.
    virtual uint64_t GetFailedCount() const { return 0; }
};
