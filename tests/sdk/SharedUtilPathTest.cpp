#include "SharedUtil.Path.h"

#include "CTempDir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace SharedUtil;

TEST(SharedUtilPath, ConformPath)
{
    const struct
    {
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"/srv/game/", "/srv/game/"},
        {"a\\b\\\\c", "a/b/c"},
        {"a//b///c", "a/b/c"},
        {"/", "/"},
        {"//", "//"},
        {"////", "//"},
        {"///x", "//x"},
        {"//srv//share", "//srv/share"},
        {"\\\\srv\\share\\\\x", "//srv/share/x"},
        {"file://host//dir", "file://host/dir"},
        {"http:\\\\host\\a", "http://host/a"},
        {"ab:////x//y", "ab://x/y"},
        {"C://x", "C:/x"},
        {"C:\\\\x", "C:/x"},
        {"C:\\dir\\\\x", "C:/dir/x"},
        {"x/y://z", "x/y:/z"},
        {"dir//file://x", "dir/file:/x"},
        {"a:b//c", "a:b/c"},
        {"://x//y", "://x/y"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szPath + "'");
        EXPECT_EQ(ConformPath(c.szPath), c.szExpected);
        // Conforming twice must equal conforming once, since joined or split results may be passed
        // through it again. This is why "////" has to stop at "//" and not shrink further on a
        // second pass.
        EXPECT_EQ(ConformPath(ConformPath(c.szPath)), c.szExpected);
    }
}

// The expected values fit one rule: put "/" between the parts, then conform the whole. "a/" and
// "/b" first make "a///b", which shrinks to "a/b".
TEST(SharedUtilPath, JoinPath)
{
    EXPECT_EQ(JoinPath("/srv/game", "", "net.so"), "/srv/game/net.so");
    EXPECT_EQ(JoinPath("", "a"), "/a");
    EXPECT_EQ(JoinPath("a/", "/b"), "a/b");
    EXPECT_EQ(JoinPath("", ""), "/");
    // Two empty leading parts make a network-style "//" that stays.
    EXPECT_EQ(JoinPath("", "", "x"), "//x");
    // The added "/" meets the one in the second part at the very start of the text, where a double
    // slash is kept.
    EXPECT_EQ(JoinPath("", "/"), "//");
    EXPECT_EQ(JoinPath("C:\\srv", "x"), "C:/srv/x");
    EXPECT_EQ(JoinPath("http://host", "dir"), "http://host/dir");
    EXPECT_EQ(JoinPath("base", "mods", "deathmatch", "deathmatch.so"), "base/mods/deathmatch/deathmatch.so");
    EXPECT_EQ(JoinPath("a", "b", "c", "d", "e"), "a/b/c/d/e");
    // Only the fourth and fifth arguments are left out when empty; the third always adds its "/".
    EXPECT_EQ(JoinPath("a", "b", "c", "", "e"), "a/b/c/e");
    EXPECT_EQ(JoinPath("a", "b", "", "", ""), "a/b/");
    EXPECT_EQ(JoinPath("a", "", "", "d"), "a/d");
}

TEST(SharedUtilPath, PathsBelowTheRootStartWithOneSlash)
{
    // A settled base directory of "/" must not turn what lies below it into
    // a network path ("//net.so").
    struct SCase
    {
        const char* szDirectory;
        const char* szRelative;
        const char* szExpected;
    };
    const SCase cases[] = {
        { "/", "net.so", "/net.so" },
        { "/", "mods/deathmatch", "/mods/deathmatch" },
        { "/", "\\data\\b.txt", "/data/b.txt" },
        { "/", "", "/" },
        { "/srv/game", "net.so", "/srv/game/net.so" },
        { "/srv/game", "", "/srv/game/" },
        { "srv", "mods/deathmatch/deathmatch.so", "srv/mods/deathmatch/deathmatch.so" },
        { "//host/share", "net.so", "//host/share/net.so" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.szDirectory) + " + " + c.szRelative);
        EXPECT_EQ(PathBelow(c.szDirectory, c.szRelative), c.szExpected);
    }
}

