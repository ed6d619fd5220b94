/*
 * Reports the game server's life to the SDK server by HTTP POST without making the caller wait for
 * the answers. Started, Alive and Stopping set flags in m_Pending through Queue, which starts two
 * workers on first use and wakes them. Work sends /ready and /shutdown, WorkHealth sends /health,
 * each with a libcurl handle of its own. Failures come back through m_Problems, which the workers
 * fill with Note and TellProblems prints. m_Mutex guards the flags and the problems and is
 * released while a request runs.
 */
#include "CAgonesNotifier.h"

#include "CAgonesGameServer.h"
#include "Console.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace
{
    // The body of every request is an empty JSON object; the answer is read
    // for its status, and at most MAX_ANSWER_BYTES of it are taken in.
    size_t DiscardBody(char*, size_t uiSize, size_t uiCount, void* pUser)
    {
        size_t&      uiRead = *static_cast<size_t*>(pUser);
        const size_t uiBytes = uiSize * uiCount;
        if (uiRead + uiBytes > CAgonesNotifier::MAX_ANSWER_BYTES)
            return 0;   // a short count ends the transfer
        uiRead += uiBytes;
        return uiBytes;
    }

    // Progress of a health request: non-zero ends it.
    int EndHealthRequest(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        // pUser is the address of m_bHealthEnding, set in MakeHandle. A non-zero result makes the
        // transfer end with CURLE_ABORTED_BY_CALLBACK, which Post does not count as a failure.
        return static_cast<const std::atomic<bool>*>(pUser)->load() ? 1 : 0;
    }

    // Indexed by EProblem, so the order must match the enum. Each text continues the sentence "The
    // fleet's SDK server on port N ...".
    const char* const PROBLEM_TEXTS[] = {
        "refused /ready",
        "refused /health",
        "did not answer",
    };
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

// Starts no thread; the first Queue does. pCurl must already be loaded, because the workers call
// its function pointers unchecked.
CAgonesNotifier::CAgonesNotifier(unsigned int uiPort, std::unique_ptr<CCurlLibrary> pCurl) : m_pCurl(std::move(pCurl)), m_uiPort(uiPort)
{
}

// m_bClosing is set under the lock so that a worker about to sleep cannot miss it. Both threads
// must be joined before the members they use go away. Work looks at a pending /shutdown before
// m_bClosing, so that request is still sent, and this may wait for a request under way plus the
// shutdown patience.
CAgonesNotifier::~CAgonesNotifier()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bClosing = true;
    }
    m_bHealthEnding = true;
    m_Wake.notify_all();
    if (m_HealthWorker.joinable())
        m_HealthWorker.join();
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

// A flag and not a count: while a /health is still waiting to be sent, further calls add nothing.
void CAgonesNotifier::Alive()
{
    Queue(&SAgonesRequests::bHealth);
    TellProblems(SharedUtil::GetTickCount64());
}

void CAgonesNotifier::Stopping()
{
    TellProblems(SharedUtil::GetTickCount64());
    // Set before the wake-up, so that a health request under way is cut off and a queued one is
    // not begun.
    m_bHealthEnding = true;
    Queue(&SAgonesRequests::bShutdown);
}

void CAgonesNotifier::Queue(bool SAgonesRequests::*pbFlag)
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending.*pbFlag = true;
    }
    // The flag is already set, so a new worker finds it at its first look. After a failed start no
    // other is tried.
    if (!m_Worker.joinable() && !m_bWorkerFailed)
    {
        try
        {
            m_Worker = std::thread([this] { Work(); });
            m_HealthWorker = std::thread([this] { WorkHealth(); });
        }
        catch (const std::system_error&)
        {
            m_bWorkerFailed = true;
        }
    }
    // Both workers sleep on the same condition variable; waking just one could wake the one with
    // nothing to do.
    m_Wake.notify_all();
}

void CAgonesNotifier::Note(EProblem eProblem, const SString& strReason)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    SProblem& problem = m_Problems[eProblem];
    ++problem.ullUntold;
    problem.strLastReason = strReason;
}

// Warned of at 1000 ms, a problem that then happens 30 more times stays silent until the first
// call at 61000 ms or later, which prints the 30 and starts counting anew.
void CAgonesNotifier::TellProblems(uint64_t ullNowMs)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (int i = 0; i < PROBLEM_COUNT; ++i)
    {
        SProblem& problem = m_Problems[i];
        if (problem.ullUntold == 0 || (problem.bTold && ullNowMs < problem.ullToldAtMs + WARNING_INTERVAL_MS))
            continue;
        if (!problem.bTold)
            PrintMessage("WARNING: The fleet's SDK server on port %u %s: %s\n", m_uiPort, PROBLEM_TEXTS[i], problem.strLastReason.c_str());
        else
            PrintMessage("WARNING: The fleet's SDK server on port %u %s %llu more times in the last minute; the last: %s\n", m_uiPort, PROBLEM_TEXTS[i],
                         static_cast<unsigned long long>(problem.ullUntold), problem.strLastReason.c_str());
        problem.bTold = true;
        problem.ullToldAtMs = ullNowMs;
        problem.ullUntold = 0;
    }
}

