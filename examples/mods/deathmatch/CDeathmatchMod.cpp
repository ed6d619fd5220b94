/*
 * Ties a UDP query socket, an optional TCP remote console and a table of commands to the core's
 * frame loop. Initialize has to come before Startup, which loads the settings, picks the port,
 * opens the socket and then the remote console. Later calls read the state from two members: a
 * socket of -1 and a null console pointer mean closed. Pulse answers datagrams within a time
 * budget, then serves the remote console, whose lines end in the same RunCommand as typed ones.
 * Commands change m_Settings in place, and the next batch of query answers is built from it.
 */
#include "CDeathmatchMod.h"

#include "CModManager.h"
#include "CNetServerInterface.h"
#include "CServerInterface.h"
#include "CXMLInterface.h"
#include "DeathmatchMetrics.h"
#include "ModVersion.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    const char GAME_DESCRIPTION[] = "KVX Deathmatch";

    // Bytes of the status text (the core's buffer less its zero) and the
    // attribute markers used in it.
    constexpr size_t  STATUS_TEXT_BYTES = KVX_STATUS_TEXT_SIZE - 1;
    // The name shown in the status bar is cut to leave room for the figures.
    constexpr size_t STATUS_NAME_CHARACTERS = 12;

    // A marker before each byte: a marker colours only the next character.
    void AppendMarked(SString& strOut, uint8_t ucMarker, const SString& strText)
    {
        // Each byte becomes two: "ab" goes out as marker, a, marker, b, so a name of 12 characters
        // takes 24 bytes of the status text.
        for (char c : strText)
        {
            strOut += static_cast<char>(ucMarker);
            strOut += c;
        }
    }

    // The status text is 8-bit and bytes 0x80-0x87 are markers there, so
    // each non-ASCII character of a name is shown as one "?".
    SString StatusBarSafe(const SString& strText, size_t uiMaxCharacters)
    {
        // In UTF-8 a character's first byte is 0xC0 or more and the bytes after it are 0x80 to
        // 0xBF. Only the first gives a "?" and the others are dropped, so C3 A9 becomes one "?".
        // The limit counts characters put out, not bytes read.
        SString strOut;
        for (size_t i = 0; i < strText.size() && strOut.size() < uiMaxCharacters; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(strText[i]);
            if (c < 0x80)
                strOut += static_cast<char>(c);
            else if (c >= 0xC0)
                strOut += '?';
        }
        return strOut;
    }

    // The first word of a command line and the rest, with blanks trimmed.
    void SplitCommand(const char* szLine, SString& strCommand, SString& strRest)
    {
        // "  map  Old Town " gives "map" and "Old Town": blanks inside the rest are kept. A line
        // of blanks gives two empty strings, which RunCommand ignores.
        const char* p = szLine;
        while (*p == ' ' || *p == '\t')
            ++p;
        const char* szWordEnd = p;
        while (*szWordEnd && *szWordEnd != ' ' && *szWordEnd != '\t')
            ++szWordEnd;
        strCommand = std::string(p, szWordEnd);
        while (*szWordEnd == ' ' || *szWordEnd == '\t')
            ++szWordEnd;
        strRest = SString(szWordEnd).StripTrailing(" ");
    }

    // An address and port as shown to the operator: "*:port" for every address.
    SString FormatListening(const SString& strAddress, uint16_t usPort)
    {
        // A colon in the address marks it as IPv6, which needs brackets to keep the port apart:
        // "::1" with port 27015 is shown as "[::1]:27015".
        if (strAddress.empty())
            return SString("*:%u", usPort);
        return strAddress.Contains(":") ? SString("[%s]:%u", strAddress.c_str(), usPort) : SString("%s:%u", strAddress.c_str(), usPort);
    }

    // The name of the game port in the Fleet's GameServer template.
    const char FLEET_PORT_NAME[] = "game";

    // Answers still queued at a remote quit are sent for at most this long.
    constexpr uint64_t QUIT_FLUSH_MS = 2000;
}

void CDeathmatchMod::Initialize(CServerInterface* pServer)
{
    m_pServer = pServer;
}

