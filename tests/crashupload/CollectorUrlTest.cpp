#include "CollectorUrl.h"

#include <gtest/gtest.h>

TEST(CollectorUrl, TakesHttpsAndLoopbackHttpAndShowsNoSecret)
{
    struct SCase
    {
        const char* szUrl;
        bool        bTaken;
        const char* szShown;   // also for a refused one, in its message
    };
    const SCase cases[] = {
        { "https://o1.ingest.example/api/7/minidump/?sentry_key=s3cr3t", true, "https://o1.ingest.example/api/7/minidump/" },
        { "HTTPS://crash.example:8443/submit", true, "https://crash.example:8443/submit" },
        { "https://user:pa55@crash.example/submit#frag", true, "https://crash.example/submit" },
        { "http://127.0.0.1:9000/submit?key=s3cr3t", true, "http://127.0.0.1:9000/submit" },
        { "http://127.200.3.4/", true, "http://127.200.3.4/" },
        { "http://[::1]:9000/x", true, "http://[::1]:9000/x" },
        { "http://localhost/x", true, "http://localhost/x" },
        { "http://LocalHost/x", true, "http://LocalHost/x" },
        { "http://evil.example@127.0.0.1/x", true, "http://127.0.0.1/x" },
        { "http://crash.example/submit?key=s3cr3t", false, "http://crash.example/submit" },
        { "http://128.0.0.1/", false, "http://128.0.0.1/" },
        { "http://127.0.0.1@evil.example/", false, "http://evil.example/" },
        { "http://127.0.0.1.evil.example/", false, "http://127.0.0.1.evil.example/" },
        { "http://[::ffff:127.0.0.1]/", false, "http://[::ffff:127.0.0.1]/" },
        { "ftp://127.0.0.1/", false, "ftp://127.0.0.1/" },
        { "crash.example/submit", false, "" },
        { "", false, "" },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szUrl);
        SCollectorUrl url;
        SString       strError;
        EXPECT_EQ(ParseCollectorUrl(row.szUrl, url, strError), row.bTaken) << strError;
        EXPECT_EQ(url.strShown, row.szShown);
        EXPECT_EQ(strError.find("s3cr3t"), std::string::npos);
        EXPECT_EQ(url.strShown.find("pa55"), std::string::npos);
        if (row.bTaken)
        {
            EXPECT_EQ(url.strFull, row.szUrl) << "the request goes to the URL as given";
        }
        else
        {
            EXPECT_FALSE(strError.empty());
        }
    }
}
