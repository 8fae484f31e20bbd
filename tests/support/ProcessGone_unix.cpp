#include "ProcessGone.h"

#include <signal.h>

#include <QFileInfo>
#include <QString>

bool mltest::ProcessGone(qint64 nPid)
{
    // A zombie keeps its /proc entry, so this also proves the child was reaped.
    return nPid > 0 && !QFileInfo::exists(QStringLiteral("/proc/") + QString::number(nPid));
}

bool mltest::KillProcess(qint64 nPid)
{
    return nPid > 0 && ::kill(static_cast<pid_t>(nPid), SIGKILL) == 0;
}
