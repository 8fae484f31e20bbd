#include "MessageReference.h"

#include <cstring>

#include <QJsonDocument>

namespace mltest
{
QString DecodedLibrary(const std::string& strBytes)
{
    return QString::fromLocal8Bit(strBytes.c_str(), static_cast<int>(std::strlen(strBytes.c_str())));
}

QByteArray EventReference(const QString& strEvent, const QJsonObject& payload)
{
    const QJsonObject message{{QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
                              {QStringLiteral("Parameter1"), strEvent},
                              {QStringLiteral("Parameter2"),
                               QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray ConfigurationReference(const ml::CConfigurationParts& parts, const std::string& strSystem)
{
    QJsonObject payload;
    payload.insert(QStringLiteral("UserToken"), parts.strUserToken);
    payload.insert(QStringLiteral("EngineType"), parts.strEngineType);
    payload.insert(QStringLiteral("LibIdList"), parts.strLibIdList);
    payload.insert(QStringLiteral("SysJsonString"), DecodedLibrary(strSystem));
    payload.insert(QStringLiteral("TexturePath"), parts.strTexturePath);
    payload.insert(QStringLiteral("ProJsonString"), DecodedLibrary(parts.strProject));
    payload.insert(QStringLiteral("ApplyBtnStatus"), parts.bApplyBtnStatus);
    payload.insert(QStringLiteral("CacheDir"), parts.strCacheDir);
    return EventReference(QStringLiteral("ConfigMaterialLibViewEvent"), payload);
}

QByteArray FavoritesReference(const QByteArray& baLibrary, const QString& strFolder)
{
    const QJsonObject payload{{QStringLiteral("FavJsonString"), QString::fromUtf8(baLibrary)},
                              {QStringLiteral("FavoriteLibPath"), strFolder}};
    return EventReference(QStringLiteral("ConfigFavoriteLibraryEvent"), payload);
}
} // namespace mltest
