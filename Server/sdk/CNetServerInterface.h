// CNetServerInterface: the UDP sockets and TCP connections a mod opens
// through the network module, reached with
// CServerInterface::GetNetworkInterface. A socket is a small integer handle
// owned by the module; the module closes what is still open when it is
// unloaded. Nothing here blocks or throws.
//
//     CNetServerInterface* pNet = static_cast<CNetServerInterface*>(pServer->GetNetworkInterface());
//     char szError[128];
//     int iSocket = pNet->OpenUdpSocket("127.0.0.1", 22500, szError, sizeof(szError));
//     SNetAddress from;
//     int iLength = pNet->ReceiveFrom(iSocket, buffer, sizeof(buffer), &from);
//
// The slot order is the binary contract with separately built mods: never
// reorder, insert or remove an operation; new ones go at the end.
#pragma once

#include <cstdint>

// One peer: an IPv4 or IPv6 address and a port, the same size and layout in
// 32-bit and 64-bit builds. IPv4 peers reached through an IPv6 socket are
// given as IPv4 (family 4), so one peer always has one form.
struct SNetAddress
{
    uint8_t  ucFamily;        // 4 or 6; 0 for none
    uint8_t  ucReserved;      // always 0
    uint16_t usPort;          // host byte order
    uint8_t  ucAddress[16];   // network byte order; IPv4 uses the first 4 bytes, the rest are 0
};
static_assert(sizeof(SNetAddress) == 20, "SNetAddress is part of the module contract");

// Longest text FormatAddress writes: "[" IPv6 "]:" port and the zero.
constexpr int KVX_NET_ADDRESS_TEXT_SIZE = 56;

class CNetServerInterface
{
public:
    // Slot 1: a non-blocking UDP socket bound to szAddress (an IPv4 or IPv6
    // literal; null or empty: every address, IPv6 and IPv4 where the system
    // has both) and usPort (0: a free port of the system's choice). Answers
    // the handle, or -1 with a one-line reason in szError.
    virtual int  OpenUdpSocket(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize) = 0;
    // Slot 2: closes a handle of OpenUdpSocket, OpenTcpListener or
    // AcceptConnection; unknown handles are ignored.
    virtual void CloseSocket(int iSocket) = 0;
    // Slot 3: the port the socket is bound to, 0 for an unknown handle.
    virtual uint16_t GetLocalPort(int iSocket) = 0;
    // Slot 4: takes one waiting datagram without blocking and answers its
    // full length, which is larger than iBufferSize when it did not fit (the
    // rest is gone); -1 when nothing is waiting or the handle is unknown.
    virtual int  ReceiveFrom(int iSocket, void* pBuffer, int iBufferSize, SNetAddress* pFrom) = 0;
    // Slot 5: sends one datagram; false when the system refused it.
    virtual bool SendTo(int iSocket, const void* pData, int iSize, const SNetAddress* pTo) = 0;
    // Slot 6: true when a datagram is waiting on the socket, or arrives
    // within iWaitMs milliseconds (0: look without waiting). A mod can spend
    // the idle part of a frame here and still be woken at once by a datagram.
    virtual bool HasPendingData(int iSocket, int iWaitMs) = 0;
    // Slot 7: "a.b.c.d:port" or "[v6]:port" into szText (at least
    // KVX_NET_ADDRESS_TEXT_SIZE bytes); false for a malformed address.
    virtual bool FormatAddress(const SNetAddress* pAddress, char* szText, int iTextSize) = 0;
    // Slot 8: one descriptor that is readable while any socket of the module
    // has data waiting (level-triggered: until it has all been received),
    // for a mod to offer the core as its pending-work descriptor; -1 when the
    // module has none. The module owns it: poll it, never read or close it.
    virtual int  GetWaitDescriptor() = 0;
    // Slot 9: a non-blocking TCP socket listening on szAddress and usPort
    // (as OpenUdpSocket binds them); the handle, or -1 with a reason.
    virtual int  OpenTcpListener(const char* szAddress, uint16_t usPort, char* szError, int iErrorSize) = 0;
    // Slot 10: takes one waiting connection of a listener without blocking:
    // its handle (non-blocking, TCP_NODELAY) and the peer in pPeer, or -1
    // when none is waiting.
    virtual int  AcceptConnection(int iListener, SNetAddress* pPeer) = 0;
    // Slot 11: reads what has arrived on a connection, at most iBufferSize
    // bytes: their count; 0 when nothing is waiting; -1 when the peer has
    // closed, the connection failed or the handle is unknown.
    virtual int  Receive(int iConnection, void* pBuffer, int iBufferSize) = 0;
    // Slot 12: one write of up to iSize bytes: the count the system took (0
    // when its buffer is full; the caller sends the rest later); -1 when the
    // connection failed or the handle is unknown.
    virtual int  Send(int iConnection, const void* pData, int iSize) = 0;
    // Slot 13: the peer of a connection; false for an unknown handle.
    virtual bool GetPeerAddress(int iConnection, SNetAddress* pPeer) = 0;
    // Slot 14: HasPendingData over several handles at once: true when any of
    // them has a datagram, a waiting connection, bytes or an end to read, or
    // one does within iWaitMs. Unknown handles never have anything.
    virtual bool HasPendingDataOnAny(const int* piSockets, int iCount, int iWaitMs) = 0;
    // Slot 15: a line the module has for the operator, such as a listener
    // that cannot accept for want of descriptors (told at most once a
    // minute), copied into szText without a line break: its length, 0 when
    // there is none (or szText is too small for it, and it is dropped). A mod
    // asks once per frame and prints what it gets.
    virtual int  TakeReport(char* szText, int iTextSize) = 0;

protected:
    // The module owns the object; a mod never deletes it.
    ~CNetServerInterface() = default;
};
