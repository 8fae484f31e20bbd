#pragma once

// Noticing that the view's window can no longer be reached by copy data while its process may
// still run.

#include "CopyDataCore.h"

#include <functional>

class QObject;

namespace ml::platform
{
// Calls fnGone once, on the calling thread's event loop, when hTarget's copy-data endpoint goes
// away (Linux: its socket file is removed or replaced). The watch is a child of pParent and ends
// with it; null when nothing can be watched (no socket yet, or Windows: there only the view
// process's end is noticed).
QObject* WatchCopyDataEndpoint(QObject* pParent, NativeWindowHandle hTarget, std::function<void()> fnGone);
} // namespace ml::platform
