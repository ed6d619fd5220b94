#include "CDynamicLibrary.h"

#include <dlfcn.h>

// The launcher and the core compile this same file; they differ only in
// where a failed load is reported. The launcher has no console and prints
// the loader's text as it is.
#ifdef KVX_LAUNCHER
#include <cstdio>
static void ReportLoadFailure(const char* szPath, const char* szError)
{
    (void)szPath;
    printf("%s\n", szError ? szError : "");
}
#else
#include "Console.h"
static void ReportLoadFailure(const char* szPath, const char* szError)
{
    if (szError)
        PrintMessage("%s\n", szError);
    else
        PrintMessage("Loading %s failed\n", szPath);
}
#endif

CDynamicLibrary::~CDynamicLibrary()
{
    Unload();
}

bool CDynamicLibrary::Load(const char* szPath)
{
    Unload();

    m_pLibrary = dlopen(szPath, RTLD_NOW);
    if (!m_pLibrary)
        ReportLoadFailure(szPath, dlerror());

    return m_pLibrary != nullptr;
}

void CDynamicLibrary::Unload()
{
    if (m_pLibrary)
    {
        dlclose(m_pLibrary);
        m_pLibrary = nullptr;
    }
}

void* CDynamicLibrary::GetProcedureAddress(const char* szName) const
{
    if (!m_pLibrary)
        return nullptr;

    // Clear a stale error so that the check below sees only this lookup's.
    dlerror();
    void* pSymbol = dlsym(m_pLibrary, szName);
    if (dlerror())
        return nullptr;
    return pSymbol;
}
