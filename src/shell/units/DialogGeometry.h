#pragma once

// Initial size and place of the dialog on its screen.

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace ml
{
// The dialog never gets smaller than this, by construction or by a resize.
constexpr int kMinimumWidth = 535;
constexpr int kMinimumHeight = 328;

// Available geometry of the screen that holds the parent, or of the primary screen.
QRect AvailableGeometryFor(const QWidget* pParent);

// Three quarters of the available area, the width snapped down to 1016, 884, 712 or 535 and
// the height at most 715.
QSize InitialSize(const QRect& available);

// The top-left corner that centres a dialog of this size in the available area.
QPoint InitialTopLeft(const QRect& available, QSize size);
} // namespace ml
