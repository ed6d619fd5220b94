// Sends one dump to a crash collector: a POST of multipart/form-data with
// the fields that Breakpad-style collectors take (Sentry's minidump
// endpoint, Socorro's collector, the simple self-hosted ones):
//   upload_file_minidump  the dump, with its file name, application/octet-stream
//   prod, ver             "kvx-server" and the server's version
//   crash_report          the crash's report, a text/plain file part (left
//                         out when there is none)
// Each request has a 60-s limit and a 5-s connect limit, and ends at once
// on a stop request. The connection is kept for the next dump.
//
//     CCollectorClient client(url);
//     SCollectorAnswer answer = client.Send(form);
#pragma once

#include "CollectorAnswer.h"
#include "CollectorUrl.h"
#include "SString.h"

#include <cstdint>

struct SUploadForm
{
    SString  strDumpName;
    int      iDumpFd = -1;       // read from here, from offset 0
    uint64_t ullDumpSize = 0;
    SString  strVersion;
    SString  strReport;          // empty: no crash_report part
    SString  strReportName;
};

class CCollectorClient
{
public:
    explicit CCollectorClient(const SCollectorUrl& url);
    ~CCollectorClient();
    CCollectorClient(const CCollectorClient&) = delete;
    CCollectorClient& operator=(const CCollectorClient&) = delete;

    bool             IsReady() const { return m_pEasy && m_pMulti; }
    const SString&   GetShownUrl() const { return m_Url.strShown; }
    SCollectorAnswer Send(const SUploadForm& form);

private:
    void* m_pEasy = nullptr;    // CURL*
    void* m_pMulti = nullptr;   // CURLM*
    SCollectorUrl m_Url;
};

// Once per process, before the first client (libcurl's global set-up).
[[nodiscard]] bool InitCollectorClients();
// After the last client is gone.
void EndCollectorClients();
