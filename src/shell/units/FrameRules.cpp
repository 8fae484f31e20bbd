/*
 * Turns mouse positions over a frameless window into zones, cursor shapes and new geometry, by
 * plain arithmetic with no state of its own. A zone code holds the row in its tens and the column
 * in its ones, so CountCol has to run first and feed CountFlag. ResizeGeometry takes the code
 * apart again to see which edges a drag moves.
 */
#include "FrameRules.h"

#include <algorithm>

namespace ml
{
int CountCol(QPoint pt, QSize size)
{
    if (pt.x() < kFrameBand)
    {
        return 1;
    }
    if (pt.x() > size.width() - kFrameBand)
    {
        return 3;
    }
    return 2;
}

int CountFlag(QPoint pt, QSize size, int nCol)
{
    if (pt.y() < kFrameBand)
    {
        // Top row: column 3 gives 13, the top right corner.
        return 10 + nCol;
    }
    if (pt.y() > size.height() - kFrameBand)
    {
        return 30 + nCol;
    }
    return 20 + nCol;
}

Qt::CursorShape CursorShapeForFlag(int nFlag)
{
    switch (nFlag)
    {
    case 11:
    case 33:
        return Qt::SizeFDiagCursor;
    case 13:
    case 31:
        return Qt::SizeBDiagCursor;
    case 12:
    case 32:
        return Qt::SizeVerCursor;
    case 21:
    case 23:
        return Qt::SizeHorCursor;
    default:
        return Qt::ArrowCursor;
    }
}

QPoint ClampMove(QPoint ptNewPos, int nWidth, const QRect& available)
{
    const int nLeft = available.left();
    const int nTop = available.top();
    // Sideways the window may leave the area until kVisibleMargin pixels remain; its top edge may
    // not rise above the area.
    if (ptNewPos.x() + nWidth < nLeft + kVisibleMargin)
    {
        ptNewPos.setX(nLeft + kVisibleMargin - nWidth);
    }
    else if (ptNewPos.x() > nLeft + available.width() - kVisibleMargin)
    {
        ptNewPos.setX(nLeft + available.width() - kVisibleMargin);
    }
    if (ptNewPos.y() > nTop + available.height() - kVisibleMargin)
    {
        ptNewPos.setY(nTop + available.height() - kVisibleMargin);
    }
    else if (ptNewPos.y() < nTop)
    {
        ptNewPos.setY(nTop);
    }
    return ptNewPos;
}

QRect ResizeGeometry(const QRect& geometry, int nFlag, QPoint ptLastGlobal, QPoint delta,
                     const QRect& available)
{
    const int nCol = nFlag % 10;
    const int nRow = nFlag / 10;
    QRect result = geometry;
    // Each edge follows only while the cursor stays within the band of where that edge was.
    if (nCol == 1 && ptLastGlobal.x() <= geometry.left() + kFrameBand)
    {
        const int nNewLeft = geometry.left() + delta.x();
        // QRect's right edge is inclusive, hence the + 1: from left 100 and right 634, a step of 1
        // leaves 534, below 535, and is refused. Without this test, Qt would restore the minimum
        // width from the new left edge and push the window sideways.
        if (geometry.right() - nNewLeft + 1 >= kMinimumWidth)
        {
            result.setLeft(nNewLeft);
        }
    }
    if (nRow == 1 && ptLastGlobal.y() <= geometry.top() + kFrameBand)
    {
        const int nNewTop = geometry.top() + delta.y();
        if (geometry.bottom() - nNewTop + 1 >= kMinimumHeight)
        {
            result.setTop(nNewTop);
        }
    }
    if (nCol == 3 && ptLastGlobal.x() >= geometry.right() - kFrameBand)
    {
        // The left edge stays put here, so the widget's own minimum size can limit the width
        // without shifting the window.
        result.setRight(std::max(geometry.right() + delta.x(), available.left() + kVisibleMargin));
    }
    if (nRow == 3 && ptLastGlobal.y() >= geometry.bottom() - kFrameBand)
    {
        result.setBottom(geometry.bottom() + delta.y());
    }
    return result;
}
} // namespace ml
