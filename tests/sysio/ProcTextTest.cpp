// The /proc text readers without a live /proc: maps lines of every shape the
// kernel writes (and cut ones), the number fields, and the line loop over a
// file whose lines do not fit the buffers.
#include "ProcText.h"

#include "CTempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace SysIo;

// Each row pairs one line with the fields it must yield. Where a line is cut, the fields that were
// not complete are expected as zero or empty: "1000-2000 r-" gives both addresses but no
// permission at all, not even the read bit whose letter is there.
TEST(ProcText, MapsLines)
{
    const struct
    {
        const char* szName;
        const char* szLine;
        uint64_t    ullStart;
        uint64_t    ullEnd;
        // Only r, w and x add bits. The fourth letter adds none: "rw-p" and "rw-s" both expect
        // read and write.
        uint8_t     ucPermissions;
        // Hexadecimal in the line, unlike the inode after it: "00002000" is 0x2000, while
        // "1835123" is read as decimal.
        uint64_t    ullOffset;
        uint64_t    ullInode;
        // The name without the " (deleted)" ending where bDeleted reports it, and with that ending
        // where it counts as part of the name.
        const char* szFile;
        bool        bDeleted;
    } cases[] = {
        { "a file", "7f3a1c000000-7f3a1c021000 r-xp 00002000 fd:01 1835123                    /usr/lib/x86_64-linux-gnu/libc.so.6",
          0x7f3a1c000000, 0x7f3a1c021000, PERMISSION_READ | PERMISSION_EXECUTE, 0x2000, 1835123, "/usr/lib/x86_64-linux-gnu/libc.so.6", false },
        { "replaced while mapped", "08048000-08049000 r--p 00000000 08:02 42 /srv/mods/deathmatch.so (deleted)", 0x08048000, 0x08049000,
          PERMISSION_READ, 0, 42, "/srv/mods/deathmatch.so", true },
        { "a name with blanks", "1000-2000 rw-p 00000000 08:02 7 /srv/my mods/x.so", 0x1000, 0x2000, PERMISSION_READ | PERMISSION_WRITE, 0, 7,
          "/srv/my mods/x.so", false },
        { "anonymous: no inode, no name", "7ffd0000-7ffd1000 rw-p 00000000 00:00 0 ", 0x7ffd0000, 0x7ffd1000, PERMISSION_READ | PERMISSION_WRITE, 0, 0,
          "", false },
        { "anonymous without the trailing blank", "7ffd0000-7ffd1000 ---p 00000000 00:00 0", 0x7ffd0000, 0x7ffd1000, 0, 0, 0, "", false },
        { "a pseudo name", "7ffc0000-7ffc2000 r-xp 00000000 00:00 0                          [vdso]", 0x7ffc0000, 0x7ffc2000,
          PERMISSION_READ | PERMISSION_EXECUTE, 0, 0, "[vdso]", false },
        // Only a path is marked deleted: the marker alone, or on a pseudo name, is a name.
        { "deleted on a pseudo name", "1000-2000 rw-s 00000000 00:01 9 [anon] (deleted)", 0x1000, 0x2000, PERMISSION_READ | PERMISSION_WRITE, 0, 9,
          "[anon] (deleted)", false },
        { "upper-case hex", "ABCDEF00-ABCDF000 r--p 0000A000 08:02 1 /x", 0xABCDEF00, 0xABCDF000, PERMISSION_READ, 0xA000, 1, "/x", false },
        { "cut in the permissions", "1000-2000 r-", 0x1000, 0x2000, 0, 0, 0, "", false },
        { "cut after the addresses", "1000-2000", 0x1000, 0x2000, 0, 0, 0, "", false },
        { "cut in the start", "7f3a", 0x7f3a, 0, 0, 0, 0, "", false },
        { "empty", "", 0, 0, 0, 0, 0, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // In a buffer of exactly the line's length, without a terminator, so
        // that the address sanitizer sees a read past the end.
        const std::vector<char> text(c.szLine, c.szLine + strlen(c.szLine));
        // A fresh result for every row, so that no field can pass with a value left by the row
        // before.
        SMapsLine               line;
        ParseMapsLine(text.data(), text.size(), line);
        EXPECT_EQ(line.ullStart, c.ullStart);
        EXPECT_EQ(line.ullEnd, c.ullEnd);
        EXPECT_EQ(line.ucPermissions, c.ucPermissions);
        EXPECT_EQ(line.ullOffset, c.ullOffset);
        EXPECT_EQ(line.ullInode, c.ullInode);
        // The name is a pointer into the line and has no terminator, so the length must come along
        // to make a string of it.
        EXPECT_EQ(std::string(line.pName, line.uiNameLength), c.szFile);
        EXPECT_EQ(line.bDeleted, c.bDeleted);
        // The name lies inside the line, never beyond it.
        EXPECT_GE(line.pName, text.data());
        // This holds for rows without a name as well: with length 0, pName must still point into
        // the line or just past its end.
        EXPECT_LE(line.pName + line.uiNameLength, text.data() + text.size());
    }
}

// Checks two results of a number parser: the value, and how far it moved the position. The caller
// goes on from that position, so a right value with a wrong stop would still spoil the next field.
TEST(ProcText, NumberFieldsStopAtTheFirstOtherCharacterOrTheEnd)
{
    const struct
    {
        const char* szName;
        const char* szText;
        // Shorter than the text in the rows that are cut: with 3 of "12345" the parser may see
        // only "123", and the value must be 0x123.
        size_t      uiLength;   // of szText that the parser may read
        bool        bHex;
        uint64_t    ullValue;
        // How many characters the position moves. The character that ends the number is not
        // passed: "7fff0 rest" moves it by 5, onto the blank. Without any digit it stays where it
        // was and the value is 0.
        size_t      uiConsumed;
    } cases[] = {
        { "hex to a blank", "7fff0 rest", 10, true, 0x7fff0, 5 },
        { "hex in both cases", "aBcD-", 5, true, 0xabcd, 4 },
        { "hex, all 64 bits", "ffffffffffffffff", 16, true, UINT64_MAX, 16 },
        { "hex cut by the end", "12345", 3, true, 0x123, 3 },
        { "hex: nothing to read", "xyz", 3, true, 0, 0 },
        { "decimal to a blank", "1835123 /x", 10, false, 1835123, 7 },
        { "decimal stops at a hex digit", "12ab", 4, false, 12, 2 },
        { "decimal cut by the end", "98765", 2, false, 98, 2 },
        { "decimal: nothing to read", "", 0, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        // Copies only the readable part into a buffer of its own, so that reading past uiLength
        // leaves the allocation instead of finding the rest of the literal.
        const std::vector<char> text(c.szText, c.szText + c.uiLength);
        const char*             pText = text.data();
        const char*             pEnd = text.data() + text.size();
        // Both parsers take the position by reference and move pText itself, which is what the
        // second check below measures.
        const uint64_t          ullValue = c.bHex ? ParseHex(pText, pEnd) : ParseDecimal(pText, pEnd);
        EXPECT_EQ(ullValue, c.ullValue);
        EXPECT_EQ(static_cast<size_t>(pText - text.data()), c.uiConsumed);
    }
}

// Walks one line field by field. The first call has to pass "fd:01" and all three blanks, so that
// the position is on the next field and not on a blank.
TEST(ProcText, SkipFieldPassesTheFieldAndTheBlanksAfterIt)
{
    const char  szText[] = "fd:01   1835 x";
    const char* pText = szText;
    const char* pEnd = szText + strlen(szText);
    SkipField(pText, pEnd);
    EXPECT_EQ(std::string(pText), "1835 x");
    SkipField(pText, pEnd);
    EXPECT_EQ(std::string(pText), "x");
    // The last field has no blank after it: the end of the text ends it just as well.
    SkipField(pText, pEnd);
    EXPECT_EQ(pText, pEnd);
    // At the end already, a further call must leave the position alone. This is what lets a parser
    // skip fields in a cut line without checking for the end before each one.
    SkipField(pText, pEnd);
    EXPECT_EQ(pText, pEnd);
}

namespace
{
    // Each line ForEachLine delivered; a line too long for the buffer is
    // recorded as "<too long>".
    std::vector<std::string> Lines(const std::string& strPath, size_t uiReadSize, size_t uiLineSize, bool& bOpened)
    {
        // The caller chooses both buffer sizes, so that a short text is enough to put a line
        // across several reads or past the line buffer.
        std::vector<char>        read(uiReadSize);
        std::vector<char>        line(uiLineSize);
        std::vector<std::string> lines;
        // A null pLine stands for a line that did not fit. The others are copied into strings,
        // since the result outlives both buffers.
        bOpened = ForEachLine(strPath.c_str(), read.data(), read.size(), line.data(), line.size(), [&](const char* pLine, size_t uiLength) {
            lines.push_back(pLine ? std::string(pLine, uiLength) : std::string("<too long>"));
        });
        return lines;
    }
}

// Reads and lines are cut at different places on purpose. With reads of 4 bytes, "12345678" takes
// two reads and its newline comes with the third, yet it must arrive as one line.
TEST(ProcText, ForEachLineOverReadsAndLinesOfAnySize)
{
    CTempDir dir;
    const struct
    {
        const char*              szName;
        std::string              strContent;
        size_t                   uiReadSize;
        // The longest line that is delivered, its newline not counted: with 8, "12345678" arrives
        // whole and "123456789" is too long. A long line is reported once and must not disturb the
        // line after it.
        size_t                   uiLineSize;
        std::vector<std::string> expected;
    } cases[] = {
        { "lines within one read", "a\nbb\n\nccc\n", 64, 16, { "a", "bb", "", "ccc" } },
        { "lines across reads of 3 bytes", "first line\nsecond\n", 3, 16, { "first line", "second" } },
        { "a line exactly the buffer's size", "12345678\nx\n", 4, 8, { "12345678", "x" } },
        { "a line too long, the next one whole", "123456789\nok\n", 4, 8, { "<too long>", "ok" } },
        // /proc files end every line; a last one without its newline is not delivered.
        { "no newline at the end", "one\ntwo", 64, 16, { "one" } },
        { "an empty file", "", 64, 16, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        ASSERT_TRUE(dir.WriteFile("maps", c.strContent));
        // Starts as the opposite of what is expected, so the check below passes only if the call
        // has set it.
        bool bOpened = false;
        EXPECT_EQ(Lines(dir.Path("maps"), c.uiReadSize, c.uiLineSize, bOpened), c.expected);
        // A separate statement after the comparison, because bOpened gets its value while the
        // arguments above are evaluated.
        EXPECT_TRUE(bOpened);
    }

    // A file that cannot be opened delivers no line, just like an empty one; only the return value
    // tells the two apart. It starts true here, so the false has to come from the call.
    bool bOpened = true;
    EXPECT_TRUE(Lines(dir.Path("missing"), 64, 16, bOpened).empty());
    EXPECT_FALSE(bOpened);
}
