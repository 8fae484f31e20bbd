/*
 * Wraps the core's byte-string folder functions for Qt callers, converting paths with QFile's
 * file-name encoding.
 */
#include "CopyData.h"
#include "CopyDataFrame.h"

#include <QFile>

namespace ml::platform
{
std::int64_t HandledReply()
{
    // The Windows build returns 0 here, so neither value is portable.
    return 1;
}

QString PrivateCopyDataFolderText()
{
    return QFile::decodeName(QByteArray::fromStdString(PrivateCopyDataFolder()));
}

bool UseCopyDataFolderText(const QString& strFolder)
{
    return UseCopyDataFolder(QFile::encodeName(strFolder).toStdString());
}

QString ExecutableFolderText()
{
    return QFile::decodeName(QByteArray::fromStdString(ExecutableFolder()));
}
} // namespace ml::platform
