// An XML module built only from the contract headers. It remembers the mod
// directory it was given; "ContractXmlModDirectory" answers it.
#include "KvxModuleExports.h"

#include <string>

namespace
{
    std::string g_strModDirectory;
    int         g_iXmlInterface = 0;
}

extern "C" KVX_MODULE_EXPORT void* InitXMLInterface(const char* szModDirectory)
{
    g_strModDirectory = szModDirectory ? szModDirectory : "(null)";
    return &g_iXmlInterface;
}

extern "C" KVX_MODULE_EXPORT const char* ContractXmlModDirectory()
{
    return g_strModDirectory.c_str();
}
