// The mod's export: the one deathmatch server object of the process.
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