// Only a leading slash of either kind counts. A drive path such as "C:/x" is reported as not
// absolute.
TEST(SharedUtilPath, IsAbsolutePath)
{
    const struct
    {
        const char* szPath;
        bool        bExpected;
    } cases[] = {
        {"\\x", true}, {"/a", true}, {"//srv", true}, {"C:/x", false}, {"", false}, {"a/b", false}, {"./a", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szPath + "'");
        EXPECT_EQ(IsAbsolutePath(c.szPath), c.bExpected);
    }
}

// The base is compared as a text prefix, ignoring ASCII case, after slashes are conformed; the
// slash that follows it is dropped too. No whole-folder match is required, so base "/srv/a" leaves
// "b/c" of "/srv/ab/c". A path that does not start with the base comes back conformed but
// otherwise whole.
TEST(SharedUtilPath, MakeRelativePath)
{
    const struct
    {
        const char* szBase;
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"/Srv/Game", "/srv/game/mods/x", "mods/x"},
        {"/srv/game", "/other//x", "/other/x"},
        {"/srv/a", "/srv/ab/c", "b/c"},
        {"/srv/game", "/srv/game", ""},
        {"/srv/game/", "/srv/game//x", "x"},
        {"\\srv\\game", "/SRV/GAME/x", "x"},
        {"/a/b/c", "/a", "/a"},
        {"", "/a//b", "a/b"},
        // Only ASCII letters are folded.
        {"/\xc3\xa9", "/\xc3\x89/x", "/\xc3\x89/x"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("base '") + c.szBase + "', path '" + c.szPath + "'");
        EXPECT_EQ(MakeRelativePath(c.szBase, c.szPath), c.szExpected);
    }
}

// The cut is at the last slash of the conformed path, and that slash goes to neither side.
// "/file.txt" and "file.txt" therefore both give an empty directory, and joining the halves again
// cannot tell them apart.
TEST(SharedUtilPath, SplitPathAndFileName)
{
    const struct
    {
        const char* szPath;
        const char* szDirectory;
        const char* szFilename;
    } cases[] = {
        {"dir/sub/file.txt", "dir/sub", "file.txt"},
        {"file.txt", "", "file.txt"},
        {"/file.txt", "", "file.txt"},
        {"dir/", "dir", ""},
        {"a\\b\\\\c.txt", "a/b", "c.txt"},
        {"//srv/share", "//srv", "share"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szPath + "'");
        // Starting from "old" shows that an empty result is really written, not just left over
        // from an empty string.
        SString strDirectory = "old", strFilename = "old";
        SplitPathAndFileName(c.szPath, &strDirectory, &strFilename);
        EXPECT_EQ(strDirectory, c.szDirectory);
        EXPECT_EQ(strFilename, c.szFilename);
        EXPECT_EQ(ExtractDirectory(c.szPath), c.szDirectory);
        EXPECT_EQ(ExtractFileName(c.szPath), c.szFilename);

        SString strOnlyFilename;
        // Either output may be null when the caller does not want it, and both may be null at
        // once.
        SplitPathAndFileName(c.szPath, nullptr, &strOnlyFilename);
        EXPECT_EQ(strOnlyFilename, c.szFilename);
        SplitPathAndFileName(c.szPath, nullptr, nullptr);
    }
}

// The cut is at the last dot. Without a dot the result is false, the main part is empty and the
// whole text lands in the extension, so "README" yields the extension "README"; callers that care
// must look at the returned flag.
TEST(SharedUtilPath, SplitExtension)
{
    const struct
    {
        const char* szName;
        const char* szMain;
        const char* szExt;
        bool        bFound;
    } cases[] = {
        {"a.tar.gz", "a.tar", "gz", true},
        {"README", "", "README", false},
        {".hidden", "", "hidden", true},
        {"name.", "name", "", true},
        // The whole text is searched, directories included, and not conformed.
        {"dir.d/file", "dir", "d/file", true},
        {"a\\b.c", "a\\b", "c", true},
        {"", "", "", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szName + "'");
        SString    strMain = "old", strExt = "old";
        const bool bFound = SplitExtension(c.szName, &strMain, &strExt);
        EXPECT_EQ(bFound, c.bFound);
        EXPECT_EQ(strMain, c.szMain);
        EXPECT_EQ(strExt, c.szExt);
        EXPECT_EQ(SplitExtension(c.szName, nullptr, nullptr), c.bFound);
        EXPECT_EQ(ExtractExtension(c.szName), c.szExt);
        EXPECT_EQ(ExtractBeforeExtension(c.szName), c.szMain);
    }
}

