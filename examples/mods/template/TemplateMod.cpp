// The smallest complete mod: every operation the server calls, each with a
// note on when it is called, and the one export the server looks for. It
// says hello, counts its frames, shows its uptime in the status bar and
// answers every command it is given. The server makes every call on its
// main thread, one at a time.
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"
#include "SharedUtil.Time.h"

#include <cstdint>
#include <cstdio>

namespace
{
    class CTemplateMod final : public CModServer
    {
    public:
        // Once, right after InitServer. The interface stays valid until the
        // mod is unloaded; keep it.
        void Initialize(CServerInterface* pServer) override { m_pServer = pServer; }

        // Once, after Initialize, with the server's whole command line.
        // Read options and open what the mod needs here; false refuses to
        // start (say why first): the server calls Shutdown, unloads the
        // mod and ends with exit status 3.
        bool Startup(int, char*[]) override
        {
            m_ullStartTime = SharedUtil::GetTickCount64();
            m_pServer->Printf("Template mod started; type 'quit' to stop.\n");
            return true;
        }

        // After a refused Startup and when the server unloads the mod (quit,
        // reset, the mod finishing). Close everything Startup opened: after
        // a reset the same object is started again.
        void Shutdown() override { m_pServer->Printf("Template mod stopped after %llu frames.\n", static_cast<unsigned long long>(m_ullFrames)); }

        // Once per frame: the mod's work. It must not block; a frame that
        // takes long delays the console and every other mod operation.
        void Pulse() override { ++m_ullFrames; }

        // A line the operator typed that the server did not take itself
        // ("quit", "exit" and "reset" never arrive here), as UTF-8.
        void HandleCommand(const char* szCommand) override { m_pServer->Printf("Unknown command: %s\n", szCommand); }

        // Every frame while the full console shows its status bar: up to
        // iBufferSize - 1 bytes of text in a zero-filled buffer. Bytes
        // 0x80-0x87 (KVX_STATUS_MARK_ in CModServer.h) colour the character
        // after them.
        void GetStatusText(char* szBuffer, int iBufferSize) override
        {
            const unsigned long long ullSeconds = (SharedUtil::GetTickCount64() - m_ullStartTime) / 1000;
            std::snprintf(szBuffer, static_cast<size_t>(iBufferSize), "Template mod  up %llus", ullSeconds);
        }

        // Every frame, after Pulse: true ends the server with exit status 0
        // (or the mod manager's exit code, if the mod set one).
        bool IsFinished() override { return false; }

        // Up to once a millisecond while the server sleeps between frames:
        // true wakes it for the next frame at once.
        bool HasPendingWork() override { return false; }

        // Every frame, before the server sleeps. The values come preset to
        // 20, 40 and 0: sleep at least 20 ms and at most 40 ms (less when
        // HasPendingWork answers true), no frame-rate limit. A rate above 0
        // runs that many frames a second instead and ignores the two sleeps.
        void GetSleepTimes(int32_t*, int32_t*, int32_t*) override {}

    private:
        CServerInterface* m_pServer = nullptr;
        uint64_t          m_ullStartTime = 0;
        uint64_t          m_ullFrames = 0;
    };

    CTemplateMod g_Mod;
}

// The server's entry into the mod, called once per load. The server never
// deletes the object, so a static one is the simplest owner.
extern "C" KVX_MODULE_EXPORT CModServer* InitServer()
{
    return &g_Mod;
}
