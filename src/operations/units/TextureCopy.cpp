#include "operations/units/TextureCopy.h"

#include "operations/units/TexturePaths.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFileInfo>
#include <quillon/Common.h>

namespace ml
{
namespace
{
const QString kTextureFile = QStringLiteral("texture_file");

bool IsTextureKey(const QString& strKey)
{
    return strKey == QLatin1String("diffuse_texture") || strKey == QLatin1String("normal_texture");
}

// A source that was there to copy: its missing copy means that the write failed.
bool HadImage(const QString& strSourcePath)
{
    const QFileInfo source(strSourcePath);
    return source.isFile() && source.isReadable() && source.size() > 0;
}
} // namespace

std::vector<CTextureSource> ChooseTextureSources(const QJsonObject& material, const CTextureOrigin& origin)
{
    const bool bFromSystem = origin.strLibType == QLatin1String("system");
    const bool bFromFavorite = origin.strLibType == QLatin1String("favorite");
    std::vector<CTextureSource> vecSources;
    for (auto it = material.begin(); it != material.end(); ++it)
    {
        if (!IsTextureKey(it.key()) || !it.value().isObject())
        {
            continue;
        }
        const QString strTextureFile = it.value().toObject().value(kTextureFile).toString();
        if (strTextureFile.isEmpty())
        {
            continue;
        }
        CTextureSource source;
        source.strKey = it.key();
        if (bFromSystem && origin.bCloudMaterial)
        {
            // The cloud client refuses names that would leave its cache folder. The server's text
            // is no local path.
            source.strCopyName = strTextureFile;
            if (origin.fnCloudFile)
            {
                source.strSourcePath = origin.fnCloudFile(strTextureFile, source.bNotStored);
            }
        }
        else if (bFromSystem || bFromFavorite)
        {
            // Library textures lie inside their folder; a path that climbs out is not followed,
            // and without a known folder (the system one comes with the configuration) a
            // relative name would be read from the working folder.
            const QString& strFolder = bFromSystem ? origin.strSystemFolder : origin.strFavoriteFolder;
            if (!strFolder.isEmpty() && IsContainedRelativePath(strTextureFile))
            {
                source.strSourcePath = strFolder + strTextureFile;
            }
        }
        else if (QDir::isAbsolutePath(strTextureFile))
        {
            // A project material's texture is a full path, read where it points; a relative one
            // would be read from whatever the working folder is.
            source.strSourcePath = strTextureFile;
        }
        vecSources.push_back(std::move(source));
    }
    return vecSources;
}

CTextureCopy CopyTexture(const CTextureSource& source, const QString& strFolder, bool bDurable,
                         quillon::CHashCache& cache)
{
    CTextureCopy copy;
    if (strFolder.isEmpty() && !source.IsCloud())
    {
        return copy;
    }
    if (!source.strSourcePath.isEmpty() && !strFolder.isEmpty())
    {
        // Named by content, hashed while copied; a cloud image keeps the name the server gave it.
        copy.strPath =
            source.IsCloud()
                ? Common::CopyFileToPath(source.strSourcePath, strFolder, source.strCopyName, false, cache)
                : Common::CopyFileByContent(source.strSourcePath, strFolder, bDurable, cache);
    }
    if (!copy.strPath.isEmpty())
    {
        copy.eEntry = CTextureCopy::EEntry::Copied;
        return copy;
    }
    // A cloud texture that is not here leaves the entry without a file.
    copy.eEntry = source.IsCloud() ? CTextureCopy::EEntry::Removed : CTextureCopy::EEntry::Unchanged;
    if (source.IsCloud() && source.strSourcePath.isEmpty())
    {
        // Not fetched or refused; one the cache could not store is a write that failed.
        qCWarning(lcCopy, "cloud texture %s not had; %s goes without it%s",
                  qUtf8Printable(source.strCopyName), qUtf8Printable(source.strKey),
                  source.bNotStored ? " (the cache could not store it)" : "");
        copy.bWriteFailed = source.bNotStored;
    }
    if (!source.strSourcePath.isEmpty() && HadImage(source.strSourcePath))
    {
        qCWarning(lcCopy, "texture %s not copied into %s", qUtf8Printable(source.strSourcePath),
                  qUtf8Printable(strFolder));
        copy.bWriteFailed = true;
    }
    return copy;
}

void SetTextureFile(QJsonObject& material, const QString& strKey, const QString& strFile)
{
    QJsonObject texture = material.value(strKey).toObject();
    if (strFile.isEmpty())
    {
        texture.remove(kTextureFile);
    }
    else
    {
        texture.insert(kTextureFile, strFile);
    }
    material.insert(strKey, texture);
}
} // namespace ml
