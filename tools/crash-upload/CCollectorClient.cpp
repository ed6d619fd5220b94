/*
 * Posts one crash dump at a time through libcurl and reports either the collector's HTTP status or
 * why no answer came. The transfer runs on a multi handle rather than as one blocking call, so
 * that the wait can also watch for a stop request. The dump is not loaded into memory: libcurl
 * pulls it from the descriptor through callbacks. The form, the headers and the read position live
 * only as long as one call of Send, while the two curl handles stay, and with them the open
 * connection.
 */
#include "CCollectorClient.h"

#include "StopSignal.h"

#include <algorithm>
#include <cerrno>
#include <curl/curl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
    // Covers the whole request, connecting and uploading included, so a large dump on a slow line
    // can run into it.
    constexpr long   REQUEST_LIMIT_MS = 60000;
    constexpr long   CONNECT_LIMIT_MS = 5000;
    // Enough for any id and for the quoted part of an error.
    constexpr size_t MAX_BODY_KEPT = 64 * 1024;
    // The longest single wait. Socket activity, libcurl's own timers and the stop descriptor end
    // it sooner; without a stop descriptor, this is how late a stop request may be noticed.
    constexpr int    POLL_MS = 1000;

    // The read position shared by the two callbacks below. ullOffset never passes ullSize: reads
    // are capped by what is left, and seeks beyond the end are refused.
    struct SDumpSource
    {
        int      iFd;
        uint64_t ullSize;
        uint64_t ullOffset;
    };

    // Hands libcurl the next piece of the dump; 0 tells it that the part is complete. With 100000
    // bytes to send and a 65536-byte buffer, full reads give 65536, then 34464, then 0. pread
    // takes its position from ullOffset, so the descriptor's own position is neither used nor
    // moved.
    size_t ReadDump(char* pBuffer, size_t uiSize, size_t uiCount, void* pContext)
    {
        SDumpSource& source = *static_cast<SDumpSource*>(pContext);
        const uint64_t ullLeft = source.ullSize - source.ullOffset;
        // A file that has grown since it was measured is sent only up to the measured size, which
        // is the length the request announces.
        const size_t   uiWanted = static_cast<size_t>(std::min<uint64_t>(ullLeft, uiSize * uiCount));
        if (uiWanted == 0)
            return 0;
        ssize_t iRead;
        do
            iRead = pread(source.iFd, pBuffer, uiWanted, static_cast<off_t>(source.ullOffset));
        while (iRead < 0 && errno == EINTR);
        // A file that shrank since it was measured is not sent cut.
        if (iRead <= 0)
            return CURL_READFUNC_ABORT;
        source.ullOffset += static_cast<uint64_t>(iRead);
        return static_cast<size_t>(iRead);
    }

    // Lets libcurl go back and send the dump again, for example when a kept connection turns out
    // to be closed. Only absolute positions are taken; the end itself is a valid one.
    int SeekDump(void* pContext, curl_off_t offset, int iOrigin)
    {
        SDumpSource& source = *static_cast<SDumpSource*>(pContext);
        if (iOrigin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > source.ullSize)
            return CURL_SEEKFUNC_CANTSEEK;
        source.ullOffset = static_cast<uint64_t>(offset);
        return CURL_SEEKFUNC_OK;
    }

    // Keeps the start of the answer and drops the rest. With 65000 bytes kept and 1000 arriving,
    // 536 are added, yet 1000 is returned: libcurl takes a smaller count as a write error and
    // would end the transfer.
    size_t KeepBody(char* pData, size_t uiSize, size_t uiCount, void* pContext)
    {
        SString&     strBody = *static_cast<SString*>(pContext);
        const size_t uiBytes = uiSize * uiCount;
        if (strBody.size() < MAX_BODY_KEPT)
            strBody.append(pData, std::min(uiBytes, MAX_BODY_KEPT - strBody.size()));
        return uiBytes;
    }

    // No answer now, but perhaps later: the collector is down, slow or
    // not reachable yet.
    bool IsTransient(CURLcode eCode)
    {
        switch (eCode)
        {
            case CURLE_COULDNT_CONNECT:
            case CURLE_COULDNT_RESOLVE_HOST:
            case CURLE_COULDNT_RESOLVE_PROXY:
            // Both time limits end in this code, the one for connecting and the one for the whole
            // request.
            case CURLE_OPERATION_TIMEDOUT:
            case CURLE_SEND_ERROR:
            case CURLE_RECV_ERROR:
            case CURLE_GOT_NOTHING:
            case CURLE_PARTIAL_FILE:
                return true;
            // Anything else, such as a failed certificate check or a dump that could not be read,
            // is not expected to go away by waiting.
            default:
                return false;
        }
    }

    // Owns the form, so the early return in Send frees it too. AddText needs no lasting strValue,
    // as curl_mime_data copies the bytes.
    struct SMime
    {
        explicit SMime(CURL* pEasy) : pMime(curl_mime_init(pEasy)) {}
        ~SMime() { curl_mime_free(pMime); }
        bool AddText(const char* szName, const SString& strValue)
        {
            curl_mimepart* pPart = curl_mime_addpart(pMime);
            return pPart && curl_mime_name(pPart, szName) == CURLE_OK && curl_mime_data(pPart, strValue.data(), strValue.size()) == CURLE_OK;
        }
        curl_mime* pMime;
    };

    struct SHeaders
    {
        ~SHeaders() { curl_slist_free_all(pList); }
        curl_slist* pList = nullptr;
    };
}

