/*
 * Runs a real server as a child process and reads its metrics over HTTP for the tests. The
 * constructor starts the child and, when an address was asked for, waits for the start-up line
 * that names the host and port; the requests depend on those two, so IsUp has to be checked before
 * the first Get. The two free functions work on a fetched page: one picks out a sample's value,
 * the other passes the page to promtool.
 */
#include "MetricsProcess.h"

#include "CChildProcess.h"
#include "CTempDir.h"
#include "MetricsStartLine.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

double MetricValue(const std::string& strPage, const std::string& strSeries)
{
    // The line break in front and the blank behind make the match cover a whole series: "mod_up"
    // finds neither "xmod_up 1" nor "mod_up{a=\"b\"} 1". The page gets a line break in front too,
    // so that its first line can match.
    const std::string strNeedle = "\n" + strSeries + " ";
    const size_t      uiAt = ("\n" + strPage).find(strNeedle);
    if (uiAt == std::string::npos)
        return std::nan("");
    // The position counts the added line break, hence the -1. For the page "a 1" and the series
    // "a" the match is at 0, the needle has 3 characters, and the value starts at 0 + 3 - 1 = 2.
    return strtod(strPage.c_str() + uiAt + strNeedle.size() - 1, nullptr);
}

std::string PromtoolProblems(const std::string& strPage)
{
    CTempDir dir;
    if (!dir.WriteFile("page.txt", strPage))
        return "the page could not be written";
    const std::string strCommand = std::string(KVX_PROMTOOL) + " check metrics < " + dir.Path("page.txt") + " 2>&1";
    std::string       strOutput;
    FILE*             pPipe = popen(strCommand.c_str(), "r");
    if (!pPipe)
        return "promtool did not run";
    char buffer[4096];
    size_t uiRead;
    while ((uiRead = fread(buffer, 1, sizeof(buffer), pPipe)) > 0)
        strOutput.append(buffer, uiRead);
    const int iStatus = pclose(pPipe);
    // A failure without any output would otherwise look like a page without problems, so the
    // status is added to the text; -1 stands for an end other than a normal exit.
    if (!WIFEXITED(iStatus) || WEXITSTATUS(iStatus) != 0)
        strOutput += "(status " + std::to_string(WIFEXITED(iStatus) ? WEXITSTATUS(iStatus) : -1) + ")";
    return strOutput;
}

CMetricsServer::CMetricsServer(const CServerDirectory& directory, std::vector<std::string> arguments, const std::string& strAddress,
                               std::vector<std::string> environment)
{
    arguments.insert(arguments.begin(), { "-n", "-u", "-x" });
    if (!strAddress.empty())
    {
        arguments.push_back("--metrics");
        arguments.push_back(strAddress);
    }
    SChildOptions options = directory.Options(arguments);
    options.extraEnvironment.insert(options.extraEnvironment.end(), environment.begin(), environment.end());
    options.iTimeoutMs = 60000;
    m_pChild = std::make_unique<CRunningChild>(options, EChildInput::Pipe);
    // Without an address there is no line to wait for: the port stays 0, IsUp is false, and the
    // caller has to wait for some other sign of the start.
    if (strAddress.empty())
        return;
    uint16_t usPort = 0;
    // The port is taken over only when the line was read, so a child that ended early or ran out
    // of time leaves IsUp false.
    if (m_pChild->WaitUntil([&] { return ReadMetricsStartLine(m_pChild->GetStdout(), m_strHost, usPort); }))
        m_usPort = usPort;
}

SHttpResponse CMetricsServer::Get(const std::string& strPath, const std::string& strMethod, int iTimeoutMs) const
{
    return HttpRequest(m_strHost, m_usPort, strMethod, strPath, iTimeoutMs);
}

bool CMetricsServer::WaitForStatus(const std::string& strPath, int iStatus, int iTimeoutMs)
{
    return m_pChild->WaitUntil(
        [&] {
            // The pause comes before each request, so that the polling does not flood the server
            // it observes.
            usleep(20000);
            return Get(strPath, "GET", 2000).iStatus == iStatus;
        },
        iTimeoutMs);
}
