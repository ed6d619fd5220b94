// The service manager's readiness protocol, for a server started with
// NOTIFY_SOCKET in its environment (a unit of Type=notify): READY=1 with the
// main process and the status line, WATCHDOG=1 at half the watchdog time the
// manager asked for, RELOADING=1 around a restart and STOPPING=1 at the end.
// The messages go out from a non-blocking socket of this object: a manager
// that does not read its socket costs dropped (and counted) messages, never
// a held-up frame.
#pragma once

#include "CLifecycleBackend.h"

#include <memory>
#include <sys/socket.h>
#include <sys/un.h>

class CSystemdNotifier final : public CLifecycleBackend
{
public:
    // Null unless NOTIFY_SOCKET is set and not empty. An address that cannot
    // be used (not a socket path, not "@abstract") still makes a notifier,
    // whose every message fails and is counted.
    static std::unique_ptr<CSystemdNotifier> FromEnvironment();

    CSystemdNotifier() = default;
    ~CSystemdNotifier() override;
    CSystemdNotifier(const CSystemdNotifier&) = delete;
    CSystemdNotifier& operator=(const CSystemdNotifier&) = delete;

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
    // Takes the address of NOTIFY_SOCKET; false for one that is no socket
    // address of this host.
    bool SetAddress(const char* szAddress);
    // One datagram, without waiting: a full socket drops it and counts it.
    void Send(const SString& strMessage);

    int         m_iSocket = -1;
    sockaddr_un m_Address = {};
    socklen_t   m_AddressLength = 0;
    uint64_t    m_ullFailed = 0;
    // 0 when the manager runs no watchdog for this process.
    uint64_t    m_ullWatchdogIntervalMs = 0;
};
