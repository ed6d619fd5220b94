// The game mod the host tests load as mods/deathmatch/deathmatch.so, built
// only from the contract headers. It records every call it receives, one line
// per call (see TestRecord.h), and its behaviour is chosen through its own
// command-line options, which the core passes on untouched:
//   --test-record FILE           the record file (else $KVX_TEST_RECORD)
//   --test-refuse-startup        Startup answers false
//   --test-finish-after N        IsFinished answers true from the N-th Pulse on
//   --test-finish-after-ms MS    IsFinished answers true once MS ms have passed since Startup
//   --test-finish-on-file PATH   IsFinished answers true once the file PATH exists
//   --test-sleep MIN,MAX,RATE    what GetSleepTimes stores
//   --test-pending always|never  what HasPendingWork answers (default never)
//   --test-pending-delay MIN,MAX after each Pulse, pending work appears after a
//                                pseudo-random delay of MIN..MAX ms; the next
//                                Pulse records "PendingLatency <us>", the time
//                                from its appearance to that Pulse
//   --test-status TEXT           the status text (C-style \xNN escapes allowed)
//   --test-exit-code N           SetExitCode(N) at Startup
//   --test-print TEXT            Printf of TEXT (escapes allowed) at Startup
//   --test-print-lines N         Printf of N numbered lines ("line 1".."line N") at Startup
//   --test-raise-in-startup SIG  Startup raises the signal SIG (a server that dies while starting)
//   --test-raise-in-pending-check SIG,N
//                                the N-th HasPendingWork raises the signal SIG and
//                                records "RaisedAt <monotonic us>": a signal that
//                                comes after the core's last look at its flags
//   --test-print-every MS        Pulse prints "tick <n>" once MS ms have passed since the last one
//   --test-slow-shutdown MS      Shutdown takes MS ms, then records "ShutdownDone"
//   --test-startup-wait PATH     Startup waits until the file PATH exists (20 s at
//                                most), then records "StartupDone"
//   --test-shutdown-wait PATH    Shutdown does the same, then records "ShutdownDone"
//   --test-work-us US            each Pulse busies itself for US microseconds
//   --test-pulse-times           each Pulse records "PulseAt <monotonic us>",
//                                and Shutdown "ShutdownAt <monotonic us>"
//   --test-requesting            each Pulse records "IsRequestingExit 0|1"
//   --test-quiet                 the per-frame calls (Pulse after the first,
//                                IsFinished, HasPendingWork, GetSleepTimes,
//                                GetStatusText) are not recorded
//   --test-pending-descriptor timer|closed
//                                "GetPendingWorkDescriptor" answers a timer
//                                descriptor (recorded "GetPendingWorkDescriptor
//                                <fd>"): with --test-pending-delay it becomes
//                                readable when the pending work appears, and
//                                HasPendingWork polls it; without, never.
//                                "closed": the descriptor is closed before it
//                                is offered. Without the option the export
//                                answers -1.
//   --test-metrics TEXT          what "GetMetricsText" writes (escapes allowed);
//                                each call records "GetMetricsText <size>
//                                main|other" (main: the thread Startup came on)
// Console commands (every command is recorded as "HandleCommand <line>"):
//   !print TEXT      Printf of the unescaped text
//   !status TEXT     a new status text, escapes allowed
//   !clear, !flush   ClearInput/FlushInput, recorded as "ClearInput 0|1", "FlushInput 0|1"
//   !exitcode N      SetExitCode(N), recorded as "SetExitCode N"
//   !finish          IsFinished answers true from now on
//   !requesting      records "IsRequestingExit 0|1"
//   !hang MS         the next Pulse records "Hang", sleeps MS ms, then records "HangDone"
//   !closepending    closes the pending-work descriptor the core waits on
// Build variants: KVX_TEST_MOD_NO_INIT (no "InitServer"), KVX_TEST_MOD_NULL
// ("InitServer" answers null).
// Record lines, in the order the calls come: "LoadMod <own path>",
// "InitServer", "Initialize <server|null>", "Startup <argc> <argv...>", then
// what the server and the mod manager answer ("server.GetNetworkInterface
// <p>", "server.GetXMLInterface <p>", "server.GetModDirectory <dir>",
// "server.MakeAbsolutePath <path>" for data/a.txt, \data\b.txt and null,
// "manager.GetBaseDirectory
// <dir>", "manager.GetModDirectory <dir>", "manager.MakeModPath <path of
// maps\x.map>", "manager.GetExitCode <n>"), "Pulse <frame>", "IsFinished 0|1",
// "GetSleepTimes <min> <max> <rate>" (the values as received),
// "HasPendingWork 0|1", "GetStatusText <size> zeroed|dirty", "Shutdown",
// "UnloadMod".
#include "CModManager.h"
#include "CModServer.h"
#include "CServerInterface.h"
#include "KvxModuleExports.h"
#include "TestRecord.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>

