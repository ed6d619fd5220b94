/*
 * Answers metrics and health requests over HTTP from a thread that the library runs. Start loads
 * the library, binds the socket itself and hands it to the daemon together with this object's
 * address. From then on HandleRequest gets each request on that thread, has Answer build the
 * status and body, and queues the result. The object must therefore stay alive until its
 * destructor has stopped the daemon.
 */
#include "CMetricsEndpoint.h"

#include "CMetricsPublisher.h"
#include "MetricsPage.h"
#include "MonotonicClock.h"
#include "ProcessMetrics.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    const char METRICS_CONTENT_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";
}

CMetricsEndpoint::CMetricsEndpoint(const CMetricsPublisher& publisher) : m_Publisher(publisher)
{
}

CMetricsEndpoint::~CMetricsEndpoint()
{
    // Stopped in the destructor's body, before the members go, because the daemon's code lives in
    // m_Library.
    if (m_pDaemon)
        m_Library.pfnStopDaemon(m_pDaemon);
    // The library closes a listening socket it was given as it stops.
    else if (m_iListenSocket >= 0)
        close(m_iListenSocket);
}

bool CMetricsEndpoint::Start(const SMetricsAddress& address, SString& strError)
{
    if (!m_Library.Load())
    {
        strError = SString("needs the HTTP server library %s", CMicroHttpdLibrary::LIBRARY_NAME);
        return false;
    }

    // The socket is bound here, so that a port in use is reported with
    // the system's reason.
    m_iListenSocket = socket(address.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int iYes = 1;
    if (m_iListenSocket >= 0)
        setsockopt(m_iListenSocket, SOL_SOCKET, SO_REUSEADDR, &iYes, sizeof(iYes));
    // Without this an IPv6 socket may take IPv4 connections too, depending on the system's
    // setting, and clash with an IPv4 listener on the same port.
    if (m_iListenSocket >= 0 && address.bIPv6)
        setsockopt(m_iListenSocket, IPPROTO_IPV6, IPV6_V6ONLY, &iYes, sizeof(iYes));
    if (m_iListenSocket < 0 || bind(m_iListenSocket, reinterpret_cast<const sockaddr*>(&address.address), address.uiAddressLength) != 0 ||
        listen(m_iListenSocket, static_cast<int>(MAX_CONNECTIONS)) != 0)
    {
        // The text is made before close, which could change errno.
        strError = SString("cannot listen: %s", strerror(errno));
        if (m_iListenSocket >= 0)
            close(m_iListenSocket);
        m_iListenSocket = -1;
        return false;
    }
    // Port 0 lets the system choose, so the real port is asked back from the socket.
    sockaddr_storage bound = {};
    socklen_t        uiBoundLength = sizeof(bound);
    getsockname(m_iListenSocket, reinterpret_cast<sockaddr*>(&bound), &uiBoundLength);
    m_usPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                 : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

    const unsigned int uiFlags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ITC | (address.bIPv6 ? MHD_USE_IPv6 : 0);
    // The options are read up to MHD_OPTION_END with no type check, so each value must have the
    // exact type its option expects. The port argument is 0 because the listening socket is given.
    m_pDaemon = m_Library.pfnStartDaemon(uiFlags, 0, nullptr, nullptr, &CMetricsEndpoint::HandleRequest, this, MHD_OPTION_LISTEN_SOCKET,
                                         m_iListenSocket, MHD_OPTION_CONNECTION_LIMIT, MAX_CONNECTIONS, MHD_OPTION_CONNECTION_TIMEOUT,
                                         CONNECTION_TIMEOUT_S, MHD_OPTION_END);
    if (!m_pDaemon)
    {
        strError = "cannot start the HTTP server";
        // No daemon took the socket over, so it is closed here, and -1 keeps the destructor from
        // closing it again.
        close(m_iListenSocket);
        m_iListenSocket = -1;
        return false;
    }
    return true;
}

CMetricsEndpoint::SAnswer CMetricsEndpoint::Answer(const char* szMethod, const char* szPath) const
{
    SAnswer answer;
    if (strcmp(szMethod, "GET") != 0 && strcmp(szMethod, "HEAD") != 0)
    {
        answer.uiStatus = 405;
        answer.strBody = "only GET and HEAD\n";
        return answer;
    }
    if (strcmp(szPath, "/metrics") == 0)
    {
        answer.uiStatus = 200;
        answer.szContentType = METRICS_CONTENT_TYPE;
        // The temporary shared pointer from Latest lives until the page is made, so a Publish
        // meanwhile cannot free the snapshot; before the first Publish the pointer is null.
        answer.strBody = RenderMetricsPage(m_Publisher.Latest().get(), m_Publisher.GetFrames(), ReadProcessMetrics());
    }
    else if (strcmp(szPath, "/healthz") == 0)
    {
        // A last frame 6200 ms ago gives 503 and "no frame for 6.2 s"; exactly 5000 ms is already
        // too old.
        const int64_t llAgeMs = (SysIo::MonotonicNs() - m_Publisher.GetAliveNs()) / 1000000;
        answer.uiStatus = llAgeMs < HEALTHY_FRAME_AGE_MS ? 200 : 503;
        answer.strBody = answer.uiStatus == 200 ? SString("ok\n") : SString("no frame for %.1f s\n", static_cast<double>(llAgeMs) / 1000.0);
    }
    else if (strcmp(szPath, "/readyz") == 0)
    {
        answer.uiStatus = m_Publisher.IsReady() ? 200 : 503;
        answer.strBody = answer.uiStatus == 200 ? "ready\n" : "not ready\n";
    }
    else
        answer.strBody = "not found\n";
    return answer;
}

// Runs on the HTTP thread.
MHD_Result CMetricsEndpoint::HandleRequest(void* pContext, MHD_Connection* pConnection, const char* szUrl, const char* szMethod,
                                           const char*, const char*, size_t* puiUploadSize, void**)
{
    const CMetricsEndpoint& endpoint = *static_cast<const CMetricsEndpoint*>(pContext);
    // A body is not wanted: the answer goes out at once, and what was
    // sent is dropped.
    if (puiUploadSize)
        *puiUploadSize = 0;
    const SAnswer        answer = endpoint.Answer(szMethod ? szMethod : "", szUrl ? szUrl : "");
    const CMicroHttpdLibrary& mhd = endpoint.m_Library;
    // The body belongs to the local answer and is gone on return, so the library must copy it.
    MHD_Response* pResponse = mhd.pfnCreateResponseFromBuffer(answer.strBody.size(), const_cast<char*>(answer.strBody.data()), MHD_RESPMEM_MUST_COPY);
    if (!pResponse)
        return MHD_NO;
    mhd.pfnAddResponseHeader(pResponse, "Content-Type", answer.szContentType);
    if (answer.uiStatus == 405)
        mhd.pfnAddResponseHeader(pResponse, "Allow", "GET, HEAD");
    // Queueing takes a reference of its own; the destroy below gives up only ours, whether or not
    // queueing worked.
    const MHD_Result eResult = mhd.pfnQueueResponse(pConnection, answer.uiStatus, pResponse);
    mhd.pfnDestroyResponse(pResponse);
    return eResult;
}