// Runs on both workers at once, each with its own handle. The caller must not hold m_Mutex, since
// Note locks it. A null handle counts as a failed request but notes no reason.
bool CAgonesNotifier::Post(CURL* pCurl, const char* szPath, long lTimeoutMs)
{
    bool bAnswered = false;
    if (pCurl)
    {
        const CCurlLibrary& curl = *m_pCurl;
        const SString       strUrl("http://localhost:%u%s", m_uiPort, szPath);
        char                szError[CURL_ERROR_SIZE] = {};
        size_t              uiRead = 0;
        curl.pfnEasySetopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl.pfnEasySetopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, lTimeoutMs);
        curl.pfnEasySetopt(pCurl, CURLOPT_TIMEOUT_MS, lTimeoutMs);
        curl.pfnEasySetopt(pCurl, CURLOPT_WRITEDATA, &uiRead);
        curl.pfnEasySetopt(pCurl, CURLOPT_ERRORBUFFER, szError);
        const CURLcode eResult = curl.pfnEasyPerform(pCurl);
        curl.pfnEasySetopt(pCurl, CURLOPT_ERRORBUFFER, nullptr);
        long lStatus = 0;
        curl.pfnEasyGetinfo(pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
        // A health request ended for the stop is no failure of the SDK
        // server's, and must not shorten the wait for /shutdown.
        if (eResult == CURLE_ABORTED_BY_CALLBACK)
            return false;
        // An answer cut off for its length still has its status.
        const bool bCut = eResult == CURLE_WRITE_ERROR && lStatus != 0;
        if (eResult != CURLE_OK && !bCut)
            Note(PROBLEM_NO_ANSWER, SString("%s (%s)", szPath, szError[0] ? szError : "no answer"));
        else if (lStatus < 200 || lStatus >= 300)
            Note(strcmp(szPath, "/health") == 0 ? PROBLEM_HEALTH : PROBLEM_READY, SString("status %ld", lStatus));
        else
            bAnswered = true;
    }
    if (!bAnswered)
        m_ullFailed.fetch_add(1, std::memory_order_relaxed);
    m_bLastFailed = !bAnswered;
    return bAnswered;
}

void CAgonesNotifier::PostShutdown(CURL* pCurl)
{
    // With the SDK server gone the stop need not wait long for it.
    const uint64_t ullPatienceMs = m_bLastFailed ? SHUTDOWN_PATIENCE_AFTER_FAILURE_MS : SHUTDOWN_PATIENCE_MS;
    const uint64_t ullGiveUpMs = SharedUtil::GetTickCount64() + ullPatienceMs;
    // If each request fails at once and 4000 ms are allowed, they go out at about 0, 250, 750,
    // 1750 and 3750 ms, and a last one at 4000 ms with a time-out of 1 ms.
    for (uint64_t ullDelayMs = RETRY_FIRST_MS;; ullDelayMs = std::min(ullDelayMs * 2, RETRY_MAX_MS))
    {
        const uint64_t ullLeftMs = ullGiveUpMs - std::min(ullGiveUpMs, SharedUtil::GetTickCount64());
        if (Post(pCurl, "/shutdown", static_cast<long>(std::clamp<uint64_t>(ullLeftMs, 1, REQUEST_TIMEOUT_MS))))
            return;
        const uint64_t ullNowMs = SharedUtil::GetTickCount64();
        if (ullNowMs >= ullGiveUpMs)
            return;
        // Sleeps no further than the deadline; the check above makes sure the difference is not 0
        // or wrapped.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ullDelayMs, ullGiveUpMs - ullNowMs)));
    }
}