// Everything up to and including a known folder is cut. "/resources/" wins over "/deathmatch/"
// even when it stands earlier, and its first occurrence counts, so "/a/resources/b/resources/c"
// keeps "b/resources/c". The slash before the folder name is required, which leaves "resources/x"
// alone. A leading ".../" is also removed, but "..." without a slash stays.
TEST(SharedUtilPath, StripResourcePathPrefix)
{
    const struct
    {
        const char* szPath;
        const char* szExpected;
    } cases[] = {
        {"C:\\srv\\mods\\deathmatch\\resources\\pack\\data.txt", "pack/data.txt"},
        {"/a/resources/b/deathmatch/c", "b/deathmatch/c"},
        {"/x/resource-cache/unzipped/r/f.lua", "r/f.lua"},
        {"/x/http-client-files-no-client-cache/r/f", "r/f"},
        {"/srv/mods/deathmatch/acl.xml", "acl.xml"},
        {"/a/resources/b/resources/c", "b/resources/c"},
        {"resources/x", "resources/x"},
        {".../long/path", "long/path"},
        {"...\\long\\path", "long/path"},
        {".../", ""},
        {"...", "..."},
        {"..x/y", "..x/y"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("'") + c.szPath + "'");
        EXPECT_EQ(StripResourcePathPrefix(c.szPath), c.szExpected);
    }
    // Null stands outside the table because the trace text there is built from the pointer and
    // needs a real string.
    EXPECT_EQ(StripResourcePathPrefix(nullptr), "");
}

namespace
{
    // Tests that change the working directory put it back afterwards.
    class SharedUtilPathCwd : public testing::Test
    {
    protected:
        // A descriptor leads back even if the directory's path is too long to use or has changed,
        // which a saved path string could not promise.
        void SetUp() override { m_iSavedCwd = open(".", O_RDONLY | O_DIRECTORY); }
        void TearDown() override
        {
            // A failed open in SetUp surfaces here, and the assertion returns before -1 reaches
            // fchdir. TearDown runs before the fixture's members are destroyed, so the process has
            // left m_dir by then.
            ASSERT_GE(m_iSavedCwd, 0);
            EXPECT_EQ(fchdir(m_iSavedCwd), 0);
            close(m_iSavedCwd);
        }

        // The temporary directory as the system names it (no symbolic links).
        std::string RealTempPath() const
        {
            // With a null buffer realpath allocates the result itself, so it must be freed here.
            // On failure it returns null, which becomes an empty string, and free accepts null.
            char* szReal = realpath(m_dir.GetPath().c_str(), nullptr);
            std::string strReal = szReal ? szReal : "";
            free(szReal);
            return strReal;
        }

        CTempDir m_dir;
        int      m_iSavedCwd = -1;
    };
}

TEST_F(SharedUtilPathCwd, WorkingDirectory)
{
    ASSERT_EQ(chdir(m_dir.GetPath().c_str()), 0);
    EXPECT_EQ(GetCurrentWorkingDirectory(), RealTempPath());
}

// A server installed deep in the file system must still find its own
// directory, well past any short fixed buffer and past the system's PATH_MAX.
TEST_F(SharedUtilPathCwd, DeepWorkingDirectory)
{
    ASSERT_EQ(chdir(m_dir.GetPath().c_str()), 0);
    const std::string strName(200, 'd');
    std::string       strExpected = RealTempPath();
    // With a PATH_MAX of 4096 this gives 25 levels. Each adds 201 characters with its slash, 5025
    // in all, so the limit is passed whatever the length of the temporary path.
    const int         iDepth = PATH_MAX / 200 + 5;
    int               iMade = 0;
    for (; iMade < iDepth; ++iMade)
    {
        // Relative single names keep every call short; the full path would be refused once it grew
        // past PATH_MAX.
        if (mkdir(strName.c_str(), 0755) != 0 || chdir(strName.c_str()) != 0)
            break;
        strExpected += "/" + strName;
        if (iMade == 1)
        {
            EXPECT_EQ(GetCurrentWorkingDirectory(), strExpected);   // about 400 characters
        }
    }
    // These checks must not end the test early, because the climb below still has to remove the
    // directories already made.
    EXPECT_EQ(iMade, iDepth);
    EXPECT_GT(strExpected.size(), static_cast<size_t>(PATH_MAX));
    EXPECT_EQ(GetCurrentWorkingDirectory(), strExpected);

    // Removal by full path would fail past PATH_MAX: climb out step by step.
    for (int i = 0; i < iMade; ++i)
    {
        ASSERT_EQ(chdir(".."), 0);
        ASSERT_EQ(rmdir(strName.c_str()), 0);
    }
}

