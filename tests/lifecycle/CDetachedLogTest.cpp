// The detached server's log file: a stamp of local date and time before
// every line however the text arrives, nothing on disk before a flush,
// rotation of a file beyond 10 MiB at open and while it is written, a
// reopen after an outside rotation, the directory made, a new file's mode,
// and no file but a regular one of its own.
#include "CDetachedLog.h"
#include "CTempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <sstream>

namespace
{
    // Line breaks are dropped and a last line without one still counts: "a\n\nb" gives "a", "" and
    // "b". An empty text gives no lines. The result therefore does not show whether the last line
    // was finished.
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

// The stamp belongs to the start of a line, not to a call of Write. With one stamp per call, the
// pieces "a", "b" and "c\n" would not come out as a single stamped "abc".
TEST(CDetachedLog, EveryLineIsStampedHoweverItsPiecesArrive)
{
    struct SCase
    {
        const char*              szName;
        std::vector<const char*> pieces;
        std::vector<std::string> expected;   // the lines without their stamps
    };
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
        // The directory is declared before the log, so the log is destroyed first, while its
        // directory object still exists.
        CTempDir     dir;
        CDetachedLog log;
        ASSERT_TRUE(log.Open(dir.Path("server.log")));
        for (const char* szPiece : c.pieces)
            log.Write(szPiece);
        // The test reads the file by its path and sees nothing of what the log still buffers. The
        // unfinished "part" must come out here as well, without waiting for its line break.
        log.Flush();

        const std::vector<std::string> lines = FileLines(dir.Path("server.log"));
        // Must end the test on a mismatch, since the loop uses the same index for both lists.
        ASSERT_EQ(lines.size(), c.expected.size()) << ReadFileText(dir.Path("server.log"));
        for (size_t i = 0; i < lines.size(); ++i)
        {
            std::smatch match;
            // The whole line has to match, and group 1 is the text after the stamp. An empty line
            // is the stamp and its blank alone, giving an empty group.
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
    // Shows that Write alone puts no text on disk.
    EXPECT_EQ(ReadFileText(dir.Path("server.log")), "");
    log.Flush();
    EXPECT_EQ(FileLines(dir.Path("server.log")).size(), 1u);
    log.Write("at close\n");
    // Close is called without a Flush before it, so the second line can only be there if Close
    // writes out the buffer itself.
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
    // The size is compared in whole KiB. 10 MiB + 1023 bytes is 10486783, which divided by 1024
    // gives 10240 and is not beyond the limit; one byte more gives 10241 and rotates.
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
        // Without an existing file the logs directory is not made either, so this case also shows
        // that Open creates it.
        if (c.uiExistingBytes > 0)
        {
            ASSERT_TRUE(dir.MakeDirectory("logs"));
            // The line break counts towards the size, hence one filler character less.
            ASSERT_TRUE(dir.WriteFile("logs/server.log", std::string(c.uiExistingBytes - 1, 'o') + "\n"));
        }
        CDetachedLog log;
        ASSERT_TRUE(log.Open(strLog));
        log.Write("new\n");
        log.Close();

        const std::string strBackup = ReadFileText(strLog + ".1");
        // Without a rotation there is no backup, and the check relies on ReadFileText giving an
        // empty text for a missing file.
        EXPECT_EQ(strBackup.size(), c.bRotated ? c.uiExistingBytes : 0u);
        // The number of old bytes that must still stand before the new line: all of them, or none
        // after a rotation.
        const size_t uiKept = c.bRotated ? 0 : c.uiExistingBytes;
        const std::string strNow = ReadFileText(strLog);
        // The size is tested for 0 first, because 0 - 1 would wrap to a huge length for the
        // filler.
        EXPECT_EQ(strNow.substr(0, uiKept), std::string(uiKept > 0 ? uiKept - 1 : 0, 'o') + (uiKept > 0 ? "\n" : ""));
        EXPECT_TRUE(std::regex_match(strNow.substr(uiKept), std::regex(R"(\[[^\]]*\] new\n)"))) << strNow.substr(uiKept);
    }
}

// A regular file occupies the name of the directory, so the directory cannot be made. Writing to
// the log that failed to open must then do nothing.
TEST(CDetachedLog, OpenFailsWhereNoFileCanBeMade)
{
    CTempDir dir;
    ASSERT_TRUE(dir.WriteFile("logs", "a file where the directory should be"));
    CDetachedLog log;
    EXPECT_FALSE(log.Open(dir.Path("logs/server.log")));
    EXPECT_FALSE(log.IsOpen());
    log.Write("nothing\n");
}

// Open must refuse anything at the path that is not a regular file, name the reason and leave the
// link targets as they were.
TEST(CDetachedLog, OnlyARegularFileAtThePathItselfIsOpened)
{
    enum class EAtPath
    {
        LinkToAFile,
        LinkToNowhere,
        // Opening a FIFO for writing normally blocks until there is a reader. There is none here,
        // so the test also shows that Open returns.
        Fifo,
        Directory,
    };
    struct SCase
    {
        const char* szName;
        EAtPath     eAtPath;
        const char* szProblem;
    };
    const SCase cases[] = {
        { "a link to another file", EAtPath::LinkToAFile, "it is a symbolic link" },
        { "a dangling link", EAtPath::LinkToNowhere, "it is a symbolic link" },
        { "a FIFO", EAtPath::Fifo, "it is not a regular file" },
        { "a directory", EAtPath::Directory, "it is a directory" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTempDir          dir;
        const std::string strLog = dir.Path("server.log");
        ASSERT_TRUE(dir.WriteFile("elsewhere", "not the server's\n"));
        if (c.eAtPath == EAtPath::LinkToAFile)
            ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), strLog.c_str()), 0);
        else if (c.eAtPath == EAtPath::LinkToNowhere)
            ASSERT_EQ(symlink(dir.Path("made-through-the-link").c_str(), strLog.c_str()), 0);
        else if (c.eAtPath == EAtPath::Fifo)
            ASSERT_EQ(mkfifo(strLog.c_str(), 0600), 0);
        else
            ASSERT_TRUE(dir.MakeDirectory("server.log"));

