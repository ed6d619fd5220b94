#include "CModManagerImpl.h"

#include "CModServer.h"
#include "CServerImpl.h"
#include "Console.h"
#include "KvxModuleExports.h"
#include "ModDirectory.h"
#include "SharedUtil.Path.h"

#include <algorithm>

CModManagerImpl::CModManagerImpl(CServerImpl* pServer) : m_pServer(pServer)
{
}

CModManagerImpl::~CModManagerImpl()
{
    Unload();
}

void* CModManagerImpl::Reserved()
{
    return nullptr;
}

const char* CModManagerImpl::GetBaseDirectory()
{
    return m_strBaseDirectory.c_str();
}

const char* CModManagerImpl::GetModDirectory()
{
    return m_strModDirectory.c_str();
}

SString CModManagerImpl::MakeModPath(const char* szRelative)
{
    return SString("%s/%s", m_strModDirectory.c_str(), szRelative ? szRelative : "");
}

void CModManagerImpl::SetExitCode(int iExitCode)
{
    m_pServer->SetExitCode(iExitCode);
}

int CModManagerImpl::GetExitCode()
{
    return m_pServer->GetExitCode();
}

bool CModManagerImpl::Load(const char* szName, int iArgumentCount, char* szArguments[])
{
    if (m_strBaseDirectory.empty())
        return false;

    m_strModDirectory = SharedUtil::PathBelow(m_strBaseDirectory, SString("mods/%s", szName));
    const SString strFileName("%s%s", szName, ".so");
    // Only the file name follows the mod's name; the directory is fixed.
    const SString strPath = SharedUtil::PathBelow(m_strBaseDirectory, SString("%s/%s", KVX_MOD_DIRECTORY, strFileName.c_str()));

    if (!m_Library.Load(strPath.c_str()))
    {
        PrintMessage("\nERROR: Loading mod (%s) failed!\n", strPath.c_str());
        return false;
    }

    auto pfnInit = reinterpret_cast<pfnInitServer>(m_Library.GetProcedureAddress("InitServer"));
    if (!pfnInit)
    {
        m_Library.Unload();
        PrintMessage("\nERROR: Bad file: %s!\n", strPath.c_str());
        return false;
    }

    m_pMod = pfnInit();
    if (!m_pMod)
    {
        m_Library.Unload();
        PrintMessage("\nERROR: Failed initializing '%s'!\n", strPath.c_str());
        return false;
    }

    auto pfnGetDescriptor = reinterpret_cast<pfnGetPendingWorkDescriptor>(m_Library.GetProcedureAddress("GetPendingWorkDescriptor"));
    auto pfnMetricsText = reinterpret_cast<pfnGetMetricsText>(m_Library.GetProcedureAddress("GetMetricsText"));

    m_pMod->Initialize(m_pServer);
    if (!m_pMod->Startup(iArgumentCount, szArguments))
    {
        m_pMod->Shutdown();
        m_pMod = nullptr;
        m_Library.Unload();
        return false;
    }

    // Asked once the mod has started, as that is where it opens what the
    // descriptor watches. One that is not open shows in the first wait.
    if (pfnGetDescriptor)
        m_iPendingWorkDescriptor = std::max<int32_t>(pfnGetDescriptor(), -1);
    m_pfnGetMetricsText = pfnMetricsText;
    return true;
}

void CModManagerImpl::RejectPendingWorkDescriptor()
{
    // Already rejected or never offered, so the warning appears once per descriptor.
    if (m_iPendingWorkDescriptor < 0)
        return;
    PrintMessage("WARNING: The mod's pending-work descriptor %d is not open; the idle sleep naps instead\n", m_iPendingWorkDescriptor);
    m_iPendingWorkDescriptor = -1;
}

void CModManagerImpl::Unload()
{
    if (!m_pMod)
        return;
    m_pMod->Shutdown();
    m_pMod = nullptr;
    m_iPendingWorkDescriptor = -1;
    m_pfnGetMetricsText = nullptr;
    m_Library.Unload();
}

uint32_t CModManagerImpl::GetMetricsText(char* pBuffer, uint32_t uiSize) const
{
    return m_pMod && m_pfnGetMetricsText ? m_pfnGetMetricsText(pBuffer, uiSize) : 0;
}

void CModManagerImpl::Pulse()
{
    if (m_pMod)
        m_pMod->Pulse();
}

void CModManagerImpl::HandleCommand(const char* szCommand)
{
    if (m_pMod)
        m_pMod->HandleCommand(szCommand);
}

void CModManagerImpl::GetStatusText(char* szBuffer, int iBufferSize)
{
    // Without a mod the buffer is left untouched, so the caller must give it a valid text
    // beforehand.
    if (m_pMod)
        m_pMod->GetStatusText(szBuffer, iBufferSize);
}

bool CModManagerImpl::IsFinished()
{
    // True without a mod, so that a loop waiting for the end does not wait for ever.
    return m_pMod ? m_pMod->IsFinished() : true;
}

bool CModManagerImpl::HasPendingWork()
{
    return m_pMod ? m_pMod->HasPendingWork() : false;
}

void CModManagerImpl::GetSleepTimes(int32_t* piSleepMin, int32_t* piSleepMax, int32_t* piFrameRate)
{
    *piSleepMin = 20;
    *piSleepMax = 40;
    *piFrameRate = 0;
    if (m_pMod)
        m_pMod->GetSleepTimes(piSleepMin, piSleepMax, piFrameRate);
    m_iLastFrameRate = *piFrameRate;
}
