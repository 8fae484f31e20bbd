// Independent copies of materials, with their texture images, for the project or the favourites.

#include "CMaterialLibApplication.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/HostTextures.h"
#include "operations/units/TextureCopy.h"
#include "operations/units/TexturePaths.h"
#include "platform/Logging.h"

#include <algorithm>

#include <QDir>
#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
const QString kFavoriteType = QStringLiteral("favorite");
} // namespace

QString CMaterialLibApplication::CopyMaterialTo(const QString& strMaterialJson, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial, QString* pstrFailure)
{
    QJsonObject material;
    if (!Common::QStringToQJsonObject(strMaterialJson, material))
    {
        return QString();
    }
    return CopyMaterialTo(std::move(material), strLibId, strSrcLibType, strDstLibType, bCloudMaterial,
                          pstrFailure);
}

QString CMaterialLibApplication::CopyMaterialTo(QJsonObject material, const QString& strLibId,
                                                const QString& strSrcLibType, const QString& strDstLibType,
                                                bool bCloudMaterial, QString* pstrFailure)
{
    const QString strNewId = NewGUID32();
    material.insert(QStringLiteral("id"), strNewId);
    const bool bToFavorite = strDstLibType == kFavoriteType;
    QMap<QString, QString>& mapNames = bToFavorite ? m_mapFavoriteNames : m_mapProjectNames;
    const QString strFreeName =
        GenerateNoRepeatName(material.value(QStringLiteral("name")).toString(), mapNames);
    material.insert(QStringLiteral("name"), strFreeName);
    AddName(strNewId, strFreeName, mapNames);

    // Project copies go to the user's private cache folder, never into a shared folder, where
    // anyone could plant a file or a link under a copy's name.
    const QString strTextureFolder = bToFavorite ? m_strFavoriteLibPath + QStringLiteral("UserLib Textures/")
                                                 : Common::GetProjectTextureDir();
    ml::CTextureOrigin origin;
    origin.strLibType = strSrcLibType;
    origin.bCloudMaterial = bCloudMaterial;
    origin.strSystemFolder = m_strTexturePath;
    origin.strFavoriteFolder = m_strFavoriteLibPath;
    if (m_pRequestHandler != nullptr)
    {
        origin.fnCloudFile = [this, &strLibId](const QString& strTextureFile, bool& bNotStored) {
            return m_pRequestHandler->GetMaterialResourcePath(strLibId, strTextureFile, bNotStored);
        };
    }
    const std::vector<ml::CTextureSource> vecSources = ml::ChooseTextureSources(material, origin);
    // A cloud image the server has but the cache cannot keep would be lost for good: the material
    // is not made without it.
    const auto itNotStored = std::find_if(vecSources.begin(), vecSources.end(),
                                          [](const ml::CTextureSource& source) { return source.bNotStored; });
    if (itNotStored != vecSources.end())
    {
        qCWarning(ml::lcCopy, "%s not copied: its texture %s could not be stored in the cloud cache",
                  qUtf8Printable(strFreeName), qUtf8Printable(itNotStored->strCopyName));
        if (pstrFailure != nullptr)
        {
            *pstrFailure = QStringLiteral("The texture %1 could not be stored in the cloud cache: "
                                          "its folder is full or cannot be written.")
                               .arg(itNotStored->strCopyName);
        }
        DeleteName(strNewId, mapNames);
        return QString();
    }
    bool bTexturesComplete = true;
    const std::shared_ptr<quillon::CHashCache> pHashCache =
        m_pRequestHandler != nullptr ? m_pRequestHandler->HashCache() : Common::LoadHashCache();
    for (const ml::CTextureSource& source : vecSources)
    {
        // Favourites are made durable like their files.
        const ml::CTextureCopy copy = ml::CopyTexture(source, strTextureFolder, bToFavorite, *pHashCache);
        bTexturesComplete = bTexturesComplete && !copy.bWriteFailed;
        if (copy.eEntry == ml::CTextureCopy::EEntry::Copied)
        {
            // Stored relative to the favourites folder, where copying on looks for it.
            ml::SetTextureFile(material, source.strKey,
                               bToFavorite ? ml::RelativeToFolder(copy.strPath, m_strFavoriteLibPath)
                                           : copy.strPath);
        }
        else if (copy.eEntry == ml::CTextureCopy::EEntry::Removed)
        {
            ml::SetTextureFile(material, source.strKey, QString());
        }
        else
        {
            // Without a copy the host gets the source only as a readable regular file; a
            // favourite keeps no path outside its folder.
            QJsonObject texture = material.value(source.strKey).toObject();
            ml::HandTextureOver(texture, bToFavorite ? QString() : ml::SourceForHost(source.strSourcePath),
                                source.strSourcePath.isEmpty()
                                    ? "neither a full path nor a name inside its library's folder"
                                    : "no copy, and no readable regular file to use instead");
            material.insert(source.strKey, texture);
        }
    }

    if (!bToFavorite)
    {
        // Every other member that names a file goes to the host under the same rule.
        ml::KeepHostTextures(material);
    }
    const QString strCopyText = Common::QJsonObjectToQString(material);
    if (bToFavorite && ml::StoreFavorite(m_strFavoriteLibPath, strNewId, strCopyText, bTexturesComplete) !=
                           ml::EFavoriteStored::Stored)
    {
        // A favourite that was not stored is not announced, and its name is free again.
        DeleteName(strNewId, mapNames);
        return QString();
    }
    return strCopyText;
}
