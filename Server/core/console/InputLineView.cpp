#include "InputLineView.h"

#include <cwchar>

namespace
{
    // Narrower than this, the marks would leave no room for the line.
    constexpr int MIN_COLUMNS_FOR_MARKS = 3;

    wchar_t ShownCharacter(wchar_t wcCell)
    {
        if (wcCell == 0)
            return L' ';
        return wcwidth(wcCell) < 0 ? L'?' : wcCell;
    }

    struct SFit
    {
        unsigned int uiEnd = 0;   // one past the last cell shown
        bool         bMoreLeft = false;
        bool         bMoreRight = false;
        bool         bCursorShown = false;
        int          iCursorColumn = 0;
    };

    // The cells from uiFirst on that fit the row, with the marks they need.
    SFit Fit(const wchar_t* pCells, unsigned int uiCellCount, unsigned int uiCursor, int iColumns, unsigned int uiFirst)
    {
        const bool bMarks = iColumns >= MIN_COLUMNS_FOR_MARKS;
        SFit       fit;
        fit.bMoreLeft = bMarks && uiFirst > 0;
        const int iStart = fit.bMoreLeft ? 1 : 0;

        for (int iPass = 0; iPass < 2; ++iPass)
        {
            const int iLimit = iColumns - (fit.bMoreRight ? 1 : 0);
            int       iColumn = iStart;
            unsigned  uiCell = uiFirst;
            for (; uiCell < uiCellCount; ++uiCell)
            {
                const int iWidth = InputCellWidth(pCells[uiCell]);
                if (iColumn + iWidth > iLimit)
                    break;
                if (uiCell == uiCursor)
                {
                    fit.bCursorShown = iColumn < iLimit;
                    fit.iCursorColumn = iColumn;
                }
                iColumn += iWidth;
            }
            fit.uiEnd = uiCell;
            if (uiCursor == uiCellCount && uiCell == uiCellCount)
            {
                // After the text the cursor needs a column of its own.
                fit.bCursorShown = iColumn < iLimit;
                fit.iCursorColumn = iColumn;
            }
            if (fit.uiEnd >= uiCellCount || !bMarks || fit.bMoreRight)
                break;
            // Text is left over: take the last column for the mark and lay
            // the row out again.
            fit.bMoreRight = true;
            fit.bCursorShown = false;
        }
        if (uiCursor < uiFirst)
            fit.bCursorShown = false;
        return fit;
    }
}

int InputCellWidth(wchar_t wcCell)
{
    if (wcCell == 0)
        return 1;
    const int iWidth = wcwidth(wcCell);
    return iWidth < 0 ? 1 : iWidth;
}

SInputLineView LayOutInputLine(const wchar_t* pCells, unsigned int uiCellCount, unsigned int uiCursor, int iColumns,
                               unsigned int uiPreviousFirst)
{
    SInputLineView view;
    if (iColumns <= 0)
        return view;
    if (uiCursor > uiCellCount)
        uiCursor = uiCellCount;

    // From the start when all of it fits; else where it was, moved just far
    // enough for the cursor.
    unsigned int uiFirst = 0;
    SFit         fit = Fit(pCells, uiCellCount, uiCursor, iColumns, 0);
    if (!fit.bCursorShown || fit.bMoreRight)
    {
        uiFirst = uiPreviousFirst < uiCursor ? uiPreviousFirst : uiCursor;
        fit = Fit(pCells, uiCellCount, uiCursor, iColumns, uiFirst);
        while (!fit.bCursorShown && uiFirst < uiCursor)
            fit = Fit(pCells, uiCellCount, uiCursor, iColumns, ++uiFirst);
    }

    view.uiFirst = uiFirst;
    view.bMoreLeft = fit.bMoreLeft;
    view.bMoreRight = fit.bMoreRight;
    view.iCursorColumn = fit.iCursorColumn;
    for (unsigned int uiCell = uiFirst; uiCell < fit.uiEnd; ++uiCell)
        view.strText += ShownCharacter(pCells[uiCell]);
    return view;
}
