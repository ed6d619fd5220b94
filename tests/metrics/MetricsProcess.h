// What the metrics process tests share: a server started with the endpoint
// on a port the system chose (read from its start-up line), scrapes and the
// figures on a page.
//
//     CMetricsServer server(directory, { "--test-quiet" });
//     ASSERT_TRUE(server.IsUp());
//     SHttpResponse page = server.Get("/metrics");
//     double dFrames = MetricValue(page.strBody, "kvx_frames_total");
#pragma once

#include "CHttpClient.h"
#include "CRunningChild.h"
#include "CServerDirectory.h"

#include <memory>
#include <string>
#include <vector>

// The value of the sample written exactly as strSeries ("name" or
// "name{labels}"); NaN when the page has none.
double MetricValue(const std::string& strPage, const std::string& strSeries);

// What promtool check metrics says of the page (empty: nothing), with its
// exit status appended when it failed.
std::string PromtoolProblems(const std::string& strPage);

class CMetricsServer
{
public:
    // Starts the server in plain mode with "--metrics strAddress" (unless
    // strAddress is empty) after the arguments; waits for the endpoint's
    // start-up line.
    CMetricsServer(const CServerDirectory& directory, std::vector<std::string> arguments, const std::string& strAddress = "127.0.0.1:0",
                   std::vector<std::string> environment = {});

    bool               IsUp() const { return m_usPort != 0; }
    uint16_t           GetPort() const { return m_usPort; }
    const std::string& GetHost() const { return m_strHost; }
    CRunningChild&     Child() { return *m_pChild; }

    SHttpResponse Get(const std::string& strPath, const std::string& strMethod = "GET", int iTimeoutMs = 5000) const;
    // The status of strPath reaches uiStatus within iTimeoutMs.
    bool        WaitForStatus(const std::string& strPath, int iStatus, int iTimeoutMs);

private:
    std::unique_ptr<CRunningChild> m_pChild;
    std::string                    m_strHost;   // without brackets
    uint16_t                       m_usPort = 0;
};
