#pragma once

#include <QtGlobal>

namespace mltest
{
// True when no process with this id runs any more and, where the system keeps an ended child
// until its parent collects it, it has been collected.
bool ProcessGone(qint64 nPid);
// Ends the process at once, as a crash or kill -9 would; false when it could not be ended.
bool KillProcess(qint64 nPid);
} // namespace mltest
