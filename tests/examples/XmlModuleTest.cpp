// The example XML module "xmll.so", loaded as the core loads it and used as a
// mod uses it: files below the mod directory are read, changed and saved;
// paths that leave the directory are refused; malformed files name their line.
#include "CDynamicLibrary.h"
#include "CTempDir.h"
#include "CXMLInterface.h"
#include "ExamplePaths.h"
#include "KvxModuleExports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // Fixture that gives each test a new temporary tree and an interface on its "mod" directory.
    // The tests reach the module only through m_pXML, with paths relative to "mod", while m_Dir
    // lets them prepare and inspect the same files directly on disk, behind the module's back.
    class XmlModule : public testing::Test
    {
    protected:
        // A failed ASSERT here ends the setup and googletest then skips the test body, so the
        // tests can use m_pXML without checking it.
        void SetUp() override
        {
            ASSERT_TRUE(m_Dir.MakeDirectory("mod"));
            ASSERT_TRUE(m_Dir.MakeDirectory("mod/maps"));
            // Lies beside "mod", not below it, so that tests have a real target that "../outside"
            // and symbolic links can reach.
            ASSERT_TRUE(m_Dir.MakeDirectory("outside"));
            ASSERT_TRUE(m_Library.Load(ExampleModulePath("xmll.so").c_str()));
            // The library hands out an untyped address, so the cast must match the exported
            // function's real signature; the compiler can't check it.
            auto pfnInit = reinterpret_cast<pfnInitXMLInterface>(m_Library.GetProcedureAddress("InitXMLInterface"));
            ASSERT_NE(pfnInit, nullptr);
            m_pXML = static_cast<CXMLInterface*>(pfnInit(m_Dir.Path("mod").c_str()));
            ASSERT_NE(m_pXML, nullptr);
        }

        // Load that is expected to fail; answers the reason.
        std::string LoadError(const char* szPath)
        {
            // The preset text shows up in the result if a failing load leaves the buffer alone, so
            // a missing message can't pass for an expected one.
            char      szError[512] = "(untouched)";
            CXMLFile* pFile = m_pXML->LoadFile(szPath, szError, sizeof(szError));
            EXPECT_EQ(pFile, nullptr);
            // On the expected path this passes null, so the tests rely on CloseFile accepting it.
            // If a file did come back, it is closed here, because the EXPECT above doesn't return.
            m_pXML->CloseFile(pFile);
            return szError;
        }

        CTempDir        m_Dir;
        CDynamicLibrary m_Library;
        CXMLInterface*  m_pXML = nullptr;
    };
}

