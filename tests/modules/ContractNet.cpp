// A network module built only from the contract headers. Its own version is
// KVX_NET_MODULE_VERSION unless KVX_TEST_NET_VERSION (hex) says otherwise; it
// accepts the core only when the two agree.
#include "KvxModuleExports.h"

#include <cstdlib>

namespace
{
    int g_iNetworkInterface = 0;

    uint32_t OwnVersion()
    {
        const char* szVersion = getenv("KVX_TEST_NET_VERSION");
        return szVersion ? static_cast<uint32_t>(strtoul(szVersion, nullptr, 16)) : KVX_NET_MODULE_VERSION;
    }
}

extern "C" KVX_MODULE_EXPORT int32_t CheckCompatibility(uint32_t uiVersion, uintptr_t uiValueOrAddress)
{
    if (uiVersion == 1 && uiValueOrAddress > 1)
    {
        *reinterpret_cast<uint32_t*>(uiValueOrAddress) = OwnVersion();
        return 0;
    }
    return uiVersion == OwnVersion() && uiValueOrAddress == 1 ? 1 : 0;
}

extern "C" KVX_MODULE_EXPORT void* InitNetServerInterface()
{
    return &g_iNetworkInterface;
}
