#include "CDeathmatchMod.h"

#include "CModManager.h"
#include "CNetServerInterface.h"
#include "CServerInterface.h"
#include "CXMLInterface.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <cstring>

namespace
{
    const char GAME_DESCRIPTION[] = "KVX Deathmatch";

    // Bytes of the status text (the core's buffer less its zero) and the
    // attribute markers used in it.
    constexpr size_t  STATUS_TEXT_BYTES = KVX_STATUS_TEXT_SIZE - 1;
    constexpr uint8_t MARK_BLUE_BOLD = 0x87;
    constexpr uint8_t MARK_GREEN = 0x83;
    // The name shown in the status bar is cut to leave room for the figures.
    constexpr size_t STATUS_NAME_CHARACTERS = 12;

    // Datagrams handled per frame: a flood is worked off over several frames
    // while the console and the frame loop keep running.
    constexpr int MAX_DATAGRAMS_PER_PULSE = 256;

    // The longest idle frame sleep, in milliseconds, while the core only asks
    // HasPendingWork.
    constexpr int32_t IDLE_SLEEP_MS = 25;
    // The same while the core waits on the pending-work descriptor: a
    // datagram or a key ends the sleep at once, so the idle frame only
    // keeps the status bar's clock going, and each frame costs two wake-ups.
    constexpr int32_t IDLE_WAIT_MS = 500;

