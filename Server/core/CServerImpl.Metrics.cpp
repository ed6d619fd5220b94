// The server's side of the metrics endpoint: started once the console is
// open (after daemon mode has forked, so that its thread runs in the
// server's process) and kept across restarts; fed from the main loop at the
// end of each frame's work.
#include "CServerImpl.h"

#include "CLifecycleNotifier.h"
#include "CModManagerImpl.h"
#include "CServerMetrics.h"
#include "Console.h"
#include "ConsoleMode.h"
#include "MetricsAddress.h"

#include <memory>

namespace
{
    // A value as the error line quotes it: one line, not too long.
    SString QuotedValue(const SString& strValue)
    {
        constexpr size_t MAX_SHOWN = 64;
        SString          strShown;
        for (size_t i = 0; i < strValue.size() && i < MAX_SHOWN; ++i)
        {
            const unsigned char c = static_cast<unsigned char>(strValue[i]);
            strShown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
        }
        return "'" + strShown + (strValue.size() > MAX_SHOWN ? "...'" : "'");
    }
}

int CServerImpl::StartMetrics()
{
    if (m_strMetricsSource.empty())
        return 0;
    if (m_pMetrics && m_pMetrics->IsServing())
    {
        m_pMetrics->RunStarting();
        return 0;
    }

    if (m_strMetricsValue.empty())
    {
        PrintMessage("ERROR: %s needs a value ([ADDR:]PORT)\n", m_strMetricsSource.c_str());
        return PromptAndEnd(3);
    }
    if (!m_pMetrics)
        m_pMetrics = std::make_unique<CServerMetrics>();
    SMetricsAddress address;
    SString         strError;
    if (!ParseMetricsAddress(m_strMetricsValue, address, strError) || !m_pMetrics->Start(address, strError))
    {
        PrintMessage("ERROR: %s %s %s\n", m_strMetricsSource.c_str(), QuotedValue(m_strMetricsValue).c_str(), strError.c_str());
        return PromptAndEnd(3);
    }
    if (GetConsoleMode() != EConsoleMode::Silent)
        PrintMessage("Metrics on http://%s:%u/metrics\n", address.strHost.c_str(), static_cast<unsigned int>(m_pMetrics->GetPort()));
    return 0;
}

void CServerImpl::EndFrameMetrics()
{
    if (!m_pMetrics)
        return;
    if (!m_pMetrics->EndFrameWork(m_pModManager->GetLastFrameRate()))
        return;
    CServerMetrics::SExtras extras;
    extras.ullConsoleLines = GetConsoleLineCount();
    extras.ullConsoleLinesDropped = GetConsoleDroppedLineCount();
    if (m_pLifecycle)
    {
        extras.ullSystemdFailures = m_pLifecycle->GetFailedCount("systemd");
        extras.ullAgonesFailures = m_pLifecycle->GetFailedCount("agones");
    }
    m_pMetrics->Publish(extras, [this](char* pBuffer, uint32_t uiSize) { return m_pModManager->GetMetricsText(pBuffer, uiSize); });
}
