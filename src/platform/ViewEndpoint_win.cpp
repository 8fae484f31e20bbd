#include "ViewEndpoint.h"

namespace ml::platform
{
QObject* WatchCopyDataEndpoint(QObject* /*pParent*/, NativeWindowHandle /*hTarget*/,
                               std::function<void()> /*fnGone*/)
{
    return nullptr;
}
} // namespace ml::platform
