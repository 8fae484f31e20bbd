#pragma once

// Where a favourite was made from: the source library's type word, its library id and the
// material's id, kept as members of the favourite's own JSON. The dialog stores a favourite's
// text as it is sent, so the origin survives a restart; a favourite is then found by the
// material it was made of, never by its name.

#include "CMaterialModel.h"

#include <QJsonObject>
#include <QString>

namespace ml::view
{
// "system" for the system and the cloud libraries, "favorite", "project": the requests' "LibType".
QString LibTypeWord(ELibraryKind eKind);
// One text per origin, as the favourites are looked up by it.
QString OriginKey(const QString& strLibType, const QString& strLibId, const QString& strMaterialId);
// The key of the material in that library.
QString OriginKeyOf(const CMaterialModel& library, const QString& strMaterialId);
// The key a favourite records; empty for one stored without an origin (older files).
QString RecordedOriginKey(const QJsonObject& jsonFavorite);
// The material with the origin members set, as a favourite request carries it.
QJsonObject WithOrigin(QJsonObject jsonMaterial, const CMaterialModel& library);
// The material without them: a project copy of a favourite is no favourite's origin.
QJsonObject WithoutOrigin(QJsonObject jsonMaterial);
} // namespace ml::view
