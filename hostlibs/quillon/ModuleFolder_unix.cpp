#include "ModuleFolder.h"

#include <dlfcn.h>

#include <QFileInfo>

namespace quillon
{
QString LibraryFolder()
{
    Dl_info info{};
    // Any function of this library names its file.
    if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    {
        return QString();
    }
    const QFileInfo file(QString::fromLocal8Bit(info.dli_fname));
    return file.absolutePath() + QLatin1Char('/');
}

QString ViewProgramFileName()
{
    return QStringLiteral("materiallib-view");
}
} // namespace quillon