bool CDeathmatchMod::Startup(int iArgumentCount, char* szArguments[])
{
    if (!m_pServer)
        return false;
    m_pNet = static_cast<CNetServerInterface*>(m_pServer->GetNetworkInterface());
    m_pXML = static_cast<CXMLInterface*>(m_pServer->GetXMLInterface());
    if (!m_pNet)
    {
        m_pServer->Printf("ERROR: The network module gave no interface\n");
        return false;
    }

    // Begins from the defaults, so that no value of an earlier start is carried over.
    m_Settings = SServerSettings();
    SString strError;
    // The result is held back until the warnings are out, so a failed load shows them too, ahead
    // of its error.
    const bool bLoaded = m_Settings.Load(m_pXML, iArgumentCount, szArguments, strError);
    // Misspelt names are passed over: the server starts all the same.
    for (const SString& strWarning : m_Settings.warnings)
        m_pServer->Printf("WARNING: %s\n", strWarning.c_str());
    if (!bLoaded)
    {
        m_pServer->Printf("ERROR: %s\n", strError.c_str());
        return false;
    }

    // Needs the loaded settings, and also sets the advertised port and the fleet text used further
    // down.
    const uint16_t usPort = ChooseGamePort();
    char           szNetError[256] = {};
    m_iSocket = m_pNet->OpenUdpSocket(m_Settings.strAddress.c_str(), usPort, szNetError, sizeof(szNetError));
    const SString strWhere = FormatListening(m_Settings.strAddress, usPort);
    // The handle stays negative here, which makes a later Shutdown return without closing or
    // reporting a socket.
    if (m_iSocket < 0)
    {
        m_pServer->Printf("ERROR: Cannot listen on UDP %s: %s\n", strWhere.c_str(), szNetError);
        return false;
    }
    m_strListening = strWhere;
    // The password is what turns the remote console on. If it is set and the console cannot open,
    // the whole start fails instead of going on without it.
    if (!m_Settings.strRconPassword.empty() && !OpenRemoteConsole())
    {
        // Nothing ran yet: Shutdown has nothing to close or report.
        m_pNet->CloseSocket(m_iSocket);
        m_iSocket = -1;
        return false;
    }

    // Naps are the default until the core asks for a wait descriptor; OfferPendingWorkDescriptor
    // then changes the policy.
    m_IdleWait.Choose(CIdleWaitPolicy::EKind::Naps);
    // The uptime and the first frame-rate measurement both count from this moment.
    m_ullStartTime = SharedUtil::GetTickCount64();
    m_ullRateStart = m_ullStartTime;
    m_ullFrameCount = m_ullRateFrames = 0;
    m_uiFramesPerSecond = 0;

    CModManager* pManager = m_pServer->GetModManager();
    const SString strConfig = pManager ? pManager->MakeModPath(m_Settings.strConfigFile.c_str()) : m_Settings.strConfigFile;
    m_pServer->Printf("Deathmatch server \"%s\" is up\n", m_Settings.strServerName.c_str());
    m_pServer->Printf("  configuration  %s\n", strConfig.c_str());
    m_pServer->Printf("  queries        UDP %s\n", m_strListening.c_str());
    if (!m_strFleet.empty())
        m_pServer->Printf("  fleet          %s\n", m_strFleet.c_str());
    if (m_pRemoteConsole)
        m_pServer->Printf("  remote console TCP %s\n", m_strRemoteListening.c_str());
    else
        m_pServer->Printf("  remote console off (no <rconpassword> set)\n");
    m_pServer->Printf("  map            %s\n", m_Settings.strMapName.c_str());
    m_pServer->Printf("  players        at most %d%s\n", m_Settings.iMaxPlayers, m_Settings.strPassword.empty() ? "" : ", password set");
    m_pServer->Printf("Type 'help' for the commands.\n");
    return true;
}