namespace
{
    __attribute__((constructor)) void RecordLoad()
    {
        TestRecord("LoadMod %s", TestOwnModulePath().c_str());
    }

    __attribute__((destructor)) void RecordUnload()
    {
        TestRecord("UnloadMod");
    }

    bool StartsWith(const std::string& strText, const char* szPrefix)
    {
        return strText.compare(0, strlen(szPrefix), szPrefix) == 0;
    }

    // Waits until llMicroseconds have passed, also when signals cut sleeps
    // short; bBusy spins instead, as work would.
    void SleepFor(long long llMicroseconds, bool bBusy)
    {
        const long long llEnd = TestMonotonicMicroseconds() + llMicroseconds;
        for (long long llNow = TestMonotonicMicroseconds(); llNow < llEnd; llNow = TestMonotonicMicroseconds())
            if (!bBusy)
                usleep(static_cast<useconds_t>(llEnd - llNow));
    }

    // A start-up or shutdown that lasts until the test lets it go on, so that
    // a signal can be sent while it runs.
    void WaitForFile(const std::string& strPath)
    {
        const long long llEnd = TestMonotonicMicroseconds() + 20000000LL;
        while (access(strPath.c_str(), F_OK) != 0 && TestMonotonicMicroseconds() < llEnd)
            usleep(1000);
    }

    enum class EPending
    {
        Never,
        Always,
        Delayed,
    };

    class CTestMod final : public CModServer
    {
    public:
        void Initialize(CServerInterface* pServer) override
        {
            m_pServer = pServer;
            TestRecord("Initialize %s", pServer ? "server" : "null");
        }

        bool Startup(int iArgumentCount, char* szArguments[]) override
        {
            Reset();
            m_iStartupThread = gettid();
            std::string strLine = "Startup " + std::to_string(iArgumentCount);
            for (int i = 0; i < iArgumentCount; ++i)
                strLine += std::string(" ") + szArguments[i];
            TestRecord("%s", strLine.c_str());
            for (int i = 0; i < iArgumentCount; ++i)
            {
                const std::string strOption = szArguments[i];
                const char*       szValue = i + 1 < iArgumentCount ? szArguments[i + 1] : nullptr;
                ApplyOption(strOption, szValue);
            }
            RecordInterfaces();
            if (m_bHaveExitCode && Manager())
            {
                Manager()->SetExitCode(m_iExitCode);
                TestRecord("SetExitCode %d", m_iExitCode);
            }
            if (!m_strPrint.empty() && m_pServer)
                m_pServer->Printf("%s", m_strPrint.c_str());
            for (int i = 1; i <= m_iPrintLines && m_pServer; ++i)
                m_pServer->Printf("line %d\n", i);
            if (m_iRaiseInStartup > 0)
                raise(m_iRaiseInStartup);
            if (!m_strStartupWaitFile.empty())
            {
                WaitForFile(m_strStartupWaitFile);
                TestRecord("StartupDone");
            }
            m_llStartupTime = TestMonotonicMicroseconds();
            OpenPendingDescriptor();
            return !m_bRefuseStartup;
        }

