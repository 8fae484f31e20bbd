// Independent copies of materials, with their texture images, for the project or the favourites.

#include "CMaterialLibApplication.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/HostTextures.h"
#include "operations/units/TexturePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
const QString kFavoriteType = QStringLiteral("favorite");
const QString kSystemType = QStringLiteral("system");
} // namespace

QString CMaterialLibApplication::CopyMaterialTo(const QString& strMaterialJson, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial)
{
    QJsonObject material;
    if (!Common::QStringToQJsonObject(strMaterialJson, material))
    {
        return QString();
    }
    return CopyMaterialTo(std::move(material), strLibId, strSrcLibType, strDstLibType, bCloudMaterial);
}

QString CMaterialLibApplication::CopyMaterialTo(QJsonObject material, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial)
{
    const QString strNewId = NewGUID32();
    material.insert(QStringLiteral("id"), strNewId);
    const QString strName = material.value(QStringLiteral("name")).toString();

    const bool bToFavorite = strDstLibType == kFavoriteType;
    // Project copies go to the user's private folder inside the temporary folder, never into the
    // shared folder itself, where anyone could plant a file or a link under a copy's name.
    const QString strTextureFolder =
        bToFavorite ? m_strFavoriteLibPath + QStringLiteral("UserLib Textures") + QDir::separator()
                    : Common::GetProjectTextureDir();
    QMap<QString, QString>& mapNames = bToFavorite ? m_mapFavoriteNames : m_mapProjectNames;

    const QString strFreeName = GenerateNoRepeatName(strName, mapNames);
    material.insert(QStringLiteral("name"), strFreeName);
    AddName(strNewId, strFreeName, mapNames);

    bool bTextureWriteFailed = false;
    // An image that was there to copy and got no copy means the write failed (full disk, locked
    // folder); a favourite would point at an image it does not have, so it is not stored.
    const auto noteFailedWrite = [&bTextureWriteFailed, &strTextureFolder](const QString& strSourcePath) {
        const QFileInfo source(strSourcePath);
        if (source.isFile() && source.isReadable() && source.size() > 0)
        {
            qWarning("materiallib: texture %s not copied into %s", qUtf8Printable(strSourcePath),
                     qUtf8Printable(strTextureFolder));
            bTextureWriteFailed = true;
        }
    };
    for (const QString& strKey : material.keys())
    {
        if (strKey != QLatin1String("diffuse_texture") && strKey != QLatin1String("normal_texture"))
        {
            continue;
        }
        const QJsonValue value = material.value(strKey);
        if (!value.isObject())
        {
            continue;
        }
        QJsonObject texture = value.toObject();
        const QString strTextureFile = texture.value(QStringLiteral("texture_file")).toString();
        if (strTextureFile.isEmpty())
        {
            continue;
        }

        QString strCopyPath;
        if (strSrcLibType == kSystemType && bCloudMaterial)
        {
            // The cloud client refuses names that would leave its cache folder. The server's text
            // is no local path: a texture that is not here leaves the entry without a file.
            const QString strSourcePath =
                m_pRequestHandler != nullptr
                    ? m_pRequestHandler->GetMaterialResourcePath(strLibId, strTextureFile)
                    : QString();
            if (!strSourcePath.isEmpty() && !strTextureFolder.isEmpty())
            {
                strCopyPath = Common::CopyFileToPath(strSourcePath, strTextureFolder, strTextureFile, false);
            }
            if (strCopyPath.isEmpty())
            {
                if (!strSourcePath.isEmpty())
                {
                    noteFailedWrite(strSourcePath);
                }
                texture.remove(QStringLiteral("texture_file"));
                material.insert(strKey, texture);
                continue;
            }
        }
        else
        {
            QString strSourcePath;
            if (strSrcLibType == kSystemType || strSrcLibType == kFavoriteType)
            {
                // Library textures lie inside their folder; a path that climbs out is not followed,
                // and without a known folder (the system one comes with the configuration) a
                // relative name would be read from the working folder.
                const QString& strFolder =
                    strSrcLibType == kSystemType ? m_strTexturePath : m_strFavoriteLibPath;
                if (strFolder.isEmpty() || !ml::IsContainedRelativePath(strTextureFile))
                {
                    ml::HandTextureOver(texture, QString(), "not a name inside its library's folder");
                    material.insert(strKey, texture);
                    continue;
                }
                strSourcePath = strFolder + strTextureFile;
            }
            else
            {
                // A project material's texture is a full path, read where it points.
                strSourcePath = strTextureFile;
            }
            // Named by content, hashed while copied; favourites are made durable like their files.
            if (!strTextureFolder.isEmpty())
            {
                strCopyPath = Common::CopyFileByContent(strSourcePath, strTextureFolder, bToFavorite);
            }
            if (strCopyPath.isEmpty())
            {
                noteFailedWrite(strSourcePath);
                // Without a copy the host gets the source only as a readable regular file; a
                // favourite keeps no path outside its folder.
                ml::HandTextureOver(texture, bToFavorite ? QString() : ml::SourceForHost(strSourcePath),
                                    "no copy, and no readable regular file to use instead");
                material.insert(strKey, texture);
                continue;
            }
        }
        if (bToFavorite)
        {
            // Stored relative to the favourites folder, where copying on looks for it.
            strCopyPath = ml::RelativeToFolder(strCopyPath, m_strFavoriteLibPath);
        }
        texture.insert(QStringLiteral("texture_file"), strCopyPath);
        material.insert(strKey, texture);
    }

    const QString strCopyText = Common::QJsonObjectToQString(material);
    if (bToFavorite)
    {
        const QString strFile = m_strFavoriteLibPath + strNewId + QStringLiteral(".json");
        // One larger than a reload reads would be announced now and gone after a restart.
        const bool bTooLarge = strCopyText.toUtf8().size() > ml::kMaxFavoriteFileSize;
        if (bTextureWriteFailed || bTooLarge || !Common::WriteFile(strCopyText, strFile))
        {
            // A favourite that was not stored is not announced, and its name is free again.
            qWarning("materiallib: favourite %s not stored%s", qUtf8Printable(strFile),
                     bTextureWriteFailed ? " (a texture could not be copied)"
                     : bTooLarge         ? " (larger than a favourite may be)"
                                         : "");
            DeleteName(strNewId, mapNames);
            return QString();
        }
    }
    return strCopyText;
}
