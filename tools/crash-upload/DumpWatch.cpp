#include "DumpWatch.h"

#include "CCollectorClient.h"
#include "SharedUtil.Time.h"
#include "StopSignal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace
{
    constexpr const char* MARKER_NAME = "server_pending_upload_filename";
    constexpr uint64_t    RETRY_INTERVAL_MS = 10 * 60 * 1000;
    // How often a missing dump directory is looked for again.
    constexpr int         MISSING_DIRECTORY_POLL_MS = 1000;

    class CDirectoryWatch
    {
    public:
        explicit CDirectoryWatch(const SString& strDirectory)
            : m_strDirectory(strDirectory), m_iFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
        {
        }
        ~CDirectoryWatch()
        {
            if (m_iFd >= 0)
                close(m_iFd);
        }
        CDirectoryWatch(const CDirectoryWatch&) = delete;
        CDirectoryWatch& operator=(const CDirectoryWatch&) = delete;

        int  GetFd() const { return m_iFd; }
        bool IsWatching() const { return m_iWatch >= 0; }

        // True when the watch is (now) on; a directory that is missing is
        // said once, and again after it came and went.
        bool Start()
        {
            if (m_iWatch >= 0)
                return true;
            m_iWatch = inotify_add_watch(m_iFd, m_strDirectory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            if (m_iWatch < 0 && !m_bSaidMissing)
            {
                fprintf(stderr, "kvx-crash-upload: cannot watch %s (%s); looking again every second\n", m_strDirectory.c_str(), strerror(errno));
                m_bSaidMissing = true;
            }
            if (m_iWatch >= 0)
                m_bSaidMissing = false;
            return m_iWatch >= 0;
        }

        // Reads what arrived; true when the marker was replaced or written.
        bool ReadEvents()
        {
            bool bMarker = false;
            alignas(inotify_event) char buffer[16 * 1024];
            for (;;)
            {
                const ssize_t iRead = read(m_iFd, buffer, sizeof(buffer));
                if (iRead <= 0)
                    break;
                for (ssize_t iAt = 0; iAt < iRead;)
                {
                    const inotify_event* pEvent = reinterpret_cast<const inotify_event*>(buffer + iAt);
                    if (pEvent->len > 0 && strcmp(pEvent->name, MARKER_NAME) == 0 && (pEvent->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                        bMarker = true;
                    // Events were lost: one of them may have been the marker's.
                    if (pEvent->mask & IN_Q_OVERFLOW)
                        bMarker = true;
                    if (pEvent->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
                    {
                        // The directory went away: watched again once it is back.
                        if (m_iWatch >= 0)
                            inotify_rm_watch(m_iFd, m_iWatch);
                        m_iWatch = -1;
                    }
                    iAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
                }
            }
            return bMarker;
        }

    private:
        SString m_strDirectory;
        int     m_iFd;
        int     m_iWatch = -1;
        bool    m_bSaidMissing = false;
    };
}

bool WatchDumps(const SUploadOptions& options, CCollectorClient& client)
{
    CDirectoryWatch watch(options.strDirectory);
    if (watch.GetFd() < 0)
    {
        fprintf(stderr, "kvx-crash-upload: cannot watch %s: %s\n", options.strDirectory.c_str(), strerror(errno));
        return false;
    }
    // Tried first, so that a directory that is not there is said before
    // the watcher says it is watching.
    watch.Start();
    printf("kvx-crash-upload: watching %s, sending to %s\n", options.strDirectory.c_str(), client.GetShownUrl().c_str());

    bool     bNothingPending = true;
    bool     bRunDue = true;
    uint64_t ullNextRetry = 0;
    while (!IsStopRequested())
    {
        if (!watch.IsWatching() && watch.Start())
            bRunDue = true;   // it has appeared, perhaps with dumps in it
        if (bRunDue && watch.IsWatching())
        {
            bNothingPending = RunUploads(options, client);
            bRunDue = false;
            ullNextRetry = SharedUtil::GetTickCount64() + RETRY_INTERVAL_MS;
        }
        if (IsStopRequested())
            break;

        const uint64_t ullNow = SharedUtil::GetTickCount64();
        int            iWaitMs = ullNextRetry > ullNow ? static_cast<int>(ullNextRetry - ullNow) : 0;
        if (!watch.IsWatching())
            iWaitMs = MISSING_DIRECTORY_POLL_MS;
        pollfd fds[2] = { { watch.GetFd(), POLLIN, 0 }, { GetStopDescriptor(), POLLIN, 0 } };
        const int iReady = poll(fds, 2, iWaitMs);
        if (iReady > 0 && (fds[0].revents & POLLIN) && watch.ReadEvents())
            bRunDue = true;
        if (watch.IsWatching() && SharedUtil::GetTickCount64() >= ullNextRetry)
            bRunDue = true;
    }
    printf("kvx-crash-upload: stopped\n");
    return bNothingPending;
}
