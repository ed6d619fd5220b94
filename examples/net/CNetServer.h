// CNetServer is the network module's CNetServerInterface: plain POSIX UDP
// sockets, non-blocking, IPv4 and IPv6. It owns every socket it opened and
// closes them when it goes away (the module is unloaded).
#pragma once

#include "CNetServerInterface.h"

#include <vector>

class CNetServer final : public CNetServerInterface
{
public:
    CNetServer() = default;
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

private:
    struct SSocket
    {
        int  iDescriptor;
        bool bIPv6;
    };
    // The socket of a handle, null for one this module did not open.
    const SSocket* Find(int iSocket) const;

    // Handles are the descriptors themselves.
    std::vector<SSocket> m_Sockets;
};
