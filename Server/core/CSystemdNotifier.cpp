#include "CSystemdNotifier.h"

#include "MonotonicClock.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <systemd/sd-daemon.h>
#include <unistd.h>

std::unique_ptr<CSystemdNotifier> CSystemdNotifier::FromEnvironment()
{
    const char* szSocket = getenv("NOTIFY_SOCKET");
    if (!szSocket || !*szSocket)
        return nullptr;

    auto pNotifier = std::make_unique<CSystemdNotifier>();
    if (pNotifier->SetAddress(szSocket))
        pNotifier->m_iSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Positive only when WATCHDOG_USEC is set and WATCHDOG_PID, if set, is
    // this process: a watchdog meant for another process is not ours to feed.
    uint64_t ullWatchdogUs = 0;
    if (sd_watchdog_enabled(0, &ullWatchdogUs) > 0 && ullWatchdogUs > 0)
        pNotifier->m_ullWatchdogIntervalMs = ullWatchdogUs / 2000 > 0 ? ullWatchdogUs / 2000 : 1;
    return pNotifier;
}

CSystemdNotifier::~CSystemdNotifier()
{
    if (m_iSocket >= 0)
        close(m_iSocket);
}

bool CSystemdNotifier::SetAddress(const char* szAddress)
{
    // A path, or "@name" for a name in the abstract namespace, whose first
    // byte is a zero in the address.
    const size_t uiLength = strlen(szAddress);
    if ((szAddress[0] != '/' && szAddress[0] != '@') || uiLength < 2 || uiLength >= sizeof(m_Address.sun_path))
        return false;
    m_Address.sun_family = AF_UNIX;
    memcpy(m_Address.sun_path, szAddress, uiLength);
    if (szAddress[0] == '@')
    {
        m_Address.sun_path[0] = '\0';
        m_AddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + uiLength);
    }
    else
        m_AddressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + uiLength + 1);
    return true;
}

void CSystemdNotifier::Send(const SString& strMessage)
{
    if (m_iSocket < 0)
    {
        ++m_ullFailed;
        return;
    }
    ssize_t iSent;
    do
        iSent = sendto(m_iSocket, strMessage.data(), strMessage.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_Address),
                       m_AddressLength);
    while (iSent < 0 && errno == EINTR);
    if (iSent != static_cast<ssize_t>(strMessage.size()))
        ++m_ullFailed;
}

void CSystemdNotifier::Started(const SString& strStatus)
{
    Send(SString("READY=1\nMAINPID=%lu\nSTATUS=%s", static_cast<unsigned long>(getpid()), strStatus.c_str()));
}

void CSystemdNotifier::Alive()
{
    Send("WATCHDOG=1");
}

void CSystemdNotifier::StatusChanged(const SString& strStatus)
{
    Send("STATUS=" + strStatus);
}

void CSystemdNotifier::Restarting()
{
    // Newer managers want the moment of the reload with it.
    Send(SString("RELOADING=1\nMONOTONIC_USEC=%llu", static_cast<unsigned long long>(SysIo::MonotonicUs())));
}

void CSystemdNotifier::Stopping()
{
    Send("STOPPING=1");
}