uint16_t CDeathmatchMod::ChooseGamePort()
{
    // Set before any return, so that outside a fleet, or without a usable node port, queries give
    // the configured port and no fleet line is shown.
    m_usAdvertisedPort = m_Settings.usPort;
    m_strFleet.clear();
    const char* szAddress = m_pServer->GetFleetAddress();
    if (!szAddress || !*szAddress)
        return m_Settings.usPort;
    // The range is checked while the value is still wide: cut to 16 bits, 70000 would pass as port
    // 4464.
    const unsigned int uiNodePort = m_pServer->GetFleetPort(FLEET_PORT_NAME);
    if (uiNodePort == 0 || uiNodePort > 65535)
    {
        m_pServer->Printf("WARNING: The GameServer has no port named '%s'; the configured port %u is used\n", FLEET_PORT_NAME,
                          m_Settings.usPort);
        return m_Settings.usPort;
    }
    // Players reach the server at the node's address and port, whatever the
    // container listens on.
    m_usAdvertisedPort = static_cast<uint16_t>(uiNodePort);
    const SString strNode = FormatListening(szAddress, m_usAdvertisedPort);
    // With node port 7012 and configured port 27015, Passthrough listens on 7012. Otherwise the
    // socket listens on 27015 while queries still answer 7012, the port players can reach.
    if (m_Settings.bFleetPassthrough)
    {
        m_strFleet = SString("node %s (Passthrough: listening on the node's port)", strNode.c_str());
        return m_usAdvertisedPort;
    }
    m_strFleet = SString("node %s (Dynamic: to container port %u; queries answer %u)", strNode.c_str(), m_Settings.usPort, m_usAdvertisedPort);
    return m_Settings.usPort;
}

bool CDeathmatchMod::OpenRemoteConsole()
{
    // Filled in before the attempt, since the error message below shows it as well as the status.
    m_strRemoteListening = FormatListening(m_Settings.strAddress, m_Settings.usRconPort);
    // Both callbacks capture this object, which also owns the console, so they are dropped with it
    // and do not outlive what they point to.
    auto log = [this](const SString& strLine) { m_pServer->Printf("%s\n", strLine.c_str()); };
    auto execute = [this](const SString& strLine) { return RunRemoteCommand(strLine); };
    m_pRemoteConsole = std::make_unique<CRemoteConsole>(m_pNet, m_Settings.strRconPassword, log, execute);
    // The list has to be in place before the port opens, so that the first connection is already
    // checked against it.
    m_pRemoteConsole->SetAllowed(m_Settings.rconAllow);
    SString strError;
    if (m_pRemoteConsole->Open(m_Settings.strAddress.c_str(), m_Settings.usRconPort, strError))
        return true;
    // The port is the remote console's, which by default has the number of
    // the query port: say which setting chooses it.
    m_pServer->Printf("ERROR: Cannot listen on TCP %s for the remote console: %s (set its port with <rconport> in %s or --rconport)\n",
                      m_strRemoteListening.c_str(), strError.c_str(), m_Settings.strConfigFile.c_str());
    // Back to null, because the rest of the class takes a non-null pointer to mean an open remote
    // console.
    m_pRemoteConsole.reset();
    return false;
}

SString CDeathmatchMod::RunRemoteCommand(const SString& strLine)
{
    // The handlers run to their end before this returns, so the client gets the output of a
    // command as one text. A blank line gives an empty answer.
    SString        strAnswer;
    CCommandOutput output(m_pServer, &strAnswer);
    RunCommand(strLine.c_str(), true, output);
    return strAnswer;
}

void CDeathmatchMod::Shutdown()
{
    // The console goes first and on its own condition, while the network module it was built on is
    // still in use here.
    if (m_pRemoteConsole)
        m_pRemoteConsole->Close("the server stops");
    m_pRemoteConsole.reset();
    // Covers a start that failed and a second call: the handle is then -1, and the closing report
    // is not printed again.
    if (m_iSocket < 0)
        return;
    m_pNet->CloseSocket(m_iSocket);
    m_iSocket = -1;
    // The descriptor wait relied on the socket just closed, so the policy returns to naps.
    m_IdleWait.Choose(CIdleWaitPolicy::EKind::Naps);
    m_pServer->Printf("Deathmatch server stopped after %s; %llu queries answered\n", FormatUptime().c_str(),
                      static_cast<unsigned long long>(m_Responder.GetAnsweredCount()));
}

