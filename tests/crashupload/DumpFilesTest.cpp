/*
 * Checks which file names count as finished crash dumps and how a directory of them is listed. The
 * first test runs a table of names through ParseDumpName and, for accepted names, builds the log
 * name from the parsed fields. The second fills a temporary directory and compares what ListDumps
 * returns with the expected order.
 */
#include "CTempDir.h"
#include "DumpFiles.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(DumpFiles, TakesOnlyFinalNames)
{
    struct SCase
    {
        const char* szName;
        bool        bFinal;
        const char* szVersion;
        const char* szStamp;
        int         iCopy;
    };
    // Rows for refused names leave out the last three fields, which aggregate initialization sets
    // to null pointers and 0.
    const SCase cases[] = {
        { "server_1.5.9_20240131_2359.dmp", true, "1.5.9", "20240131_2359", 1 },
        { "server_1.5.9_20240131_2359_2.dmp", true, "1.5.9", "20240131_2359", 2 },
        { "server_1.6.0_20240131_2359_117.dmp", true, "1.6.0", "20240131_2359", 117 },
        // The names a dump passes through on its way to the final one.
        { "server_1.5.9_20240131_2359.4242.dmp", false },
        { "crash-4242-4243-0.dmp", false },
        { "server_pending_upload_filename.4242.tmp", false },
        { "server_custom_20240131_2359.log", false },
        { "server_1.5.9_20240131_2359.dmp.tmp", false },
        // Copies are numbered from 2 on, without leading zeros.
        { "server_1.5.9_20240131_2359_1.dmp", false },
        { "server_1.5.9_20240131_2359_02.dmp", false },
        { "server_1.5.9_20240131_2359_.dmp", false },
        { "server_1.5.9_2024013_2359.dmp", false },
        { "server_1.5.9_20240131_235.dmp", false },
        { "server_1.5.x_20240131_2359.dmp", false },
        { "server__20240131_2359.dmp", false },
        { "server_1.5.9_20240131_2359_2_3.dmp", false },
    };
    for (const SCase& row : cases)
    {
        SCOPED_TRACE(row.szName);
        SDumpName name;
        ASSERT_EQ(ParseDumpName(row.szName, name), row.bFinal);
        // The expected strings are null in these rows, and adding a null szStamp to a std::string
        // below would be undefined.
        if (!row.bFinal)
            continue;
        EXPECT_EQ(name.strVersion, row.szVersion);
        EXPECT_EQ(name.strStamp, row.szStamp);
        EXPECT_EQ(name.iCopy, row.iCopy);
        // The log name holds the stamp but no copy number, so copies 1 and 2 of 20240131_2359
        // share one log.
        EXPECT_EQ(ReportLogName(name), std::string("server_custom_") + row.szStamp + ".log");
    }
}

TEST(DumpFiles, ListsFinalDumpsOldestFirst)
{
    CTempDir dir;
    // Written newest name first; the modification times give the order.
    const char* const names[] = { "server_1.5.9_20240131_2359_2.dmp", "server_1.5.9_20240131_2359.dmp", "server_1.5.9_20230101_0000.dmp" };
    const time_t      times[] = { 3000, 2000, 1000 };
    for (size_t i = 0; i < 3; ++i)
    {
        // Sizes are 1, 2 and 3 bytes, so the size check below shows that names[2] kept its own
        // size.
        ASSERT_TRUE(dir.WriteFile(names[i], std::string(i + 1, 'x')));
        // Slot 0 is the access time, slot 1 the modification time. Both are set after the write,
        // which would otherwise leave the current time.
        const timespec modified[2] = { { times[i], 0 }, { times[i], 0 } };
        ASSERT_EQ(utimensat(AT_FDCWD, dir.Path(names[i]).c_str(), modified, 0), 0);
    }
    ASSERT_TRUE(dir.WriteFile("server_1.5.9_20240131_2359.77.dmp", "staging"));
    // This name is a valid final one, so only the file type can keep the entry out.
    ASSERT_TRUE(dir.MakeDirectory("server_1.5.9_20240101_0000.dmp"));

    std::vector<SDumpFile> dumps;
    SString                strError;
    ASSERT_TRUE(ListDumps(dir.GetPath(), dumps, strError)) << strError;
    ASSERT_EQ(dumps.size(), 3u) << "no staging name, no directory";
    EXPECT_EQ(dumps[0].strName, names[2]);
    EXPECT_EQ(dumps[1].strName, names[1]);
    EXPECT_EQ(dumps[2].strName, names[0]);
    EXPECT_EQ(dumps[0].ullSize, 3u);

    EXPECT_FALSE(ListDumps(dir.Path("missing"), dumps, strError));
    EXPECT_EQ(strError, "No such file or directory");
}