TEST_F(XmlModule, ReadsChangesAndSavesAFile)
{
    ASSERT_TRUE(m_Dir.WriteFile("mod/settings.xml", "<config version=\"2\">\n"
                                                    "    <name>  Arena  </name>\n"
                                                    "    <map>one</map>\n"
                                                    "    <map>two</map>\n"
                                                    "</config>\n"));
    char      szError[256] = {};
    CXMLFile* pFile = m_pXML->LoadFile("settings.xml", szError, sizeof(szError));
    ASSERT_NE(pFile, nullptr) << szError;
    EXPECT_STREQ(pFile->GetPath(), "settings.xml");
    EXPECT_STREQ(m_pXML->GetModDirectory(), m_Dir.Path("mod").c_str());

    CXMLNode* pRoot = pFile->GetRootNode();
    ASSERT_NE(pRoot, nullptr);
    EXPECT_STREQ(pRoot->GetName(), "config");
    EXPECT_EQ(pRoot->GetLine(), 1);
    // One name and two map elements; the line breaks and indentation between them don't count as
    // children.
    EXPECT_EQ(pRoot->GetChildCount(), 3);
    EXPECT_STREQ(pRoot->GetAttributeValue("version"), "2");
    EXPECT_EQ(pRoot->GetAttributeValue("missing"), nullptr);
    EXPECT_EQ(pRoot->GetAttributeCount(), 1);
    EXPECT_STREQ(pRoot->GetAttributeName(0), "version");
    EXPECT_EQ(pRoot->GetAttributeName(1), nullptr);

    CXMLNode* pName = pRoot->FindChild("name", 0);
    ASSERT_NE(pName, nullptr);
    // The spaces around the text belong to the value and must survive the parser.
    EXPECT_STREQ(pName->GetText(), "  Arena  ");
    EXPECT_EQ(pName->GetLine(), 2);
    // The same element always gives the same node object.
    EXPECT_EQ(pRoot->GetChild(0), pName);
    // The index counts only children of the given name: "map" 1 is the second map, although it is
    // the third child of the root.
    CXMLNode* pSecondMap = pRoot->FindChild("map", 1);
    ASSERT_NE(pSecondMap, nullptr);
    EXPECT_STREQ(pSecondMap->GetText(), "two");
    EXPECT_EQ(pSecondMap->GetLine(), 4);
    // An index past the last match, past the last child or below zero gives null, so callers can
    // loop until null.
    EXPECT_EQ(pRoot->FindChild("map", 2), nullptr);
    EXPECT_EQ(pRoot->GetChild(3), nullptr);
    EXPECT_EQ(pRoot->GetChild(-1), nullptr);

    // Changes: text, attributes, a new child, a deleted child.
    EXPECT_TRUE(pName->SetText("Dome"));
    // Setting an attribute that exists replaces its value; the reload further down finds "3" and
    // not "2".
    EXPECT_TRUE(pRoot->SetAttribute("version", "3"));
    EXPECT_TRUE(pRoot->SetAttribute("owner", "ops"));
    EXPECT_TRUE(pRoot->RemoveAttribute("owner"));
    // The attribute went with the call before, and removing one that is absent reports false.
    EXPECT_FALSE(pRoot->RemoveAttribute("owner"));
    CXMLNode* pNew = pRoot->CreateChild("password");
    ASSERT_NE(pNew, nullptr);
    // The node was created in memory and never parsed, so it has no source line and answers 0.
    EXPECT_EQ(pNew->GetLine(), 0);
    // "&" and "<" can't stand bare in XML text, so Save has to escape them and the reload has to
    // turn them back into this same string.
    EXPECT_TRUE(pNew->SetText("secret & <more>"));
    EXPECT_TRUE(pRoot->DeleteChild(pRoot->FindChild("map", 0)));
    EXPECT_FALSE(pRoot->DeleteChild(pRoot));   // not its own child
    EXPECT_FALSE(pName->DeleteChild(pNew));    // a child of another node
    // Three children at first, plus password, minus the first map; the two refused deletions
    // changed nothing.
    EXPECT_EQ(pRoot->GetChildCount(), 3);
    ASSERT_TRUE(pFile->Save(szError, sizeof(szError))) << szError;
    m_pXML->CloseFile(pFile);

    // Loading again shows what reached the disk, not what was held in memory. The root must be
    // fetched anew, since the earlier node belonged to the file just closed.
    pFile = m_pXML->LoadFile("settings.xml", szError, sizeof(szError));
    ASSERT_NE(pFile, nullptr) << szError;
    pRoot = pFile->GetRootNode();
    EXPECT_STREQ(pRoot->GetAttributeValue("version"), "3");
    EXPECT_EQ(pRoot->GetAttributeValue("owner"), nullptr);
    EXPECT_STREQ(pRoot->FindChild("name", 0)->GetText(), "Dome");
    // With "one" deleted, the map that was at index 1 is now at index 0.
    EXPECT_STREQ(pRoot->FindChild("map", 0)->GetText(), "two");
    EXPECT_STREQ(pRoot->FindChild("password", 0)->GetText(), "secret & <more>");
    m_pXML->CloseFile(pFile);
}

