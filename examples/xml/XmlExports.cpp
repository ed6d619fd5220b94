// The XML module's export: the one CXMLModule of the process, pointed at the
// mod directory of the current run.
#include "CXMLModule.h"
#include "KvxModuleExports.h"

namespace
{
    CXMLModule g_XMLModule;
}

extern "C" KVX_MODULE_EXPORT void* InitXMLInterface(const char* szModDirectory)
{
    g_XMLModule.SetModDirectory(szModDirectory);
    // The core hands this on as void*; the mod casts it back to the interface.
    return static_cast<CXMLInterface*>(&g_XMLModule);
}