        uint32_t WriteMetricsText(char* pBuffer, uint32_t uiSize)
        {
            TestRecord("GetMetricsText %u %s", uiSize, gettid() == m_iStartupThread ? "main" : "other");
            memcpy(pBuffer, m_strMetrics.data(), std::min<size_t>(m_strMetrics.size(), uiSize));
            return static_cast<uint32_t>(m_strMetrics.size());
        }

        int32_t OfferPendingDescriptor()
        {
            if (m_strPendingDescriptor.empty())
                return -1;
            TestRecord("GetPendingWorkDescriptor %d", m_iPendingDescriptor);
            return m_iPendingDescriptor;
        }

        void Shutdown() override
        {
            TestRecord("Shutdown");
            if (m_bPulseTimes)
                TestRecord("ShutdownAt %lld", TestMonotonicMicroseconds());
            ClosePendingDescriptor();
            if (m_iSlowShutdownMs > 0)
            {
                SleepFor(m_iSlowShutdownMs * 1000LL, false);
                TestRecord("ShutdownDone");
            }
            if (!m_strShutdownWaitFile.empty())
            {
                WaitForFile(m_strShutdownWaitFile);
                TestRecord("ShutdownDone");
            }
        }

        void Pulse() override
        {
            const long long llNow = TestMonotonicMicroseconds();
            ++m_iFrame;
            if (!m_bQuiet || m_iFrame == 1)
                TestRecord("Pulse %d", m_iFrame);
            if (m_bPulseTimes)
                TestRecord("PulseAt %lld", llNow);
            if (m_bRecordRequesting && m_pServer)
                TestRecord("IsRequestingExit %d", m_pServer->IsRequestingExit() ? 1 : 0);
            if (m_ePending == EPending::Delayed)
            {
                if (m_llPendingSince != 0 && llNow >= m_llPendingSince)
                    TestRecord("PendingLatency %lld", llNow - m_llPendingSince);
                const long long llDelay = NextPendingDelay();
                m_llPendingSince = llNow + llDelay;
                ArmPendingDescriptor(llDelay);
            }
            if (m_iPrintEveryMs > 0 && m_pServer && llNow - m_llLastTick >= m_iPrintEveryMs * 1000LL)
            {
                m_llLastTick = llNow;
                m_pServer->Printf("tick %d\n", ++m_iTicks);
            }
            if (m_iWorkUs > 0)
                SleepFor(m_iWorkUs, true);
            if (m_iHangMs > 0)
            {
                TestRecord("Hang");
                SleepFor(m_iHangMs * 1000LL, false);
                m_iHangMs = 0;
                TestRecord("HangDone");
            }
        }

        void HandleCommand(const char* szCommand) override
        {
            const std::string strCommand = szCommand ? szCommand : "(null)";
            TestRecord("HandleCommand %s", strCommand.c_str());
            if (StartsWith(strCommand, "!print ") && m_pServer)
                m_pServer->Printf("%s", TestUnescape(strCommand.substr(7)).c_str());
            else if (StartsWith(strCommand, "!status "))
                m_strStatus = TestUnescape(strCommand.substr(8));
            else if (strCommand == "!clear" && m_pServer)
                TestRecord("ClearInput %d", m_pServer->ClearInput() ? 1 : 0);
            else if (strCommand == "!flush" && m_pServer)
                TestRecord("FlushInput %d", m_pServer->FlushInput() ? 1 : 0);
            else if (StartsWith(strCommand, "!exitcode ") && Manager())
            {
                const int iExitCode = atoi(strCommand.c_str() + 10);
                Manager()->SetExitCode(iExitCode);
                TestRecord("SetExitCode %d", iExitCode);
            }
            else if (strCommand == "!finish")
                m_bFinish = true;
            else if (strCommand == "!requesting" && m_pServer)
                TestRecord("IsRequestingExit %d", m_pServer->IsRequestingExit() ? 1 : 0);
            else if (StartsWith(strCommand, "!hang "))
                m_iHangMs = atoi(strCommand.c_str() + 6);
            else if (strCommand == "!closepending")
                ClosePendingDescriptor();
        }

