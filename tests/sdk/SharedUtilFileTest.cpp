/*
 * Exercises the file helpers of SharedUtil against a real file system: existence and size queries,
 * loads with limits, saving, appending, copying, renaming, directory creation and pattern search.
 * A test builds its files through the fixture's helpers, which turn relative names into paths
 * below the temporary directory, and then hands the same paths to the function under test. Many
 * checks are tables of cases run in order, where SCOPED_TRACE names the failing row. Process-wide
 * state needs care: the working directory and the umask are saved and set back, while a changed
 * user id or memory limit stays confined to a child process.
 */
#include "SharedUtil.File.h"

#include "CTempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

using namespace SharedUtil;

namespace
{
    // Each digit equals its own offset, so an expected slice can be read off directly: five bytes
    // from offset 3 are "34567".
    const std::string TEN_BYTES = "0123456789";

    // Every test works in a fresh temporary directory.
    class SharedUtilFile : public testing::Test
    {
    protected:
        SString Path(const std::string& strRelative) const { return m_dir.Path(strRelative); }

        // A failed ASSERT leaves only this helper, so the calling test records the failure but
        // runs on.
        void Write(const std::string& strRelative, const std::string& strContent) const
        {
            ASSERT_TRUE(m_dir.WriteFile(strRelative, strContent)) << strRelative;
        }

