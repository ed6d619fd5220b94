// The network module's exports: the compatibility handshake with the core
// and the one CNetServer of the process.
#include "CNetServer.h"
#include "KvxModuleExports.h"

namespace
{
    CNetServer g_NetServer;
}

extern "C" KVX_MODULE_EXPORT int32_t CheckCompatibility(uint32_t uiVersion, uintptr_t uiValueOrAddress)
{
    // After a refusal the core asks for our version through a pointer.
    if (uiVersion == 1 && uiValueOrAddress > 1)
    {
        *reinterpret_cast<uint32_t*>(uiValueOrAddress) = KVX_NET_MODULE_VERSION;
        return 0;
    }
    return uiVersion == KVX_NET_MODULE_VERSION ? 1 : 0;
}

extern "C" KVX_MODULE_EXPORT void* InitNetServerInterface()
{
    // The core hands this on as void*; the mod casts it back to the interface.
    return static_cast<CNetServerInterface*>(&g_NetServer);
}
