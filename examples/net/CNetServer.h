// CNetServer is the network module's CNetServerInterface: plain POSIX UDP
// sockets, non-blocking, IPv4 and IPv6. It owns every socket it opened and
// closes them when it goes away (the module is unloaded). Every open socket
// is also in one epoll set, the wait descriptor, so that a single poll on it
// wakes for data on any of them.
#pragma once

#include "CNetServerInterface.h"

#include <vector>

class CNetServer final : public CNetServerInterface
{
public:
    CNetServer();
    ~CNetServer();
    CNetServer(const CNetServer&) = delete;
    CNetServer& operator=(const CNetServer&) = delete;

    int      OpenUdpSocket(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize) override;
    void     CloseSocket(int iSocket) override;
    uint16_t GetLocalPort(int iSocket) override;
    int      ReceiveFrom(int iSocket, void* pBuffer, int iBufferSize, SNetAddress* pFrom) override;
    bool     SendTo(int iSocket, const void* pData, int iSize, const SNetAddress* pTo) override;
    bool     HasPendingData(int iSocket, int iWaitMs) override;
    bool     FormatAddress(const SNetAddress* pAddress, char* szText, int iTextSize) override;
    int      GetWaitDescriptor() override { return m_iWaitDescriptor; }

private:
    struct SSocket
    {
        int  iDescriptor;
        bool bIPv6;
    };
    // The socket of a handle, null for one this module did not open.
    const SSocket* Find(int iSocket) const;
    // Every socket goes into the wait set when it opens and out before it
    // closes; false with errno when the system refused.
    bool           SetWaitedOn(int iDescriptor, bool bWaitedOn);

    // Handles are the descriptors themselves.
    std::vector<SSocket> m_Sockets;
    int                  m_iWaitDescriptor;
};