        // A file of uiSize bytes that takes no disk space, with strTail as
        // its last bytes.
        void MakeSparse(const std::string& strRelative, uint64_t uiSize, const std::string& strTail = "") const
        {
            // O_TRUNC drops earlier content first, so after ftruncate has extended the file,
            // everything outside strTail reads as zero bytes.
            const int iFile = open(Path(strRelative).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(iFile, 0);
            EXPECT_EQ(ftruncate(iFile, static_cast<off_t>(uiSize)), 0);
            if (!strTail.empty())
            {
                // The tail ends exactly at uiSize and doesn't make the file grow: for 1073741824
                // and "END!" it starts at 1073741820. strTail must not be longer than uiSize, or
                // the unsigned subtraction wraps.
                EXPECT_EQ(pwrite(iFile, strTail.data(), strTail.size(), static_cast<off_t>(uiSize - strTail.size())),
                          static_cast<ssize_t>(strTail.size()));
            }
            close(iFile);
        }

        void SetModified(const std::string& strRelative, time_t tWhen) const
        {
            // Access and modification time both get tWhen. AT_SYMLINK_NOFOLLOW stamps a link
            // itself, which lets the sorting test give a link and its target different times.
            const timespec times[2] = {{tWhen, 0}, {tWhen, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, Path(strRelative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << strRelative;
        }

        bool IsDirectory(const std::string& strRelative) const
        {
            struct stat info;
            return stat(Path(strRelative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }

        bool Exists(const std::string& strRelative) const
        {
            struct stat info;
            // lstat looks at the link itself, so a dangling link exists here, whereas stat in
            // IsDirectory judges the target.
            return lstat(Path(strRelative).c_str(), &info) == 0;
        }

        CTempDir m_dir;
    };

    // The order in which a directory lists its entries isn't fixed, so tests that don't sort by
    // date compare sorted names. A dot sorts before letters, which puts ".hidden.txt" first.
    std::vector<SString> Sorted(std::vector<SString> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes to /dev/full are buffered fine and fail when they reach the device.
    bool HaveDevFull()
    {
        // Where the device is absent or not writable, the callers leave out their full-disk checks
        // instead of failing.
        return access("/dev/full", W_OK) == 0;
    }
}

TEST_F(SharedUtilFile, WrappersReturnTheSystemResult)
{
    FILE* pFile = File::Fopen(Path("missing").c_str(), "rb");
    EXPECT_EQ(pFile, nullptr);
    EXPECT_EQ(errno, ENOENT);
    pFile = File::Fopen(Path("made").c_str(), "wb");
    ASSERT_NE(pFile, nullptr);
    fclose(pFile);

    EXPECT_EQ(File::Mkdir(Path("d").c_str(), 0775), 0);
    EXPECT_EQ(File::Mkdir(Path("d").c_str(), 0775), -1);
    EXPECT_EQ(errno, EEXIST);
    // These steps build on each other: the moved file makes d non-empty, so Rmdir fails until the
    // file is deleted. The second Rename fails because its source has already gone.
    EXPECT_EQ(File::Rename(Path("made").c_str(), Path("d/moved").c_str()), 0);
    EXPECT_EQ(File::Rename(Path("made").c_str(), Path("d/moved").c_str()), -1);
    EXPECT_EQ(File::Rmdir(Path("d").c_str()), -1);
    EXPECT_EQ(errno, ENOTEMPTY);
    EXPECT_EQ(File::Delete(Path("d/moved").c_str()), 0);
    EXPECT_EQ(File::Rmdir(Path("d").c_str()), 0);
    EXPECT_EQ(File::Delete(Path("d").c_str()), -1);

    // An open descriptor keeps hold of the old working directory, so fchdir can return to it
    // without knowing its path.
    const int iSavedCwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(iSavedCwd, 0);
    EXPECT_EQ(File::Chdir(m_dir.GetPath().c_str()), 0);
    Write("here", "x");
    // Write used the full path, so finding the bare name proves that Chdir took effect.
    EXPECT_TRUE(FileExists("here"));
    EXPECT_EQ(File::Chdir(Path("missing").c_str()), -1);
    EXPECT_EQ(fchdir(iSavedCwd), 0);
    close(iSavedCwd);
}

TEST_F(SharedUtilFile, ExistenceFollowsLinks)
{
    Write("file", "x");
    ASSERT_TRUE(m_dir.MakeDirectory("dir"));
    ASSERT_EQ(symlink("file", Path("link-to-file").c_str()), 0);
    ASSERT_EQ(symlink("dir", Path("link-to-dir").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
    // Both queries judge the target of a link, so a dangling one is neither file nor directory.
    // "file/below" uses a regular file as a folder and must count as absent too.
    const struct
    {
        const char* szName;
        bool        bFile;
        bool        bDirectory;
    } cases[] = {
        {"file", true, false},     {"dir", false, true},      {"missing", false, false},
        {"link-to-file", true, false}, {"link-to-dir", false, true}, {"dangling", false, false},
        {"file/below", false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(FileExists(Path(c.szName)), c.bFile);
        EXPECT_EQ(DirectoryExists(Path(c.szName)), c.bDirectory);
    }
}

TEST_F(SharedUtilFile, FileSize)
{
    Write("ten", TEN_BYTES);
    Write("empty", "");
    MakeSparse("huge", 3221225472u);   // past what 32 bits of signed offset can say
    EXPECT_EQ(FileSize(Path("ten")), 10u);
    EXPECT_EQ(FileSize(Path("empty")), 0u);
    // A missing file and an empty one give the same answer, so the size alone can't tell them
    // apart.
    EXPECT_EQ(FileSize(Path("missing")), 0u);
    EXPECT_EQ(FileSize(Path("huge")), 3221225472u);
}

TEST_F(SharedUtilFile, BoundedLoad)
{
    Write("ten", TEN_BYTES);
    // At most uiMaxSize bytes are returned, starting at uiOffset: {5, 3} gives "34567", while
    // {100, 4} stops at the end of the file with "456789". Offsets at or past the end, up to and
    // including 1073741824, succeed with an empty string. A maximum of UINT_MAX still yields just
    // the ten bytes present.
    const struct
    {
        unsigned int uiMaxSize;
        unsigned int uiOffset;
        const char*  szExpected;
    } cases[] = {
        {100, 4, "456789"}, {100, 10, ""}, {100, 11, ""},     {3, 0, "012"},
        {5, 3, "34567"},    {0, 0, ""},    {UINT_MAX, 0, "0123456789"}, {100, 1073741824, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "max " << c.uiMaxSize << ", offset " << c.uiOffset);
        // The old content shows that the load replaces the buffer even when it reads nothing.
        SString strOut = "previous content";
        EXPECT_TRUE(FileLoad(std::nothrow, Path("ten"), strOut, c.uiMaxSize, c.uiOffset));
        EXPECT_EQ(strOut, c.szExpected);
    }

    SString strOut = "previous content";
    EXPECT_TRUE(FileLoad(std::nothrow, Path("ten"), strOut));
    EXPECT_EQ(strOut, TEN_BYTES);

    // Offsets beyond 1 GiB are refused before the file is looked at.
    strOut = "previous content";
    EXPECT_FALSE(FileLoad(std::nothrow, Path("ten"), strOut, 100, 1073741825));
    EXPECT_EQ(strOut, "");
    EXPECT_FALSE(FileLoad(std::nothrow, Path("missing"), strOut, 100, 0));
    EXPECT_EQ(strOut, "");
}

TEST_F(SharedUtilFile, BoundedLoadAtTheGibLimit)
{
    MakeSparse("exact", 1073741824u, "END!");
    MakeSparse("over", 1073741825u, "END!");
    SString strOut;
    // Only four bytes remain after offset 1073741820, so the maximum of 100 is cut down to them.
    EXPECT_TRUE(FileLoad(std::nothrow, Path("exact"), strOut, 100, 1073741820));
    EXPECT_EQ(strOut, "END!");
    // Offset 1073741821 is the second byte of the tail, and two bytes from there are "ND".
    EXPECT_TRUE(FileLoad(std::nothrow, Path("exact"), strOut, 2, 1073741821));
    EXPECT_EQ(strOut, "ND");
    strOut = "previous content";
    // One byte over 1 GiB is refused although only four bytes are asked for, and the old content
    // is cleared.
    EXPECT_FALSE(FileLoad(std::nothrow, Path("over"), strOut, 4, 0));
    EXPECT_EQ(strOut, "");
}

TEST_F(SharedUtilFile, BoundedLoadOfADirectoryFails)
{
    ASSERT_TRUE(m_dir.MakeDirectory("dir"));
    Write("dir/inside", "x");
    SString strOut;
    EXPECT_FALSE(FileLoad(std::nothrow, Path("dir"), strOut, 100, 0));
}

namespace
{
    // Names each load that did not fail on a file that cannot be opened.
    std::string UnreadableLoadFaults(const SString& strPath)
    {
        std::string       strFaults;
        SString           strOut;
        std::vector<char> bytes;
        if (FileLoad(std::nothrow, strPath, strOut, 100, 0))
            strFaults += " bounded";
        if (FileLoad(strPath, bytes))
            strFaults += " list";
        // The string form is also at fault when it answers false but leaves bytes behind.
        if (FileLoad(strPath, strOut) || !strOut.empty())
            strFaults += " string";
        // The file holds ten bytes, and stat could see that without read permission, yet the
        // expected answer is 0, as for a missing file.
        if (FileSize(strPath) != 0)
            strFaults += " size";
        return strFaults;
    }
}

TEST_F(SharedUtilFile, LoadOfAnUnreadableFileFails)
{
    Write("secret", TEN_BYTES);
    ASSERT_EQ(chmod(Path("secret").c_str(), 0), 0);
    // Mode 0 already stops an ordinary user, so the checks can run right here without a child.
    if (geteuid() != 0)
    {
        EXPECT_EQ(UnreadableLoadFaults(Path("secret")), "");
        return;
    }
    // Root opens a file whatever its permission bits, so the loads run in a
    // child that has become an ordinary user (who may still enter the folder).
    const auto fnAsOrdinaryUser = [this] {
        // chmod has to come before seteuid, since the new user doesn't own the folder and couldn't
        // change its mode. 0711 lets others enter it without listing it. Exit code 2 separates a
        // failed setup from loads that wrongly succeeded, which give 1.
        if (chmod(m_dir.GetPath().c_str(), 0711) != 0 || seteuid(65534) != 0)
            _exit(2);
        const std::string strFaults = UnreadableLoadFaults(Path("secret"));
        // stderr is unbuffered, so the text is out before _exit, which flushes nothing. The parent
        // matches it against the expected pattern.
        fprintf(stderr, "loads that succeeded:%s\n", strFaults.c_str());
        _exit(strFaults.empty() ? 0 : 1);
    };
    EXPECT_EXIT(fnAsOrdinaryUser(), testing::ExitedWithCode(0), "loads that succeeded:\n");
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers by predefined macros, Clang through __has_feature. The second test
// is nested because a preprocessor without __has_feature would reject the call inside one combined
// condition.
#define KVX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KVX_SANITIZED 1
#endif
#endif

#ifndef KVX_SANITIZED
namespace
{
    // Exits 0 when the load answered false with nothing in the buffer.
    [[noreturn]] void LoadWithLittleMemory(const SString& strPath)
    {
        // 512 MiB is half the size of the 1 GiB file the test passes in, so a buffer for all of it
        // can't be had. The hard limit is lowered too, which an ordinary process can't undo, so
        // this must not run in the test process itself.
        const rlimit limit = {512u << 20, 512u << 20};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        SString    strOut;
        const bool bLoaded = FileLoad(std::nothrow, strPath, strOut, UINT_MAX, 0);
        // 1 means that the load went through, 2 that it failed but left bytes behind, and 3 above
        // that the limit couldn't be set. An exception escaping from FileLoad never gets here, and
        // EXPECT_EXIT then fails as well.
        _exit(bLoaded ? 1 : (strOut.empty() ? 0 : 2));
    }
}
#endif

// Run in a child whose address space is too small for the buffer: the
// load must answer false rather than let the allocation failure escape.
TEST_F(SharedUtilFile, BoundedLoadReportsLackOfMemory)
{
#ifdef KVX_SANITIZED
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#else
    // Exactly 1 GiB is a size the bounded load still accepts, so a refusal comes from the lack of
    // memory and not from the size limit.
    MakeSparse("big", 1073741824u, "END!");
    EXPECT_EXIT(LoadWithLittleMemory(Path("big")), testing::ExitedWithCode(0), "");
#endif
}

TEST_F(SharedUtilFile, ListAndStringLoad)
{
    Write("ten", TEN_BYTES);
    // Sizes and offsets are signed here. A maximum of zero or less succeeds with nothing read,
    // while a negative offset is an error. The list and the string form must agree on each result.
    const struct
    {
        int         iMaxSize;
        int         iOffset;
        bool        bResult;
        const char* szExpected;
    } cases[] = {
        {100, 4, true, "456789"},
        {100, 10, true, ""},
        {100, 20, true, ""},   // beyond the end: nothing read
        {3, 0, true, "012"},
        {5, 3, true, "34567"},
        {INT_MAX, 0, true, "0123456789"},
        {0, 0, true, ""},      // no room asked for: nothing to read
        {-1, 2, true, ""},
        {100, -1, false, ""},  // before the start
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "max " << c.iMaxSize << ", offset " << c.iOffset);
        std::vector<char> bytes = {'o', 'l', 'd'};
        EXPECT_EQ(FileLoad(Path("ten"), bytes, c.iMaxSize, c.iOffset), c.bResult);
        // After a refused offset the list's content is left open, while the string must be empty
        // in that case too.
        if (c.bResult)
        {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.szExpected);
        }

        SString strOut = "previous content";
        EXPECT_EQ(FileLoad(Path("ten"), strOut, c.iMaxSize, c.iOffset), c.bResult);
        EXPECT_EQ(strOut, c.szExpected);
    }

    std::vector<char> bytes = {'o', 'l', 'd'};
    EXPECT_TRUE(FileLoad(Path("ten"), bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), TEN_BYTES);
    // The ten bytes from the load just before must be gone, so failing to open a file still clears
    // the list.
    EXPECT_FALSE(FileLoad(Path("missing"), bytes));
    EXPECT_TRUE(bytes.empty());
    SString strOut = "previous content";
    EXPECT_FALSE(FileLoad(Path("missing"), strOut));
    EXPECT_EQ(strOut, "");
}

TEST_F(SharedUtilFile, ListLoadLimit)
{
    // A load is refused once the bytes from the offset to the end reach 1000000000, however few
    // are asked for. From offset 0 that is the whole "limit" file; from offset 1 there are
    // 999999999 left, which is allowed, just as for "under".
    MakeSparse("limit", 1000000000u, "ABCDEFGHIJ");
    MakeSparse("under", 999999999u, "ABCDEFGHIJ");
    std::vector<char> bytes;
    EXPECT_FALSE(FileLoad(Path("limit"), bytes, 10, 0));
    // The limit counts from the offset on.
    EXPECT_TRUE(FileLoad(Path("limit"), bytes, 4, 999999990));
    // The ten tail bytes begin at 999999990, so the first four from there are "ABCD".
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "ABCD");
    EXPECT_TRUE(FileLoad(Path("limit"), bytes, 4, 1));
    // The file is sparse, so a read far from the tail gives zero bytes, and still the full four of
    // them.
    EXPECT_EQ(bytes, std::vector<char>(4, 0));
    EXPECT_TRUE(FileLoad(Path("under"), bytes, 4, 0));
    EXPECT_EQ(bytes, std::vector<char>(4, 0));
}

// A size seen through 32 bits would make these look small, empty or
// negative and be read as something they are not.
TEST_F(SharedUtilFile, ListLoadOfFilesBeyond32Bits)
{
    // 4294967306 is 2^32 + 10 and would be cut to 10, the length of the tail. 3221225472 would
    // turn into -1073741824 as a signed 32-bit value.
    MakeSparse("wraps-to-ten", 4294967306u, "ABCDEFGHIJ");
    MakeSparse("wraps-negative", 3221225472u);
    for (const char* szName : {"wraps-to-ten", "wraps-negative"})
    {
        SCOPED_TRACE(szName);
        std::vector<char> bytes;
        EXPECT_FALSE(FileLoad(Path(szName), bytes, 100, 0));
        SString strOut;
        EXPECT_FALSE(FileLoad(Path(szName), strOut, 100, 0));
        EXPECT_EQ(strOut, "");
    }
}

TEST_F(SharedUtilFile, ListLoadOfADirectoryFails)
{
    ASSERT_TRUE(m_dir.MakeDirectory("dir"));
    Write("dir/inside", "x");
    std::vector<char> bytes;
    SString           strOut;
    EXPECT_FALSE(FileLoad(Path("dir"), bytes));
    EXPECT_FALSE(FileLoad(Path("dir"), strOut));
    EXPECT_EQ(strOut, "");
}

TEST_F(SharedUtilFile, SaveCreatesOrTruncates)
{
    // The old content is longer than the new one, so leftover bytes would show if the file weren't
    // truncated.
    Write("out", "a much longer previous content");
    EXPECT_TRUE(FileSave(Path("out"), SString("ab")));
    EXPECT_EQ(ReadFileText(Path("out")), "ab");

    // The zero byte in the middle shows that the given length counts and not a terminator. For the
    // same reason the SString below is built from a std::string with an explicit length of 3.
    const char bytes[] = {'x', '\0', 'y'};
    EXPECT_TRUE(FileSave(Path("binary"), bytes, 3));
    EXPECT_EQ(ReadFileText(Path("binary")), std::string(bytes, 3));
    EXPECT_TRUE(FileSave(Path("from-string"), SString(std::string("p\0q", 3))));
    EXPECT_EQ(ReadFileText(Path("from-string")), std::string("p\0q", 3));

    // A null pointer is allowed together with length 0 and empties the existing file.
    EXPECT_TRUE(FileSave(Path("out"), nullptr, 0));
    EXPECT_TRUE(FileExists(Path("out")));
    EXPECT_EQ(ReadFileText(Path("out")), "");
    EXPECT_TRUE(FileSave(Path("new-empty"), SString()));
    EXPECT_TRUE(FileExists(Path("new-empty")));
}

TEST_F(SharedUtilFile, SaveFailures)
{
    ASSERT_TRUE(m_dir.MakeDirectory("dir"));
    EXPECT_FALSE(FileSave(Path("dir"), SString("x")));
    EXPECT_TRUE(IsDirectory("dir"));
    EXPECT_FALSE(FileSave(Path("missing/out"), SString("x")));
    // A refused save must not leave the missing parent behind as a side effect.
    EXPECT_FALSE(Exists("missing"));
    if (HaveDevFull())
    {
        EXPECT_FALSE(FileSave("/dev/full", SString("lost on a full disk")));
        // With nothing to write the device has nothing to reject, so the same path succeeds.
        EXPECT_TRUE(FileSave("/dev/full", SString()));
    }
}

TEST_F(SharedUtilFile, SaveForcingDirectories)
{
    EXPECT_TRUE(FileSave(Path("a/b/c/out.bin"), SString("data"), true));
    EXPECT_TRUE(IsDirectory("a"));
    EXPECT_TRUE(IsDirectory("a/b"));
    EXPECT_TRUE(IsDirectory("a/b/c"));
    // Only the components before the last separator become directories; the last one is the file
    // itself.
    EXPECT_FALSE(IsDirectory("a/b/c/out.bin"));
    EXPECT_EQ(ReadFileText(Path("a/b/c/out.bin")), "data");

    // Existing directories above are fine.
    EXPECT_TRUE(FileSave(Path("a/b/d/out.bin"), "xyz", 3, true));
    EXPECT_EQ(ReadFileText(Path("a/b/d/out.bin")), "xyz");
}

TEST_F(SharedUtilFile, Append)
{
    EXPECT_TRUE(FileAppend(Path("log"), SString("one\n")));
    EXPECT_TRUE(FileAppend(Path("log"), SString("two\n")));
    EXPECT_TRUE(FileAppend(Path("log"), "three\n", 6));
    EXPECT_EQ(ReadFileText(Path("log")), "one\ntwo\nthree\n");

    // Appending nothing still creates the file.
    EXPECT_TRUE(FileAppend(Path("empty"), SString()));
    EXPECT_TRUE(FileExists(Path("empty")));

    // Without the force flag both overloads fail on a missing parent and create nothing. The call
    // with true further down first makes all three levels of made/on/demand.
    EXPECT_FALSE(FileAppend(Path("missing/log"), SString("x")));
    EXPECT_FALSE(FileAppend(Path("missing/log"), "x", 1));
    EXPECT_FALSE(Exists("missing"));
    EXPECT_TRUE(FileAppend(Path("made/on/demand/log"), SString("x"), true));
    EXPECT_EQ(ReadFileText(Path("made/on/demand/log")), "x");

    ASSERT_TRUE(m_dir.MakeDirectory("dir"));
    EXPECT_FALSE(FileAppend(Path("dir"), SString("x")));
    if (HaveDevFull())
    {
        EXPECT_FALSE(FileAppend("/dev/full", SString("lost on a full disk")));
    }
}

TEST_F(SharedUtilFile, DeleteAndRename)
{
    Write("file", "x");
    ASSERT_TRUE(m_dir.MakeDirectory("empty"));
    ASSERT_TRUE(m_dir.MakeDirectory("full"));
    Write("full/inside", "x");
    EXPECT_TRUE(FileDelete(Path("file")));
    EXPECT_FALSE(Exists("file"));
    EXPECT_FALSE(FileDelete(Path("file")));
    // An empty directory can be deleted like a file, but a filled one is refused and stays, so
    // nothing is removed recursively.
    EXPECT_TRUE(FileDelete(Path("empty")));
    EXPECT_FALSE(FileDelete(Path("full")));
    EXPECT_TRUE(IsDirectory("full"));

    // No errno value is negative, so -7 works as a marker: it must survive the successful rename,
    // since the error is stored only on failure.
    int iError = -7;
    EXPECT_TRUE(FileRename(Path("full/inside"), Path("moved"), &iError));
    EXPECT_EQ(iError, -7);
    EXPECT_EQ(ReadFileText(Path("moved")), "x");
    EXPECT_FALSE(FileRename(Path("moved"), Path("no-such-dir/moved"), &iError));
    EXPECT_EQ(iError, ENOENT);
    EXPECT_TRUE(FileExists(Path("moved")));
    EXPECT_FALSE(FileRename(Path("gone"), Path("elsewhere")));
}

TEST_F(SharedUtilFile, Copy)
{
    // More than one chunk, and bytes of every value.
    std::string strContent;
    // The i / 256 term shifts the pattern from one 256-byte block to the next, so neighbouring
    // blocks differ: byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
    for (int i = 0; i < 200000; ++i)
        strContent += static_cast<char>((i * 7 + i / 256) & 0xff);
    Write("src", strContent);
    EXPECT_TRUE(FileCopy(Path("src"), Path("dest")));
    EXPECT_EQ(ReadFileText(Path("dest")), strContent);

    // Each copy lands on the longer result of the one before, so the destination has to be
    // truncated, down to zero bytes for the empty source.
    Write("short", "abc");
    EXPECT_TRUE(FileCopy(Path("short"), Path("dest")));
    EXPECT_EQ(ReadFileText(Path("dest")), "abc");
    Write("empty", "");
    EXPECT_TRUE(FileCopy(Path("empty"), Path("dest")));
    EXPECT_EQ(ReadFileText(Path("dest")), "");

    // The refused copy must come first, because the forced one creates x/y and the plain call
    // would succeed after that.
    EXPECT_FALSE(FileCopy(Path("short"), Path("x/y/dest")));
    EXPECT_TRUE(FileCopy(Path("short"), Path("x/y/dest"), true));
    EXPECT_EQ(ReadFileText(Path("x/y/dest")), "abc");
}

TEST_F(SharedUtilFile, CopyFailures)
{
    Write("src", "keep me");
    ASSERT_TRUE(m_dir.MakeDirectory("dir"));

    EXPECT_FALSE(FileCopy(Path("missing"), Path("dest")));
    EXPECT_FALSE(Exists("dest"));
    EXPECT_FALSE(FileCopy(Path("src"), Path("dir")));
    // A directory opens as a stream but cannot be read.
    EXPECT_FALSE(FileCopy(Path("dir"), Path("dest")));
    // Onto itself, directly or through a link: the file must survive.
    ASSERT_EQ(symlink("src", Path("link").c_str()), 0);
    // Opening the destination for writing would empty the source when both are one file, so the
    // copy has to notice this beforehand. The link shows that comparing the two path strings isn't
    // enough.
    EXPECT_FALSE(FileCopy(Path("src"), Path("src")));
    EXPECT_FALSE(FileCopy(Path("src"), Path("link")));
    EXPECT_EQ(ReadFileText(Path("src")), "keep me");
    if (HaveDevFull())
    {
        EXPECT_FALSE(FileCopy(Path("src"), "/dev/full"));
    }
}

TEST_F(SharedUtilFile, CreateParentDirectories)
{
    Write("file.txt", "x");
    // Whatever follows the last separator counts as a file name and isn't created, so "x/y/" makes
    // both levels while "single" makes nothing. Backslashes separate as well, and doubled ones act
    // as one. A regular file in the middle of the path, as in the last row, stops the creation
    // below it. The rows share one directory: "a/b/e/f" builds on the a/b made by the first.
    const struct
    {
        const char*              szPath;
        std::vector<const char*> created;
        std::vector<const char*> absent;
    } cases[] = {
        {"a/b/c/out.bin", {"a", "a/b", "a/b/c"}, {"a/b/c/out.bin"}},
        {"x/y/", {"x", "x/y"}, {}},
        {"p\\q\\\\file", {"p", "p/q"}, {"p/q/file"}},
        {"a/b/e/f", {"a/b/e"}, {"a/b/e/f"}},
        {"single", {}, {"single"}},
        {"file.txt/sub/x", {}, {"file.txt/sub"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szPath);
        CreateParentDirectories(Path(c.szPath));
        for (const char* szCreated : c.created)
            EXPECT_TRUE(IsDirectory(szCreated)) << szCreated;
        for (const char* szAbsent : c.absent)
            EXPECT_FALSE(Exists(szAbsent)) << szAbsent;
    }
}

TEST_F(SharedUtilFile, CreatedDirectoriesFollowTheUmask)
{
    // The expected modes are 0775 with the umask bits taken away: 0775 & ~022 = 0755 and 0775 &
    // ~077 = 0700. The row with mask 0 shows that others get no write permission even when the
    // mask would allow it.
    const struct
    {
        mode_t uiMask;
        mode_t uiExpected;
    } cases[] = {{022, 0755}, {002, 0775}, {0, 0775}, {077, 0700}};
    // The umask can be read only by setting it, so 0 is a throwaway value that the loop replaces
    // at once.
    const mode_t uiSaved = umask(0);
    int          iCase = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "umask 0" << std::oct << c.uiMask);
        umask(c.uiMask);
        // Each case needs a new name, m0, m1 and so on, because a directory that already exists
        // would keep its earlier mode.
        const std::string strDir = "m" + std::to_string(iCase++);
        EXPECT_TRUE(CreateDirectoryPath(Path(strDir + "/inner")));
        for (const std::string& strCreated : {strDir, strDir + "/inner"})
        {
            struct stat info;
            ASSERT_EQ(stat(Path(strCreated).c_str(), &info), 0);
            // st_mode also carries the file type, which 07777 strips before the comparison. The
            // intermediate directory must have the same mode as the innermost one.
            EXPECT_EQ(info.st_mode & 07777, c.uiExpected) << strCreated;
        }
    }
    umask(uiSaved);
}

TEST_F(SharedUtilFile, CreateDirectoryPath)
{
    Write("file", "x");
    EXPECT_TRUE(CreateDirectoryPath(Path("x/y")));
    EXPECT_TRUE(IsDirectory("x"));
    EXPECT_TRUE(IsDirectory("x/y"));
    // A directory that is already there counts as success, so the call can be repeated.
    EXPECT_TRUE(CreateDirectoryPath(Path("x/y")));
    // Here the last component is created too, unlike with CreateParentDirectories. The backslash
    // and the doubled slash at the end are both taken as separators.
    EXPECT_TRUE(CreateDirectoryPath(Path("m\\n//")));
    EXPECT_TRUE(IsDirectory("m/n"));
    // A regular file is accepted neither as the wanted directory nor as a parent of it.
    EXPECT_FALSE(CreateDirectoryPath(Path("file")));
    EXPECT_FALSE(CreateDirectoryPath(Path("file/below")));
}

namespace
{
    // Adds a folder whose names put the pattern search to the test: a hidden file, a double
    // extension, and a directory called sub.txt that only its kind tells from the text files.
    class SharedUtilFindFiles : public SharedUtilFile
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_dir.MakeDirectory("dir"));
            for (const char* szName : {"dir/a.txt", "dir/b.txt", "dir/a.txt.bak", "dir/.hidden.txt", "dir/c.log"})
                Write(szName, "x");
            ASSERT_TRUE(m_dir.MakeDirectory("dir/sub.txt"));
            ASSERT_TRUE(m_dir.MakeDirectory("dir/other"));
        }

        // The folder part of strPattern lies below the temporary directory; the results are bare
        // names without it.
        std::vector<SString> Find(const std::string& strPattern, bool bFiles, bool bDirectories, bool bSortByDate = false) const
        {
            return FindFiles(Path(strPattern), bFiles, bDirectories, bSortByDate);
        }
    };

    using Names = std::vector<SString>;
}

TEST_F(SharedUtilFindFiles, FiltersByPatternAndKind)
{
    // The pattern must cover the whole name, which leaves out a.txt.bak. Unlike in a shell, the
    // star also matches a leading dot, so .hidden.txt is found.
    EXPECT_EQ(Sorted(Find("dir/*.txt", true, false)), (Names{".hidden.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(Sorted(Find("dir/*.txt", false, true)), (Names{"sub.txt"}));
    EXPECT_EQ(Sorted(Find("dir/*.txt", true, true)), (Names{".hidden.txt", "a.txt", "b.txt", "sub.txt"}));
    EXPECT_EQ(Find("dir/*.txt", false, false), Names{});
    // "?" takes exactly one character. It could take the leading dot of .hidden.txt, but then an h
    // follows where the pattern wants a dot, so that name is left out.
    EXPECT_EQ(Sorted(Find("dir/?.*", true, false)), (Names{"a.txt", "a.txt.bak", "b.txt", "c.log"}));
    // An empty pattern takes every entry except "." and "..".
    EXPECT_EQ(Sorted(Find("dir/", true, true)), (Names{".hidden.txt", "a.txt", "a.txt.bak", "b.txt", "c.log", "other", "sub.txt"}));
    EXPECT_EQ(Sorted(Find("dir\\\\*.log", true, false)), (Names{"c.log"}));
    // A missing folder and a regular file in its place both give an empty list.
    EXPECT_EQ(Find("missing/*", true, true), Names{});
    EXPECT_EQ(Find("dir/a.txt/*", true, true), Names{});
}

TEST_F(SharedUtilFindFiles, LinksCountAsFiles)
{
    ASSERT_EQ(symlink("nowhere", Path("dir/dangling.lnk").c_str()), 0);
    ASSERT_EQ(symlink("other", Path("dir/to-dir.lnk").c_str()), 0);
    ASSERT_EQ(symlink("a.txt", Path("dir/to-file.lnk").c_str()), 0);
    // The link itself decides the kind, not its target: to-dir.lnk leads to a directory and is
    // still listed as a file, although DirectoryExists would follow such a link.
    EXPECT_EQ(Sorted(Find("dir/*.lnk", true, false)), (Names{"dangling.lnk", "to-dir.lnk", "to-file.lnk"}));
    EXPECT_EQ(Find("dir/*.lnk", false, true), Names{});
}

TEST_F(SharedUtilFindFiles, SortsByDateOldestFirst)
{
    ASSERT_EQ(symlink("nowhere", Path("dir/d.txt").c_str()), 0);
    SetModified("dir/a.txt", 3000);
    SetModified("dir/b.txt", 1000);
    SetModified("dir/.hidden.txt", 2000);
    SetModified("dir/d.txt", 2500);    // a dangling link sorts by its own time
    SetModified("dir/sub.txt", 500);
    SetModified("dir/c.log", 1500);
    ASSERT_EQ(symlink("c.log", Path("dir/e.txt").c_str()), 0);
    SetModified("dir/e.txt", 9000);    // a good link sorts by its target's time
    // e.txt takes 1500 from c.log and falls between b.txt at 1000 and .hidden.txt at 2000; its own
    // 9000 would put it last. d.txt has no target, so its own 2500 places it just before a.txt at
    // 3000.
    EXPECT_EQ(Find("dir/*.txt", true, false, true), (Names{"b.txt", "e.txt", ".hidden.txt", "d.txt", "a.txt"}));
    EXPECT_EQ(Find("dir/*.txt", true, true, true), (Names{"sub.txt", "b.txt", "e.txt", ".hidden.txt", "d.txt", "a.txt"}));
}

TEST_F(SharedUtilFindFiles, EqualTimesKeepTheListingOrder)
{
    for (const char* szName : {"dir/a.txt", "dir/b.txt", "dir/a.txt.bak", "dir/.hidden.txt", "dir/c.log", "dir/sub.txt", "dir/other"})
        SetModified(szName, 1234);
    // All seven entries carry the same time, so sorting by date must change nothing, which takes a
    // stable sort. The unsorted listing serves as the expected value because its order isn't known
    // in advance.
    EXPECT_EQ(Find("dir/", true, true, true), Find("dir/", true, true, false));
}

TEST_F(SharedUtilFindFiles, BarePatternListsTheWorkingDirectory)
{
    const int iSavedCwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(iSavedCwd, 0);
    ASSERT_EQ(chdir(Path("dir").c_str()), 0);
    // A pattern without a folder part searches the current directory, so the test has to step into
    // dir first. The results are kept and compared after it has gone back.
    const Names found = Sorted(FindFiles("*.txt", true, false));
    // The date sort is on, but no times were set in this test, so the names are sorted again to
    // get a fixed order.
    const Names foundWithDirs = Sorted(FindFiles("*.txt", true, true, true));
    EXPECT_EQ(fchdir(iSavedCwd), 0);
    close(iSavedCwd);
    EXPECT_EQ(found, (Names{".hidden.txt", "a.txt", "b.txt"}));
    EXPECT_EQ(foundWithDirs, (Names{".hidden.txt", "a.txt", "b.txt", "sub.txt"}));
}
