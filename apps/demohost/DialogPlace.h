#pragma once

// Where the demo host puts the material library dialog: beside its own window, so that both are
// seen at once (the host's preview shows what the dialog does).

#include <QPoint>
#include <QRect>
#include <QSize>

// Right of the host window when the dialog fits there on the screen's available area, else
// left of it, else the side with more room, kept on the screen.
QPoint PlaceBeside(const QRect& rcHost, const QSize& sizeDialog, const QRect& rcAvailable);