    // A marker before each byte: a marker colours only the next character.
    void AppendMarked(SString& strOut, uint8_t ucMarker, const SString& strText)
    {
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

    m_Settings = SServerSettings();
    SString strError;
    if (!m_Settings.Load(m_pXML, iArgumentCount, szArguments, strError))
    {
        m_pServer->Printf("ERROR: %s\n", strError.c_str());
        return false;
    }

    char szNetError[256] = {};
    m_iSocket = m_pNet->OpenUdpSocket(m_Settings.strAddress.c_str(), m_Settings.usPort, szNetError, sizeof(szNetError));
    const SString strWhere = m_Settings.strAddress.empty()          ? SString("*:%u", m_Settings.usPort)
                             : m_Settings.strAddress.Contains(":") ? SString("[%s]:%u", m_Settings.strAddress.c_str(), m_Settings.usPort)
                                                                   : SString("%s:%u", m_Settings.strAddress.c_str(), m_Settings.usPort);
    if (m_iSocket < 0)
    {
        m_pServer->Printf("ERROR: Cannot listen on UDP %s: %s\n", strWhere.c_str(), szNetError);
        return false;
    }
    m_strListening = strWhere;

    m_bCoreWaits = false;
    m_ullStartTime = SharedUtil::GetTickCount64();
    m_ullRateStart = m_ullStartTime;
    m_ullFrameCount = m_ullRateFrames = 0;
    m_uiFramesPerSecond = 0;

    CModManager* pManager = m_pServer->GetModManager();
    const SString strConfig = pManager ? pManager->MakeModPath(m_Settings.strConfigFile.c_str()) : m_Settings.strConfigFile;
    m_pServer->Printf("Deathmatch server \"%s\" is up\n", m_Settings.strServerName.c_str());
    m_pServer->Printf("  configuration  %s\n", strConfig.c_str());
    m_pServer->Printf("  queries        UDP %s\n", m_strListening.c_str());
    m_pServer->Printf("  map            %s\n", m_Settings.strMapName.c_str());
    m_pServer->Printf("  players        at most %d%s\n", m_Settings.iMaxPlayers, m_Settings.strPassword.empty() ? "" : ", password set");
    m_pServer->Printf("Type 'help' for the commands.\n");
    return true;
}

void CDeathmatchMod::Shutdown()
{
    if (m_iSocket < 0)
        return;
    m_pNet->CloseSocket(m_iSocket);
    m_iSocket = -1;
    m_bCoreWaits = false;
    m_pServer->Printf("Deathmatch server stopped after %s; %llu queries answered\n", FormatUptime().c_str(),
                      static_cast<unsigned long long>(m_Responder.GetAnsweredCount()));
}

void CDeathmatchMod::Pulse()
{
    ++m_ullFrameCount;
    const uint64_t ullNow = SharedUtil::GetTickCount64();
    ++m_ullRateFrames;
    if (ullNow - m_ullRateStart >= 1000)
    {
        m_uiFramesPerSecond = static_cast<unsigned int>(m_ullRateFrames * 1000 / (ullNow - m_ullRateStart));
        m_ullRateStart = ullNow;
        m_ullRateFrames = 0;
    }
    ReceiveQueries();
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
    for (int i = 0; i < MAX_DATAGRAMS_PER_PULSE; ++i)
    {
        SNetAddress from = {};
        const int   iLength = m_pNet->ReceiveFrom(m_iSocket, request, sizeof(request), &from);
        if (iLength < 0)
            break;
        if (i == 0)
            info = MakeQueryInfo();
        const int iReply = m_Responder.HandleDatagram(request, iLength, from, SharedUtil::GetTickCount64(), info, reply, sizeof(reply));
        if (iReply > 0)
            m_pNet->SendTo(m_iSocket, reply, iReply, &from);
    }
}

SQueryServerInfo CDeathmatchMod::MakeQueryInfo() const
{
    SQueryServerInfo info;
    info.strName = m_Settings.strServerName;
    info.strMap = m_Settings.strMapName;
    info.strGame = GAME_DESCRIPTION;
    info.iPlayers = 0;
    info.iMaxPlayers = m_Settings.iMaxPlayers;
    info.bPassword = !m_Settings.strPassword.empty();
    info.usPort = m_Settings.usPort;
    info.rules = {
        { "mapname", m_Settings.strMapName },
        { "maxplayers", SString("%d", m_Settings.iMaxPlayers) },
        { "password", info.bPassword ? "1" : "0" },
        { "uptime", FormatUptime() },
        { "version", "1.5.9" },
    };
    return info;
}

SString CDeathmatchMod::FormatUptime() const
{
    const uint64_t ullSeconds = (SharedUtil::GetTickCount64() - m_ullStartTime) / 1000;
    return SString("%llu:%02u:%02u", static_cast<unsigned long long>(ullSeconds / 3600), static_cast<unsigned int>(ullSeconds / 60 % 60),
                   static_cast<unsigned int>(ullSeconds % 60));
}

void CDeathmatchMod::HandleCommand(const char* szLine)
{
    if (!m_pServer || !szLine)
        return;
    SString strCommand, strRest;
    SplitCommand(szLine, strCommand, strRest);
    if (strCommand.empty())
        return;
    const SString strLower = strCommand.ToLower();
    if (strLower == "help")
        PrintHelp();
    else if (strLower == "status")
        PrintStatus();
    else if (strLower == "say")
    {
        if (strRest.empty())
            m_pServer->Printf("Usage: say TEXT\n");
        else
            m_pServer->Printf("* Console: %s\n", strRest.c_str());
    }
    else if (strLower == "exitcode")
    {
        int     iCode = 0;
        SString strError;
        CModManager* pManager = m_pServer->GetModManager();
        if (strRest.empty())
            m_pServer->Printf("Exit code: %d. Usage: exitcode N (0-255)\n", pManager ? pManager->GetExitCode() : 0);
        else if (!ParseSettingNumber(strRest, "exitcode", 0, 255, iCode, strError))
            m_pServer->Printf("%s. Usage: exitcode N (0-255)\n", strError.c_str());
        else if (pManager)
        {
            pManager->SetExitCode(iCode);
            m_pServer->Printf("The server will end with exit status %d\n", iCode);
        }
    }
    else if (strLower == "map" || strLower == "name")
    {
        const bool bMap = strLower == "map";
        SString&   strSetting = bMap ? m_Settings.strMapName : m_Settings.strServerName;
        SString    strError;
        if (strRest.empty())
            m_pServer->Printf("%s: %s. Usage: %s NAME\n", bMap ? "Map" : "Server name", strSetting.c_str(), strLower.c_str());
        else if (!CheckSettingText(strRest, bMap ? "The map name" : "The server name", false, strError))
            m_pServer->Printf("%s\n", strError.c_str());
        else
        {
            strSetting = strRest;
            m_pServer->Printf("%s is now %s\n", bMap ? "The map" : "The server name", strSetting.c_str());
        }
    }
    else
        m_pServer->Printf("Unknown command '%s'; type 'help' for the commands\n", strCommand.c_str());
}

void CDeathmatchMod::PrintHelp()
{
    m_pServer->Printf("Commands:\n"
                      "  help           this list\n"
                      "  status         name, address, map, players, uptime and query counts\n"
                      "  say TEXT       a message from the console\n"
                      "  map NAME       change the map\n"
                      "  name NAME      change the server name\n"
                      "  exitcode N     the exit status when the server ends normally\n"
                      "  reset          restart the server\n"
                      "  quit, exit     stop the server\n");
}

void CDeathmatchMod::PrintStatus()
{
    m_pServer->Printf("Server:   %s\n", m_Settings.strServerName.c_str());
    m_pServer->Printf("Address:  UDP %s\n", m_strListening.c_str());
    m_pServer->Printf("Map:      %s\n", m_Settings.strMapName.c_str());
    m_pServer->Printf("Players:  0/%d%s\n", m_Settings.iMaxPlayers, m_Settings.strPassword.empty() ? "" : " (password)");
    m_pServer->Printf("Uptime:   %s, %u frames per second\n", FormatUptime().c_str(), m_uiFramesPerSecond);
    m_pServer->Printf("Queries:  %llu answered, %llu challenged, %llu dropped\n", static_cast<unsigned long long>(m_Responder.GetAnsweredCount()),
                      static_cast<unsigned long long>(m_Responder.GetChallengedCount()),
                      static_cast<unsigned long long>(m_Responder.GetDroppedCount()));
    m_pServer->Printf("Folder:   %s (server directory %s)\n", m_pServer->GetModDirectory(), m_pServer->MakeAbsolutePath("").c_str());
}

void CDeathmatchMod::GetStatusText(char* szBuffer, int iBufferSize)
{
    if (!szBuffer || iBufferSize <= 0)
        return;
    SString strName = StatusBarSafe(m_Settings.strServerName, STATUS_NAME_CHARACTERS + 1);
    if (strName.size() > STATUS_NAME_CHARACTERS)
        strName = strName.Left(static_cast<int>(STATUS_NAME_CHARACTERS - 1)) + "~";
    SString strText;
    AppendMarked(strText, MARK_BLUE_BOLD, strName);
    strText += "  players ";
    AppendMarked(strText, MARK_GREEN, SString("%d/%d", 0, m_Settings.iMaxPlayers));
    strText += SString("  up %s  %u fps  %llu queries", FormatUptime().c_str(), m_uiFramesPerSecond,
                       static_cast<unsigned long long>(m_Responder.GetAnsweredCount()));
    const size_t uiLimit = std::min(STATUS_TEXT_BYTES, static_cast<size_t>(iBufferSize - 1));
    if (strText.size() > uiLimit)
        strText.resize(uiLimit);
    memcpy(szBuffer, strText.c_str(), strText.size() + 1);
}

bool CDeathmatchMod::IsFinished()
{
    return false;
}

int32_t CDeathmatchMod::OfferPendingWorkDescriptor()
{
    const int iDescriptor = m_iSocket >= 0 ? m_pNet->GetWaitDescriptor() : -1;
    m_bCoreWaits = iDescriptor >= 0;
    return iDescriptor;
}

bool CDeathmatchMod::HasPendingWork()
{
    if (m_iSocket < 0)
        return false;
    if (m_bCoreWaits)
        return m_pNet->HasPendingData(m_iSocket, 0);
    // The core asks between its 1-ms naps. Rather than answer at once, wait
    // on the socket for the rest of the sleep but its last millisecond: a
    // datagram still wakes the server at once, and an idle server wakes a
    // few times per frame instead of once per millisecond.
    const uint64_t ullNow = SharedUtil::GetTickCount64();
    const int      iWaitMs = m_ullSleepEnd > ullNow + 1 ? static_cast<int>(std::min<uint64_t>(m_ullSleepEnd - ullNow - 1, IDLE_SLEEP_MS)) : 0;
    return m_pNet->HasPendingData(m_iSocket, iWaitMs);
}

void CDeathmatchMod::GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate)
{
    if (m_bCoreWaits)
    {
        *piSleepMin = 1;
        *piSleepMax = IDLE_WAIT_MS;
        *piFrameRate = 0;
        return;
    }
    // A 1-ms first sleep, then naps that end on a waiting datagram: a query
    // waits about a millisecond. The frame is 25 ms long when idle, so that
    // typed keys (one per frame) keep up with the operator.
    *piSleepMin = 1;
    *piSleepMax = IDLE_SLEEP_MS;
    *piFrameRate = 0;
    m_ullSleepEnd = SharedUtil::GetTickCount64() + IDLE_SLEEP_MS;
}