void CDeathmatchMod::Pulse()
{
    ++m_ullFrameCount;
    const uint64_t ullNow = SharedUtil::GetTickCount64();
    ++m_ullRateFrames;
    // Divides by the time that really passed, since a frame seldom ends exactly on the second: 41
    // frames in 1025 ms give 40 per second. The test also keeps the divisor from being zero.
    if (ullNow - m_ullRateStart >= 1000)
    {
        m_uiFramesPerSecond = static_cast<unsigned int>(m_ullRateFrames * 1000 / (ullNow - m_ullRateStart));
        m_ullRateStart = ullNow;
        m_ullRateFrames = 0;
    }
    ReceiveQueries();
    // The clock is read again because the queries may have used up their budget since ullNow was
    // taken.
    if (m_pRemoteConsole)
        m_pRemoteConsole->Pulse(SharedUtil::GetTickCount64());
    // What the network module has to tell, such as a listener out of
    // descriptors (it says so at most once a minute).
    char szReport[256];
    if (m_pNet && m_pNet->TakeReport(szReport, sizeof(szReport)) > 0)
        m_pServer->Printf("%s\n", szReport);
}

void CDeathmatchMod::ReceiveQueries()
{
    if (m_iSocket < 0)
        return;
    // One byte more than a request may have, so that a longer one is seen.
    uint8_t request[CQueryResponder::MAX_REQUEST_SIZE + 1];
    uint8_t reply[CQueryResponder::MAX_REPLY_SIZE];
    // Made when the first datagram has come: most frames have none.
    SQueryServerInfo info;
    // Datagrams are read while they wait, within the frame's budget: a flood
    // is worked off over several frames while the console and the frame
    // loop keep running.
    m_FrameBudget.Begin(CFrameBudget::NowMicroseconds());
    // The budget is asked before each read, so a datagram being handled is finished even if it
    // runs over. What is left stays in the socket for the next frame.
    for (bool bFirst = true; !m_FrameBudget.IsSpent(CFrameBudget::NowMicroseconds()); bFirst = false)
    {
        SNetAddress from = {};
        const int   iLength = m_pNet->ReceiveFrom(m_iSocket, request, sizeof(request), &from);
        // A negative length ends the batch. Zero is not the end: UDP allows empty datagrams, and
        // one is handed to the responder like any other.
        if (iLength < 0)
            break;
        // Built once per batch, so all answers of one frame give the same uptime and settings.
        if (bFirst)
            info = MakeQueryInfo();
        const int iReply = m_Responder.HandleDatagram(request, iLength, from, SharedUtil::GetTickCount64(), info, reply, sizeof(reply));
        // Zero or less means there is nothing to send. A reply leaves from the socket the request
        // came in on, so the client sees it come from the address it asked.
        if (iReply > 0)
            m_pNet->SendTo(m_iSocket, reply, iReply, &from);
    }
}

SQueryServerInfo CDeathmatchMod::MakeQueryInfo() const
{
    // Only whether a password is set goes into the answer, never its text. The port is the
    // advertised one, which in a fleet can differ from the one listened on.
    SQueryServerInfo info;
    info.strName = m_Settings.strServerName;
    info.strMap = m_Settings.strMapName;
    info.strGame = GAME_DESCRIPTION;
    info.iPlayers = 0;
    info.iMaxPlayers = m_Settings.iMaxPlayers;
    info.bPassword = !m_Settings.strPassword.empty();
    info.usPort = m_usAdvertisedPort;
    info.rules = {
        { "mapname", m_Settings.strMapName },
        { "maxplayers", SString("%d", m_Settings.iMaxPlayers) },
        { "password", info.bPassword ? "1" : "0" },
        { "uptime", FormatUptime() },
        { "version", DEATHMATCH_VERSION },
    };
    return info;
}

SString CDeathmatchMod::FormatUptime() const
{
    // Hours are not folded into days and part seconds are dropped: 3725900 ms is 3725 s, shown as
    // 1:02:05, and 90000 s is 25:00:00.
    const uint64_t ullSeconds = (SharedUtil::GetTickCount64() - m_ullStartTime) / 1000;
    return SString("%llu:%02u:%02u", static_cast<unsigned long long>(ullSeconds / 3600), static_cast<unsigned int>(ullSeconds / 60 % 60),
                   static_cast<unsigned int>(ullSeconds % 60));
}