TEST_F(XmlModule, CreatesANewFileInASubdirectory)
{
    char      szError[256] = {};
    CXMLFile* pFile = m_pXML->CreateFile("maps/new.map", szError, sizeof(szError));
    ASSERT_NE(pFile, nullptr) << szError;
    // A created file starts without a root, so CreateRootNode has to come before any child can be
    // added.
    EXPECT_EQ(pFile->GetRootNode(), nullptr);
    CXMLNode* pRoot = pFile->CreateRootNode("map");
    ASSERT_NE(pRoot, nullptr);
    pRoot->CreateChild("spawn")->SetAttribute("x", "1.5");
    ASSERT_TRUE(pFile->Save(szError, sizeof(szError))) << szError;
    m_pXML->CloseFile(pFile);
    // Reads the disk directly instead of through the module, so the exact written form counts,
    // including the space before "/>".
    EXPECT_NE(ReadFileText(m_Dir.Path("mod/maps/new.map")).find("<spawn x=\"1.5\" />"), std::string::npos)
        << ReadFileText(m_Dir.Path("mod/maps/new.map"));
}

TEST_F(XmlModule, PathsThatLeaveTheModDirectoryAreRefused)
{
    ASSERT_TRUE(m_Dir.WriteFile("outside/secret.xml", "<secret/>"));
    ASSERT_TRUE(m_Dir.WriteFile("mod/inside.xml", "<inside/>"));
    ASSERT_EQ(symlink(m_Dir.Path("outside/secret.xml").c_str(), m_Dir.Path("mod/link-out.xml").c_str()), 0);
    ASSERT_EQ(symlink(m_Dir.Path("outside").c_str(), m_Dir.Path("mod/dir-out").c_str()), 0);
    // The target doesn't exist, so writing through this link would create a file in "outside"; the
    // last checks of this test look for it.
    ASSERT_EQ(symlink("../outside/none.xml", m_Dir.Path("mod/dangling-out.xml").c_str()), 0);
    ASSERT_EQ(symlink("inside.xml", m_Dir.Path("mod/link-in.xml").c_str()), 0);

    struct SCase
    {
        const char* szPath;
        const char* szReason;   // part of the error text
    };
    // Refusal goes by the path's form as well as its target: "maps/.." ends at the mod directory
    // itself and is still refused. In "maps/../../outside/secret.xml" the first ".." returns to
    // "mod" and the second one leaves it. Backslashes count as separators, so those spellings get
    // the same reasons as the ones with slashes.
    const SCase refused[] = {
        { "../outside/secret.xml", "leaves the mod directory" },
        { "maps/../../outside/secret.xml", "leaves the mod directory" },
        { "maps/..", "leaves the mod directory" },
        { "..\\outside\\secret.xml", "leaves the mod directory" },
        { "/etc/passwd", "absolute path" },
        { "\\etc\\passwd", "absolute path" },
        { "link-out.xml", "leads out of the mod directory" },
        { "dir-out/secret.xml", "leads out of the mod directory" },
        { "", "empty path" },
    };
    for (const SCase& c : refused)
    {
        SCOPED_TRACE(c.szPath);
        // The second LoadError call runs only when the check fails, to print the actual message.
        EXPECT_NE(LoadError(c.szPath).find(c.szReason), std::string::npos) << LoadError(c.szPath);
        char szError[256] = {};
        // Creating must be refused at once for these paths, before there is a file object that
        // could be saved.
        CXMLFile* pFile = m_pXML->CreateFile(c.szPath, szError, sizeof(szError));
        EXPECT_EQ(pFile, nullptr);
        m_pXML->CloseFile(pFile);
    }
    // A null path without an error buffer must give null too, without writing a message anywhere.
    EXPECT_EQ(m_pXML->LoadFile(nullptr, nullptr, 0), nullptr);

    // A new file through a directory link that leads out, or in the place
    // of a dangling link, is refused as well: nothing is written outside.
    for (const char* szPath : { "dir-out/new.xml", "dangling-out.xml" })
    {
        SCOPED_TRACE(szPath);
        char      szError[256] = {};
        CXMLFile* pFile = m_pXML->CreateFile(szPath, szError, sizeof(szError));
        // The refusal may come from CreateFile or only from Save; the test takes either, and the
        // checks after the loop look at the outcome on disk.
        if (pFile)
        {
            pFile->CreateRootNode("x");
            EXPECT_FALSE(pFile->Save(szError, sizeof(szError)));
            m_pXML->CloseFile(pFile);
        }
    }
    EXPECT_EQ(access(m_Dir.Path("outside/new.xml").c_str(), F_OK), -1);
    EXPECT_EQ(access(m_Dir.Path("outside/none.xml").c_str(), F_OK), -1);

    // A link that stays inside is an ordinary path.
    char      szError[256] = {};
    CXMLFile* pFile = m_pXML->LoadFile("link-in.xml", szError, sizeof(szError));
    ASSERT_NE(pFile, nullptr) << szError;
    // The root's name shows that the link was followed and its target read.
    EXPECT_STREQ(pFile->GetRootNode()->GetName(), "inside");
    m_pXML->CloseFile(pFile);
}

