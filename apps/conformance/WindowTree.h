#pragma once

#include <QString>
#include <QtGlobal>

namespace ml::kit
{
// The parent of a window as the window system has it, 0 when it knows no such window or there is
// none to ask.
quint64 ParentOfWindow(quint64 nWindow);
// Whether parents can be asked here; strWhy says why not.
bool CanAskParents(QString& strWhy);
// Whether a view makes its window a child of the dialog's only after printing its id. Windows:
// a dialog waiting for the id takes no messages, and a child made of another thread's window
// waits until that thread takes them.
bool ParentsAfterId();
} // namespace ml::kit
