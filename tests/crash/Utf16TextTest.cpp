// The dump strings' UTF-16 units: every length of sequence, pairs above
// U+FFFF, bytes that start no sequence, and conversion in pieces that must
// never split a pair.
#include "Utf16Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace CrashDump;

namespace
{
    std::vector<uint16_t> Convert(const std::string& strText, size_t uiRoom)
    {
        std::vector<uint16_t> units;
        std::vector<uint16_t> piece(uiRoom);
        const char*           pText = strText.data();
        const char* const     pEnd = pText + strText.size();
        while (pText < pEnd)
        {
            const size_t uiUnits = Utf8ToUtf16(pText, pEnd, piece.data(), piece.size());
            if (uiUnits == 0)
                break;
            units.insert(units.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(uiUnits));
        }
        return units;
    }
}

TEST(Utf16Text, UnitsOfEachKindOfText)
{
    const struct
    {
        const char*           szName;
        std::string           strUtf8;
        std::vector<uint16_t> expected;
    } cases[] = {
        { "ASCII", "/usr/lib/libc.so.6", { '/', 'u', 's', 'r', '/', 'l', 'i', 'b', '/', 'l', 'i', 'b', 'c', '.', 's', 'o', '.', '6' } },
        { "two bytes", "\xC3\xA9", { 0x00E9 } },
        { "three bytes", "\xE2\x82\xAC", { 0x20AC } },
        { "four bytes: a pair", "\xF0\x9F\x98\x80", { 0xD83D, 0xDE00 } },
        { "the last code point", "\xF4\x8F\xBF\xBF", { 0xDBFF, 0xDFFF } },
        { "a stray continuation byte", "a\x80z", { 'a', 0xFFFD, 'z' } },
        { "a sequence cut by the end", "a\xE2\x82", { 'a', 0xFFFD, 0xFFFD } },
        { "a lead without its continuation", "\xC3z", { 0xFFFD, 'z' } },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", { 0xFFFD } },
        { "empty", "", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(Convert(c.strUtf8, 128), c.expected);
        const char* pCount = c.strUtf8.data();
        EXPECT_EQ(Utf8ToUtf16(pCount, c.strUtf8.data() + c.strUtf8.size(), nullptr, 0), c.expected.size());
        EXPECT_EQ(pCount, c.strUtf8.data() + c.strUtf8.size());
    }
}

TEST(Utf16Text, PiecesNeverSplitAPair)
{
    const std::string     strText = "a\xF0\x9F\x98\x80" "b\xF0\x9F\x98\x81";
    const std::vector<uint16_t> expected = { 'a', 0xD83D, 0xDE00, 'b', 0xD83D, 0xDE01 };
    for (size_t uiRoom : { 2, 3, 5, 128 })
    {
        SCOPED_TRACE(uiRoom);
        EXPECT_EQ(Convert(strText, uiRoom), expected);
    }

    // Room for one unit takes the 'a' and stops before the pair.
    uint16_t    units[1] = {};
    const char* pText = strText.data();
    EXPECT_EQ(Utf8ToUtf16(pText, strText.data() + strText.size(), units, 1), 1u);
    EXPECT_EQ(units[0], 'a');
    EXPECT_EQ(Utf8ToUtf16(pText, strText.data() + strText.size(), units, 1), 0u);
    EXPECT_EQ(pText, strText.data() + 1);
}
