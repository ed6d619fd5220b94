// The deathmatch mod's settings loader over the real XML module: hostile
// settings files are refused at once with one short line that names the
// file and the line, and what is accepted is what query answers can carry.
#include "CDynamicLibrary.h"
#include "SServerSettings.h"
#include "CTempDir.h"
#include "CXMLInterface.h"
#include "ExamplePaths.h"
#include "KvxModuleExports.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{
    class ServerSettings : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE(m_Dir.MakeDirectory("mod"));
            ASSERT_TRUE(m_Library.Load(ExampleModulePath("xmll.so").c_str()));
            auto pfnInit = reinterpret_cast<pfnInitXMLInterface>(m_Library.GetProcedureAddress("InitXMLInterface"));
            ASSERT_NE(pfnInit, nullptr);
            m_pXML = static_cast<CXMLInterface*>(pfnInit(m_Dir.Path("mod").c_str()));
            ASSERT_NE(m_pXML, nullptr);
        }

        // Loads mod/<strName> as "--config strName", with the further
        // options given; answers the error, or "" when the file was taken.
        std::string Load(const std::string& strName, SServerSettings& settings, const std::vector<std::string>& more = {})
        {
            std::vector<std::string> arguments = { "deathmatch", "--config", strName };
            arguments.insert(arguments.end(), more.begin(), more.end());
            std::vector<char*>       argv;
            for (std::string& str : arguments)
                argv.push_back(&str[0]);
            SString strError;
            if (settings.Load(m_pXML, static_cast<int>(argv.size()), argv.data(), strError))
                return "";
            EXPECT_FALSE(strError.empty());
            return strError;
        }

        CTempDir        m_Dir;
        CDynamicLibrary m_Library;
        CXMLInterface*  m_pXML = nullptr;
    };

    std::string Config(const std::string& strBody)
    {
        return "<config>\n" + strBody + "</config>\n";
    }
}

