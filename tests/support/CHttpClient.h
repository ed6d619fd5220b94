// A small HTTP/1.0 client for the tests and benchmarks: one request to a
// loopback address (IPv4 or IPv6), the whole answer read until the server
// closes, with a time limit on everything. Also a TCP port that was free
// when asked, for a program the test starts.
//
//     SHttpResponse answer = HttpRequest("127.0.0.1", usPort, "GET", "/metrics");
//     if (answer.bComplete && answer.iStatus == 200) ...
#pragma once

#include <cstdint>
#include <string>

struct SHttpResponse
{
    bool        bComplete = false;   // connected, sent, and read to the end
    int         iStatus = 0;
    std::string strHeaders;          // the header lines, without the status line
    std::string strBody;
    long long   llMicroseconds = 0;  // from connect to the end of the answer

    // A header's value by its name, case ignored; empty when missing.
    std::string Header(const std::string& strName) const;
};

SHttpResponse HttpRequest(const std::string& strAddress, uint16_t usPort, const std::string& strMethod, const std::string& strPath,
                        int iTimeoutMs = 5000);

// A TCP port on the loopback address (127.0.0.1, or ::1 with bIPv6) that
// nobody held when asked; 0 when none was found.
uint16_t FreeLoopbackTcpPort(bool bIPv6 = false);

// A TCP connection to the address that is opened and held, for tests of a
// server's limits; -1 when it could not connect within iTimeoutMs.
int OpenTcpConnection(const std::string& strAddress, uint16_t usPort, int iTimeoutMs = 2000);

// "%XX" for every byte of a query parameter but letters and digits.
std::string UrlEncode(const std::string& strText);