        CDetachedLog log;
        SString      strProblem;
        EXPECT_FALSE(log.Open(strLog, &strProblem));
        EXPECT_EQ(strProblem, c.szProblem);
        EXPECT_FALSE(log.IsOpen());
        EXPECT_EQ(log.GetDescriptor(), -1);
        // Shows that nothing was appended through the link. The next check does the same for the
        // dangling link, through which an ordinary creating open would have made the target.
        EXPECT_EQ(ReadFileText(dir.Path("elsewhere")), "not the server's\n");
        EXPECT_NE(access(dir.Path("made-through-the-link").c_str(), F_OK), 0);
    }
}

TEST(CDetachedLog, ANewFileIsReadableByItsGroupOnlyAndAnOldOneKeepsItsMode)
{
    // The mask is process-wide and is fixed so that the result does not depend on the caller's.
    // Under 022 a file created with 0666 would become 0644; the expected 0640 shows that others
    // are given no access at creation.
    const mode_t oldMask = umask(022);
    for (bool bExisting : { false, true })
    {
        SCOPED_TRACE(bExisting ? "an existing file" : "a new file");
        CTempDir dir;
        if (bExisting)
        {
            ASSERT_TRUE(dir.WriteFile("server.log", "before\n"));
            ASSERT_EQ(chmod(dir.Path("server.log").c_str(), 0600), 0);
        }
        CDetachedLog log;
        ASSERT_TRUE(log.Open(dir.Path("server.log")));
        struct stat status = {};
        ASSERT_EQ(stat(dir.Path("server.log").c_str(), &status), 0);
        // The mask keeps the permission bits and drops the file type that st_mode also holds.
        EXPECT_EQ(status.st_mode & 07777, bExisting ? 0600u : 0640u);
        // Not handed to the programs the server might start.
        EXPECT_TRUE(fcntl(log.GetDescriptor(), F_GETFD) & FD_CLOEXEC);
        // In append mode each write goes to the current end of the file, even if another writer
        // has added text in between, as the rotation test does.
        EXPECT_TRUE(fcntl(log.GetDescriptor(), F_GETFL) & O_APPEND);
    }
    umask(oldMask);
}

