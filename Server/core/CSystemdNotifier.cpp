#include "CSystemdNotifier.h"

#include "MonotonicClock.h"

#include <cstdlib>
#include <ctime>
#include <systemd/sd-daemon.h>
#include <unistd.h>

std::unique_ptr<CSystemdNotifier> CSystemdNotifier::FromEnvironment()
{
    const char* szSocket = getenv("NOTIFY_SOCKET");
    if (!szSocket || !*szSocket)
        return nullptr;

    auto pNotifier = std::make_unique<CSystemdNotifier>();
    // Positive only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, is
    // this process: a watchdog meant for another process is not ours to feed.
    uint64_t ullWatchdogUs = 0;
    if (sd_watchdog_enabled(0, &ullWatchdogUs) > 0 && ullWatchdogUs > 0)
        pNotifier->m_ullWatchdogIntervalMs = ullWatchdogUs / 2000 > 0 ? ullWatchdogUs / 2000 : 1;
    return pNotifier;
}

void CSystemdNotifier::Started(const SString& strStatus)
{
    Count(sd_notifyf(0, "READY=1\nMAINPID=%lu\nSTATUS=%s", static_cast<unsigned long>(getpid()), strStatus.c_str()));
}

void CSystemdNotifier::Alive()
{
    Count(sd_notify(0, "WATCHDOG=1"));
}

void CSystemdNotifier::StatusChanged(const SString& strStatus)
{
    Count(sd_notifyf(0, "STATUS=%s", strStatus.c_str()));
}

void CSystemdNotifier::Restarting()
{
    // Newer managers want the moment of the reload with it.
    Count(sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", static_cast<unsigned long long>(SysIo::MonotonicUs())));
}

void CSystemdNotifier::Stopping()
{
    Count(sd_notify(0, "STOPPING=1"));
}
