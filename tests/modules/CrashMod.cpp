// A game mod built only from the contract headers whose console command
// "crash KIND" crashes inside the mod library in the way that KIND names
// (see tests/crash/CrashKinds.h). It keeps its frames short so that typed
// input reaches it quickly.
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"

#include "../crash/CrashKinds.h"

#include <thread>

namespace
{
    // "crash atunload": a worker that crashes once the mod's static
    // destructor, which runs inside the core's dlclose of the mod, asks it
    // to end and joins it. The dynamic loader's lock is held all the while.
    class CCrashAtUnload
    {
    public:
        void Arm()
        {
            if (!m_Worker.joinable())
                m_Worker = std::thread([this] {
                    while (!m_bUnloading)
                        usleep(1000);
                    CrashByNullWrite();
                });
        }
        ~CCrashAtUnload()
        {
            if (!m_Worker.joinable())
                return;
            m_bUnloading = true;
            m_Worker.join();
        }

    private:
        std::atomic<bool> m_bUnloading{ false };
        std::thread       m_Worker;
    };
    CCrashAtUnload g_CrashAtUnload;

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
            if (strCommand == "crash atunload")
            {
                g_CrashAtUnload.Arm();
                m_pServer->Printf("armed for unload\n");
            }
            else if (strCommand == "crash later")
            {
                m_pServer->Printf("crashing in two seconds\n");
                CrashByName("later");
            }
            else if (strCommand.rfind("crash ", 0) == 0 && !CrashByName(strCommand.substr(6)))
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