TEST_F(ServerSettings, HostileFilesAreRefusedWithOneShortLine)
{
    const std::string strLong(512 * 1024, '7');
    struct SCase
    {
        const char* szName;
        std::string strContent;
        std::string strError;
    };
    const SCase cases[] = {
        // A long value is quoted in part, with its length.
        { "long-number", Config("  <serverport>x" + strLong + "</serverport>\n"),
          "long-number:2: <serverport> 'x777777777777777777777777777777777777777...' (524289 bytes) is not a number" },
        { "newline-number", Config("  <maxplayers>1\n2</maxplayers>\n"), "newline-number:2: <maxplayers> '1?2' is not a number" },
        // Query answers carry UTF-8: Latin-1, a lone continuation byte, an
        // overlong form, a surrogate and a value above U+10FFFF are refused.
        { "latin1-name", Config("  <servername>Caf\xE9</servername>\n"),
          "latin1-name:2: <servername> contains bytes that are not UTF-8 (the file and query answers are UTF-8)" },
        { "continuation-map", Config("\n  <mapname>a\x80</mapname>\n"), "continuation-map:3: <mapname> contains bytes that are not UTF-8" },
        { "overlong-map", Config("  <mapname>\xC0\xAF</mapname>\n"), "overlong-map:2: <mapname> contains bytes that are not UTF-8" },
        { "surrogate-name", Config("  <servername>\xED\xA0\x80</servername>\n"), "surrogate-name:2: <servername> contains bytes that are not UTF-8" },
        { "beyond-name", Config("  <servername>\xF4\x90\x80\x80</servername>\n"), "beyond-name:2: <servername> contains bytes that are not UTF-8" },
        // A setting given twice names the second one and the first.
        { "twice", Config("  <serverport>1</serverport>\n  <mapname>a</mapname>\n  <serverport>2</serverport>\n"),
          "twice:4: <serverport> is given a second time (first on line 2)" },
        { "twice-text", Config("  <password></password>\n  <password>secret</password>\n"),
          "twice-text:3: <password> is given a second time (first on line 2)" },
        // A zero character reference would cut the value short.
        { "zero-reference", Config("  <servername>Good</servername>\n  <password>abc&#0;def</password>\n"),
          "zero-reference:3: a reference to character 0 (&#0;) is not allowed" },
        { "zero-hex-reference", Config("  <mapname name=\"a&#x000;\">arena</mapname>\n"),
          "zero-hex-reference:2: a reference to character 0 (&#0;) is not allowed" },
        // Settings files are small.
        { "large", Config("<!--" + std::string(1024 * 1024, ' ') + "-->"), "large: larger than 1 MiB" },
        // Texts are at most 63 bytes, whatever characters they hold.
        { "name-past-limit", Config("  <servername>" + std::string(64, 'n') + "</servername>\n"),
          "name-past-limit:2: <servername> is longer than 63 bytes" },
        { "map-past-limit", Config("  <mapname>" + std::string(61, 'm') + "\xE2\x82\xAC</mapname>\n"),
          "map-past-limit:2: <mapname> is longer than 63 bytes" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ASSERT_TRUE(m_Dir.WriteFile(std::string("mod/") + c.szName, c.strContent));
        SServerSettings settings;
        const std::string strError = Load(c.szName, settings);
        EXPECT_NE(strError.find(c.strError), std::string::npos) << strError.substr(0, 200);
        EXPECT_LT(strError.size(), 200u) << strError.substr(0, 200);
        EXPECT_EQ(strError.find('\n'), std::string::npos);
    }
}

TEST_F(ServerSettings, AFifoIsRefusedWithoutWaitingForAWriter)
{
    // Opening a FIFO for reading blocks until a writer comes; nobody does here.
    ASSERT_EQ(mkfifo(m_Dir.Path("mod/fifo.conf").c_str(), 0600), 0);
    SServerSettings settings;
    EXPECT_EQ(Load("fifo.conf", settings), "cannot read the configuration: fifo.conf: not a regular file");
}

TEST_F(ServerSettings, ProperFilesUpToTheLimitAreTaken)
{
    struct SCase
    {
        const char* szName;
        std::string strContent;
        std::string strServerName;
        std::string strMap;
    };
    // Exactly 1 MiB.
    const std::string strHead = "<config>\n  <servername>Big</servername>\n<!--";
    const std::string strTail = "-->\n</config>\n";
    const std::string strLimit = strHead + std::string(1024 * 1024 - strHead.size() - strTail.size(), ' ') + strTail;
    const SCase       cases[] = {
        { "utf8", Config("  <servername>Caf\xC3\xA9 \xE2\x98\x85 \xF0\x9F\x8E\xAE</servername>\n  <mapname>\xD0\xB0\xD1\x80</mapname>\n"),
          "Caf\xC3\xA9 \xE2\x98\x85 \xF0\x9F\x8E\xAE", "\xD0\xB0\xD1\x80" },
        // Outside text and attributes "&#0;" is no reference.
        { "zero-in-comment", Config("  <!-- &#0; -->\n  <servername><![CDATA[a&#0;b]]></servername>\n"), "a&#0;b", "arena" },
        { "other-references", Config("  <servername>A&#66;&#x43;&#0100;</servername>\n  <mapname>&#x20;d&#x0065;</mapname>\n"), "ABCd", "de" },
        { "limit", strLimit, "Big", "arena" },
        // Texts of exactly 63 bytes.
        { "texts-at-limit", Config("  <servername>" + std::string(63, 'n') + "</servername>\n  <mapname>" + std::string(60, 'm') +
                                   "\xE2\x82\xAC</mapname>\n"),
          std::string(63, 'n'), std::string(60, 'm') + "\xE2\x82\xAC" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ASSERT_TRUE(m_Dir.WriteFile(std::string("mod/") + c.szName, c.strContent));
        SServerSettings settings;
        EXPECT_EQ(Load(c.szName, settings), "");
        EXPECT_EQ(settings.strServerName, c.strServerName);
        EXPECT_EQ(settings.strMapName, c.strMap);
    }
}

// A mounted secret holds the remote console's password; its first line is
// the password and overrides the settings file's.
TEST_F(ServerSettings, ThePasswordFileGivesThePasswordOrARefusal)
{
    struct SCase
    {
        const char* szName;
        bool        bFile;    // false: no such file
        std::string strContent;
        const char* szPassword;   // null: refused with szError
        const char* szError;
    };
    const SCase cases[] = {
        { "line break", true, "s3cret pass\n", "s3cret pass", nullptr },
        { "no line break", true, "s3cret", "s3cret", nullptr },
        { "only the first line", true, "first\r\nsecond\n", "first", nullptr },
        { "empty", true, "", nullptr, "--rconpasswordfile: 'SECRET' is empty" },
        { "empty first line", true, "\nsecond\n", nullptr, "--rconpasswordfile: 'SECRET' is empty" },
        { "missing", false, "", nullptr, "--rconpasswordfile: cannot read 'SECRET'" },
        { "control character", true, std::string("a\x01b\n"), nullptr, "--rconpasswordfile: the password contains a control character" },
        { "too long", true, std::string(64, 'p'), nullptr, "--rconpasswordfile: the password is longer than 63 bytes" },
        { "not UTF-8", true, "caf\xE9\n", nullptr, "--rconpasswordfile: the password contains bytes that are not UTF-8" },
    };
    ASSERT_TRUE(m_Dir.WriteFile("mod/with-password", Config("  <rconpassword>from the file</rconpassword>\n")));
    int iRow = 0;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Short: a long path is shown cut in the message.
        const std::string strFile = "pw" + std::to_string(iRow++);
        const std::string strSecret = m_Dir.Path(strFile);
        if (c.bFile)
        {
            ASSERT_TRUE(m_Dir.WriteFile(strFile, c.strContent));
        }
        SServerSettings   settings;
        const std::string strError = Load("with-password", settings, { "--rconpasswordfile", strSecret });
        if (c.szPassword)
        {
            EXPECT_EQ(strError, "");
            EXPECT_EQ(settings.strRconPassword, c.szPassword);
            continue;
        }
        std::string strExpected = c.szError;
        const size_t uiAt = strExpected.find("SECRET");
        if (uiAt != std::string::npos)
            strExpected.replace(uiAt, 6, strSecret);
        EXPECT_NE(strError.find(strExpected), std::string::npos) << strError;
        // A refused file never shows what it holds.
        if (!c.strContent.empty())
        {
            EXPECT_EQ(strError.find(c.strContent.substr(0, 3)), std::string::npos) << strError;
        }
    }
}

// "--portpolicy" names the Fleet's portPolicy, in any case.
TEST_F(ServerSettings, ThePortPolicyIsDynamicOrPassthrough)
{
    struct SCase
    {
        const char* szValue;   // null: the option left out
        bool        bTaken;
        bool        bPassthrough;
    };
    const SCase cases[] = {
        { nullptr, true, false },
        { "Dynamic", true, false },
        { "dynamic", true, false },
        { "Passthrough", true, true },
        { "PASSTHROUGH", true, true },
        { "Static", false, false },
        { "", false, false },
        { "Passthrough ", false, false },
    };
    ASSERT_TRUE(m_Dir.WriteFile("mod/plain", Config("")));
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szValue ? c.szValue : "(none)");
        SServerSettings   settings;
        const std::string strError = c.szValue ? Load("plain", settings, { "--portpolicy", c.szValue }) : Load("plain", settings);
        if (c.bTaken)
        {
            EXPECT_EQ(strError, "");
            EXPECT_EQ(settings.bFleetPassthrough, c.bPassthrough);
        }
        else
        {
            EXPECT_EQ(strError, SString("--portpolicy %s is neither Dynamic nor Passthrough", QuoteSettingValue(c.szValue).c_str()));
        }
    }
}