        void GetStatusText(char* szBuffer, int iBufferSize) override
        {
            bool bZeroed = true;
            for (int i = 0; i < iBufferSize; ++i)
                bZeroed &= szBuffer[i] == 0;
            if (!m_bQuiet)
                TestRecord("GetStatusText %d %s", iBufferSize, bZeroed ? "zeroed" : "dirty");
            if (iBufferSize <= 0)
                return;
            const size_t uiCount = std::min(m_strStatus.size(), static_cast<size_t>(iBufferSize - 1));
            memcpy(szBuffer, m_strStatus.data(), uiCount);
            szBuffer[uiCount] = 0;
        }

        bool IsFinished() override
        {
            bool bFinished = m_bFinish || (m_iFinishAfter > 0 && m_iFrame >= m_iFinishAfter);
            if (m_iFinishAfterMs > 0 && TestMonotonicMicroseconds() - m_llStartupTime >= m_iFinishAfterMs * 1000LL)
                bFinished = true;
            if (!m_strFinishFile.empty() && access(m_strFinishFile.c_str(), F_OK) == 0)
                bFinished = true;
            if (!m_bQuiet)
                TestRecord("IsFinished %d", bFinished ? 1 : 0);
            return bFinished;
        }

        bool HasPendingWork() override
        {
            if (m_iRaiseInPendingCheck > 0 && ++m_iPendingChecks == m_iRaiseAtPendingCheck)
            {
                TestRecord("RaisedAt %lld", TestMonotonicMicroseconds());
                raise(m_iRaiseInPendingCheck);
            }
            bool bPending = m_ePending == EPending::Always;
            if (m_ePending == EPending::Delayed && m_bPendingDescriptorOpen)
            {
                pollfd poller = { m_iPendingDescriptor, POLLIN, 0 };
                bPending = poll(&poller, 1, 0) == 1 && (poller.revents & POLLIN);
            }
            else if (m_ePending == EPending::Delayed)
                bPending = m_llPendingSince != 0 && TestMonotonicMicroseconds() >= m_llPendingSince;
            if (!m_bQuiet)
                TestRecord("HasPendingWork %d", bPending ? 1 : 0);
            return bPending;
        }

        void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate) override
        {
            if (!m_bQuiet)
                TestRecord("GetSleepTimes %d %d %d", *piSleepMin, *piSleepMax, *piFrameRate);
            if (m_bHaveSleepTimes)
            {
                *piSleepMin = m_iSleepMin;
                *piSleepMax = m_iSleepMax;
                *piFrameRate = m_iFrameRate;
            }
        }

    private:
        CModManager* Manager() const { return m_pServer ? m_pServer->GetModManager() : nullptr; }

        // The module may stay mapped across a restart, so every run starts afresh.
        void Reset()
        {
            m_bRefuseStartup = m_bFinish = m_bQuiet = m_bPulseTimes = m_bRecordRequesting = m_bHaveSleepTimes = m_bHaveExitCode = false;
            m_iFinishAfter = m_iFinishAfterMs = m_iSlowShutdownMs = m_iFrame = m_iHangMs = 0;
            m_iSleepMin = 20;
            m_iSleepMax = 40;
            m_iFrameRate = 0;
            m_iExitCode = 0;
            m_iWorkUs = 0;
            m_iPrintLines = m_iPrintEveryMs = m_iTicks = m_iRaiseInStartup = 0;
            m_iRaiseInPendingCheck = m_iRaiseAtPendingCheck = m_iPendingChecks = 0;
            m_llLastTick = 0;
            m_ePending = EPending::Never;
            m_dPendingMin = m_dPendingMax = 0.0;
            m_llPendingSince = 0;
            m_uiRandom = 12345;
            m_strStatus.clear();
            m_strPrint.clear();
            m_strFinishFile.clear();
            m_strStartupWaitFile.clear();
            m_strShutdownWaitFile.clear();
            m_strPendingDescriptor.clear();
            m_strMetrics.clear();
        }

