// Favourites: independent copies kept as files in the favourites folder.

#include "CMaterialLibApplication.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/ProjectMaterial.h"

#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
// The server's copy of a cloud material knows nothing of where the view found it; the view's
// text records that origin, and the favourite is matched by it after a restart.
QString WithViewOrigin(const QString& strFetched, const QString& strViewText)
{
    QJsonObject fetched;
    QJsonObject viewed;
    if (!Common::QStringToQJsonObject(strFetched, fetched) ||
        !Common::QStringToQJsonObject(strViewText, viewed))
    {
        return strFetched;
    }
    for (const char* pszMember : {"source_lib_type", "source_lib_id", "source_material_id"})
    {
        const QString strMember = QString::fromLatin1(pszMember);
        if (viewed.contains(strMember))
        {
            fetched.insert(strMember, viewed.value(strMember));
        }
    }
    return Common::QJsonObjectToQString(fetched);
}
} // namespace

void CMaterialLibApplication::onAddMaterialToFavorite(const QString& strParameter)
{
    QJsonObject request;
    if (Common::QStringToQJsonObject(strParameter, request))
    {
        onAddMaterialToFavorite(request);
    }
}

void CMaterialLibApplication::onAddMaterialToFavorite(const QJsonObject& request)
{
    if (m_pRequestHandler == nullptr)
    {
        return;
    }
    const ml::CLibraryMaterialRequest material = ml::CLibraryMaterialRequest::From(request);
    QString strMaterialJson = material.MaterialText(*m_pRequestHandler);
    if (material.FetchesProperties() && !strMaterialJson.isEmpty())
    {
        strMaterialJson = WithViewOrigin(strMaterialJson, material.strMaterialJson);
    }
    // The favourite's file is written straight into the folder. A folder that cannot be made
    // fails that write, and the copy reports it.
    ml::EnsureFavoritesFolder(m_strFavoriteLibPath);
    const QString strCopy = CopyMaterialTo(strMaterialJson, material.strLibId, material.strLibType,
                                           QStringLiteral("favorite"), material.bCloudMaterial);
    if (strCopy.isEmpty())
    {
        return;
    }
    SendCustomizedEvent(QStringLiteral("AddMaterialToFavoriteEvent"), ml::MaterialAnswer(strCopy));
}

void CMaterialLibApplication::onDeleteFavoriteMaterial(const QString& strId)
{
    // An id that names no file of the favourites folder changes nothing.
    if (ml::IsFavoriteFileId(strId))
    {
        ml::RemoveFavoriteFile(m_strFavoriteLibPath, strId);
        DeleteName(strId, m_mapFavoriteNames);
    }
}
