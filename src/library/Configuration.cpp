// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "operations/units/FavoriteStore.h"

#include <quillon/Common.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

void CMaterialLibApplication::PrepareConfigurationInfo()
{
    QString strSysJsonString;
    LoadSystemLibrary(strSysJsonString, m_strTexturePath);
    QString strProJsonString;
    LoadProjectLibrary(strProJsonString);

    QJsonObject payload;
    payload.insert(QStringLiteral("UserToken"), m_strUserToken);
    payload.insert(QStringLiteral("EngineType"), m_strEngineType);
    payload.insert(QStringLiteral("LibIdList"), m_strLibIdList);
    payload.insert(QStringLiteral("SysJsonString"), strSysJsonString);
    payload.insert(QStringLiteral("TexturePath"), m_strTexturePath);
    payload.insert(QStringLiteral("ProJsonString"), strProJsonString);
    payload.insert(QStringLiteral("ApplyBtnStatus"), m_bApplyBtnStatus);
    payload.insert(QStringLiteral("CacheDir"), Common::GetMaterialLocalDir() + m_strCacheDir + QStringLiteral("/"));
    SendCustomizedEvent(QStringLiteral("ConfigMaterialLibViewEvent"),
                        QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));

    // The favourites kept in the folder: the view lists them, and new ones are named apart from them.
    const ml::CStoredFavorites favorites = ml::ReadStoredFavorites(m_strFavoriteLibPath);
    for (auto it = favorites.mapNames.cbegin(); it != favorites.mapNames.cend(); ++it)
    {
        AddName(it.key(), it.value(), m_mapFavoriteNames);
    }
    onParseDone(favorites.strLibraryText);

    QJsonObject project;
    if (!Common::QStringToQJsonObject(strProJsonString, project))
    {
        return;
    }
    const QJsonArray instances = project.value(QStringLiteral("instances")).toArray();
    for (const QJsonValue& value : instances)
    {
        if (value.isObject())
        {
            const QJsonObject material = value.toObject();
            AddName(material.value(QStringLiteral("id")).toString(), material.value(QStringLiteral("name")).toString(),
                    m_mapProjectNames);
        }
    }
}

void CMaterialLibApplication::onParseDone(const QString& strFavJsonString)
{
    QJsonObject favorites;
    favorites.insert(QStringLiteral("FavJsonString"), strFavJsonString);
    favorites.insert(QStringLiteral("FavoriteLibPath"), m_strFavoriteLibPath);
    SendCustomizedEvent(QStringLiteral("ConfigFavoriteLibraryEvent"), Common::QJsonObjectToQString(favorites));
}