TEST(QuoteSettingValue, ShortValuesWholeLongOnesCutAtACharacter)
{
    struct SCase
    {
        std::string strValue;
        std::string strQuoted;
    };
    const std::string str40(40, 'a');
    std::string       strAcute40;
    for (int i = 0; i < 40; ++i)
        strAcute40 += "\xC3\xA9";
    const SCase cases[] = {
        { "", "''" },
        { "abc", "'abc'" },
        { str40, "'" + str40 + "'" },
        { str40 + "b", "'" + str40 + "...' (41 bytes)" },
        // A two-byte sequence is one character.
        { strAcute40 + "z", "'" + strAcute40 + "...' (81 bytes)" },
        { std::string(39, 'x') + "\xC3\xA9" + "y", "'" + std::string(39, 'x') + "\xC3\xA9...' (42 bytes)" },
        { "tab\there\r\n", "'tab?here?" "?'" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.strQuoted);
        EXPECT_EQ(QuoteSettingValue(c.strValue), c.strQuoted);
    }
}

TEST(CheckSettingText, OnlyStrictUtf8IsTaken)
{
    // The check the settings file and the console's "name" and "map" share.
    struct SCase
    {
        const char* szText;
        bool        bTaken;
    };
    const SCase cases[] = {
        { "plain", true },
        { "caf\xC3\xA9", true },                 // two bytes
        { "\xE2\x82\xAC 5", true },              // three
        { "\xF0\x9F\x8E\xAE", true },            // four
        { "\xF4\x8F\xBF\xBF", true },            // U+10FFFF, the last one
        { "caf\xE9", false },                    // Latin-1
        { "\x80" "abc", false },                 // a continuation byte alone
        { "abc\xC3", false },                    // cut at the end
        { "\xE2\x82", false },                   // cut inside
        { "\xC0\xAF", false },                   // overlong "/"
        { "\xE0\x80\xAF", false },               // overlong in three bytes
        { "\xED\xA0\x80", false },               // a surrogate
        { "\xF4\x90\x80\x80", false },           // above U+10FFFF
        { "\xF8\x88\x80\x80\x80", false },       // the old five-byte form
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(std::string(c.szText)));
        SString strError;
        EXPECT_EQ(CheckSettingText(c.szText, "The server name", false, strError), c.bTaken) << strError;
        if (!c.bTaken)
        {
            EXPECT_EQ(strError, "The server name contains bytes that are not UTF-8 (the file and query answers are UTF-8)");
        }
    }
}

