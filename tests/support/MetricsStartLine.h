// The server's start-up line of its metrics endpoint, "Metrics on
// http://HOST:PORT/metrics", read back from its output: where a test or a
// benchmark finds the port the system chose for --metrics ...:0.
//
//     std::string strHost;
//     uint16_t    usPort = 0;
//     if (ReadMetricsStartLine(child.GetStdout(), strHost, usPort)) ...
#pragma once

#include <cstdint>
#include <string>

// strHost without the brackets of an IPv6 address. False until the whole
// line is there.
bool ReadMetricsStartLine(const std::string& strOutput, std::string& strHost, uint16_t& usPort);
