// A game mod built only from the contract headers whose console command
// "crash KIND" crashes inside the mod library in the way that KIND names
// (see tests/crash/CrashKinds.h). It keeps its frames short so that typed
// input reaches it quickly.
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"

#include "../crash/CrashKinds.h"

namespace
{
    class CCrashMod final : public CModServer
    {
    public:
        void Initialize(CServerInterface* pServer) override { m_pServer = pServer; }
        bool Startup(int, char*[]) override
        {
            m_pServer->Printf("crash mod ready\n");
            return true;
        }
        void Shutdown() override {}
        void Pulse() override {}
        void HandleCommand(const char* szCommand) override
        {
            const std::string strCommand = szCommand;
            if (strCommand.rfind("crash ", 0) == 0 && !CrashByName(strCommand.substr(6)))
                m_pServer->Printf("unknown crash kind\n");
        }
        void GetStatusText(char* szBuffer, int iBufferSize) override { snprintf(szBuffer, static_cast<size_t>(iBufferSize), "crash mod"); }
        bool IsFinished() override { return false; }
        bool HasPendingWork() override { return false; }
        void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate) override
        {
            *piSleepMin = 1;
            *piSleepMax = 2;
            *piFrameRate = 0;
        }

    private:
        CServerInterface* m_pServer = nullptr;
    };

    CCrashMod g_Mod;
}

extern "C" KVX_MODULE_EXPORT CModServer* InitServer()
{
    return &g_Mod;
}
