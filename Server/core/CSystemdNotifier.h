// The service manager's readiness protocol, for a server started with
// NOTIFY_SOCKET in its environment (a unit of Type=notify): READY=1 with the
// main process and the status line, WATCHDOG=1 at half the watchdog time the
// manager asked for, RELOADING=1 around a restart and STOPPING=1 at the end.
#pragma once

#include "CLifecycleBackend.h"

#include <memory>

class CSystemdNotifier final : public CLifecycleBackend
{
public:
    // Null unless NOTIFY_SOCKET is set and not empty.
    static std::unique_ptr<CSystemdNotifier> FromEnvironment();

    void     Started(const SString& strStatus) override;
    void     Alive() override;
    uint64_t GetAliveIntervalMs() const override { return m_ullWatchdogIntervalMs; }
    bool     WantsStatus() const override { return true; }
    void     StatusChanged(const SString& strStatus) override;
    void     Restarting() override;
    void     Stopping() override;
    const char* GetName() const override { return "systemd"; }
    uint64_t    GetFailedCount() const override { return m_ullFailed; }

private:
    // Counts a message the manager's socket did not take.
    void Count(int iResult)
    {
        if (iResult < 0)
            ++m_ullFailed;
    }

    uint64_t m_ullFailed = 0;
    // 0 when the manager runs no watchdog for this process.
    uint64_t m_ullWatchdogIntervalMs = 0;
};
