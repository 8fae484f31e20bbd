#include "DialogGeometry.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace ml
{
namespace
{
constexpr double kScreenShare = 0.75;
constexpr int kDefaultHeight = 715;
constexpr int kWidthSteps[] = {1016, 884, 712};
} // namespace

QRect AvailableGeometryFor(const QWidget* pParent)
{
    if (pParent != nullptr)
    {
        // As the desktop widget chose it: among the screens of the parent's own desktop (an X
        // screen of several is a desktop of its own), the one under the middle of its frame.
        const QScreen* pOwn = pParent->screen();
        if (pOwn != nullptr)
        {
            QRect rcFrame = pParent->frameGeometry();
            if (!pParent->isWindow())
                rcFrame.moveTopLeft(pParent->mapToGlobal(QPoint(0, 0)));
            for (const QScreen* pSibling : pOwn->virtualSiblings())
            {
                if (pSibling->geometry().contains(rcFrame.center()))
                    return pSibling->availableGeometry();
            }
            return pOwn->availableGeometry();
        }
    }
    // The primary screen, as availableGeometry(-1) gives it.
    const QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen != nullptr ? pScreen->availableGeometry() : QRect();
}
QSize InitialSize(const QRect& available)
{
    const int nWidth = static_cast<int>(available.width() * kScreenShare);
    const int nHeight = static_cast<int>(available.height() * kScreenShare);
    int nStep = kMinimumWidth;
    for (const int nCandidate : kWidthSteps)
    {
        if (nWidth >= nCandidate)
        {
            nStep = nCandidate;
            break;
        }
    }
    return QSize(nStep, std::min(nHeight, kDefaultHeight));
}

QPoint InitialTopLeft(const QRect& available, QSize size)
{
    return available.center() - QPoint(size.width() / 2, size.height() / 2);
}
} // namespace ml
