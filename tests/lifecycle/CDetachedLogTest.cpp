// The detached server's log file: a stamp of local date and time before
// every line however the text arrives, nothing on disk before a flush,
// rotation of a file beyond 10 MiB at open, and the directory made.
#include "CDetachedLog.h"
#include "CTempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace
{
    // Writes through a real log into a temporary directory and reads the file back, checking
    // stamps, the moment text reaches the disk, rotation and failed opens. Tables of cases drive
    // the stamp and rotation tests, with a new directory and a new log for each case so that no
    // text carries over. Lines are split with getline, which also yields a last line without a
    // line break, so an unfinished line is counted like the others.
    std::vector<std::string> FileLines(const std::string& strPath)
    {
        std::istringstream       text(ReadFileText(strPath));
        std::vector<std::string> lines;
        for (std::string strLine; std::getline(text, strLine);)
            lines.push_back(strLine);
        return lines;
    }

    // "[yy-mm-dd HH:MM:SS] " and the rest of the line.
    const std::regex STAMPED_LINE(R"(\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\] (.*))");
}

TEST(CDetachedLog, EveryLineIsStampedHoweverItsPiecesArrive)
{
    struct SCase
    {
        const char*              szName;
        std::vector<const char*> pieces;
        std::vector<std::string> expected;   // the lines without their stamps
    };
    // A stamp belongs to a line, not to a Write call: "a", "b", "c\n" gives one stamped line,
    // "x\ny\nz\n" gives three, and an empty line gets its stamp as well.
    const SCase cases[] = {
        { "whole lines", { "one\n", "two\n" }, { "one", "two" } },
        { "a line in pieces", { "a", "b", "c\n" }, { "abc" } },
        { "several lines in one piece", { "x\ny\nz\n" }, { "x", "y", "z" } },
        { "empty lines", { "\n\n", "after\n" }, { "", "", "after" } },
        { "an unfinished last line", { "done\n", "part" }, { "done", "part" } },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTempDir     dir;
        CDetachedLog log;
        ASSERT_TRUE(log.Open(dir.Path("server.log")));
        for (const char* szPiece : c.pieces)
            log.Write(szPiece);
        log.Flush();

        const std::vector<std::string> lines = FileLines(dir.Path("server.log"));
        // Fatal because the loop below uses the same index for both vectors.
        ASSERT_EQ(lines.size(), c.expected.size()) << ReadFileText(dir.Path("server.log"));
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::smatch match;
            // The whole line must match, so a second stamp in mid-line would end up in the
            // captured rest and fail the comparison after it.
            ASSERT_TRUE(std::regex_match(lines[i], match, STAMPED_LINE)) << lines[i];
            EXPECT_EQ(match[1].str(), c.expected[i]);
        }
    }
}

TEST(CDetachedLog, TextReachesTheFileAtFlushAndClose)
{
    CTempDir     dir;
    CDetachedLog log;
    ASSERT_TRUE(log.Open(dir.Path("server.log")));
    log.Write("buffered\n");
    EXPECT_EQ(ReadFileText(dir.Path("server.log")), "");
    log.Flush();
    EXPECT_EQ(FileLines(dir.Path("server.log")).size(), 1u);
    log.Write("at close\n");
    log.Close();
    EXPECT_EQ(FileLines(dir.Path("server.log")).size(), 2u);
    EXPECT_FALSE(log.IsOpen());
    // Writing to a closed log does nothing.
    log.Write("lost\n");
    log.Flush();
    EXPECT_EQ(FileLines(dir.Path("server.log")).size(), 2u);
}

TEST(CDetachedLog, OpenRotatesOnlyAFileBeyondTenMebibytesAndMakesTheDirectory)
{
    struct SCase
    {
        const char* szName;
        size_t      uiExistingBytes;   // 0: no file
        bool        bRotated;
    };
    // The two large cases sit on either side of the limit as counted in whole KiB: 10486783 bytes
    // are 10240 KiB and stay, 10486784 bytes are 10241 KiB and rotate.
    const SCase cases[] = {
        { "no file yet", 0, false },
        { "a small file", 100, false },
        { "exactly 10 MiB and a bit below the next KiB", 10 * 1024 * 1024 + 1023, false },
        { "10 MiB and one KiB", 10 * 1024 * 1024 + 1024, true },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTempDir          dir;
        const std::string strLog = dir.Path("logs/server.log");
        if (c.uiExistingBytes > 0)
        {
            ASSERT_TRUE(dir.MakeDirectory("logs"));
            // The line break makes up the exact size and ends the old text, so that the new entry
            // starts on its own line.
            ASSERT_TRUE(dir.WriteFile("logs/server.log", std::string(c.uiExistingBytes - 1, 'o') + "\n"));
        }
        CDetachedLog log;
        ASSERT_TRUE(log.Open(strLog));
        log.Write("new\n");
        log.Close();

        // Without a rotation the backup is expected to read as empty text.
        const std::string strBackup = ReadFileText(strLog + ".1");
        EXPECT_EQ(strBackup.size(), c.bRotated ? c.uiExistingBytes : 0u);
        // Bytes expected ahead of the new entry: 100 for the small file, which is appended to, and
        // 0 after a rotation, which starts an empty file.
        const size_t uiKept = c.bRotated ? 0 : c.uiExistingBytes;
        const std::string strNow = ReadFileText(strLog);
        EXPECT_EQ(strNow.substr(0, uiKept), std::string(uiKept > 0 ? uiKept - 1 : 0, 'o') + (uiKept > 0 ? "\n" : ""));
        // Any bracketed stamp will do here; its exact form is checked by the stamp test.
        EXPECT_TRUE(std::regex_match(strNow.substr(uiKept), std::regex(R"(\[[^\]]*\] new\n)"))) << strNow.substr(uiKept);
    }
}

TEST(CDetachedLog, OpenFailsWhereNoFileCanBeMade)
{
    CTempDir dir;
    // A plain file named logs takes the place of the directory, so the directory can't be made.
    ASSERT_TRUE(dir.WriteFile("logs", "a file where the directory should be"));
    CDetachedLog log;
    EXPECT_FALSE(log.Open(dir.Path("logs/server.log")));
    EXPECT_FALSE(log.IsOpen());
    log.Write("nothing\n");
}
