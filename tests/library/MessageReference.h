#pragma once

// The dialog's configuration and favourites events as Qt's JSON classes make them: what the
// messages made in pieces must equal byte for byte.

#include "library/units/ConfigurationPayload.h"

#include <string>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace mltest
{
// A library text as the route through QString reads it: up to its first zero byte, in the local
// encoding.
QString DecodedLibrary(const std::string& strBytes);

// "SendCustomizedEvent" of strEvent with the payload as its compact JSON text.
QByteArray EventReference(const QString& strEvent, const QJsonObject& payload);

// "ConfigMaterialLibViewEvent" of the parts, with strSystem as the system library's bytes.
QByteArray ConfigurationReference(const ml::CConfigurationParts& parts, const std::string& strSystem);

// "ConfigFavoriteLibraryEvent" of the library's bytes (UTF-8) and the favourites folder.
QByteArray FavoritesReference(const QByteArray& baLibrary, const QString& strFolder);
} // namespace mltest
