/*
 * Only computes a top-left corner; moving the dialog is left to the caller. QRect's right() and
 * bottom() are inclusive, hence the + 1 where an edge is compared with a width or height.
 */
#include "DialogPlace.h"

#include <algorithm>

QPoint PlaceBeside(const QRect& rcHost, const QSize& sizeDialog, const QRect& rcAvailable)
{
    constexpr int kGap = 8;
    // For a dialog taller than the area the upper bound would fall below the lower one, which
    // std::clamp does not allow; the inner max prevents that and keeps the dialog's top visible.
    const int nTop = std::clamp(rcHost.top(), rcAvailable.top(),
                                std::max(rcAvailable.top(), rcAvailable.bottom() + 1 - sizeDialog.height()));
    const int nRightX = rcHost.right() + 1 + kGap;
    if (nRightX + sizeDialog.width() <= rcAvailable.right() + 1)
    {
        return {nRightX, nTop};
    }
    const int nLeftX = rcHost.left() - kGap - sizeDialog.width();
    if (nLeftX >= rcAvailable.left())
    {
        return {nLeftX, nTop};
    }
    // No side has room: the side with more, overlapping the host as little as the screen allows.
    const int nRoomRight = rcAvailable.right() - rcHost.right();
    const int nRoomLeft = rcHost.left() - rcAvailable.left();
    const int nX =
        nRoomRight >= nRoomLeft ? rcAvailable.right() + 1 - sizeDialog.width() : rcAvailable.left();
    return {std::max(rcAvailable.left(), nX), nTop};
}
