#include "operations/units/TextureCopy.h"

#include "operations/units/HostTextures.h"
#include "operations/units/TexturePaths.h"
#include "platform/Logging.h"

#include <algorithm>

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
                         quillon::CHashCache& cache, const std::atomic<bool>* pCancelled)
{
    CTextureCopy copy;
    if (strFolder.isEmpty() && !source.IsCloud())
    {
        return copy;
    }
    if (!source.strSourcePath.isEmpty() && !strFolder.isEmpty())
    {
        // Named by content, hashed while copied; a cloud image keeps the name the server gave it.
        copy.strPath = source.IsCloud() ? Common::CopyFileToPath(source.strSourcePath, strFolder,
                                                                 source.strCopyName, false, cache, pCancelled)
                                        : Common::CopyFileByContent(source.strSourcePath, strFolder, bDurable,
                                                                    cache, pCancelled);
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

CTexturesCopied CopyTextures(QJsonObject material, const std::vector<CTextureSource>& vecSources,
                             const CTextureOrigin& origin, const QString& strFolder, bool bToFavorite,
                             quillon::CHashCache& cache, const std::atomic<bool>* pCancelled)
{
    CTexturesCopied result;
    // A cloud image the server has but the cache cannot keep would be lost for good: the material
    // is not made without it.
    const auto itNotStored = std::find_if(vecSources.begin(), vecSources.end(),
                                          [](const CTextureSource& source) { return source.bNotStored; });
    if (itNotStored != vecSources.end())
    {
        result.strNotStored = itNotStored->strCopyName;
        result.material = std::move(material);
        return result;
    }
    for (const CTextureSource& source : vecSources)
    {
        if (pCancelled != nullptr && pCancelled->load())
        {
            result.bCancelled = true;
            return result;
        }
        // Favourites are made durable like their files.
        const CTextureCopy copy = CopyTexture(source, strFolder, bToFavorite, cache, pCancelled);
        result.bComplete = result.bComplete && !copy.bWriteFailed;
        if (copy.eEntry == CTextureCopy::EEntry::Copied)
        {
            // Stored relative to the favourites folder, where copying on looks for it.
            SetTextureFile(material, source.strKey,
                           bToFavorite ? RelativeToFolder(copy.strPath, origin.strFavoriteFolder)
                                       : copy.strPath);
        }
        else if (copy.eEntry == CTextureCopy::EEntry::Removed)
        {
            SetTextureFile(material, source.strKey, QString());
        }
        else
        {
            // Without a copy the host gets the source only as a readable regular file; a
            // favourite keeps no path outside its folder.
            QJsonObject texture = material.value(source.strKey).toObject();
            HandTextureOver(texture, bToFavorite ? QString() : SourceForHost(source.strSourcePath),
                            source.strSourcePath.isEmpty()
                                ? "neither a full path nor a name inside its library's folder"
                                : "no copy, and no readable regular file to use instead");
            material.insert(source.strKey, texture);
        }
    }
    result.bCancelled = pCancelled != nullptr && pCancelled->load();
    if (!bToFavorite)
    {
        // Every other member that names a file goes to the host under the same rule.
        KeepHostTextures(material);
    }
    result.material = std::move(material);
    return result;
}

qint64 LocalTextureBytes(const QJsonObject& material, const CTextureOrigin& origin)
{
    CTextureOrigin local = origin;
    local.fnCloudFile = nullptr;
    qint64 nBytes = 0;
    for (const CTextureSource& source : ChooseTextureSources(material, local))
    {
        if (!source.IsCloud() && !source.strSourcePath.isEmpty())
        {
            nBytes += std::max<qint64>(0, QFileInfo(source.strSourcePath).size());
        }
    }
    return nBytes;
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
