// Which part of the input line the one-row input window shows. A line wider
// than the row is shown as a window around the cursor, with '<' in the first
// column when text is hidden to the left and '>' in the last column when text
// is hidden to the right; every character takes its display width (two
// columns for most CJK characters, none for a combining mark). The window
// moves only as far as the cursor needs, so it does not jump on every key.
//
//     SInputLineView view = LayOutInputLine(m_InputBuffer, uiCells, m_InputCursor, COLS, view.uiFirst);
//     // columns: [<] view.strText [>], cursor at view.iCursorColumn
#pragma once

#include <string>

struct SInputLineView
{
    unsigned int uiFirst = 0;        // the first cell shown
    std::wstring strText;            // what stands between the marks; cells holding 0 as spaces
    bool         bMoreLeft = false;  // '<' in column 0
    bool         bMoreRight = false; // '>' in the last column
    int          iCursorColumn = 0;
};

// The columns one cell of the line takes: a cell holding 0 (a gap that
// Backspace left inside the line) and a character the terminal cannot show
// take one.
int InputCellWidth(wchar_t wcCell);

// pCells holds uiCellCount cells (the line and any cells after a gap);
// uiCursor is at most uiCellCount, where it stands after the text.
// uiPreviousFirst is the first cell shown before, so that the window stays
// where it was when the cursor is still inside it.
SInputLineView LayOutInputLine(const wchar_t* pCells, unsigned int uiCellCount, unsigned int uiCursor, int iColumns,
                               unsigned int uiPreviousFirst);
