#include "Unprivileged.h"

// Windows has no root that permissions fail to bind in these cases: every case runs in place.
namespace mltest
{
bool IsRoot()
{
    return false;
}

unsigned UnprivilegedUid()
{
    return 0;
}

bool PrepareUnprivileged(const QString&, QProcessEnvironment&, QStringList&, QString& strError)
{
    strError = QStringLiteral("no unprivileged user on this platform");
    return false;
}

bool RunUnprivileged(const QString&, const QStringList&, QString& strOutput, int)
{
    strOutput = QStringLiteral("no unprivileged user on this platform");
    return false;
}

bool RunCurrentTestUnprivileged(QString& strOutput)
{
    return RunUnprivileged(QString(), QStringList(), strOutput, 0);
}
} // namespace mltest
