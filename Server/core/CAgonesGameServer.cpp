/*
 * Asks the SDK server on this host for the fleet's GameServer and keeps its address and named
 * ports for later lookup. ReadFromEnvironment takes the SDK port from the environment and hands it
 * to Read, which repeats Get until an answer comes, a failure is final or its patience ends, then
 * gives the body to Parse. Parse fills the members in one step at its end, and GetPort searches
 * what it stored. Reasons for failure travel back up as text and are printed in
 * ReadFromEnvironment alone.
 */
#include "CAgonesGameServer.h"

#include "CCurlLibrary.h"
#include "Console.h"
#include "JsonReader.h"
#include "QuitSignals.h"
#include "SharedUtil.Time.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace
{
    struct SAnswer
    {
        SString strBody;
        bool    bTooLong = false;
    };

    // libcurl calls this once for each piece of the body, so the limit is checked against what has
    // been gathered so far plus the new piece.
    size_t KeepBody(char* pData, size_t uiSize, size_t uiCount, void* pUser)
    {
        SAnswer&     answer = *static_cast<SAnswer*>(pUser);
        const size_t uiBytes = uiSize * uiCount;
        if (answer.strBody.size() + uiBytes > CAgonesGameServer::MAX_ANSWER_SIZE)
        {
            // A short count makes the library end the transfer.
            answer.bTooLong = true;
            return 0;
        }
        answer.strBody.append(pData, uiBytes);
        return uiBytes;
    }

    // One GET; true with the body of a 2xx answer. bRetry: the SDK server
    // may not be up yet (no answer, or an error status).
    bool Get(const CCurlLibrary& curl, CURL* pCurl, unsigned int uiSdkPort, long lTimeoutMs, SString& strBody, SString& strProblem, bool& bRetry)
    {
        bRetry = false;
        SAnswer       answer;
        char          szError[CURL_ERROR_SIZE] = {};
        const SString strUrl("http://localhost:%u/gameserver", uiSdkPort);
        curl.pfnEasySetopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl.pfnEasySetopt(pCurl, CURLOPT_HTTPGET, 1L);
        curl.pfnEasySetopt(pCurl, CURLOPT_CONNECTTIMEOUT_MS, lTimeoutMs);
        curl.pfnEasySetopt(pCurl, CURLOPT_TIMEOUT_MS, lTimeoutMs);
        curl.pfnEasySetopt(pCurl, CURLOPT_NOSIGNAL, 1L);
        // The SDK server is on this host; a proxy from the environment must
        // not see the request.
        curl.pfnEasySetopt(pCurl, CURLOPT_PROXY, "");
        curl.pfnEasySetopt(pCurl, CURLOPT_WRITEFUNCTION, KeepBody);
        curl.pfnEasySetopt(pCurl, CURLOPT_WRITEDATA, &answer);
        curl.pfnEasySetopt(pCurl, CURLOPT_ERRORBUFFER, szError);
        const CURLcode eResult = curl.pfnEasyPerform(pCurl);
        // The handle outlives this call but szError does not, so the handle must not keep pointing
        // at it. The pointer to answer is replaced by the next Get before it is used again.
        curl.pfnEasySetopt(pCurl, CURLOPT_ERRORBUFFER, nullptr);
        // Checked before eResult, because the short count from KeepBody also shows up there as an
        // error. bRetry is still false here: an answer that is too long is final.
        if (answer.bTooLong)
        {
            strProblem = SString("the SDK server's answer to GET /gameserver is longer than %zu bytes", CAgonesGameServer::MAX_ANSWER_SIZE);
            return false;
        }
        // Holds for both failures below; a 2xx answer takes it back.
        bRetry = true;
        if (eResult != CURLE_OK)
        {
            strProblem = SString("the SDK server on port %u did not answer GET /gameserver (%s)", uiSdkPort, szError[0] ? szError : "no answer");
            return false;
        }
        long lStatus = 0;
        curl.pfnEasyGetinfo(pCurl, CURLINFO_RESPONSE_CODE, &lStatus);
        if (lStatus < 200 || lStatus >= 300)
        {
            strProblem = SString("the SDK server answered GET /gameserver with status %ld", lStatus);
            return false;
        }
        bRetry = false;
        strBody = answer.strBody;
        return true;
    }

    // An address as the orchestrator writes one (a host name or an IPv4 or
    // IPv6 address): printable ASCII without blanks, so that it can be shown.
    bool IsAddressText(const SString& strAddress)
    {
        constexpr size_t MAX_ADDRESS = 253;
        if (strAddress.empty() || strAddress.size() > MAX_ADDRESS)
            return false;
        // Accepts 0x21 to 0x7E. Bytes of 0x80 and up fail whether char is signed (they are
        // negative) or unsigned (they are too large).
        return std::all_of(strAddress.begin(), strAddress.end(), [](char c) { return c > 0x20 && c < 0x7F; });
    }
}