// Sets what stays the same for every request of a handle; Post adds the rest. libcurl copies
// neither the header list nor the POST body: pHeaders must outlive the handle, and the body is a
// literal.
CURL* CAgonesNotifier::MakeHandle(curl_slist* pHeaders, bool bHealth)
{
    const CCurlLibrary& curl = *m_pCurl;
    CURL*               pCurl = curl.pfnEasyInit();
    if (!pCurl)
        return nullptr;
    curl.pfnEasySetopt(pCurl, CURLOPT_POST, 1L);
    curl.pfnEasySetopt(pCurl, CURLOPT_POSTFIELDS, "{}");
    curl.pfnEasySetopt(pCurl, CURLOPT_HTTPHEADER, pHeaders);
    // Time-outs without signals: this is not the main thread.
    curl.pfnEasySetopt(pCurl, CURLOPT_NOSIGNAL, 1L);
    // The SDK server is on this host; a proxy from the environment must
    // not see these requests.
    curl.pfnEasySetopt(pCurl, CURLOPT_PROXY, "");
    curl.pfnEasySetopt(pCurl, CURLOPT_WRITEFUNCTION, DiscardBody);
    // libcurl calls no progress function unless NOPROGRESS is 0. The other handle goes without
    // one, so that a stop does not cut off /ready or /shutdown.
    if (bHealth)
    {
        curl.pfnEasySetopt(pCurl, CURLOPT_NOPROGRESS, 0L);
        curl.pfnEasySetopt(pCurl, CURLOPT_XFERINFOFUNCTION, EndHealthRequest);
        curl.pfnEasySetopt(pCurl, CURLOPT_XFERINFODATA, &m_bHealthEnding);
    }
    return pCurl;
}

void CAgonesNotifier::Work()
{
    const CCurlLibrary& curl = *m_pCurl;
    curl_slist*         pHeaders = curl.pfnSlistAppend(nullptr, "Content-Type: application/json");
    CURL*               pCurl = MakeHandle(pHeaders, false);

    // The SDK server may come up after the game server: /ready is tried
    // again, later each time, until it answers.
    uint64_t ullReadyRetryMs = 0;
    uint64_t ullReadyDelayMs = RETRY_FIRST_MS;

    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        const auto isDue = [&] { return m_bClosing || m_Pending.bShutdown || (m_Pending.bReady && SharedUtil::GetTickCount64() >= ullReadyRetryMs); };
        // Before the first failure ullReadyRetryMs is 0 and a pending /ready is due at once.
        // Afterwards nobody signals that the delay is over, so the wait needs a time limit.
        if (m_Pending.bReady && ullReadyRetryMs != 0)
        {
            const uint64_t ullNowMs = SharedUtil::GetTickCount64();
            const uint64_t ullWaitMs = ullReadyRetryMs > ullNowMs ? ullReadyRetryMs - ullNowMs : 0;
            m_Wake.wait_for(lock, std::chrono::milliseconds(ullWaitMs), isDue);
        }
        else
            m_Wake.wait(lock, isDue);

        // Looked at first, so a /ready still waiting is dropped and nothing follows /shutdown.
        if (m_Pending.bShutdown)
        {
            m_Pending.bReady = m_Pending.bShutdown = false;
            lock.unlock();
            PostShutdown(pCurl);
            lock.lock();
            break;
        }
        // The time is checked again because the wait may have ended for m_bClosing while a retry
        // is not due yet.
        if (m_Pending.bReady && SharedUtil::GetTickCount64() >= ullReadyRetryMs)
        {
            lock.unlock();
            const bool bAnswered = Post(pCurl, "/ready", REQUEST_TIMEOUT_MS);
            lock.lock();
            if (bAnswered)
                m_Pending.bReady = false;
            else
            {
                // Counted from the end of the failed request. The delays are 250, 500, 1000, 2000
                // and 4000 ms, then 5000 each time.
                ullReadyRetryMs = SharedUtil::GetTickCount64() + ullReadyDelayMs;
                ullReadyDelayMs = std::min(ullReadyDelayMs * 2, RETRY_MAX_MS);
            }
            continue;
        }
        if (m_bClosing)
            break;
    }
    lock.unlock();

    // The handle goes before the header list it points to.
    if (pCurl)
        curl.pfnEasyCleanup(pCurl);
    curl.pfnSlistFreeAll(pHeaders);
}

void CAgonesNotifier::WorkHealth()
{
    const CCurlLibrary& curl = *m_pCurl;
    curl_slist*         pHeaders = curl.pfnSlistAppend(nullptr, "Content-Type: application/json");
    CURL*               pCurl = MakeHandle(pHeaders, true);

    std::unique_lock<std::mutex> lock(m_Mutex);
    for (;;)
    {
        m_Wake.wait(lock, [&] { return m_bClosing || m_Pending.bShutdown || m_Pending.bHealth; });
        // m_bHealthEnding is needed too: Work may already have cleared bShutdown when this thread
        // gets the lock, and a health flag left over must not be sent then.
        if (m_bClosing || m_Pending.bShutdown || m_bHealthEnding)
            break;
        // Not retried: the next one is due in two seconds.
        m_Pending.bHealth = false;
        lock.unlock();
        Post(pCurl, "/health", REQUEST_TIMEOUT_MS);
        lock.lock();
    }
    m_Pending.bHealth = false;
    lock.unlock();

    if (pCurl)
        curl.pfnEasyCleanup(pCurl);
    curl.pfnSlistFreeAll(pHeaders);
}
