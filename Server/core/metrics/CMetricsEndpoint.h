// The HTTP endpoint of the metrics and the health probes, on a thread of the
// HTTP library's own: GET and HEAD of /metrics (the text format 0.0.4),
// /healthz (200 while the main loop finished a frame within the last 5 s)
// and /readyz (200 while the mod runs). It reads only the publisher and
// /proc, never the main loop's state and never the mod. Bounded: at most 16
// connections, each closed after 5 s without progress.
//
//     CMetricsEndpoint endpoint(publisher);
//     SString strError;
//     if (!endpoint.Start(address, strError)) ...
#pragma once

#include "CMicroHttpdLibrary.h"
#include "MetricsAddress.h"
#include "SString.h"

#include <cstdint>

class CMetricsPublisher;

class CMetricsEndpoint
{
public:
    static constexpr unsigned int MAX_CONNECTIONS = 16;
    static constexpr unsigned int CONNECTION_TIMEOUT_S = 5;
    static constexpr int64_t      HEALTHY_FRAME_AGE_MS = 5000;

    explicit CMetricsEndpoint(const CMetricsPublisher& publisher);
    // Stops the thread; no request runs afterwards.
    ~CMetricsEndpoint();
    CMetricsEndpoint(const CMetricsEndpoint&) = delete;
    CMetricsEndpoint& operator=(const CMetricsEndpoint&) = delete;

    // Loads the HTTP library, listens and starts serving; false with the
    // reason in strError.
    bool Start(const SMetricsAddress& address, SString& strError);
    bool IsRunning() const { return m_pDaemon != nullptr; }
    // The port listened on (the chosen one for port 0).
    uint16_t GetPort() const { return m_usPort; }

    // One request's answer: status, content type and body.
    struct SAnswer
    {
        unsigned int uiStatus = 404;
        const char*  szContentType = "text/plain; charset=utf-8";
        SString      strBody;
    };
    // Runs on the HTTP thread.
    SAnswer Answer(const char* szMethod, const char* szPath) const;

private:
    static MHD_Result HandleRequest(void* pContext, MHD_Connection* pConnection, const char* szUrl, const char* szMethod,
                                    const char* szVersion, const char* pUploadData, size_t* puiUploadSize, void** ppRequestContext);

    const CMetricsPublisher& m_Publisher;
    CMicroHttpdLibrary       m_Library;
    MHD_Daemon*              m_pDaemon = nullptr;
    int                      m_iListenSocket = -1;
    uint16_t                 m_usPort = 0;
};
