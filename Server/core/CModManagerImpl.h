// CModManagerImpl loads the game mod library, creates its server object
// through "InitServer", starts it with the command line, forwards the main
// loop's calls to it and shuts it down and unloads it again. While no mod is
// loaded it gives fixed answers: IsFinished true, HasPendingWork false, sleep
// times 20, 40, 0. It is also the CModManager the mod sees.
#pragma once

#include "CDynamicLibrary.h"
#include "CModManager.h"
#include "KvxModuleExports.h"
#include "LoadFailureReport.h"
#include "SString.h"

#include <cstdint>

class CModServer;
class CServerImpl;

class CModManagerImpl : public CModManager
{
public:
    explicit CModManagerImpl(CServerImpl* pServer);
    ~CModManagerImpl() override;
    CModManagerImpl(const CModManagerImpl&) = delete;
    CModManagerImpl& operator=(const CModManagerImpl&) = delete;

    // CModManager, in slot order.
    void*       Reserved() override;
    const char* GetBaseDirectory() override;
    const char* GetModDirectory() override;
    SString     MakeModPath(const char* szRelative) override;
    void        SetExitCode(int iExitCode) override;
    int         GetExitCode() override;

    void SetBaseDirectory(const SString& strBaseDirectory) { m_strBaseDirectory = strBaseDirectory; }
    // Loads "<base>/mods/deathmatch/<name>.so" and starts the mod; on any
    // failure no mod is left and the library is closed.
    bool Load(const char* szName, int iArgumentCount, char* szArguments[]);
    void Unload();

    void Pulse();
    void HandleCommand(const char* szCommand);
    void GetStatusText(char* szBuffer, int iBufferSize);
    bool IsFinished();
    bool HasPendingWork();
    void GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate);

    // The mod's pending-work descriptor ("GetPendingWorkDescriptor"), or -1
    // while no mod offers one.
    int32_t GetPendingWorkDescriptor() const { return m_iPendingWorkDescriptor; }
    // The descriptor is not open: one warning line, and -1 from then on.
    void    RejectPendingWorkDescriptor();

    // The mod's metric lines ("GetMetricsText"): the text's whole length,
    // of which at most uiSize bytes were written; 0 while no mod offers it.
    uint32_t GetMetricsText(char* pBuffer, uint32_t uiSize) const;
    // The frame-rate limit of the mod's last GetSleepTimes.
    int32_t  GetLastFrameRate() const { return m_iLastFrameRate; }

    bool        IsModLoaded() const { return m_pMod != nullptr; }
    CModServer* GetMod() const { return m_pMod; }

private:
    CServerImpl*    m_pServer;
    CModServer*     m_pMod = nullptr;
    CDynamicLibrary m_Library{ ReportLoadFailureOnConsole };
    SString         m_strBaseDirectory;
    SString         m_strModDirectory;
    int32_t         m_iPendingWorkDescriptor = -1;
    pfnGetMetricsText m_pfnGetMetricsText = nullptr;
    int32_t         m_iLastFrameRate = 0;
};
