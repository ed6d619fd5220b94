// The part of the input line the input row shows: a window around the
// cursor with its marks, characters at their display width, and a window
// that stays put while the cursor moves inside it.
#include "CLocaleScope.h"
#include "InputLineView.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace
{
    // The row as the terminal shows it: the marks, the text, and blanks up
    // to the right mark.
    std::wstring Row(const SInputLineView& view, int iColumns)
    {
        std::wstring strRow = view.bMoreLeft ? L"<" : L"";
        strRow += view.strText;
        if (view.bMoreRight)
        {
            const int iWidth = wcswidth(strRow.c_str(), strRow.size());
            strRow.append(static_cast<size_t>(iColumns - 1 - iWidth), L' ');
            strRow += L'>';
        }
        return strRow;
    }
}

TEST(InputLineView, ShowsTheCellsAroundTheCursorAtTheirWidth)
{
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());

    struct SCase
    {
        const char*  szName;
        std::wstring strCells;       // may hold 0 cells
        unsigned int uiCursor;
        int          iColumns;
        unsigned int uiPreviousFirst;
        std::wstring strRow;         // as shown, marks included
        int          iCursorColumn;
        unsigned int uiFirst;
    };
    const std::wstring strLong = L"abcdefghijklmnop";
    const SCase        cases[] = {
        { "a short line as it is", L"abc", 3, 10, 0, L"abc", 3, 0 },
        { "an empty line", L"", 0, 10, 0, L"", 0, 0 },
        { "a full row leaves no column for the cursor after it", L"abcdefghij", 10, 10, 0, L"<cdefghij", 9, 2 },
        { "the cursor near the start of a long line", strLong, 3, 10, 0, L"abcdefghi>", 3, 0 },
        { "the cursor after a long line", strLong, 16, 10, 0, L"<ijklmnop", 9, 8 },
        { "moving left inside the window keeps it", strLong, 13, 10, 8, L"<ijklmnop", 6, 8 },
        { "moving left past its start moves it by one", strLong, 7, 10, 8, L"<hijklmnop", 1, 7 },
        { "moving right inside the window keeps it", strLong, 6, 10, 3, L"<defghijk>", 4, 3 },
        { "moving right past its end moves it just far enough", strLong, 12, 10, 3, L"<fghijklm>", 8, 5 },
        { "a line that got shorter goes back to the start", L"ab", 2, 10, 8, L"ab", 2, 0 },
        { "wide characters take two columns", L"\u65e5\u672c\u8a9e", 3, 10, 0, L"\u65e5\u672c\u8a9e", 6, 0 },
        { "a wide character is not split at the right mark", L"ab\u65e5\u672c\u8a9e\u4e2d\u6587", 0, 10, 0,
          L"ab\u65e5\u672c\u8a9e >", 0, 0 },
        { "a wide character under the cursor at the edge moves the window", L"abcdefghi\u65e5j", 9, 10, 0, L"<defghi\u65e5j", 7, 3 },
        { "a gap Backspace left is a blank cell", std::wstring{ L'a', 0, L'c' }, 1, 10, 0, L"a c", 1, 0 },
        { "a combining mark takes no column", L"e\u0301x", 3, 10, 0, L"e\u0301x", 2, 0 },
        { "a character the terminal cannot show is one '?'", L"a\u0378b", 3, 10, 0, L"a?b", 3, 0 },
        { "too narrow for marks: only the cursor's cell", L"abcdef", 6, 2, 0, L"f", 1, 5 },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const SInputLineView view =
            LayOutInputLine(c.strCells.data(), static_cast<unsigned int>(c.strCells.size()), c.uiCursor, c.iColumns, c.uiPreviousFirst);
        EXPECT_EQ(Row(view, c.iColumns), c.strRow);
        EXPECT_EQ(view.iCursorColumn, c.iCursorColumn);
        EXPECT_EQ(view.uiFirst, c.uiFirst);
        // The cursor never stands on a mark or beyond the row.
        EXPECT_LT(view.iCursorColumn, c.iColumns - (view.bMoreRight ? 1 : 0));
        EXPECT_GE(view.iCursorColumn, view.bMoreLeft ? 1 : 0);
    }
}

TEST(InputLineView, EveryCursorPositionOfALongLineIsShownInsideTheRow)
{
    // Walk the cursor from the end of a long mixed line to its start and
    // back: at each step the cell under the cursor is inside the window and
    // the text fits the row.
    CLocaleScope locale("C.UTF-8");
    ASSERT_TRUE(locale.IsSet());
    std::wstring strLine;
    for (int i = 0; i < 40; ++i)
        strLine += (i % 5 == 0) ? L'\u65e5' : static_cast<wchar_t>(L'a' + i % 26);
    const unsigned int uiCount = static_cast<unsigned int>(strLine.size());
    for (int iColumns : { 8, 13, 40 })
    {
        SCOPED_TRACE("columns " + std::to_string(iColumns));
        unsigned int uiFirst = 0;
        auto         check = [&](unsigned int uiCursor) {
            const SInputLineView view = LayOutInputLine(strLine.data(), uiCount, uiCursor, iColumns, uiFirst);
            uiFirst = view.uiFirst;
            const std::wstring strRow = Row(view, iColumns);
            ASSERT_LE(wcswidth(strRow.c_str(), strRow.size()), iColumns) << "cursor " << uiCursor;
            ASSERT_LE(view.uiFirst, uiCursor);
            ASSERT_LE(uiCursor, view.uiFirst + view.strText.size());
            ASSERT_LT(view.iCursorColumn, iColumns - (view.bMoreRight ? 1 : 0)) << "cursor " << uiCursor;
            // The cursor's column is the width of what stands before it.
            const std::wstring strBefore = strLine.substr(view.uiFirst, uiCursor - view.uiFirst);
            ASSERT_EQ(view.iCursorColumn, (view.bMoreLeft ? 1 : 0) + wcswidth(strBefore.c_str(), strBefore.size())) << "cursor " << uiCursor;
        };
        for (unsigned int uiCursor = uiCount + 1; uiCursor-- > 0;)
            check(uiCursor);
        for (unsigned int uiCursor = 0; uiCursor <= uiCount; ++uiCursor)
            check(uiCursor);
    }
}
