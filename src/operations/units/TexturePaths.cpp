#include "operations/units/TexturePaths.h"

#include <QDir>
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
    // Copies come back with "/" whatever separators the folder text was given with.
    const QString strPlainPath = QDir::fromNativeSeparators(strPath);
    const QString strPlainFolder = QDir::fromNativeSeparators(strFolder);
    if (!strPlainFolder.isEmpty() && strPlainPath.startsWith(strPlainFolder))
    {
        return strPlainPath.mid(strPlainFolder.size());
    }
    return strPath;
}
} // namespace ml
