// The fleet orchestrator's game-server SDK, for a server started with
// AGONES_SDK_HTTP_PORT in its environment: POST /ready after the start,
// /health while the main loop runs and /shutdown at the end, to the SDK
// server beside it on http://localhost:PORT. The requests go out on a worker
// thread of this object, so a slow or absent SDK server never holds up a
// frame; /ready and /shutdown are retried with a growing delay.
#pragma once

#include "CCurlLibrary.h"
#include "CLifecycleBackend.h"

#include <atomic>
#include <condition_variable>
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
    // How long the end of the process may wait for /shutdown to get through.
    static constexpr uint64_t SHUTDOWN_PATIENCE_MS = 4000;

    // Null unless AGONES_SDK_HTTP_PORT is a port number (1..65535) and the
    // HTTP client library loads (else after a warning).
    static std::unique_ptr<CAgonesNotifier> FromEnvironment();

    CAgonesNotifier(unsigned int uiPort, std::unique_ptr<CCurlLibrary> pCurl);
    // Waits for a /shutdown already asked for (within SHUTDOWN_PATIENCE_MS),
    // drops everything else, and ends the worker.
    ~CAgonesNotifier() override;
    CAgonesNotifier(const CAgonesNotifier&) = delete;
    CAgonesNotifier& operator=(const CAgonesNotifier&) = delete;

    // /ready once in this object's life: a restart in the same process
    // leaves the game server as the orchestrator has it (an allocated server
    // is not put back into the pool).
    void     Started(const SString& strStatus) override;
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

    // Sets the request's flag and starts the worker on first use (a worker
    // that cannot be started leaves the back-end silent).
    void Queue(bool SAgonesRequests::*pbFlag);
    // Runs on the worker thread.
    void Work();
    // One POST; true for an answer of 2xx.
    bool Post(CURL* pCurl, const char* szPath) const;
    bool PostOnce(CURL* pCurl, const char* szPath) const;
    // /shutdown, repeated with growing delays until it gets through or
    // SHUTDOWN_PATIENCE_MS have passed.
    void PostShutdown(CURL* pCurl) const;

    // Declared first: it stays loaded until the worker has ended.
    const std::unique_ptr<CCurlLibrary> m_pCurl;
    const unsigned int      m_uiPort;
    std::mutex              m_Mutex;
    std::condition_variable m_Wake;
    SAgonesRequests         m_Pending;
    bool                    m_bReadyAsked = false;
    bool                    m_bClosing = false;
    bool                    m_bWorkerFailed = false;
    // Requests that got no 2xx answer (each retry counts); the worker counts.
    mutable std::atomic<uint64_t> m_ullFailed{ 0 };
    std::thread             m_Worker;
};
