#pragma once

// The frameless dialog's own frame: zones of the 5-pixel band, cursor shapes, and the limits of
// moving and resizing.

#include "DialogGeometry.h"

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ml
{
constexpr int kFrameBand = 5;
constexpr int kVisibleMargin = 35;
// The zone inside the band: a press there moves the dialog instead of resizing it.
constexpr int kMoveZone = 22;

// Column 1, 2 or 3 of a point in dialog coordinates.
int CountCol(QPoint pt, QSize size);

// Zone flag 10 x row + column.
int CountFlag(QPoint pt, QSize size, int nCol);

Qt::CursorShape CursorShapeForFlag(int nFlag);

// The dialog's new top-left corner, kept so that enough of it stays inside the available area.
QPoint ClampMove(QPoint ptNewPos, int nWidth, const QRect& available);

// The geometry after one move of a resize by delta, the cursor having been at ptLastGlobal.
QRect ResizeGeometry(const QRect& geometry, int nFlag, QPoint ptLastGlobal, QPoint delta,
                     const QRect& available);
} // namespace ml
