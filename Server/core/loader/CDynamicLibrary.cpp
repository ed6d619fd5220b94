/*
 * Keeps one dlopen handle, null when nothing is loaded; a new load and the destructor both release
 * the old one through Unload, so a handle is closed once.
 */
#include "CDynamicLibrary.h"

#include <dlfcn.h>

#include <cstdio>

void PrintLoadFailure(const char* szPath, const char* szError)
{
    (void)szPath;
    printf("%s\n", szError ? szError : "");
}

CDynamicLibrary::~CDynamicLibrary()
{
    Unload();
}

bool CDynamicLibrary::Load(const char* szPath)
{
    Unload();

    m_pLibrary = dlopen(szPath, RTLD_NOW);
    if (!m_pLibrary)
    {
        // Fetched once and kept, because dlerror clears its text when it answers.
        const char* szError = dlerror();
        if (m_pfnReportFailure)
            m_pfnReportFailure(szPath, szError);
    }

    return m_pLibrary != nullptr;
}

void CDynamicLibrary::Unload()
{
    if (m_pLibrary)
    {
        // Addresses looked up earlier must not be used after this.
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
