// The mod's exports: the one deathmatch server object of the process, the
// descriptor the core may wait on for its pending work, and its metrics.
#include "CDeathmatchMod.h"
#include "KvxModuleExports.h"

namespace
{
    CDeathmatchMod g_Mod;
}

extern "C" KVX_MODULE_EXPORT CModServer* InitServer()
{
    return &g_Mod;
}

// Left out of the benchmark's variant, which thereby sleeps as under a core
// that does not know the export.
#ifndef KVX_DEATHMATCH_NO_WAIT_DESCRIPTOR
extern "C" KVX_MODULE_EXPORT int32_t GetPendingWorkDescriptor()
{
    return g_Mod.OfferPendingWorkDescriptor();
}
#endif

extern "C" KVX_MODULE_EXPORT uint32_t GetMetricsText(char* pBuffer, uint32_t uiSize)
{
    return g_Mod.WriteMetricsText(pBuffer, uiSize);
}
