#include "CRemoteConsole.h"

#include "SharedUtil.ConstantTime.h"

#include <algorithm>
#include <cstring>

namespace
{
    // Connections taken per frame: a burst of connects is worked off over a
    // few frames while the rest of the server keeps running.
    constexpr int MAX_ACCEPTS_PER_PULSE = 64;
    // Packets of one connection handled per frame, for the same reason.
    constexpr int MAX_PACKETS_PER_PULSE = 16;
    // The id of the auth response to a wrong password or to a command before
    // the login.
    constexpr int32_t REFUSED_ID = -1;

    // A command as one console line: control characters (a line break
    // among them) become blanks, so a remote line cannot pose as several.
    SString CommandLine(const std::string& strBody)
    {
        SString strLine(strBody.substr(0, strBody.find('\0')));
        for (char& c : strLine)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
        return strLine;
    }
}

CRemoteConsole::CRemoteConsole(CNetServerInterface* pNet, const SString& strPassword, FLog log, FExecute execute)
    : m_pNet(pNet),
      m_strPassword(strPassword),
      m_Log(std::move(log)),
      m_Execute(std::move(execute)),
      m_LoginThrottle(MAX_FAILED_LOGINS, FAILED_LOGIN_WINDOW_MS, BAN_MS)
{
}

CRemoteConsole::~CRemoteConsole()
{
    Close("the remote console closes");
}

bool CRemoteConsole::Open(const char* szAddress, uint16_t usPort, SString& strError)
{
    if (!m_pNet || m_strPassword.empty())
    {
        strError = "no network module or no password";
        return false;
    }
    char szNetError[256] = {};
    m_iListener = m_pNet->OpenTcpListener(szAddress, usPort, szNetError, sizeof(szNetError));
    if (m_iListener < 0)
    {
        strError = szNetError;
        return false;
    }
    return true;
}

void CRemoteConsole::Close(const char* szReason)
{
    for (SConnection& connection : m_Connections)
        CloseConnection(connection, szReason);
    m_Connections.clear();
    if (m_iListener >= 0)
        m_pNet->CloseSocket(m_iListener);
    m_iListener = -1;
}

uint16_t CRemoteConsole::GetLocalPort() const
{
    return m_iListener >= 0 ? m_pNet->GetLocalPort(m_iListener) : 0;
}

void CRemoteConsole::Pulse(uint64_t ullNowMs)
{
    if (m_iListener < 0)
        return;
    ++m_ullFrame;
    // One look at every handle instead of a read of each: an idle frame
    // with idle connections costs one system call.
    m_Handles.clear();
    AppendHandles(m_Handles);
    const bool bInput = m_pNet->HasPendingDataOnAny(m_Handles.data(), static_cast<int>(m_Handles.size()), 0);
    if (bInput)
        Accept(ullNowMs);
    for (SConnection& connection : m_Connections)
    {
        if (bInput)
            Read(connection, ullNowMs);
        CheckTimeouts(connection, ullNowMs);
        Write(connection, ullNowMs);
    }
    // Closed here, in one place, so that no loop above loses its element.
    for (auto it = m_Connections.begin(); it != m_Connections.end();)
        if (it->close == EClose::Now)
        {
            CloseConnection(*it, it->strCloseReason);
            it = m_Connections.erase(it);
        }
        else
            ++it;
}

void CRemoteConsole::Accept(uint64_t ullNowMs)
{
    for (int i = 0; i < MAX_ACCEPTS_PER_PULSE; ++i)
    {
        SConnection connection;
        connection.iSocket = m_pNet->AcceptConnection(m_iListener, &connection.peer);
        if (connection.iSocket < 0)
            return;
        char szPeer[KVX_NET_ADDRESS_TEXT_SIZE] = {};
        m_pNet->FormatAddress(&connection.peer, szPeer, sizeof(szPeer));
        connection.strPeer = szPeer;
        // A banned address was told once, when the ban began.
        if (m_LoginThrottle.IsBanned(connection.peer, ullNowMs))
        {
            m_pNet->CloseSocket(connection.iSocket);
            continue;
        }
        if (m_Connections.size() >= static_cast<size_t>(MAX_CONNECTIONS))
        {
            m_Log(SString("rcon %s: refused: %d connections are open", szPeer, MAX_CONNECTIONS));
            m_pNet->CloseSocket(connection.iSocket);
            continue;
        }
        connection.ullOpened = connection.ullLastInput = ullNowMs;
        m_Connections.push_back(std::move(connection));
    }
}

