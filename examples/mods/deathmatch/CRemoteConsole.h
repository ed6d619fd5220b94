// CRemoteConsole lets an administrator run console commands over TCP with
// the remote-console protocol that game-server tools and panels speak: a
// login with the password, then one command per packet, its output sent
// back in bodies of at most 4096 bytes. It keeps every limit an open port
// to the console needs: a few connections, timed logins and idle times,
// bounded buffers and a ban for an address that guesses passwords. A
// stranger (a connection that has not logged in) can never take the place
// of an administrator: strangers have a short login time and at most two
// connections per address, and the oldest stranger makes room for a
// newcomer when every connection is taken; what they cause is logged as
// counts, not line by line.
//
//     CRemoteConsole rcon(pNet, strPassword, log, execute);
//     if (!rcon.Open("", 22500, strError)) ...
//     rcon.Pulse(GetTickCount64());      // once per frame
#pragma once

#include "CAddressList.h"
#include "CLoginThrottle.h"
#include "CRconLogSummary.h"
#include "CNetServerInterface.h"
#include "RconPacket.h"
#include "SString.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CRemoteConsole
{
public:
    // A line for the server's console (without its newline).
    using FLog = std::function<void(const SString& strLine)>;
    // Runs one command line and answers the output it printed.
    using FExecute = std::function<SString(const SString& strLine)>;

    static constexpr int      MAX_CONNECTIONS = 8;
    static constexpr int      MAX_STRANGERS_PER_ADDRESS = 2;   // connections not logged in
    static constexpr size_t   MAX_OUTPUT_BYTES = 1024 * 1024;  // queued for one connection
    // A connection with more answers queued than this is not read until
    // they are sent, so that a client that sends commands ahead of reading
    // their answers is slowed down, not dropped.
    static constexpr size_t   READ_PAUSE_BYTES = 64 * 1024;
    static constexpr uint64_t LOGIN_TIMEOUT_MS = 3000;
    // A client that has ended its sending side still gets the answers
    // queued for it, for this long.
    static constexpr uint64_t END_OF_INPUT_FLUSH_MS = 2000;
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
    // Only these addresses may connect; they are never banned, but count
    // towards the budget of failed logins across all addresses. Empty:
    // every address may.
    void SetAllowed(const CAddressList& allowed) { m_Allowed = allowed; }
    // Closes every connection (logged with strReason) and the listener.
    void Close(const char* szReason);

    // One frame's work at the time ullNowMs: takes new connections, reads
    // and runs whole packets, sends at most one packet per connection and
    // closes what has timed out.
    void Pulse(uint64_t ullNowMs);

    // The listener and the connections, for a wait on all of them.
    void AppendHandles(std::vector<int>& handles) const;
    // Milliseconds until a queued packet may be sent or a delayed login
    // checked; -1 when none waits.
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
        std::string             strGroup;         // CLoginThrottle::AddressGroup of the peer
        bool                    bLoggedIn = false;
        bool                    bToldBeforeLogin = false;
        bool                    bInputEnded = false;   // the client has shut down its sending side
        EClose                  close = EClose::No;
        SString                 strCloseReason;   // logged when it closes
        uint64_t                ullCloseBy = 0;   // with EClose::WhenSent: closed then even if not all is sent
        // A login that waits out the delay: its id and password, on the heap
        // so that moving the connection moves them instead of copying them.
        int32_t                 iPendingLoginId = 0;
        std::vector<char>       pendingPassword;
        bool                    bLoginPending = false;
        uint64_t                ullLoginAt = 0;
        uint64_t                ullOpened = 0;
        uint64_t                ullLastInput = 0;
        uint64_t                ullNextSend = 0;
        uint64_t                ullLastSendFrame = 0;
    };

    void Accept(uint64_t ullNowMs);
    // Makes room for a newcomer from strGroup: false when it is refused.
    bool MakeRoom(const std::string& strGroup, const SString& strPeer, uint64_t ullNowMs);
    bool WantsInput(const SConnection& connection) const;
    void Read(SConnection& connection, uint64_t ullNowMs);
    void HandlePacket(SConnection& connection, SRconReceivedPacket& packet, uint64_t ullNowMs);
    void HandleLogin(SConnection& connection, SRconReceivedPacket& packet, uint64_t ullNowMs);
    void CheckLogin(SConnection& connection, int32_t iId, std::string_view strPassword, uint64_t ullNowMs);
    static void WipePendingLogin(SConnection& connection);
    void CloseStrangersOf(const std::string& strGroup, const SString& strReason);
    void RunCommand(SConnection& connection, int32_t iId, const std::string& strBody);
    void Queue(SConnection& connection, int32_t iId, int32_t iType, const std::string& strBody);
    void Write(SConnection& connection, uint64_t ullNowMs);
    void CheckTimeouts(SConnection& connection, uint64_t ullNowMs);
    static void CloseNow(SConnection& connection, const SString& strReason);
    static void CloseWhenSent(SConnection& connection, const SString& strReason, uint64_t ullCloseBy);
    void        CloseConnection(SConnection& connection, const SString& strReason, uint64_t ullNowMs);
    // A line a stranger caused: summed per kind (the reason up to its
    // details in brackets).
    void        LogStranger(const char* szKind, const SString& strLine, uint64_t ullNowMs);

    CNetServerInterface*               m_pNet;
    SString                            m_strPassword;
    FLog                               m_Log;
    FExecute                           m_Execute;
    int                                m_iListener = -1;
    std::vector<SConnection>           m_Connections;
    CAddressList                       m_Allowed;
    CLoginThrottle                     m_LoginThrottle;
    CRconLogSummary                    m_StrangerLog;
    uint64_t                           m_ullLastPulse = 0;
    uint64_t                           m_ullFrame = 0;
    std::vector<int>                   m_Handles;      // kept for its capacity
    uint64_t                           m_Logins[static_cast<size_t>(ELogin::Count)] = {};
    uint64_t                           m_ullBans = 0;
};
