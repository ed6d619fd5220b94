#include "UploadOptions.h"

#include <gtest/gtest.h>

TEST(UploadOptions, ReadsTheCommandLine)
{
    struct SCase
    {
        std::vector<const char*> arguments;
        const char*              szEnvironmentUrl;
        bool                     bTaken;
        const char*              szUrl;
        const char*              szDirectory;
        size_t                   uiKeep;
        unsigned long long       ullMaxBytes;
        bool                     bWatch;
    };
    const unsigned long long MIB = 1024 * 1024;
    const SCase cases[] = {
        { { "https://c.example/" }, nullptr, true, "https://c.example/", "mods/deathmatch/dumps", 20, 50 * MIB, false },
        { {}, "https://env.example/", true, "https://env.example/", "mods/deathmatch/dumps", 20, 50 * MIB, false },
        { { "https://arg.example/" }, "https://env.example/", true, "https://arg.example/", "mods/deathmatch/dumps", 20, 50 * MIB, false },
        { { "--dir", "/srv/d", "--keep", "0", "--max-size", "3", "--watch", "https://c.example/" }, nullptr, true, "https://c.example/", "/srv/d", 0,
          3 * MIB, true },
        { {}, nullptr, false },
        { {}, "", false },
        { { "--dir" }, "https://env.example/", false },
        { { "--keep", "-1" }, "https://env.example/", false },
        { { "--keep", "2x" }, "https://env.example/", false },
        { { "--max-size", "0" }, "https://env.example/", false },
        { { "--max-size" }, "https://env.example/", false },
        { { "--verbose" }, "https://env.example/", false },
        { { "https://a.example/", "https://b.example/" }, nullptr, false },
    };
    for (const SCase& row : cases)
    {
        std::vector<const char*> argv = { "kvx-crash-upload" };
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        std::string strTrace;
        for (const char* szArgument : argv)
            strTrace += std::string(szArgument) + " ";
        SCOPED_TRACE(strTrace);
        SUploadOptions options;
        SString        strError;
        ASSERT_EQ(ParseUploadOptions(static_cast<int>(argv.size()), argv.data(), row.szEnvironmentUrl, options, strError), row.bTaken);
        if (!row.bTaken)
        {
            EXPECT_FALSE(strError.empty());
            continue;
        }
        EXPECT_EQ(options.strUrl, row.szUrl);
        EXPECT_EQ(options.strDirectory, row.szDirectory);
        EXPECT_EQ(options.uiKeep, row.uiKeep);
        EXPECT_EQ(options.ullMaxBytes, row.ullMaxBytes);
        EXPECT_EQ(options.bWatch, row.bWatch);
    }
}
