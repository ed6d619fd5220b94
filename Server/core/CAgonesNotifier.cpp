#include "CAgonesNotifier.h"

#include "CAgonesGameServer.h"
#include "Console.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace
{
    // The body of every request is an empty JSON object; the answer is read
    // for its status only.
    size_t DiscardBody(char*, size_t uiSize, size_t uiCount, void*)
    {
        return uiSize * uiCount;
    }
}

std::unique_ptr<CAgonesNotifier> CAgonesNotifier::FromEnvironment()
{
    const unsigned int uiPort = ReadAgonesSdkPort();
    if (uiPort == 0)
        return nullptr;
    auto pCurl = std::make_unique<CCurlLibrary>();
    if (!pCurl->Load())
    {
        PrintMessage("WARNING: AGONES_SDK_HTTP_PORT is set, but the HTTP client library is missing; the SDK server is not told\n");
        return nullptr;
    }
    return std::make_unique<CAgonesNotifier>(uiPort, std::move(pCurl));
}

CAgonesNotifier::CAgonesNotifier(unsigned int uiPort, std::unique_ptr<CCurlLibrary> pCurl) : m_pCurl(std::move(pCurl)), m_uiPort(uiPort)
{
}

CAgonesNotifier::~CAgonesNotifier()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosing = true;
    }
    m_Wake.notify_all();
    if (m_Worker.joinable())
        m_Worker.join();
}

void CAgonesNotifier::Started(const SString&)
{
    if (m_bReadyAsked)
        return;
    m_bReadyAsked = true;
    Queue(&SAgonesRequests::bReady);
}

void CAgonesNotifier::Alive()
{
    Queue(&SAgonesRequests::bHealth);
}

void CAgonesNotifier::Stopping()
{
    Queue(&SAgonesRequests::bShutdown);
}

void CAgonesNotifier::Queue(bool SAgonesRequests::*pbFlag)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending.*pbFlag = true;
    }
    if (!m_Worker.joinable() && !m_bWorkerFailed)
    {
        try
        {
            m_Worker = std::thread([this] { Work(); });
        }
        catch (const std::system_error&)
        {
            m_bWorkerFailed = true;
        }
    }
    m_Wake.notify_all();
}

bool CAgonesNotifier::Post(CURL* pCurl, const char* szPath) const
{
    const bool bAnswered = PostOnce(pCurl, szPath);
    if (!bAnswered)
        m_ullFailed.fetch_add(1, std::memory_order_relaxed);
    return bAnswered;
}

bool CAgonesNotifier::PostOnce(CURL* pCurl, const char* szPath) const
{
    if (!pCurl)
        return false;
    const SString strUrl("http://localhost:%u%s", m_uiPort, szPath);
    m_pCurl->pfnEasySetopt(pCurl, CURLOPT_URL, strUrl.c_str());
    if (m_pCurl->pfnEasyPerform(pCurl) != CURLE_OK)
        return false;
    long lStatus = 0;
    m_pCurl->pfnEasyGetinfo(pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
    return lStatus >= 200 && lStatus < 300;
}

void CAgonesNotifier::PostShutdown(CURL* pCurl) const
{
    const uint64_t ullGiveUpMs = SharedUtil::GetTickCount64() + SHUTDOWN_PATIENCE_MS;
    for (uint64_t ullDelayMs = RETRY_FIRST_MS;; ullDelayMs = std::min(ullDelayMs * 2, RETRY_MAX_MS))
    {
        if (Post(pCurl, "/shutdown"))
            return;
        const uint64_t ullNowMs = SharedUtil::GetTickCount64();
        if (ullNowMs >= ullGiveUpMs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ullDelayMs, ullGiveUpMs - ullNowMs)));
    }
}

void CAgonesNotifier::Work()
{
    const CCurlLibrary& curl = *m_pCurl;
    CURL*               pCurl = curl.pfnEasyInit();
    curl_slist*         pHeaders = curl.pfnSlistAppend(nullptr, "Content-Type: application/json");
    if (pCurl)
    {
        curl.pfnEasySetopt(pCurl, CURLOPT_POST, 1L);
        curl.pfnEasySetopt(pCurl, CURLOPT_POSTFIELDS, "{}");
        curl.pfnEasySetopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
        curl.pfnEasySetopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, REQUEST_TIMEOUT_MS);
        curl.pfnEasySetopt(pCurl, CURLOPT_TIMEOUT_MS, REQUEST_TIMEOUT_MS);
        // Time-outs without signals: this is not the main thread.
        curl.pfnEasySetopt(pCurl, CURLOPT_NOSIGNAL, 1L);
        // The SDK server is on this host; a proxy from the environment must
        // not see these requests.
        curl.pfnEasySetopt(pCurl, CURLOPT_PROXY, "");
        curl.pfnEasySetopt(pCurl, CURLOPT_WRITEFUNCTION, DiscardBody);
    }

    // The SDK server may come up after the game server: /ready is tried
    // again, later each time, until it answers; health pings go out between
    // the tries.
    uint64_t ullReadyRetryMs = 0;
    uint64_t ullReadyDelayMs = RETRY_FIRST_MS;

    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        const auto isDue = [&] {
            return m_bClosing || m_Pending.bShutdown || m_Pending.bHealth || (m_Pending.bReady && SharedUtil::GetTickCount64() >= ullReadyRetryMs);
        };
        if (m_Pending.bReady && ullReadyRetryMs != 0)
        {
            const uint64_t ullNowMs = SharedUtil::GetTickCount64();
            const uint64_t ullWaitMs = ullReadyRetryMs > ullNowMs ? ullReadyRetryMs - ullNowMs : 0;
            m_Wake.wait_for(lock, std::chrono::milliseconds(ullWaitMs), isDue);
        }
        else
            m_Wake.wait(lock, isDue);

        if (m_Pending.bShutdown)
        {
            m_Pending = SAgonesRequests();
            lock.unlock();
            PostShutdown(pCurl);
            lock.lock();
            break;
        }
        if (m_Pending.bReady && SharedUtil::GetTickCount64() >= ullReadyRetryMs)
        {
            lock.unlock();
            const bool bAnswered = Post(pCurl, "/ready");
            lock.lock();
            if (bAnswered)
                m_Pending.bReady = false;
            else
            {
                ullReadyRetryMs = SharedUtil::GetTickCount64() + ullReadyDelayMs;
                ullReadyDelayMs = std::min(ullReadyDelayMs * 2, RETRY_MAX_MS);
            }
            continue;
        }
        if (m_Pending.bHealth)
        {
            // Not retried: the next one is due in two seconds.
            m_Pending.bHealth = false;
            lock.unlock();
            Post(pCurl, "/health");
            lock.lock();
            continue;
        }
        if (m_bClosing)
            break;
    }
    lock.unlock();

    curl.pfnSlistFreeAll(pHeaders);
    if (pCurl)
        curl.pfnEasyCleanup(pCurl);
}
