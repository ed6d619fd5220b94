// The HTTP client library (libcurl), loaded at run time by the one back-end
// that needs it: linked into core.so it would add its many dependencies to
// every server's start-up, supervised or not. Holds the library loaded, its
// global set-up done, and the few functions the fleet back-end calls.
//
//     CCurlLibrary curl;
//     if (curl.Load())
//         CURL* pHandle = curl.pfnEasyInit();
#pragma once

#include "CDynamicLibrary.h"
#include "LoadFailureReport.h"

#include <curl/curl.h>

class CCurlLibrary
{
public:
    CCurlLibrary() = default;
    // Undoes the global set-up; nothing of the library may still run.
    ~CCurlLibrary();
    CCurlLibrary(const CCurlLibrary&) = delete;
    CCurlLibrary& operator=(const CCurlLibrary&) = delete;

    // Call on the main thread, before any other thread uses the library.
    // False (after the loader's message) when the library or one of the
    // functions is missing, or its global set-up fails.
    bool Load();
    bool IsLoaded() const { return m_bReady; }

    CURL* (*pfnEasyInit)() = nullptr;
    CURLcode (*pfnEasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*pfnEasyPerform)(CURL*) = nullptr;
    CURLcode (*pfnEasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*pfnEasyCleanup)(CURL*) = nullptr;
    curl_slist* (*pfnSlistAppend)(curl_slist*, const char*) = nullptr;
    void (*pfnSlistFreeAll)(curl_slist*) = nullptr;

private:
    CDynamicLibrary m_Library{ ReportLoadFailureOnConsole };
    void (*m_pfnGlobalCleanup)() = nullptr;
    bool m_bReady = false;
};