TEST(ServerSettingsNames, AMisspellingSuggestsTheOneNameItIsClosestTo)
{
    const std::vector<SString> settings = { "servername", "serverip", "serverport", "maxplayers", "mapname", "password", "rconport", "rconpassword" };
    const std::vector<SString> options = { "--config", "--ip", "--port", "--maxplayers", "--rconport", "-s", "-d", "-t", "-n" };
    struct SCase
    {
        const char*                 szName;
        const std::vector<SString>* pCandidates;
        const char*                 szExpected;
    };
    const SCase cases[] = {
        { "serverprot", &settings, "serverport" },     // two letters swapped
        { "servrport", &settings, "serverport" },      // one dropped
        { "mapnamee", &settings, "mapname" },          // one added
        { "rconpasswrod", &settings, "rconpassword" },
        { "serverpotr", &settings, "serverport" },
        { "colour", &settings, "" },                   // nothing close
        { "mxplyrs", &settings, "" },                  // three edits from maxplayers: too many
        { "--prot", &options, "--port" },
        { "--maxplayer", &options, "--maxplayers" },
        { "--rconprt", &options, "--rconport" },
        { "-q", &options, "" },                        // a single letter: any other is one edit away
        { "--", &options, "" },
        { "-x", &options, "" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(ClosestName(c.szName, *c.pCandidates), c.szExpected);
    }
}