void CRemoteConsole::Read(SConnection& connection, uint64_t ullNowMs)
{
    if (connection.close != EClose::No)
        return;
    int iPackets = 0;
    while (iPackets < MAX_PACKETS_PER_PULSE)
    {
        char      buffer[RCON_MAX_PACKET_SIZE + 4];
        const int iRead = m_pNet->Receive(connection.iSocket, buffer, static_cast<int>(connection.reader.GetWanted()));
        if (iRead == 0)
            return;
        if (iRead < 0)
        {
            CloseNow(connection, "closed by the client");
            return;
        }
        connection.ullLastInput = ullNowMs;
        const CRconPacketReader::EState state = connection.reader.Add(buffer, static_cast<size_t>(iRead));
        // A login's bytes are wiped wherever they were copied, so that no
        // stack or buffer kept in a crash dump holds a password.
        explicit_bzero(buffer, static_cast<size_t>(iRead));
        if (state == CRconPacketReader::EState::BadSize)
        {
            CloseNow(connection, SString("broken packet (size %d)", static_cast<int>(connection.reader.GetSize())));
            return;
        }
        if (state == CRconPacketReader::EState::NoTerminator)
        {
            CloseNow(connection, "broken packet (no terminator)");
            return;
        }
        if (state == CRconPacketReader::EState::Partial)
            continue;

        SRconReceivedPacket packet = connection.reader.Take();
        // A client that sends has read what it waited for, so its answer
        // need not keep the gap.
        connection.ullNextSend = 0;
        HandlePacket(connection, packet.iId, packet.iType, packet.strBody, ullNowMs);
        if (!packet.strBody.empty())
            explicit_bzero(&packet.strBody[0], packet.strBody.size());
        ++iPackets;
        if (connection.close != EClose::No)
            return;
    }
}

void CRemoteConsole::HandlePacket(SConnection& connection, int32_t iId, int32_t iType, const std::string& strBody, uint64_t ullNowMs)
{
    if (iType == RCON_AUTH)
    {
        HandleLogin(connection, iId, strBody, ullNowMs);
        return;
    }
    if (iType != RCON_EXEC_COMMAND && iType != RCON_RESPONSE_VALUE)
    {
        CloseNow(connection, SString("broken packet (type %d)", static_cast<int>(iType)));
        return;
    }
    if (!connection.bLoggedIn)
    {
        if (!connection.bToldBeforeLogin)
            m_Log(SString("rcon %s: a command before the login, refused", connection.strPeer.c_str()));
        connection.bToldBeforeLogin = true;
        Queue(connection, REFUSED_ID, RCON_AUTH_RESPONSE, "");
        return;
    }
    if (iType == RCON_RESPONSE_VALUE)
    {
        // A client's probe for the end of a long answer: an empty value and
        // the marker that common servers add.
        Queue(connection, iId, RCON_RESPONSE_VALUE, "");
        Queue(connection, iId, RCON_RESPONSE_VALUE, std::string("\x00\x00\x00\x01", 4));
        return;
    }
    RunCommand(connection, iId, strBody);
}

void CRemoteConsole::HandleLogin(SConnection& connection, int32_t iId, const std::string& strBody, uint64_t ullNowMs)
{
    // The answer to every login: an empty value, then the auth response.
    Queue(connection, iId, RCON_RESPONSE_VALUE, "");
    if (m_LoginThrottle.IsBanned(connection.peer, ullNowMs))
    {
        ++m_Logins[static_cast<size_t>(ELogin::Refused)];
        Queue(connection, REFUSED_ID, RCON_AUTH_RESPONSE, "");
        connection.close = EClose::WhenSent;
        return;
    }
    if (SharedUtil::EqualsInConstantTime(strBody, m_strPassword))
    {
        connection.bLoggedIn = true;
        ++m_Logins[static_cast<size_t>(ELogin::Accepted)];
        Queue(connection, iId, RCON_AUTH_RESPONSE, "");
        m_Log(SString("rcon %s: logged in", connection.strPeer.c_str()));
        return;
    }
    connection.bLoggedIn = false;
    ++m_Logins[static_cast<size_t>(ELogin::WrongPassword)];
    Queue(connection, REFUSED_ID, RCON_AUTH_RESPONSE, "");
    m_Log(SString("rcon %s: wrong password", connection.strPeer.c_str()));
    if (m_LoginThrottle.CountFailure(connection.peer, ullNowMs))
    {
        ++m_ullBans;
        m_Log(SString("rcon %s: %d failed logins within %d s; the address is refused for %d minutes", connection.strPeer.c_str(),
                      MAX_FAILED_LOGINS, static_cast<int>(FAILED_LOGIN_WINDOW_MS / 1000), static_cast<int>(BAN_MS / 60000)));
        connection.close = EClose::WhenSent;
    }
}

