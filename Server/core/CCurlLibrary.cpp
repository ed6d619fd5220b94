/*
 * Loads libcurl at run time and fills the function pointers that callers use directly, so they are
 * valid only after Load has returned true.
 */
#include "CCurlLibrary.h"

CCurlLibrary::~CCurlLibrary()
{
    if (m_bReady && m_pfnGlobalCleanup)
        m_pfnGlobalCleanup();
}

bool CCurlLibrary::Load()
{
    // Keeps a repeated call from doing the global set-up twice, as the destructor undoes it once.
    if (m_bReady)
        return true;
    // The run-time name of the library (its soname), as the package installs it.
    if (!m_Library.Load("libcurl.so.4"))
        return false;

    CURLcode (*pfnGlobalInit)(long) = nullptr;
    const bool bBound = m_Library.BindProcedure("curl_global_init", pfnGlobalInit) && m_Library.BindProcedure("curl_global_cleanup", m_pfnGlobalCleanup) &&
                        m_Library.BindProcedure("curl_easy_init", pfnEasyInit) && m_Library.BindProcedure("curl_easy_setopt", pfnEasySetopt) &&
                        m_Library.BindProcedure("curl_easy_perform", pfnEasyPerform) && m_Library.BindProcedure("curl_easy_getinfo", pfnEasyGetinfo) &&
                        m_Library.BindProcedure("curl_easy_cleanup", pfnEasyCleanup) && m_Library.BindProcedure("curl_slist_append", pfnSlistAppend) &&
                        m_Library.BindProcedure("curl_slist_free_all", pfnSlistFreeAll);
    // The set-up runs only when every function was found. On failure m_bReady stays false, so the
    // destructor does not call into the unloaded library.
    if (!bBound || pfnGlobalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    {
        m_Library.Unload();
        return false;
    }
    m_bReady = true;
    return true;
}
