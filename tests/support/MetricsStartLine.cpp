/*
 * Finds the metrics start-up line in output collected so far and cuts the text between its fixed
 * start and end into host and port. Nothing is kept between calls, so a caller can try again as
 * more output arrives.
 */
#include "MetricsStartLine.h"

#include <cstdlib>

bool ReadMetricsStartLine(const std::string& strOutput, std::string& strHost, uint16_t& usPort)
{
    const std::string strPrefix = "Metrics on http://";
    const size_t      uiAt = strOutput.find(strPrefix);
    // The newline belongs to the searched text, so a half-written line is refused: a port read as
    // 80 could still become 8080.
    const size_t      uiEnd = uiAt == std::string::npos ? uiAt : strOutput.find("/metrics\n", uiAt);
    if (uiEnd == std::string::npos)
        return false;
    const std::string strUrl = strOutput.substr(uiAt + strPrefix.size(), uiEnd - uiAt - strPrefix.size());
    // An IPv6 host has colons of its own, so the last one counts: "[::1]:9100" splits into "[::1]"
    // and "9100".
    const size_t      uiColon = strUrl.rfind(':');
    if (uiColon == std::string::npos)
        return false;
    strHost = strUrl.substr(0, uiColon);
    if (strHost.size() > 2 && strHost.front() == '[' && strHost.back() == ']')
        strHost = strHost.substr(1, strHost.size() - 2);
    // atoi gives 0 for text that is no number, so that ends as false too, with strHost already
    // set.
    usPort = static_cast<uint16_t>(atoi(strUrl.c_str() + uiColon + 1));
    return usPort != 0;
}