void CRemoteConsole::RunCommand(SConnection& connection, int32_t iId, const std::string& strBody)
{
    const SString strLine = CommandLine(strBody);
    SString       strOutput;
    // An empty command is how some clients find the end of a long answer:
    // it gets its empty value and nothing is run or logged.
    if (!strLine.StripTrailing(" ").empty())
    {
        // A password typed as a command would reach the log and the echo of
        // an unknown command; it is neither run nor shown.
        if (strLine.find(m_strPassword) != std::string::npos)
        {
            m_Log(SString("rcon %s: a command that contains the password, not run", connection.strPeer.c_str()));
            strOutput = "Not run: the command contains the remote console password\n";
        }
        else
        {
            m_Log(SString("rcon %s: %s", connection.strPeer.c_str(), strLine.c_str()));
            strOutput = m_Execute(strLine);
        }
    }
    size_t uiAt = 0;
    do
    {
        Queue(connection, iId, RCON_RESPONSE_VALUE, strOutput.substr(uiAt, RCON_MAX_BODY));
        uiAt += RCON_MAX_BODY;
    } while (uiAt < strOutput.size());
}

void CRemoteConsole::Queue(SConnection& connection, int32_t iId, int32_t iType, const std::string& strBody)
{
    std::string strPacket = MakeRconPacket(iId, iType, strBody);
    if (connection.uiQueuedBytes + strPacket.size() > MAX_OUTPUT_BYTES)
    {
        CloseNow(connection, "more than 1 MiB of answers not read");
        return;
    }
    connection.uiQueuedBytes += strPacket.size();
    connection.output.push_back(std::move(strPacket));
}

void CRemoteConsole::Write(SConnection& connection, uint64_t ullNowMs)
{
    if (connection.close == EClose::Now)
        return;
    if (connection.output.empty())
    {
        if (connection.close == EClose::WhenSent)
            CloseNow(connection, "refused");
        return;
    }
    // One packet per connection and frame, and a gap after each, so that
    // each packet reaches the client on its own.
    if (connection.ullLastSendFrame == m_ullFrame || ullNowMs < connection.ullNextSend)
        return;
    const std::string& strPacket = connection.output.front();
    const int          iLeft = static_cast<int>(strPacket.size() - connection.uiOutputOffset);
    const int          iSent = m_pNet->Send(connection.iSocket, strPacket.data() + connection.uiOutputOffset, iLeft);
    if (iSent < 0)
    {
        CloseNow(connection, "closed by the client");
        return;
    }
    if (iSent == 0)
        return;
    connection.ullLastSendFrame = m_ullFrame;
    connection.uiOutputOffset += static_cast<size_t>(iSent);
    if (iSent < iLeft)
        return;
    connection.uiQueuedBytes -= strPacket.size();
    connection.output.pop_front();
    connection.uiOutputOffset = 0;
    connection.ullNextSend = ullNowMs + PACKET_GAP_MS;
}

void CRemoteConsole::CheckTimeouts(SConnection& connection, uint64_t ullNowMs)
{
    if (connection.close == EClose::Now)
        return;
    if (!connection.bLoggedIn && ullNowMs - connection.ullOpened >= LOGIN_TIMEOUT_MS)
        CloseNow(connection, SString("no login within %d s", static_cast<int>(LOGIN_TIMEOUT_MS / 1000)));
    else if (connection.bLoggedIn && ullNowMs - connection.ullLastInput >= IDLE_TIMEOUT_MS)
        CloseNow(connection, SString("idle for %d s", static_cast<int>(IDLE_TIMEOUT_MS / 1000)));
}

void CRemoteConsole::CloseNow(SConnection& connection, const SString& strReason)
{
    connection.close = EClose::Now;
    connection.strCloseReason = strReason;
}

void CRemoteConsole::CloseConnection(SConnection& connection, const SString& strReason)
{
    if (connection.iSocket < 0)
        return;
    m_Log(SString("rcon %s: closed: %s", connection.strPeer.c_str(), strReason.c_str()));
    m_pNet->CloseSocket(connection.iSocket);
    connection.iSocket = -1;
}

void CRemoteConsole::AppendHandles(std::vector<int>& handles) const
{
    if (m_iListener >= 0)
        handles.push_back(m_iListener);
    for (const SConnection& connection : m_Connections)
        handles.push_back(connection.iSocket);
}

int64_t CRemoteConsole::GetMsUntilNextSend(uint64_t ullNowMs) const
{
    int64_t llWait = -1;
    for (const SConnection& connection : m_Connections)
    {
        if (connection.output.empty() && connection.close != EClose::WhenSent)
            continue;
        const int64_t llThis = connection.ullNextSend > ullNowMs ? static_cast<int64_t>(connection.ullNextSend - ullNowMs) : 0;
        llWait = llWait < 0 ? llThis : std::min(llWait, llThis);
    }
    return llWait;
}

bool CRemoteConsole::HasQueuedOutput() const
{
    for (const SConnection& connection : m_Connections)
        if (!connection.output.empty())
            return true;
    return false;
}
