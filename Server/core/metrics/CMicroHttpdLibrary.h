// The HTTP server library (libmicrohttpd), loaded at run time only when the
// metrics endpoint is asked for, so that a server without it neither links
// nor loads it. Holds the library loaded and the few functions the endpoint
// calls.
//
//     CMicroHttpdLibrary mhd;
//     if (mhd.Load())
//         MHD_Daemon* pDaemon = mhd.pfnStartDaemon(...);
#pragma once

#include "CDynamicLibrary.h"

#include <microhttpd.h>

class CMicroHttpdLibrary
{
public:
    // The run-time name of the library (its soname), as the package installs it.
    static constexpr const char* LIBRARY_NAME = "libmicrohttpd.so.12";

    CMicroHttpdLibrary() = default;
    CMicroHttpdLibrary(const CMicroHttpdLibrary&) = delete;
    CMicroHttpdLibrary& operator=(const CMicroHttpdLibrary&) = delete;

    // False (after the loader's message) when the library or one of the
    // functions is missing.
    bool Load();
    bool IsLoaded() const { return m_bReady; }

    MHD_Daemon* (*pfnStartDaemon)(unsigned int, uint16_t, MHD_AcceptPolicyCallback, void*, MHD_AccessHandlerCallback, void*, ...) = nullptr;
    void (*pfnStopDaemon)(MHD_Daemon*) = nullptr;
    MHD_Response* (*pfnCreateResponseFromBuffer)(size_t, void*, enum MHD_ResponseMemoryMode) = nullptr;
    enum MHD_Result (*pfnAddResponseHeader)(MHD_Response*, const char*, const char*) = nullptr;
    enum MHD_Result (*pfnQueueResponse)(MHD_Connection*, unsigned int, MHD_Response*) = nullptr;
    void (*pfnDestroyResponse)(MHD_Response*) = nullptr;

private:
    CDynamicLibrary m_Library;
    bool            m_bReady = false;
};
