#include "CollectorUrl.h"

#include <algorithm>
#include <arpa/inet.h>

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
    const size_t uiSchemeEnd = strUrl.find("://");
    if (uiSchemeEnd == std::string::npos)
    {
        strError = "the collector URL has no scheme (https://...)";
        return false;
    }
    url.strFull = strUrl;
    url.strScheme = SString(strUrl.substr(0, uiSchemeEnd)).ToLower();

    const size_t uiAuthorityStart = uiSchemeEnd + 3;
    const size_t uiAuthorityEnd = std::min(strUrl.find_first_of("/?#", uiAuthorityStart), strUrl.size());
    SString      strAuthority = strUrl.substr(uiAuthorityStart, uiAuthorityEnd - uiAuthorityStart);
    // user:password@ is never shown.
    const size_t uiAt = strAuthority.rfind('@');
    if (uiAt != std::string::npos)
        strAuthority = strAuthority.substr(uiAt + 1);
    SString strPort;
    if (strAuthority.StartsWith("["))
    {
        const size_t uiClose = strAuthority.find(']');
        url.strHost = strAuthority.substr(0, uiClose == std::string::npos ? std::string::npos : uiClose + 1);
        strPort = strAuthority.substr(url.strHost.size());
    }
    else
    {
        const size_t uiColon = strAuthority.find(':');
        url.strHost = strAuthority.substr(0, uiColon);
        if (uiColon != std::string::npos)
            strPort = strAuthority.substr(uiColon);
    }
    if (url.strHost.empty() || url.strHost == "[]")
    {
        strError = "the collector URL has no host";
        return false;
    }
    if (!strPort.empty() && (strPort[0] != ':' || strPort.size() == 1 || strPort.find_first_not_of("0123456789", 1) != std::string::npos))
    {
        strError = "the collector URL has a port that is not a number";
        return false;
    }

    const size_t uiPathEnd = std::min(strUrl.find_first_of("?#", uiAuthorityEnd), strUrl.size());
    SString      strPath = strUrl.substr(uiAuthorityEnd, uiPathEnd - uiAuthorityEnd);
    if (strPath.empty())
        strPath = "/";
    url.strShown = url.strScheme + "://" + url.strHost + strPort + strPath;

    if (url.strScheme == "https")
        return true;
    if (url.strScheme == "http" && IsLoopbackHost(url.strHost))
        return true;
    if (url.strScheme == "http")
        strError = "refusing " + url.strShown + ": dumps hold the server's memory, so only https:// is taken (http:// only to a loopback host)";
    else
        strError = "refusing " + url.strShown + ": only https:// is taken (http:// only to a loopback host)";
    return false;
}