// RotateIfFull is called after each flush, as at the end of a frame, and checks the size only if
// something was written since its last call.
TEST(CDetachedLog, AFileThatGrowsBeyondTenMebibytesIsRotatedBetweenFramesKeepingItsDescriptor)
{
    struct SCase
    {
        const char* szName;
        size_t      uiFillerBytes;   // written by another writer before the frame's line
        bool        bRotated;
    };
    // A stamp with its blank takes 20 bytes, so "first" and "frame" add 26 bytes each with their
    // line breaks. The second case comes to 10 MiB + 952 bytes, still within the limit's KiB; the
    // third comes to 10 MiB + 1076 bytes and is over it.
    const SCase cases[] = {
        { "small", 100, false },
        { "up to the last byte of the limit's KiB", 10 * 1024 * 1024 + 900, false },
        { "one KiB beyond it", 10 * 1024 * 1024 + 1024, true },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        CTempDir          dir;
        const std::string strLog = dir.Path("server.log");
        CDetachedLog      log;
        ASSERT_TRUE(log.Open(strLog));
        const int iDescriptor = log.GetDescriptor();
        log.Write("first\n");
        log.Flush();
        log.RotateIfFull();
        {
            // The inner block closes this stream, so the filler is in the file before the log
            // looks again.
            std::ofstream other(strLog, std::ios::app);
            other << std::string(c.uiFillerBytes - 1, 'f') << "\n";
        }
        // Nothing written since the last look: the file is not looked at.
        log.RotateIfFull();
        log.Write("frame\n");
        log.Flush();
        log.RotateIfFull();
        log.Write("after\n");
        log.Flush();
        log.RotateIfFull();

        // Whoever holds the number goes on writing to the current log after a rotation.
        EXPECT_EQ(log.GetDescriptor(), iDescriptor);
        const std::vector<std::string> lines = FileLines(strLog);
        if (c.bRotated)
        {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_THAT(lines[0], testing::EndsWith("] after"));
            const std::vector<std::string> rotated = FileLines(strLog + ".1");
            // The first line, the filler and the frame's line. A rotation at the look before
            // "frame" was written would have left only two lines here.
            ASSERT_EQ(rotated.size(), 3u);
            EXPECT_THAT(rotated[2], testing::EndsWith("] frame"));
        }
        else
        {
            EXPECT_EQ(lines.size(), 4u);
            EXPECT_EQ(ReadFileText(strLog + ".1"), "");
        }
    }
}

// An open descriptor follows the file and not its name, so after a rename the log keeps writing to
// the moved file until Reopen.
TEST(CDetachedLog, ReopenWritesIntoTheFileNowAtThePathUnderTheSameDescriptor)
{
    CTempDir          dir;
    const std::string strLog = dir.Path("server.log");
    CDetachedLog      log;
    ASSERT_TRUE(log.Open(strLog));
    const int iDescriptor = log.GetDescriptor();
    log.Write("before the move\n");
    ASSERT_EQ(rename(strLog.c_str(), (strLog + ".moved").c_str()), 0);
    // Still buffered text goes to the old file.
    log.Write("buffered\n");
    // Buffered text has to be written out before the switch; the two lines expected in the moved
    // file show that neither was lost or carried over to the new one.
    ASSERT_TRUE(log.Reopen());
    log.Write("after the reopen\n");
    log.Flush();
    EXPECT_EQ(log.GetDescriptor(), iDescriptor);
    EXPECT_EQ(FileLines(strLog + ".moved").size(), 2u);
    const std::vector<std::string> lines = FileLines(strLog);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], testing::EndsWith("] after the reopen"));

    // A link put in the file's place is refused; the log writes on where it was.
    ASSERT_EQ(rename(strLog.c_str(), (strLog + ".second").c_str()), 0);
    // The link points to the first moved file. Had Reopen followed it, "still here" would be a
    // third line there; instead it must join "after the reopen" in the second one.
    ASSERT_EQ(symlink((strLog + ".moved").c_str(), strLog.c_str()), 0);
    SString strProblem;
    EXPECT_FALSE(log.Reopen(&strProblem));
    EXPECT_EQ(strProblem, "it is a symbolic link");
    log.Write("still here\n");
    log.Flush();
    EXPECT_EQ(FileLines(strLog + ".second").size(), 2u);
    EXPECT_EQ(FileLines(strLog + ".moved").size(), 2u);
}
