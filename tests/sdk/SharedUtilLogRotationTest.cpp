/*
 * Checks when a log file is rotated and what happens to its numbered backups. Each test lays out
 * files in a temporary directory, calls RotateLogFile with a limit in KiB and a number of backups,
 * and then looks at which names exist and what they hold. Distinct contents show which file ended
 * up under which name.
 */
#include "SharedUtil.LogRotation.h"

#include "CTempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace SharedUtil;

namespace
{
    bool Exists(const std::string& strPath)
    {
        struct stat info;
        return stat(strPath.c_str(), &info) == 0;
    }

    class LogRotation : public testing::Test
    {
    protected:
        // The log and its backups, each with its own content.
        void Lay(std::initializer_list<std::pair<const char*, std::string>> files)
        {
            // A failed ASSERT leaves only this helper, not the test that called it.
            for (const auto& file : files)
                ASSERT_TRUE(m_Dir.WriteFile(file.first, file.second));
        }
        std::string Read(const char* szName) const { return ReadFileText(m_Dir.Path(szName)); }
        // The member hides the free function of the same name, so the :: is needed to reach it.
        bool        Exists(const char* szName) const { return ::Exists(m_Dir.Path(szName)); }
        SString     Log() const { return m_Dir.Path("log"); }

        CTempDir m_Dir;
    };
}

TEST_F(LogRotation, SizeRule)
{
    // The size is rounded down to whole KiB and must exceed the limit: 3071 bytes count as 2 and
    // stay at limit 2, 3072 count as 3 and rotate.
    const struct
    {
        size_t       uiSize;
        unsigned int uiLimitKB;
        bool         bRotates;
    } cases[] = {
        {2047, 1, true},            // limit 1 always rotates
        {0, 1, true},
        {2047, 2, false},           // 1 whole KiB
        {3071, 2, false},
        {3072, 2, true},
        {3073, 2, true},
        {1024 * 1024, 1024, false},
        {1025 * 1024, 1024, true},
        {5000, 0, false},           // rotation off
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.uiSize << " bytes, limit " << c.uiLimitKB);
        Lay({{"log", std::string(c.uiSize, 'x')}});
        ASSERT_FALSE(Exists("log.1"));
        RotateLogFile(Log(), c.uiLimitKB, 1);
        EXPECT_EQ(Exists("log"), !c.bRotates);
        EXPECT_EQ(Exists("log.1"), c.bRotates);
        // Relies on a missing file reading as an empty text.
        EXPECT_EQ(Read("log.1").size(), c.bRotates ? c.uiSize : 0);
        // Both names are cleared for the next row, which asserts that log.1 does not exist.
        // Whichever file is missing makes its remove fail, which does no harm.
        remove(m_Dir.Path("log").c_str());
        remove(m_Dir.Path("log.1").c_str());
    }
}

TEST_F(LogRotation, BackupsMoveUpAndTheOldestIsDropped)
{
    Lay({{"log", "current"}, {"log.1", "first"}, {"log.2", "second"}});
    // Limit 1 forces the rotation of this 7-byte log. With two backups allowed, "second" has no
    // place to move to and is lost.
    RotateLogFile(Log(), 1, 2);
    EXPECT_FALSE(Exists("log"));
    EXPECT_EQ(Read("log.1"), "current");
    EXPECT_EQ(Read("log.2"), "first");
    EXPECT_FALSE(Exists("log.3"));

    Lay({{"log", "newer"}});
    // With three backups allowed nothing is dropped this time: "first" moves on to log.3.
    RotateLogFile(Log(), 1, 3);
    EXPECT_FALSE(Exists("log"));
    EXPECT_EQ(Read("log.1"), "newer");
    EXPECT_EQ(Read("log.2"), "current");
    EXPECT_EQ(Read("log.3"), "first");
}

TEST_F(LogRotation, GapInTheChainStaysAGap)
{
    Lay({{"log", "current"}, {"log.2", "second"}, {"log.3", "third"}});
    // "second" replaces "third", and since there is no log.1 to move up, log.2 stays empty until a
    // later rotation.
    RotateLogFile(Log(), 1, 3);
    EXPECT_EQ(Read("log.1"), "current");
    EXPECT_FALSE(Exists("log.2"));
    EXPECT_EQ(Read("log.3"), "second");
    EXPECT_FALSE(Exists("log.4"));
}

TEST_F(LogRotation, NoBackupsDeletesTheLog)
{
    Lay({{"log", std::string(4096, 'x')}, {"log.1", "kept"}});
    // 4096 bytes are 4 KiB, above the limit of 2. With no backups the log is deleted, and an
    // existing log.1 is neither moved nor removed.
    RotateLogFile(Log(), 2, 0);
    EXPECT_FALSE(Exists("log"));
    EXPECT_EQ(Read("log.1"), "kept");
}

TEST_F(LogRotation, MissingLogIsLeftAlone)
{
    Lay({{"log.1", "first"}});
    // Limit 2 depends on the size of the log; without a log there is nothing to measure and the
    // backups stay put.
    RotateLogFile(Log(), 2, 3);
    EXPECT_EQ(Read("log.1"), "first");
    EXPECT_FALSE(Exists("log.2"));

    // Limit 1 does not look at the log: the backups still move.
    RotateLogFile(Log(), 1, 3);
    EXPECT_FALSE(Exists("log.1"));
    EXPECT_EQ(Read("log.2"), "first");
}