TEST_F(SharedUtilPathCwd, RemovedWorkingDirectoryGivesEmpty)
{
    ASSERT_TRUE(m_dir.MakeDirectory("gone"));
    ASSERT_EQ(chdir(m_dir.Path("gone").c_str()), 0);
    ASSERT_EQ(rmdir(m_dir.Path("gone").c_str()), 0);
    // Linux lets a process remove the directory it stands in; asking for its path then fails, and
    // the helper must report that as an empty string.
    EXPECT_EQ(GetCurrentWorkingDirectory(), "");
}

// A taken name gets "_1", "_2" and so on before the extension of its last part, until nothing
// exists there. With log.txt and log_1.txt both present the answer is log_2.txt.
TEST(SharedUtilPathUnique, FirstFreeCandidate)
{
    CTempDir dir;
    const std::string strBase = dir.GetPath();
    ASSERT_TRUE(dir.MakeDirectory("dir"));
    ASSERT_TRUE(dir.MakeDirectory("a.b"));
    ASSERT_TRUE(dir.MakeDirectory("dumps"));
    ASSERT_TRUE(dir.WriteFile("log.txt", "x"));
    ASSERT_TRUE(dir.WriteFile("log_1.txt", "x"));
    ASSERT_TRUE(dir.WriteFile("a.b/file", "x"));
    ASSERT_TRUE(dir.WriteFile("dir/x.y.z", "x"));
    // The link's target does not exist, so a check that follows links would call this name free.
    // It must count as taken.
    ASSERT_EQ(symlink("missing-target", dir.Path("dangling.lnk").c_str()), 0);

    const struct
    {
        std::string strPath;
        std::string strExpected;
    } cases[] = {
        {strBase + "/log.txt", strBase + "/log_2.txt"},
        {strBase + "/dumps", strBase + "/dumps_1"},
        {strBase + "/dir/x.y.z", strBase + "/dir/x.y_1.z"},
        // The dot of a directory name is no extension.
        {strBase + "/a.b/file", strBase + "/a.b/file_1"},
        {strBase + "/dangling.lnk", strBase + "/dangling_1.lnk"},
        // Free already: the conformed path itself.
        {strBase + "//fresh.txt", strBase + "/fresh.txt"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.strPath);
        EXPECT_EQ(MakeUniquePath(c.strPath), c.strExpected);
    }

    // Occupying the name proposed in the loop moves the next answer on to "_2".
    ASSERT_TRUE(dir.WriteFile("dir/x.y_1.z", "x"));
    EXPECT_EQ(MakeUniquePath(strBase + "/dir/x.y.z"), strBase + "/dir/x.y_2.z");
}

TEST(SharedUtilPathUnique, RelativeAndRootPaths)
{
    CTempDir dir;
    const int iSavedCwd = open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(iSavedCwd, 0);
    ASSERT_EQ(chdir(dir.GetPath().c_str()), 0);
    ASSERT_TRUE(dir.WriteFile("notes", "x"));
    // A relative path stays relative: the working directory is used to look for the entry but is
    // not put in front of the result.
    EXPECT_EQ(MakeUniquePath("notes"), "notes_1");
    EXPECT_EQ(MakeUniquePath("new.txt"), "new.txt");
    EXPECT_EQ(fchdir(iSavedCwd), 0);
    close(iSavedCwd);

    // An entry right below the root keeps its leading "/".
    struct stat info;
    // The check depends on the host and is skipped unless /bin exists and /bin_1 does not. lstat
    // also accepts /bin where it is a symbolic link.
    if (lstat("/bin", &info) == 0 && lstat("/bin_1", &info) != 0)
    {
        EXPECT_EQ(MakeUniquePath("\\bin"), "/bin_1");
    }
}