bool InitCollectorClients()
{
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

void EndCollectorClients()
{
    curl_global_cleanup();
}

// Either handle may come back null; IsReady reports that.
CCollectorClient::CCollectorClient(const SCollectorUrl& url) : m_Url(url)
{
    m_pEasy = curl_easy_init();
    m_pMulti = curl_multi_init();
}

CCollectorClient::~CCollectorClient()
{
    if (m_pEasy)
        curl_easy_cleanup(static_cast<CURL*>(m_pEasy));
    if (m_pMulti)
        curl_multi_cleanup(static_cast<CURLM*>(m_pMulti));
}

// Call it only when IsReady is true, as the handles are used unchecked. The descriptor in the form
// stays the caller's and is not closed here.
SCollectorAnswer CCollectorClient::Send(const SUploadForm& form)
{
    SCollectorAnswer answer;
    CURL*            pEasy = static_cast<CURL*>(m_pEasy);
    CURLM*           pMulti = static_cast<CURLM*>(m_pMulti);
    // The dump's part keeps this address, so source has to live until the transfer has ended.
    SDumpSource      source = { form.iDumpFd, form.ullDumpSize, 0 };

    // The text fields first, so that a collector that streams the body
    // knows the product before the dump arrives.
    SMime mime(pEasy);
    bool  bBuilt = mime.pMime && mime.AddText("prod", "kvx-server") && mime.AddText("ver", form.strVersion);
    if (bBuilt)
    {
        curl_mimepart* pDump = curl_mime_addpart(mime.pMime);
        // The size is given up front, so libcurl can announce the length of the body. There is no
        // function to free the context, because source is on the stack.
        bBuilt = pDump && curl_mime_name(pDump, "upload_file_minidump") == CURLE_OK &&
                 curl_mime_data_cb(pDump, static_cast<curl_off_t>(form.ullDumpSize), ReadDump, SeekDump, nullptr, &source) == CURLE_OK &&
                 curl_mime_filename(pDump, form.strDumpName.c_str()) == CURLE_OK &&
                 curl_mime_type(pDump, "application/octet-stream") == CURLE_OK;
    }
    if (bBuilt && !form.strReport.empty())
    {
        curl_mimepart* pReport = curl_mime_addpart(mime.pMime);
        bBuilt = pReport && curl_mime_name(pReport, "crash_report") == CURLE_OK &&
                 curl_mime_data(pReport, form.strReport.data(), form.strReport.size()) == CURLE_OK &&
                 curl_mime_filename(pReport, form.strReportName.c_str()) == CURLE_OK && curl_mime_type(pReport, "text/plain") == CURLE_OK;
    }
    // No "Expect: 100-continue" round trip before the body.
    SHeaders headers;
    // A name with nothing after its colon makes libcurl leave out the header it would add by
    // itself.
    headers.pList = curl_slist_append(nullptr, "Expect:");
    if (!bBuilt || !headers.pList)
    {
        answer.strTransportError = "cannot build the request (out of memory)";
        return answer;
    }

    // Clears the options of the previous call but keeps live connections. It must come before the
    // options below, which it would otherwise wipe out.
    curl_easy_reset(pEasy);
    curl_easy_setopt(pEasy, CURLOPT_URL, m_Url.strFull.c_str());
    // Only the scheme that was checked, and no redirects: a dump goes
    // nowhere but where the operator said.
    curl_easy_setopt(pEasy, CURLOPT_PROTOCOLS_STR, m_Url.strScheme.c_str());
    curl_easy_setopt(pEasy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(pEasy, CURLOPT_MIMEPOST, mime.pMime);
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, headers.pList);
    curl_easy_setopt(pEasy, CURLOPT_USERAGENT, "kvx-crash-upload");
    curl_easy_setopt(pEasy, CURLOPT_TIMEOUT_MS, REQUEST_LIMIT_MS);
    curl_easy_setopt(pEasy, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_LIMIT_MS);
    curl_easy_setopt(pEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(pEasy, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(pEasy, CURLOPT_WRITEDATA, &answer.strBody);

    // Stays in place if the transfer cannot be started or driven, so those cases end in the error
    // branch below and not as a success.
    CURLcode eResult = CURLE_FAILED_INIT;
    if (curl_multi_add_handle(pMulti, pEasy) == CURLM_OK)
    {
        for (;;)
        {
            int iRunning = 0;
            if (curl_multi_perform(pMulti, &iRunning) != CURLM_OK)
                break;
            int      iLeft = 0;
            CURLMsg* pMessage = nullptr;
            bool     bFinished = false;
            // curl_multi_perform only tells whether the handles could be driven; how the transfer
            // itself ended comes as a message. The result is copied out here because the message
            // does not survive removing the handle.
            while ((pMessage = curl_multi_info_read(pMulti, &iLeft)))
                if (pMessage->msg == CURLMSG_DONE)
                {
                    eResult = pMessage->data.result;
                    bFinished = true;
                }
            if (bFinished || iRunning == 0)
                break;
            // The stop descriptor is watched together with libcurl's sockets, so a stop request
            // ends the wait at once.
            curl_waitfd stop = { GetStopDescriptor(), CURL_WAIT_POLLIN, 0 };
            curl_multi_poll(pMulti, stop.fd >= 0 ? &stop : nullptr, stop.fd >= 0 ? 1 : 0, POLL_MS, nullptr);
            // Looked at only after the check for the end, so an answer that is already complete is
            // kept even if a stop request came meanwhile.
            if (IsStopRequested())
            {
                answer.bStopped = true;
                eResult = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
        }
        // Each way out of the loop passes here: the handle must leave the multi handle before the
        // next call can add it again.
        curl_multi_remove_handle(pMulti, pEasy);
    }

    // CURLE_OK means that an answer arrived, whatever its status. A 503 comes through here as
    // well, with iStatus set and no transport error.
    if (eResult == CURLE_OK)
    {
        long lStatus = 0;
        curl_easy_getinfo(pEasy, CURLINFO_RESPONSE_CODE, &lStatus);
        answer.iStatus = static_cast<int>(lStatus);
        curl_off_t retryAfter = 0;
        // libcurl gives 0 when the collector sent no Retry-After; the field then keeps its
        // default.
        if (curl_easy_getinfo(pEasy, CURLINFO_RETRY_AFTER, &retryAfter) == CURLE_OK && retryAfter > 0)
            answer.lRetryAfterSeconds = static_cast<long>(retryAfter);
    }
    else if (answer.bStopped)
        answer.strTransportError = "stopped";
    else
    {
        answer.strTransportError = curl_easy_strerror(eResult);
        answer.bTransient = IsTransient(eResult);
    }
    // The options point into this call's form.
    curl_easy_setopt(pEasy, CURLOPT_MIMEPOST, nullptr);
    curl_easy_setopt(pEasy, CURLOPT_HTTPHEADER, nullptr);
    return answer;
}
