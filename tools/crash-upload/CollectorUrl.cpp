#include "CollectorUrl.h"

#include <arpa/inet.h>
#include <curl/curl.h>

namespace
{
    // One part of the URL as libcurl reads it, the same reading the request
    // is then sent by; empty when the URL has none.
    SString UrlPart(CURLU* pUrl, CURLUPart ePart)
    {
        char*         szPart = nullptr;
        const CURLUcode eCode = curl_url_get(pUrl, ePart, &szPart, 0);
        SString       strPart = eCode == CURLUE_OK && szPart ? szPart : "";
        curl_free(szPart);
        return strPart;
    }
}

bool IsLoopbackHost(const SString& strHost)
{
    if (strHost.EqualsNoCase("localhost") || strHost == "[::1]")
        return true;
    in_addr address = {};
    return inet_pton(AF_INET, strHost.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool ParseCollectorUrl(const SString& strUrl, SCollectorUrl& url, SString& strError)
{
    url = SCollectorUrl();
    CURLU* pUrl = curl_url();
    if (!pUrl)
    {
        strError = "out of memory";
        return false;
    }
    // Only a URL with its scheme written out: no guessing of one.
    const CURLUcode eCode = curl_url_set(pUrl, CURLUPART_URL, strUrl.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (eCode == CURLUE_OK)
    {
        url.strFull = strUrl;
        url.strScheme = UrlPart(pUrl, CURLUPART_SCHEME).ToLower();
        url.strHost = UrlPart(pUrl, CURLUPART_HOST);
        const SString strPort = UrlPart(pUrl, CURLUPART_PORT);
        // User, password, query and fragment are left out of the shown form.
        url.strShown = url.strScheme + "://" + url.strHost + (strPort.empty() ? SString() : ":" + strPort) + UrlPart(pUrl, CURLUPART_PATH);
    }
    curl_url_cleanup(pUrl);
    if (eCode != CURLUE_OK || url.strHost.empty())
    {
        strError = "the collector URL is not a URL with a scheme and a host (https://host/path)";
        return false;
    }

    if (url.strScheme == "https" || (url.strScheme == "http" && IsLoopbackHost(url.strHost)))
        return true;
    strError = "refusing " + url.strShown + ": dumps hold the server's memory, so only https:// is taken (http:// only to a loopback host)";
    return false;
}
