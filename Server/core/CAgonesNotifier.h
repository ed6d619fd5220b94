// The fleet orchestrator's game-server SDK, for a server started with
// AGONES_SDK_HTTP_PORT in its environment: POST /ready after the start,
// /health while the main loop runs and /shutdown at the end, to the SDK
// server beside it on http://localhost:PORT. The requests go out on two
// worker threads of this object, one for /ready and /shutdown and one for
// /health, so that a slow or absent SDK server never holds up a frame and a
// slow /ready never delays the health pings; /ready and /shutdown are
// retried with a growing delay. Problems are warned of on the main thread:
// the first at once, then at most once a minute with their count.
#pragma once

#include "CCurlLibrary.h"
#include "CLifecycleBackend.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

class CAgonesNotifier final : public CLifecycleBackend
{
public:
    static constexpr uint64_t HEALTH_INTERVAL_MS = 2000;
    // Each request's connect and total time-out.
    static constexpr long REQUEST_TIMEOUT_MS = 2000;
    // The first retry delay; it doubles up to the maximum.
    static constexpr uint64_t RETRY_FIRST_MS = 250;
    static constexpr uint64_t RETRY_MAX_MS = 5000;
    // How long the end of the process may wait for /shutdown to get through;
    // less when the request before it already failed.
    static constexpr uint64_t SHUTDOWN_PATIENCE_MS = 4000;
    static constexpr uint64_t SHUTDOWN_PATIENCE_AFTER_FAILURE_MS = 1000;
    // The most of an answer that is read; a longer one is cut off.
    static constexpr size_t MAX_ANSWER_BYTES = 64 * 1024;
    // The same problem is warned of at most this often after its first time.
    static constexpr uint64_t WARNING_INTERVAL_MS = 60000;

    // Null unless AGONES_SDK_HTTP_PORT is a port number (1..65535) and the
    // HTTP client library loads (else after a warning). A value that is no
    // port was warned of at the start (CAgonesGameServer).
    static std::unique_ptr<CAgonesNotifier> FromEnvironment();

    CAgonesNotifier(unsigned int uiPort, std::unique_ptr<CCurlLibrary> pCurl);
    // Waits for a /shutdown already asked for (within its patience), drops
    // everything else, and ends the workers.
    ~CAgonesNotifier() override;
    CAgonesNotifier(const CAgonesNotifier&) = delete;
    CAgonesNotifier& operator=(const CAgonesNotifier&) = delete;

    // /ready once in this object's life: a restart in the same process
    // leaves the game server as the orchestrator has it (an allocated server
    // is not put back into the pool).
    void     Started(const SString& strStatus) override;
    // Queues /health and prints the warnings that are due.
    void     Alive() override;
    uint64_t GetAliveIntervalMs() const override { return HEALTH_INTERVAL_MS; }
    void     Restarting() override {}
    void     Stopping() override;
    const char* GetName() const override { return "agones"; }
    uint64_t    GetFailedCount() const override { return m_ullFailed.load(std::memory_order_relaxed); }

private:
    struct SAgonesRequests
    {
        bool bReady = false;
        bool bHealth = false;
        bool bShutdown = false;
    };

    // The problems warned of, each on its own schedule.
    enum EProblem
    {
        PROBLEM_READY,       // /ready answered with an error
        PROBLEM_HEALTH,      // /health answered with an error
        PROBLEM_NO_ANSWER,   // no answer at all, to any request
        PROBLEM_COUNT,
    };
    struct SProblem
    {
        uint64_t ullUntold = 0;   // times since it was last warned of
        SString  strLastReason;
        bool     bTold = false;
        uint64_t ullToldAtMs = 0;
    };

    // Sets the request's flag and starts the workers on first use (a worker
    // that cannot be started leaves its requests unsent).
    void Queue(bool SAgonesRequests::*pbFlag);
    // Run on the worker threads.
    void Work();
    void WorkHealth();
    CURL* MakeHandle(curl_slist* pHeaders, bool bHealth);
    // One POST; true for an answer of 2xx. Counts and notes a failure.
    bool Post(CURL* pCurl, const char* szPath, long lTimeoutMs);
    // /shutdown, repeated with growing delays until it gets through or its
    // patience has run out.
    void PostShutdown(CURL* pCurl);
    void Note(EProblem eProblem, const SString& strReason);
    // On the main thread: the warnings that are due.
    void TellProblems(uint64_t ullNowMs);

    // Declared first: it stays loaded until the workers have ended.
    const std::unique_ptr<CCurlLibrary> m_pCurl;
    const unsigned int      m_uiPort;
    std::mutex              m_Mutex;
    std::condition_variable m_Wake;
    SAgonesRequests         m_Pending;
    SProblem                m_Problems[PROBLEM_COUNT];
    bool                    m_bReadyAsked = false;
    bool                    m_bClosing = false;
    bool                    m_bWorkerFailed = false;
    // Ends a health request under way once the server stops.
    std::atomic<bool>       m_bHealthEnding{ false };
    // Whether the latest request of either worker failed.
    std::atomic<bool>       m_bLastFailed{ false };
    // Requests that got no 2xx answer (each retry counts); the workers count.
    std::atomic<uint64_t>   m_ullFailed{ 0 };
    std::thread             m_Worker;
    std::thread             m_HealthWorker;
};
