#include "operations/units/HostTextures.h"

#include <QFileInfo>
#include <QLoggingCategory>

namespace ml
{
namespace
{
Q_LOGGING_CATEGORY(lcTextures, "materiallib.textures")

const QString kTextureFile = QStringLiteral("texture_file");
} // namespace

QString SourceForHost(const QString& strSourcePath)
{
    const QFileInfo source(strSourcePath);
    if (strSourcePath.isEmpty() || !source.isAbsolute())
    {
        return QString();
    }
    // stat and access only: a FIFO or a device is recognised without being opened. An empty file
    // is no image, and the kernel's own files (/proc, /sys) all say they are empty.
    const QString strCanonical = source.canonicalFilePath();
    const QFileInfo canonical(strCanonical);
    return !strCanonical.isEmpty() && canonical.isFile() && canonical.isReadable() && canonical.size() > 0
               ? strCanonical
               : QString();
}

void HandTextureOver(QJsonObject& texture, const QString& strPath, const char* szWhy)
{
    if (!strPath.isEmpty())
    {
        texture.insert(kTextureFile, strPath);
        return;
    }
    qCWarning(lcTextures, "texture %s left out of the material: %s",
              qUtf8Printable(texture.value(kTextureFile).toString()), szWhy);
    texture.remove(kTextureFile);
}

void KeepHostTextures(QJsonObject& material)
{
    for (auto it = material.begin(); it != material.end(); ++it)
    {
        if (!it.value().isObject())
        {
            continue;
        }
        QJsonObject texture = it.value().toObject();
        const QJsonValue file = texture.value(kTextureFile);
        if (!file.isString() || file.toString().isEmpty())
        {
            continue;
        }
        const QString strPath = SourceForHost(file.toString());
        if (strPath == file.toString())
        {
            continue;
        }
        HandTextureOver(texture, strPath, "not a full path of a readable regular file");
        it.value() = texture;
    }
}
} // namespace ml
