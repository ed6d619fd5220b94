// A game mod built only from the contract headers, as an outside author
// would build one. Every operation appends a line to a log that the test
// reads through "ContractModLog"; Pulse calls each operation of the server
// interface and of the mod manager once, so the test can see that every slot
// reaches the operation of the same name.
#include "CModManager.h"
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
    // Lives as long as the library stays loaded. Startup and Shutdown leave it alone, so lines
    // pile up until ContractModClearLog empties it.
    std::string g_strLog;

    void Log(const std::string& strLine)
    {
        g_strLog += strLine;
        g_strLog += "\n";
    }

    // Flags and characters widen to long long here, so true is logged as 1 and a zero byte as 0,
    // not as text.
    std::string Number(long long llValue)
    {
        return std::to_string(llValue);
    }

    std::string Pointer(const void* pValue)
    {
        char szText[32];
        snprintf(szText, sizeof(szText), "%p", pValue);
        return szText;
    }

    class CContractMod final : public CModServer
    {
    public:
        void Initialize(CServerInterface* pServer) override
        {
            m_pServer = pServer;
            Log("Initialize " + Pointer(pServer));
        }

        // The arguments "a --refuse" log "Startup 2 a --refuse" and return false; without that
        // exact word the start succeeds.
        bool Startup(int iArgumentCount, char* szArguments[]) override
        {
            std::string strLine = "Startup " + Number(iArgumentCount);
            bool        bRefuse = false;
            for (int i = 0; i < iArgumentCount; ++i)
            {
                strLine += std::string(" ") + szArguments[i];
                // Accumulates instead of returning at once, so the line still lists the arguments
                // after the refusing one.
                bRefuse |= strcmp(szArguments[i], "--refuse") == 0;
            }
            Log(strLine);
            return !bRefuse;
        }

        void Shutdown() override { Log("Shutdown"); }

        void Pulse() override
        {
            Log("Pulse");
            // Without a server from Initialize, the log gains "Pulse" and nothing else.
            if (!m_pServer)
                return;
            Log("server.GetNetworkInterface " + Pointer(m_pServer->GetNetworkInterface()));
            CModManager* pManager = m_pServer->GetModManager();
            Log("server.GetModManager " + Pointer(pManager));
            Log("server.GetXMLInterface " + Pointer(m_pServer->GetXMLInterface()));
            Log(std::string("server.GetModDirectory ") + m_pServer->GetModDirectory());
            Log("server.MakeAbsolutePath " + m_pServer->MakeAbsolutePath("data/a.txt"));
            // The one call here that adds no line to the log: its text, "server.Printf 42 text",
            // goes to the server, and shows that variable arguments get through.
            m_pServer->Printf("server.Printf %d %s\n", 42, "text");
            Log("server.IsRequestingExit " + Number(m_pServer->IsRequestingExit()));
            Log("server.ClearInput " + Number(m_pServer->ClearInput()));
            Log("server.FlushInput " + Number(m_pServer->FlushInput()));
            Log(std::string("server.GetFleetAddress ") + m_pServer->GetFleetAddress());
            Log("server.GetFleetPort game " + Number(m_pServer->GetFleetPort("game")) + " other " + Number(m_pServer->GetFleetPort("other")));
            // A null manager has already been logged above; stopping here keeps the server's lines
            // and skips the manager's.
            if (!pManager)
                return;
            Log("manager.Reserved " + Pointer(pManager->Reserved()));
            Log(std::string("manager.GetBaseDirectory ") + pManager->GetBaseDirectory());
            Log(std::string("manager.GetModDirectory ") + pManager->GetModDirectory());
            Log("manager.MakeModPath " + pManager->MakeModPath("maps\\x.map"));
            // Set before it is read back, so the next line shows 7 only if both slots work. The
            // code stays set after Pulse returns.
            pManager->SetExitCode(7);
            Log("manager.GetExitCode " + Number(pManager->GetExitCode()));
        }

        void HandleCommand(const char* szCommand) override { Log(std::string("HandleCommand ") + szCommand); }

        void GetStatusText(char* szBuffer, int iBufferSize) override
        {
            // Reads the buffer before filling it, so the caller must pass at least one initialised
            // byte; a cleared buffer logs 0.
            Log("GetStatusText " + Number(iBufferSize) + " first byte " + Number(szBuffer[0]));
            snprintf(szBuffer, static_cast<size_t>(iBufferSize), "players: 3");
        }

        bool IsFinished() override
        {
            Log("IsFinished");
            return true;
        }

        bool HasPendingWork() override
        {
            Log("HasPendingWork");
            return false;
        }

        void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate) override
        {
            // The values are read as well as written: incoming 20, 40 and 50 are logged before 5,
            // 50 and 60 replace them.
            Log("GetSleepTimes " + Number(*piSleepMin) + " " + Number(*piSleepMax) + " " + Number(*piFrameRate));
            *piSleepMin = 5;
            *piSleepMax = 50;
            *piFrameRate = 60;
        }

    private:
        CServerInterface* m_pServer = nullptr;
    };

    CContractMod g_Mod;
}

// Returns the same static object on each call, so the caller must not delete it.
extern "C" KVX_MODULE_EXPORT CModServer* InitServer()
{
    Log("InitServer");
    return &g_Mod;
}

// The pointer is into the live string: copy the text before the next logged operation or clear,
// which may invalidate it.
extern "C" KVX_MODULE_EXPORT const char* ContractModLog()
{
    return g_strLog.c_str();
}

extern "C" KVX_MODULE_EXPORT void ContractModClearLog()
{
    g_strLog.clear();
}