// Names stand in lower case because RunCommand lowers the typed word before comparing. "map" and
// "name" share a handler, which tells them apart by the name it is passed. A new command needs a
// row here, and its last field decides what a remote client may do with it.
const CDeathmatchMod::SCommand CDeathmatchMod::COMMANDS[] = {
    { "help", nullptr, "help", "this list", &CDeathmatchMod::PrintHelp, ERemoteRule::Run },
    { "status", nullptr, "status", "name, address, map, players, uptime and query counts", &CDeathmatchMod::PrintStatus, ERemoteRule::Run },
    { "say", nullptr, "say TEXT", "a message from the console", &CDeathmatchMod::Say, ERemoteRule::Run },
    { "map", nullptr, "map NAME", "change the map", &CDeathmatchMod::ChangeSetting, ERemoteRule::Run },
    { "name", nullptr, "name NAME", "change the server name", &CDeathmatchMod::ChangeSetting, ERemoteRule::Run },
    { "exitcode", nullptr, "exitcode N", "the exit status when the server ends normally", &CDeathmatchMod::ChangeExitCode, ERemoteRule::Run },
    { "reset", nullptr, "reset", "restart the server", nullptr, ERemoteRule::ConsoleOnly },
    { "quit", "exit", "quit, exit", "stop the server", nullptr, ERemoteRule::StopServer },
};

void CDeathmatchMod::HandleCommand(const char* szLine)
{
    if (!m_pServer || !szLine)
        return;
    CCommandOutput output(m_pServer, nullptr);
    RunCommand(szLine, false, output);
}

void CDeathmatchMod::RunCommand(const char* szLine, bool bRemote, CCommandOutput& output)
{
    SString strCommand, strRest;
    SplitCommand(szLine, strCommand, strRest);
    if (strCommand.empty())
        return;
    // The lowered copy is for matching and for the handlers; the word as typed is kept for the
    // "Unknown command" message.
    const SString   strLower = strCommand.ToLower();
    const SCommand* pCommand = nullptr;
    for (const SCommand& command : COMMANDS)
        if (strLower == command.szName || (command.szAlias && strLower == command.szAlias))
            pCommand = &command;
    // The remote rules are tested before the handler, since "quit" and "reset" have none and would
    // otherwise be reported as unknown.
    if (pCommand && bRemote && pCommand->eRemote == ERemoteRule::StopServer)
    {
        output.Print("The server stops at the remote console's request\n");
        // Nothing stops here. The flag makes IsFinished report the end once the answer is out or
        // the deadline has passed: a quit at tick 50000 waits until 52000 at the latest.
        m_bQuitRequested = true;
        m_ullQuitDeadline = SharedUtil::GetTickCount64() + QUIT_FLUSH_MS;
    }
    else if (pCommand && bRemote && pCommand->eRemote == ERemoteRule::ConsoleOnly)
        output.Print("'%s' is only available on the server's own console\n", pCommand->szName);
    else if (pCommand && pCommand->pfnRun)
        (this->*pCommand->pfnRun)(strLower, strRest, output);
    else
        output.Print("Unknown command '%s'; type 'help' for the commands\n", strCommand.c_str());
}

void CDeathmatchMod::PrintHelp(const SString&, const SString&, CCommandOutput& output)
{
    output.Print("Commands:\n");
    // Read from the table, so a new row shows up without a change here. The usage is padded to 14
    // columns to line up the help texts.
    for (const SCommand& command : COMMANDS)
        output.Print("  %-14s %s\n", command.szUsage, command.szHelp);
    output.Print("Editing the line on the full console (it overwrites, it never inserts):\n"
                 "  a character    replaces the one at the cursor, or adds to the end\n"
                 "  Backspace      ends the line at the cursor, one character back;\n"
                 "                 typing over the end brings back what stood after it\n"
                 "  Left, Right    move the cursor\n"
                 "  Up, Down       the lines entered before\n"
                 "  Home, End, Delete and Insert do nothing\n");
}

void CDeathmatchMod::Say(const SString&, const SString& strRest, CCommandOutput& output)
{
    // The text is passed as an argument and not as the format, so a percent sign in it prints as
    // typed.
    if (strRest.empty())
        output.Print("Usage: say TEXT\n");
    else
        output.Print("* Console: %s\n", strRest.c_str());
}

