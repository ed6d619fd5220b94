// CRemoteConsole lets an administrator run console commands over TCP with
// the remote-console protocol that game-server tools and panels speak: a
// login with the password, then one command per packet, its output sent
// back in bodies of at most 4096 bytes. It keeps every limit an open port
// to the console needs: a few connections, timed logins and idle times,
// bounded buffers and a ban for an address that guesses passwords.
//
//     CRemoteConsole rcon(pNet, strPassword, log, execute);
//     if (!rcon.Open("", 22500, strError)) ...
//     rcon.Pulse(GetTickCount64());      // once per frame
#pragma once

#include "CLoginThrottle.h"
#include "CNetServerInterface.h"
#include "RconPacket.h"
#include "SString.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class CRemoteConsole
{
public:
    // A line for the server's console (without its newline).
    using FLog = std::function<void(const SString& strLine)>;
    // Runs one command line and answers the output it printed.
    using FExecute = std::function<SString(const SString& strLine)>;

    static constexpr int      MAX_CONNECTIONS = 8;
    static constexpr size_t   MAX_OUTPUT_BYTES = 1024 * 1024;  // queued for one connection
    static constexpr uint64_t LOGIN_TIMEOUT_MS = 10000;
    static constexpr uint64_t IDLE_TIMEOUT_MS = 120000;
    static constexpr int      MAX_FAILED_LOGINS = 5;
    static constexpr uint64_t FAILED_LOGIN_WINDOW_MS = 60000;
    static constexpr uint64_t BAN_MS = 5 * 60000;
    // Time between two packets to one connection. Some clients read each
    // packet through a reader of its own and lose what it read ahead, so
    // two packets must never reach them together.
    static constexpr uint64_t PACKET_GAP_MS = 5;

    // strPassword must not be empty: without one there is no remote console.
    CRemoteConsole(CNetServerInterface* pNet, const SString& strPassword, FLog log, FExecute execute);
    ~CRemoteConsole();
    CRemoteConsole(const CRemoteConsole&) = delete;
    CRemoteConsole& operator=(const CRemoteConsole&) = delete;

    // Listens on szAddress (empty: every address) and usPort; false with
    // the network module's reason in strError.
    bool Open(const char* szAddress, uint16_t usPort, SString& strError);
    // Closes every connection (logged with strReason) and the listener.
    void Close(const char* szReason);

    // One frame's work at the time ullNowMs: takes new connections, reads
    // and runs whole packets, sends at most one packet per connection and
    // closes what has timed out.
    void Pulse(uint64_t ullNowMs);

    // The listener and the connections, for a wait on all of them.
    void AppendHandles(std::vector<int>& handles) const;
    // Milliseconds until a queued packet may be sent; -1 when none waits.
    int64_t GetMsUntilNextSend(uint64_t ullNowMs) const;
    bool    HasQueuedOutput() const;

    uint16_t GetLocalPort() const;
    int      GetConnectionCount() const { return static_cast<int>(m_Connections.size()); }

    // Logins by how they ended, and the bans that began.
    enum class ELogin
    {
        Accepted,
        WrongPassword,
        Refused,   // from an address under a ban
        Count,
    };
    uint64_t GetLoginCount(ELogin eResult) const { return m_Logins[static_cast<size_t>(eResult)]; }
    uint64_t GetBanCount() const { return m_ullBans; }

private:
    // When a connection is closed: not yet, once its queued packets are
    // sent (a refused login's answer must still arrive), or in this frame.
    enum class EClose
    {
        No,
        WhenSent,
        Now,
    };

    struct SConnection
    {
        int                     iSocket = -1;
        SNetAddress             peer = {};
        SString                 strPeer;          // "a.b.c.d:port" for the log
        CRconPacketReader       reader;           // the packet being read
        std::deque<std::string> output;           // whole packets; the first may be partly sent
        size_t                  uiOutputOffset = 0;
        size_t                  uiQueuedBytes = 0;
        bool                    bLoggedIn = false;
        bool                    bToldBeforeLogin = false;
        EClose                  close = EClose::No;
        SString                 strCloseReason;   // logged when it closes
        uint64_t                ullOpened = 0;
        uint64_t                ullLastInput = 0;
        uint64_t                ullNextSend = 0;
        uint64_t                ullLastSendFrame = 0;
    };

    void Accept(uint64_t ullNowMs);
    void Read(SConnection& connection, uint64_t ullNowMs);
    void HandlePacket(SConnection& connection, int32_t iId, int32_t iType, const std::string& strBody, uint64_t ullNowMs);
    void HandleLogin(SConnection& connection, int32_t iId, const std::string& strBody, uint64_t ullNowMs);
    void RunCommand(SConnection& connection, int32_t iId, const std::string& strBody);
    void Queue(SConnection& connection, int32_t iId, int32_t iType, const std::string& strBody);
    void Write(SConnection& connection, uint64_t ullNowMs);
    void CheckTimeouts(SConnection& connection, uint64_t ullNowMs);
    static void CloseNow(SConnection& connection, const SString& strReason);
    void        CloseConnection(SConnection& connection, const SString& strReason);

    CNetServerInterface*               m_pNet;
    SString                            m_strPassword;
    FLog                               m_Log;
    FExecute                           m_Execute;
    int                                m_iListener = -1;
    std::vector<SConnection>           m_Connections;
    CLoginThrottle                     m_LoginThrottle;
    uint64_t                           m_ullFrame = 0;
    std::vector<int>                   m_Handles;      // kept for its capacity
    uint64_t                           m_Logins[static_cast<size_t>(ELogin::Count)] = {};
    uint64_t                           m_ullBans = 0;
};
