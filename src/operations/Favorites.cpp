// Favourites: independent copies kept as files in the favourites folder.

#include "CMaterialLibApplication.h"
#include "operations/units/FavoriteStore.h"
#include "operations/units/ProjectMaterial.h"

#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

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
    QJsonObject parsed;
    if (!material.FetchesProperties() && !Common::QStringToQJsonObject(material.strMaterialJson, parsed))
    {
        return;
    }
    // The favourite's file is written straight into the folder. A folder that cannot be made
    // fails that write, and the copy reports it.
    ml::EnsureFavoritesFolder(m_strFavoriteLibPath);
    CopyMaterialThen(material, parsed, QStringLiteral("favorite"),
                     [this](const QString& strCopy, const QString&) {
                         if (!strCopy.isEmpty())
                         {
                             SendCustomizedEvent(QStringLiteral("AddMaterialToFavoriteEvent"),
                                                 ml::MaterialAnswer(strCopy));
                         }
                     });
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