void CDeathmatchMod::ChangeExitCode(const SString&, const SString& strRest, CCommandOutput& output)
{
    int          iCode = 0;
    SString      strError;
    CModManager* pManager = m_pServer->GetModManager();
    // Without a number the command only shows the current code. The range is that of a Unix exit
    // status, which keeps 8 bits: 256 would reach the parent process as 0.
    if (strRest.empty())
        output.Print("Exit code: %d. Usage: exitcode N (0-255)\n", pManager ? pManager->GetExitCode() : 0);
    else if (!ParseSettingNumber(strRest, "exitcode", 0, 255, iCode, strError))
        output.Print("%s. Usage: exitcode N (0-255)\n", strError.c_str());
    else if (pManager)
    {
        pManager->SetExitCode(iCode);
        output.Print("The server will end with exit status %d\n", iCode);
    }
}

void CDeathmatchMod::ChangeSetting(const SString& strName, const SString& strRest, CCommandOutput& output)
{
    const bool bMap = strName == "map";
    // A reference to the setting itself, so one body both shows and changes either of the two.
    SString&   strSetting = bMap ? m_Settings.strMapName : m_Settings.strServerName;
    SString    strError;
    // The new text is checked before it is assigned, so a refused one leaves the old value in
    // force. The change is made in memory; nothing here writes the configuration file.
    if (strRest.empty())
        output.Print("%s: %s. Usage: %s NAME\n", bMap ? "Map" : "Server name", strSetting.c_str(), strName.c_str());
    else if (!CheckSettingText(strRest, bMap ? "The map name" : "The server name", false, strError))
        output.Print("%s\n", strError.c_str());
    else
    {
        strSetting = strRest;
        output.Print("%s is now %s\n", bMap ? "The map" : "The server name", strSetting.c_str());
    }
}

void CDeathmatchMod::PrintStatus(const SString&, const SString&, CCommandOutput& output)
{
    output.Print("Server:   %s\n", m_Settings.strServerName.c_str());
    // The address really listened on. In a fleet without Passthrough, the port that query answers
    // give can be another.
    output.Print("Address:  UDP %s\n", m_strListening.c_str());
    output.Print("Map:      %s\n", m_Settings.strMapName.c_str());
    output.Print("Players:  0/%d%s\n", m_Settings.iMaxPlayers, m_Settings.strPassword.empty() ? "" : " (password)");
    output.Print("Uptime:   %s, %u frames per second, %llu frames\n", FormatUptime().c_str(), m_uiFramesPerSecond,
                 static_cast<unsigned long long>(m_ullFrameCount));
    if (m_pRemoteConsole)
        output.Print("Remote:   TCP %s, %d of %d connections\n", m_strRemoteListening.c_str(), m_pRemoteConsole->GetConnectionCount(),
                     CRemoteConsole::MAX_CONNECTIONS);
    else
        output.Print("Remote:   off (no <rconpassword> set)\n");
    output.Print("Queries:  %llu answered, %llu challenged, %llu dropped\n", static_cast<unsigned long long>(m_Responder.GetAnsweredCount()),
                 static_cast<unsigned long long>(m_Responder.GetChallengedCount()),
                 static_cast<unsigned long long>(m_Responder.GetDroppedCount()));
    output.Print("Folder:   %s (server directory %s)\n", m_pServer->GetModDirectory(), m_pServer->MakeAbsolutePath("").c_str());
}

