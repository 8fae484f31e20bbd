#include "DialogGeometry.h"

#include <algorithm>

namespace ml
{
namespace
{
constexpr double kScreenShare = 0.75;
constexpr int kDefaultHeight = 715;
constexpr int kWidthSteps[] = {1016, 884, 712};
constexpr int kSmallestWidth = 535;
} // namespace

QSize InitialSize(const QRect& available)
{
    const int nWidth = static_cast<int>(available.width() * kScreenShare);
    const int nHeight = static_cast<int>(available.height() * kScreenShare);
    int nStep = kSmallestWidth;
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