TEST_F(XmlModule, ASiblingWhoseNameStartsWithTheModDirectoryIsOutside)
{
    // "modx" beside "mod": the same leading characters, another directory.
    ASSERT_TRUE(m_Dir.MakeDirectory("modx"));
    ASSERT_TRUE(m_Dir.WriteFile("modx/secret.xml", "<secret/>"));
    // The resolved path ".../modx/secret.xml" begins with the characters ".../mod", so a
    // comparison of leading characters alone would take it as inside. The check has to end at a
    // separator.
    ASSERT_EQ(symlink(m_Dir.Path("modx/secret.xml").c_str(), m_Dir.Path("mod/link-sibling.xml").c_str()), 0);
    ASSERT_EQ(symlink(m_Dir.Path("modx").c_str(), m_Dir.Path("mod/dir-sibling").c_str()), 0);

    // Once the file itself is the link, once a directory on the way to it.
    for (const char* szPath : { "link-sibling.xml", "dir-sibling/secret.xml" })
    {
        SCOPED_TRACE(szPath);
        const std::string strError = LoadError(szPath);
        EXPECT_NE(strError.find("leads out of the mod directory"), std::string::npos) << strError;
    }

    // A new file in the linked sibling folder is neither created nor saved there.
    char      szError[256] = {};
    CXMLFile* pFile = m_pXML->CreateFile("dir-sibling/new.xml", szError, sizeof(szError));
    EXPECT_EQ(pFile, nullptr);
    // Reached only if the check above failed; it then still tells whether Save would have written
    // into the sibling.
    if (pFile)
    {
        pFile->CreateRootNode("x");
        EXPECT_FALSE(pFile->Save(szError, sizeof(szError)));
        m_pXML->CloseFile(pFile);
    }
    else
        EXPECT_NE(std::string(szError).find("leads out of the mod directory"), std::string::npos) << szError;
    EXPECT_EQ(access(m_Dir.Path("modx/new.xml").c_str(), F_OK), -1);
}

TEST_F(XmlModule, AFileLinkedOutAfterLoadingIsNotWrittenThrough)
{
    ASSERT_TRUE(m_Dir.WriteFile("mod/swap.xml", "<a/>"));
    ASSERT_TRUE(m_Dir.WriteFile("outside/target.xml", "<untouched/>"));
    char      szError[256] = {};
    CXMLFile* pFile = m_pXML->LoadFile("swap.xml", szError, sizeof(szError));
    ASSERT_NE(pFile, nullptr) << szError;
    // The old name has to go first, because symlink fails when its path already exists.
    ASSERT_EQ(unlink(m_Dir.Path("mod/swap.xml").c_str()), 0);
    ASSERT_EQ(symlink(m_Dir.Path("outside/target.xml").c_str(), m_Dir.Path("mod/swap.xml").c_str()), 0);
    // The path was fine when it was loaded, so Save can't rely on that earlier check and has to
    // test the path again as it is now.
    EXPECT_FALSE(pFile->Save(szError, sizeof(szError)));
    EXPECT_NE(std::string(szError).find("leads out of the mod directory"), std::string::npos) << szError;
    m_pXML->CloseFile(pFile);
    EXPECT_EQ(ReadFileText(m_Dir.Path("outside/target.xml")), "<untouched/>");
}