void CDeathmatchMod::GetStatusText(char* szBuffer, int iBufferSize)
{
    if (!szBuffer || iBufferSize <= 0)
        return;
    // One character more than fits is asked for, just to learn whether the name is too long.
    // "Midnight Arena One" comes back as 13 characters, so its first 11 are kept and "~" makes 12:
    // "Midnight Ar~".
    SString strName = StatusBarSafe(m_Settings.strServerName, STATUS_NAME_CHARACTERS + 1);
    if (strName.size() > STATUS_NAME_CHARACTERS)
        strName = strName.Left(static_cast<int>(STATUS_NAME_CHARACTERS - 1)) + "~";
    SString strText;
    AppendMarked(strText, KVX_STATUS_MARK_BLUE_BOLD, strName);
    strText += "  players ";
    AppendMarked(strText, KVX_STATUS_MARK_GREEN, SString("%d/%d", 0, m_Settings.iMaxPlayers));
    strText += SString("  up %s  %u fps  %llu queries", FormatUptime().c_str(), m_uiFramesPerSecond,
                       static_cast<unsigned long long>(m_Responder.GetAnsweredCount()));
    // Padded to the whole buffer: the server leaves the columns past the
    // text as an earlier frame drew them, so a text that got shorter (a
    // name, the frame rate) would leave the end of the longer one behind.
    const size_t uiLimit = std::min(STATUS_TEXT_BYTES, static_cast<size_t>(iBufferSize - 1));
    // Cuts as well as pads, so a text that is too long loses its end. The limit leaves one byte
    // for the zero copied below; a buffer of one byte gets the zero alone.
    strText.resize(uiLimit, ' ');
    memcpy(szBuffer, strText.c_str(), strText.size() + 1);
}

bool CDeathmatchMod::IsFinished()
{
    // A remote quit first sends its answer, so the client sees it.
    if (!m_bQuitRequested)
        return false;
    // A quit waits only while the console still has output queued, and the deadline keeps a client
    // that does not read from holding the server up.
    return !m_pRemoteConsole || !m_pRemoteConsole->HasQueuedOutput() || SharedUtil::GetTickCount64() >= m_ullQuitDeadline;
}

uint32_t CDeathmatchMod::WriteMetricsText(char* pBuffer, uint32_t uiSize) const
{
    SDeathmatchFigures figures;
    figures.iPlayers = 0;   // this example keeps no players of its own
    figures.iMaxPlayers = m_Settings.iMaxPlayers;
    figures.pResponder = &m_Responder;
    // Null when the remote console is off. The figures only borrow both pointers for the
    // formatting call below.
    figures.pRemoteConsole = m_pRemoteConsole.get();
    const SString strText = FormatDeathmatchMetrics(figures);
    // No zero is added, so the caller must go by the length. With 900 bytes of text and a uiSize
    // of 512, 512 are copied and 900 is returned, which shows the cut. A null buffer just asks for
    // the length.
    if (pBuffer)
        memcpy(pBuffer, strText.data(), std::min<size_t>(strText.size(), uiSize));
    return static_cast<uint32_t>(strText.size());
}

int32_t CDeathmatchMod::OfferPendingWorkDescriptor()
{
    // The socket is tested first, since the network pointer is still null before a start. Asking
    // has an effect: a usable descriptor switches the idle policy, and a negative one keeps or
    // restores naps.
    const int iDescriptor = m_iSocket >= 0 ? m_pNet->GetWaitDescriptor() : -1;
    m_IdleWait.Choose(iDescriptor >= 0 ? CIdleWaitPolicy::EKind::DescriptorWait : CIdleWaitPolicy::EKind::Naps);
    return iDescriptor;
}

CIdleWaitPolicy::SSources CDeathmatchMod::IdleWaitSources() const
{
    // Gathered anew for each question, so the policy is not handed a socket or console that has
    // been closed since.
    CIdleWaitPolicy::SSources sources;
    sources.pNet = m_pNet;
    sources.iSocket = m_iSocket;
    sources.pRemoteConsole = m_pRemoteConsole.get();
    sources.iFirstSleepMs = m_FrameBudget.GetFirstSleep();
    return sources;
}

bool CDeathmatchMod::HasPendingWork()
{
    // More than a test under naps: the call itself may wait on the sockets for the rest of the
    // idle time, and returns early when data comes.
    return m_IdleWait.HasPendingWork(IdleWaitSources(), SharedUtil::GetTickCount64());
}

void CDeathmatchMod::GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate)
{
    // Under naps this also sets the end of the sleep, from which HasPendingWork works out how long
    // it may wait, so it has to be asked first in each idle period.
    const CIdleWaitPolicy::SSleepTimes times = m_IdleWait.GetSleepTimes(IdleWaitSources(), SharedUtil::GetTickCount64());
    *piSleepMin = times.iSleepMin;
    *piSleepMax = times.iSleepMax;
    *piFrameRate = times.iFrameRate;
}
