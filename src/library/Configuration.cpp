// The configuration handshake: everything the view needs to show the libraries.

#include "CMaterialLibApplication.h"
#include "library/units/ConfigurationPayload.h"
#include "operations/units/FavoriteStore.h"
#include "platform/CopyDataCore.h"

#include <utility>

#include <QJsonArray>
#include <QJsonObject>
#include <quillon/CMaterialRequestHandler.h>
#include <quillon/Common.h>

namespace
{
// What SendCustomizedEvent does, but the payload goes from the texts to the wire bytes directly:
// the system library may be tens of megabytes, and each copy of it costs time and memory.
void SendConfiguration(ml::platform::NativeWindowHandle hView, ml::CConfigurationInfo info)
{
    if (hView == 0)
    {
        return;
    }
    std::vector<char> vecPayload = ml::EncodeConfigurationPayload(info, ml::platform::kMaxCopyDataBytes);
    info = ml::CConfigurationInfo();
    // Past the transport's limit the message would be dropped anyway.
    if (vecPayload.empty())
    {
        return;
    }
    std::vector<char> vecMessage = ml::EncodeCustomizedEventBytes(
        QStringLiteral("ConfigMaterialLibViewEvent"), vecPayload, ml::platform::kMaxCopyDataBytes);
    vecPayload = std::vector<char>();
    if (!vecMessage.empty())
    {
        ml::platform::PostCopyData(hView, std::move(vecMessage));
    }
}
} // namespace

void CMaterialLibApplication::PrepareConfigurationInfo()
{
    QString strProJsonString;
    {
        ml::CConfigurationInfo info;
        LoadSystemLibrary(info.strSysJsonString, m_strTexturePath);
        LoadProjectLibrary(strProJsonString);
        info.strUserToken = m_strUserToken;
        info.strEngineType = m_strEngineType;
        info.strLibIdList = m_strLibIdList;
        info.strTexturePath = m_strTexturePath;
        info.strProJsonString = strProJsonString;
        info.bApplyBtnStatus = m_bApplyBtnStatus;
        info.strCacheDir = CMaterialRequestHandler::CacheFolderOf(m_strCacheDir);
        SendConfiguration(static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd), std::move(info));
    }

    // The favourites kept in the folder: the view lists them, and new ones are named apart from them.
    const ml::CStoredFavorites favorites = ml::ReadStoredFavorites(m_strFavoriteLibPath);
    for (auto it = favorites.mapNames.cbegin(); it != favorites.mapNames.cend(); ++it)
    {
        AddName(it.key(), it.value(), m_mapFavoriteNames);
    }
    onParseDone(favorites.strLibraryText);

    // The names registered are those of the text just sent, so view and registry agree.
    QJsonObject project;
    if (Common::QStringToQJsonObject(strProJsonString, project))
    {
        const QJsonArray instances = project.value(QStringLiteral("instances")).toArray();
        for (const QJsonValue& value : instances)
        {
            if (value.isObject())
            {
                const QJsonObject material = value.toObject();
                AddName(material.value(QStringLiteral("id")).toString(),
                        material.value(QStringLiteral("name")).toString(), m_mapProjectNames);
            }
        }
    }
}

void CMaterialLibApplication::onParseDone(const QString& strFavJsonString)
{
    QJsonObject favorites;
    favorites.insert(QStringLiteral("FavJsonString"), strFavJsonString);
    favorites.insert(QStringLiteral("FavoriteLibPath"), m_strFavoriteLibPath);
    SendCustomizedEvent(QStringLiteral("ConfigFavoriteLibraryEvent"),
                        Common::QJsonObjectToQString(favorites));
}
