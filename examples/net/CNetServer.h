// CNetServer is the network module's CNetServerInterface: plain POSIX UDP
// sockets, TCP listeners and connections, non-blocking, IPv4 and IPv6. It
// owns every socket it opened and closes them when it goes away (the module
// is unloaded). Every open socket is also in one epoll set, the wait
// descriptor, so that a single poll on it wakes for data on any of them.
// A listener that cannot accept because the process or the system is out of
// descriptors leaves the waits for ACCEPT_PAUSE_MS, so that its waiting
// connection does not wake every wait at once, and is reported at most once
// a minute (TakeReport).
#pragma once

#include "CNetServerInterface.h"

#include <cstdint>
#include <string>
#include <vector>

class CNetServer final : public CNetServerInterface
{
public:
    static constexpr uint64_t ACCEPT_PAUSE_MS = 100;
    static constexpr uint64_t REPORT_INTERVAL_MS = 60000;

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
    int      OpenTcpListener(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize) override;
    int      AcceptConnection(int iListener, SNetAddress* pPeer) override;
    int      Receive(int iConnection, void* pBuffer, int iBufferSize) override;
    int      Send(int iConnection, const void* pData, int iSize) override;
    bool     GetPeerAddress(int iConnection, SNetAddress* pPeer) override;
    bool     HasPendingDataOnAny(const int* piSockets, int iCount, int iWaitMs) override;
    int      TakeReport(char* szText, int iTextSize) override;

private:
    enum class EKind
    {
        Udp,
        Listener,
        Connection,
    };
    struct SSocket
    {
        int   iDescriptor;
        bool  bIPv6;
        EKind eKind;
    };
    // A UDP socket or a TCP listener bound as szAddress and usPort ask.
    int Open(EKind eKind, const char* szAddress, uint16_t usPort, char* szError, int iErrorSize);
    // Every descriptor the module hands out is taken in here, and given up
    // only in CloseSocket and the destructor.
    int Keep(int iDescriptor, bool bIPv6, EKind eKind);
    // The socket of a handle, null for one this module did not open or one
    // of another kind.
    const SSocket* Find(int iSocket) const;
    const SSocket* Find(int iSocket, EKind eKind) const;

    // An epoll descriptor holding handles, made the first time they are
    // waited on together and kept until a socket closes.
    struct SWaitSet
    {
        std::vector<int> handles;
        int              iEpoll;
    };
    int  WaitSetFor(const std::vector<int>& handles);
    void DropWaitSets();

    // Every socket goes into the wait set when it opens and out before it
    // closes; false with errno when the system refused.
    bool SetWaitedOn(int iDescriptor, bool bWaitedOn);

    // A listener out of descriptors: out of the waits until ullUntilMs.
    struct SPausedListener
    {
        int      iHandle;
        uint64_t ullUntilMs;
    };
    void PauseListener(int iListener, int iErrno);
    // Puts back the listeners whose pause is over.
    void ResumeListeners();
    bool IsPaused(int iHandle) const;

    // Handles are the descriptors themselves.
    std::vector<SSocket>  m_Sockets;
    std::vector<SWaitSet> m_WaitSets;
    std::vector<int>      m_Asked;   // the known handles of a wait, kept for its capacity
    int                   m_iWaitDescriptor;
    // Readable (in the wait descriptor) once a pause is over, so that a mod
    // waiting on the descriptor wakes to put the listener back.
    int                          m_iPauseTimer;
    std::vector<SPausedListener> m_Paused;
    // Accepts refused for want of descriptors since the last report.
    uint64_t                     m_ullAcceptRefusals = 0;
    uint64_t                     m_ullReportedAtMs = 0;
    bool                         m_bReported = false;
    std::string                  m_strReport;
};
