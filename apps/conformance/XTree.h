#pragma once

#include <QtGlobal>

namespace ml::kit
{
// The X11 parent of a window, 0 when the server does not know the window or there is no server.
quint64 ParentOfWindow(quint64 nWindow);
} // namespace ml::kit