unsigned int ReadAgonesSdkPort(SString* pstrProblem)
{
    const char* szPort = getenv("AGONES_SDK_HTTP_PORT");
    if (!szPort || !*szPort)
        return 0;
    // Digits only: no blanks, signs or a second number around them.
    unsigned long ulPort = 0;
    size_t        uiDigits = 0;
    // An invalid character sets 65536, which ends the loop and fails the range check: "80a" goes
    // 8, 80, 65536. Stopping above 65535 also keeps a long number from overflowing; "655360" stops
    // after five digits, so the count differs from the length. Leading zeros pass: "0080" is 80.
    for (const char* p = szPort; *p && ulPort <= 65535; ++p, ++uiDigits)
        ulPort = *p >= '0' && *p <= '9' ? ulPort * 10 + static_cast<unsigned long>(*p - '0') : 65536;
    if (uiDigits != strlen(szPort) || ulPort == 0 || ulPort > 65535)
    {
        if (pstrProblem)
            *pstrProblem = SString("AGONES_SDK_HTTP_PORT '%s' is not a port number (1-65535)", szPort);
        return 0;
    }
    return static_cast<unsigned int>(ulPort);
}

// A variable that is not set leaves strProblem empty, so a server outside a fleet returns without
// a word.
void CAgonesGameServer::ReadFromEnvironment()
{
    SString            strProblem;
    const unsigned int uiSdkPort = ReadAgonesSdkPort(&strProblem);
    if (uiSdkPort == 0)
    {
        // Said once, here at the first start; the notifier stays off too.
        if (!strProblem.empty())
            PrintMessage("WARNING: %s; the fleet's SDK server is not used\n", strProblem.c_str());
        return;
    }
    if (!Read(uiSdkPort, strProblem))
        PrintMessage("WARNING: The fleet's ports are not known: %s; the configured port is used\n", strProblem.c_str());
}

bool CAgonesGameServer::Read(unsigned int uiSdkPort, SString& strProblem)
{
    // Lives for this read only. Its destructor undoes libcurl's global set-up, so the handle has
    // to be cleaned up before the function returns.
    CCurlLibrary curl;
    if (!curl.Load())
    {
        strProblem = "the HTTP client library is missing";
        return false;
    }
    CURL* pCurl = curl.pfnEasyInit();
    if (!pCurl)
    {
        strProblem = "the HTTP client library cannot make a request";
        return false;
    }
    const uint64_t ullGiveUpMs = SharedUtil::GetTickCount64() + READ_PATIENCE_MS;
    SString        strBody;
    bool           bAnswered = false;
    // With requests that fail at once, they go out at about 0, 250, 750, 1750 and 3750 ms. The
    // next delay would be 4000 ms, past the 5000 ms limit, so the loop ends there without a last
    // sleep.
    for (uint64_t ullDelayMs = RETRY_FIRST_MS;; ullDelayMs *= 2)
    {
        // The inner min keeps the unsigned subtraction from wrapping once the deadline has passed;
        // the result is then 0.
        const uint64_t ullLeftMs = ullGiveUpMs - std::min(ullGiveUpMs, SharedUtil::GetTickCount64());
        // At least 1 ms, because libcurl takes a total time-out of 0 as no limit. At 3750 ms the
        // request gets the remaining 1250 ms instead of 2000.
        const long     lTimeoutMs = static_cast<long>(std::min<uint64_t>(REQUEST_TIMEOUT_MS, std::max<uint64_t>(ullLeftMs, 1)));
        bool bRetry = false;
        bAnswered = Get(curl, pCurl, uiSdkPort, lTimeoutMs, strBody, strProblem, bRetry);
        const uint64_t ullNowMs = SharedUtil::GetTickCount64();
        // A server told to quit while it waits stops waiting.
        if (!bRetry || ullNowMs + ullDelayMs >= ullGiveUpMs || IsQuitSignalled())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(ullDelayMs));
    }
    curl.pfnEasyCleanup(pCurl);
    // Without an answer Parse is not called and strProblem keeps the reason of the last request.
    // Parse runs after the loop, so what it refuses is not asked for again.
    return bAnswered && Parse(strBody, strProblem);
}

