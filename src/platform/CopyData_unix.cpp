#include "CopyData.h"

#include <QFile>

namespace ml::platform
{
QString ExecutableFolderText()
{
    return QFile::decodeName(QByteArray::fromStdString(ExecutableFolder()));
}
} // namespace ml::platform