        // A timer descriptor well above the low numbers, so that a closed
        // one is not soon reused by the record file's opens.
        void OpenPendingDescriptor()
        {
            if (m_strPendingDescriptor.empty())
                return;
            const int iTimer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            m_iPendingDescriptor = iTimer < 0 ? -1 : fcntl(iTimer, F_DUPFD_CLOEXEC, 200);
            if (iTimer >= 0)
                close(iTimer);
            m_bPendingDescriptorOpen = m_iPendingDescriptor >= 0;
            if (m_strPendingDescriptor == "closed")
                ClosePendingDescriptor();
        }

        void ClosePendingDescriptor()
        {
            if (m_bPendingDescriptorOpen)
                close(m_iPendingDescriptor);
            m_bPendingDescriptorOpen = false;
        }

        // The work that came is taken, and the timer set for the next.
        void ArmPendingDescriptor(long long llDelayUs)
        {
            if (!m_bPendingDescriptorOpen)
                return;
            uint64_t ullExpirations = 0;
            ssize_t  iIgnored = read(m_iPendingDescriptor, &ullExpirations, sizeof(ullExpirations));
            (void)iIgnored;
            const long long llDelayNs = std::max(1LL, llDelayUs) * 1000;
            itimerspec      timer = {};
            timer.it_value.tv_sec = static_cast<time_t>(llDelayNs / 1000000000);
            timer.it_value.tv_nsec = static_cast<long>(llDelayNs % 1000000000);
            timerfd_settime(m_iPendingDescriptor, 0, &timer, nullptr);
        }

        void ApplyOption(const std::string& strOption, const char* szValue)
        {
            if (strOption == "--test-refuse-startup")
                m_bRefuseStartup = true;
            else if (strOption == "--test-quiet")
                m_bQuiet = true;
            else if (strOption == "--test-pulse-times")
                m_bPulseTimes = true;
            else if (strOption == "--test-requesting")
                m_bRecordRequesting = true;
            else if (!szValue)
                return;
            else if (strOption == "--test-finish-after")
                m_iFinishAfter = atoi(szValue);
            else if (strOption == "--test-finish-on-file")
                m_strFinishFile = szValue;
            else if (strOption == "--test-finish-after-ms")
                m_iFinishAfterMs = atoi(szValue);
            else if (strOption == "--test-sleep")
                m_bHaveSleepTimes = sscanf(szValue, "%d,%d,%d", &m_iSleepMin, &m_iSleepMax, &m_iFrameRate) == 3;
            else if (strOption == "--test-pending")
                m_ePending = strcmp(szValue, "always") == 0 ? EPending::Always : EPending::Never;
            else if (strOption == "--test-pending-delay" && sscanf(szValue, "%lf,%lf", &m_dPendingMin, &m_dPendingMax) == 2)
                m_ePending = EPending::Delayed;
            else if (strOption == "--test-status")
                m_strStatus = TestUnescape(szValue);
            else if (strOption == "--test-metrics")
                m_strMetrics = TestUnescape(szValue);
            else if (strOption == "--test-exit-code")
            {
                m_bHaveExitCode = true;
                m_iExitCode = atoi(szValue);
            }
            else if (strOption == "--test-print")
                m_strPrint = TestUnescape(szValue);
            else if (strOption == "--test-startup-wait")
                m_strStartupWaitFile = szValue;
            else if (strOption == "--test-shutdown-wait")
                m_strShutdownWaitFile = szValue;
            else if (strOption == "--test-slow-shutdown")
                m_iSlowShutdownMs = atoi(szValue);
            else if (strOption == "--test-work-us")
                m_iWorkUs = atoi(szValue);
            else if (strOption == "--test-print-lines")
                m_iPrintLines = atoi(szValue);
            else if (strOption == "--test-print-every")
                m_iPrintEveryMs = atoi(szValue);
            else if (strOption == "--test-raise-in-startup")
                m_iRaiseInStartup = atoi(szValue);
            else if (strOption == "--test-raise-in-pending-check" &&
                     sscanf(szValue, "%d,%d", &m_iRaiseInPendingCheck, &m_iRaiseAtPendingCheck) != 2)
                m_iRaiseInPendingCheck = 0;
            else if (strOption == "--test-pending-descriptor")
                m_strPendingDescriptor = szValue;
        }

