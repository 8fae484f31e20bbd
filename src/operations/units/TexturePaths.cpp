#include "operations/units/TexturePaths.h"

#include <QRegularExpression>

namespace ml
{
bool IsContainedRelativePath(const QString& strPath)
{
    if (strPath.isEmpty() || strPath.startsWith(QLatin1Char('/')) || strPath.startsWith(QLatin1Char('\\')))
    {
        return false;
    }
    // A drive or a URL-like scheme ("C:", "file:") is no relative path either.
    if (strPath.contains(QLatin1Char(':')) || strPath.contains(QChar(0)))
    {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList steps = strPath.split(separators);
    return !steps.contains(QStringLiteral(".."));
}

QString RelativeToFolder(const QString& strPath, const QString& strFolder)
{
    if (!strFolder.isEmpty() && strPath.startsWith(strFolder))
    {
        return strPath.mid(strFolder.size());
    }
    return strPath;
}
} // namespace ml