TEST_F(XmlModule, MalformedFilesNameTheirLine)
{
    struct SCase
    {
        const char* szName;
        const char* szContent;
        const char* szPrefix;   // what the error starts with
    };
    const SCase cases[] = {
        { "mismatch", "<config>\n  <a>\n  </b>\n</config>\n", "bad.xml:3: " },
        { "unclosed", "<config>\n  <a>x</a>\n", "bad.xml:2: " },
        { "bad attribute", "<config>\n\n\n  <a x=1/>\n</config>", "bad.xml:4: " },
        { "text only", "just text", "bad.xml:1: " },
        { "empty", "", "bad.xml:1: " },
        { "two roots", "<a/>\n\n<b/>\n", "bad.xml:3: " },
        { "binary", "<a>\x01\x02\xFF\xFE</", "bad.xml:1: " },
        { "fault at the first column of a line", "<config>\n<", "bad.xml:2: " },
        { "fault at the first column after blank lines", "<config>\n\n\n</x>", "bad.xml:4: " },
        // The parser would decode it to a zero byte that ends the text there.
        { "zero reference", "<a>\n <b>x&#0;y</b>\n</a>\n", "bad.xml:2: " },
        { "zero reference in an attribute", "<a>\n\n <b c='&#x0000;'/>\n</a>\n", "bad.xml:3: " },
        { "deep", nullptr, "bad.xml:1: " },
    };
    // A very deep nesting that never closes must not exhaust anything.
    const std::string strDeep = [] {
        std::string str;
        // 200,000 tags of three bytes make 600,000 bytes without a line break, so the expected
        // line is 1.
        for (int i = 0; i < 200000; ++i)
            str += "<a>";
        return str;
    }();
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // A null content stands for the deep text. Each round overwrites the same file, which is
        // why all prefixes begin with "bad.xml".
        ASSERT_TRUE(m_Dir.WriteFile("mod/bad.xml", c.szContent ? c.szContent : strDeep));
        const std::string strError = LoadError("bad.xml");
        // Compares only the start of the message, since the wording after the line number is left
        // open.
        EXPECT_EQ(strError.compare(0, strlen(c.szPrefix), c.szPrefix), 0) << strError;
        EXPECT_GT(strError.size(), strlen(c.szPrefix)) << "a reason follows the line";
    }
}

TEST_F(XmlModule, MissingFilesAndDirectoriesAreReported)
{
    EXPECT_NE(LoadError("none.xml").find("none.xml: No such file or directory"), std::string::npos);
    EXPECT_NE(LoadError("maps").find("not a regular file"), std::string::npos);
    // Refused at once: opening a FIFO to read would wait for a writer.
    ASSERT_EQ(mkfifo(m_Dir.Path("mod/fifo.xml").c_str(), 0600), 0);
    EXPECT_EQ(LoadError("fifo.xml"), "fifo.xml: not a regular file");

    // A mod directory that does not exist: every path is refused with that reason.
    auto pfnInit = reinterpret_cast<pfnInitXMLInterface>(m_Library.GetProcedureAddress("InitXMLInterface"));
    // Starting the module on a missing directory still gives an interface; the failure shows only
    // when a file is asked for.
    CXMLInterface* pXML = static_cast<CXMLInterface*>(pfnInit(m_Dir.Path("nowhere").c_str()));
    ASSERT_NE(pXML, nullptr);
    char szError[256] = {};
    EXPECT_EQ(pXML->LoadFile("a.xml", szError, sizeof(szError)), nullptr);
    EXPECT_NE(std::string(szError).find("does not exist"), std::string::npos) << szError;
}