        void RecordInterfaces()
        {
            if (!m_pServer)
                return;
            TestRecord("server.GetNetworkInterface %p", m_pServer->GetNetworkInterface());
            TestRecord("server.GetXMLInterface %p", m_pServer->GetXMLInterface());
            TestRecord("server.GetModDirectory %s", m_pServer->GetModDirectory());
            for (const char* szRelative : { "data/a.txt", "\\data\\b.txt", static_cast<const char*>(nullptr) })
                TestRecord("server.MakeAbsolutePath %s", m_pServer->MakeAbsolutePath(szRelative).c_str());
            CModManager* pManager = Manager();
            if (!pManager)
            {
                TestRecord("server.GetModManager null");
                return;
            }
            TestRecord("manager.GetBaseDirectory %s", pManager->GetBaseDirectory());
            TestRecord("manager.GetModDirectory %s", pManager->GetModDirectory());
            TestRecord("manager.MakeModPath %s", pManager->MakeModPath("maps\\x.map").c_str());
            TestRecord("manager.GetExitCode %d", pManager->GetExitCode());
        }

        // A fixed sequence (linear congruential), so runs are comparable.
        long long NextPendingDelay()
        {
            m_uiRandom = m_uiRandom * 1103515245u + 12345u;
            const double dFraction = static_cast<double>((m_uiRandom >> 8) & 0xFFFF) / 65536.0;
            return static_cast<long long>((m_dPendingMin + (m_dPendingMax - m_dPendingMin) * dFraction) * 1000.0);
        }

        CServerInterface* m_pServer = nullptr;
        bool              m_bRefuseStartup = false;
        bool              m_bFinish = false;
        bool              m_bQuiet = false;
        bool              m_bPulseTimes = false;
        bool              m_bRecordRequesting = false;
        bool              m_bHaveSleepTimes = false;
        bool              m_bHaveExitCode = false;
        int               m_iFinishAfter = 0;
        int               m_iFinishAfterMs = 0;
        int               m_iSlowShutdownMs = 0;
        int               m_iFrame = 0;
        int32_t           m_iSleepMin = 20;
        int32_t           m_iSleepMax = 40;
        int32_t           m_iFrameRate = 0;
        int               m_iExitCode = 0;
        int               m_iWorkUs = 0;
        int               m_iHangMs = 0;
        int               m_iPrintLines = 0;
        int               m_iPrintEveryMs = 0;
        int               m_iTicks = 0;
        int               m_iRaiseInStartup = 0;
        int               m_iRaiseInPendingCheck = 0;   // the signal; 0: none
        int               m_iRaiseAtPendingCheck = 0;
        int               m_iPendingChecks = 0;
        long long         m_llLastTick = 0;
        EPending          m_ePending = EPending::Never;
        double            m_dPendingMin = 0.0;
        double            m_dPendingMax = 0.0;
        long long         m_llPendingSince = 0;
        long long         m_llStartupTime = 0;
        uint32_t          m_uiRandom = 12345;
        std::string       m_strStatus;
        std::string       m_strPrint;
        std::string       m_strFinishFile;
        std::string       m_strStartupWaitFile;
        std::string       m_strShutdownWaitFile;
        std::string       m_strPendingDescriptor;   // "timer", "closed" or empty
        std::string       m_strMetrics;
        pid_t             m_iStartupThread = 0;
        int               m_iPendingDescriptor = -1;
        bool              m_bPendingDescriptorOpen = false;
    };

    CTestMod g_Mod;
}

#ifndef KVX_TEST_MOD_NO_INIT
extern "C" KVX_MODULE_EXPORT CModServer* InitServer()
{
    TestRecord("InitServer");
#ifdef KVX_TEST_MOD_NULL
    return nullptr;
#else
    return &g_Mod;
#endif
}
#endif

extern "C" KVX_MODULE_EXPORT int32_t GetPendingWorkDescriptor()
{
    return g_Mod.OfferPendingDescriptor();
}

extern "C" KVX_MODULE_EXPORT uint32_t GetMetricsText(char* pBuffer, uint32_t uiSize)
{
    return g_Mod.WriteMetricsText(pBuffer, uiSize);
}
