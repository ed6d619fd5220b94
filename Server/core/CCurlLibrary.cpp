/*
 * Resolves the libcurl functions by name and runs the global set-up once; m_bReady is set only
 * when all of that succeeded.
 */
#include "CCurlLibrary.h"

namespace
{
    template <class TFunction>
    bool Bind(const CDynamicLibrary& library, const char* szName, TFunction& pfn)
    {
        pfn = reinterpret_cast<TFunction>(library.GetProcedureAddress(szName));
        return pfn != nullptr;
    }
}

CCurlLibrary::~CCurlLibrary()
{
    // The clean-up pointer may be bound although the set-up failed, so m_bReady decides. This body
    // runs before m_Library is destroyed, while the code is still mapped.
    if (m_bReady && m_pfnGlobalCleanup)
        m_pfnGlobalCleanup();
}

bool CCurlLibrary::Load()
{
    if (m_bReady)
        return true;
    // The run-time name of the library (its soname), as the package installs it.
    if (!m_Library.Load("libcurl.so.4"))
        return false;

    CURLcode (*pfnGlobalInit)(long) = nullptr;
    // Stops at the first missing name. Pointers bound before it stay non-null after a failure, so
    // only IsLoaded tells whether they may be called.
    const bool bBound = Bind(m_Library, "curl_global_init", pfnGlobalInit) && Bind(m_Library, "curl_global_cleanup", m_pfnGlobalCleanup) &&
                        Bind(m_Library, "curl_easy_init", pfnEasyInit) && Bind(m_Library, "curl_easy_setopt", pfnEasySetopt) &&
                        Bind(m_Library, "curl_easy_perform", pfnEasyPerform) && Bind(m_Library, "curl_easy_getinfo", pfnEasyGetinfo) &&
                        Bind(m_Library, "curl_easy_cleanup", pfnEasyCleanup) && Bind(m_Library, "curl_slist_append", pfnSlistAppend) &&
                        Bind(m_Library, "curl_slist_free_all", pfnSlistFreeAll);
    if (!bBound || pfnGlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    {
        m_Library.Unload();
        return false;
    }
    m_bReady = true;
    return true;
}