// Clears the old values first and gathers the ports in a local list, so every failure leaves both
// members empty, never an address without its ports.
bool CAgonesGameServer::Parse(const SString& strBody, SString& strProblem)
{
    m_strAddress.clear();
    m_Ports.clear();
    SJsonValue root;
    SString    strError;
    if (!ReadJson(strBody, root, strError))
    {
        strProblem = SString("the GameServer is not JSON (%s)", strError.c_str());
        return false;
    }
    const SJsonValue* pStatus = root.Find("status");
    if (!pStatus || pStatus->eType != EJsonType::Object)
    {
        strProblem = "the GameServer has no status";
        return false;
    }

    std::vector<SPort> ports;
    const SJsonValue*  pPorts = pStatus->Find("ports");
    // A missing or null list passes: having no ports yet is reported further down, together with
    // the address. Any other type is refused here.
    if (pPorts && pPorts->eType != EJsonType::Array && pPorts->eType != EJsonType::Null)
    {
        strProblem = "the GameServer's status.ports is not a list";
        return false;
    }
    for (size_t i = 0; pPorts && i < pPorts->elements.size(); ++i)
    {
        const SJsonValue& entry = pPorts->elements[i];
        const SJsonValue* pName = entry.Find("name");
        const SJsonValue* pPort = entry.Find("port");
        // Comes before the check of the port, so an entry without a name fails the whole read even
        // when its port is not allocated yet.
        if (!pName || pName->eType != EJsonType::String)
        {
            strProblem = SString("the GameServer's status.ports[%zu] has no name", i);
            return false;
        }
        // A port not allocated yet is left out, or written as 0.
        if (!pPort || (pPort->eType == EJsonType::Number && pPort->bInteger && pPort->llInteger == 0))
            continue;
        // Refuses fractions as well as numbers out of range, before the cast to unsigned int could
        // change the value.
        if (pPort->eType != EJsonType::Number || !pPort->bInteger || pPort->llInteger < 1 || pPort->llInteger > 65535)
        {
            strProblem = SString("the GameServer's status.ports[%zu].port is not a port number", i);
            return false;
        }
        ports.push_back({ pName->strText, static_cast<unsigned int>(pPort->llInteger) });
    }

    const SJsonValue* pAddress = pStatus->Find("address");
    // An address that is not a string counts as missing, like an empty one.
    const bool        bHasAddress = pAddress && pAddress->eType == EJsonType::String && !pAddress->strText.empty();
    if (ports.empty() || !bHasAddress)
    {
        strProblem = SString("the GameServer has no %s yet", ports.empty() && !bHasAddress ? "address and ports" : ports.empty() ? "ports" : "address");
        return false;
    }
    if (!IsAddressText(pAddress->strText))
    {
        strProblem = "the GameServer's status.address is not an address";
        return false;
    }
    m_strAddress = pAddress->strText;
    m_Ports = std::move(ports);
    return true;
}

// Names must match exactly, and the first of two equal names wins. 0 cannot be mistaken for a
// stored port, since Parse keeps only 1 to 65535.
unsigned int CAgonesGameServer::GetPort(const char* szName) const
{
    for (const SPort& port : m_Ports)
        if (szName && port.strName == szName)
            return port.uiPort;
    return 0;
}
