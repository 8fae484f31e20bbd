/*
 * Writes a favourite's origin into its JSON and turns origins into comparable text keys.
 * WithOrigin stores three members, and RecordedOriginKey reads them back into the same key that
 * OriginKeyOf builds for the source material, so both sides must use the same type words and part
 * order.
 */
#include "FavoriteOrigin.h"

namespace ml::view
{
namespace
{
const QString kLibTypeMember = QStringLiteral("source_lib_type");
const QString kLibIdMember = QStringLiteral("source_lib_id");
const QString kMaterialIdMember = QStringLiteral("source_material_id");
} // namespace

QString LibTypeWord(ELibraryKind eKind)
{
    switch (eKind)
    {
    case ELibraryKind::System:
    case ELibraryKind::Cloud:
        return QStringLiteral("system");
    case ELibraryKind::Favorite:
        return QStringLiteral("favorite");
    case ELibraryKind::Project:
        break;
    }
    // Project shares this return with values outside the enum, so the word is never empty.
    return QStringLiteral("project");
}

QString OriginKey(const QString& strLibType, const QString& strLibId, const QString& strMaterialId)
{
    // The line break keeps the parts apart; without it "a1" + "2" and "a" + "12" would give one
    // key.
    return strLibType + QLatin1Char('\n') + strLibId + QLatin1Char('\n') + strMaterialId;
}

QString OriginKeyOf(const CMaterialModel& library, const QString& strMaterialId)
{
    return OriginKey(LibTypeWord(library.Kind()), library.LibraryId(), strMaterialId);
}

QString RecordedOriginKey(const QJsonObject& jsonFavorite)
{
    const QJsonValue valueType = jsonFavorite.value(kLibTypeMember);
    const QJsonValue valueLibId = jsonFavorite.value(kLibIdMember);
    const QString strMaterialId = jsonFavorite.value(kMaterialIdMember).toString();
    // All three or none: a part of an origin would match materials it was not made of.
    if (!valueType.isString() || !valueLibId.isString() || strMaterialId.isEmpty())
    {
        return {};
    }
    return OriginKey(valueType.toString(), valueLibId.toString(), strMaterialId);
}

QJsonObject WithOrigin(QJsonObject jsonMaterial, const CMaterialModel& library)
{
    // Inserting replaces an origin already present, so the material then names this library as its
    // source.
    jsonMaterial.insert(kLibTypeMember, LibTypeWord(library.Kind()));
    jsonMaterial.insert(kLibIdMember, library.LibraryId());
    jsonMaterial.insert(kMaterialIdMember, jsonMaterial.value(QLatin1String("id")).toString());
    return jsonMaterial;
}

QJsonObject WithoutOrigin(QJsonObject jsonMaterial)
{
    jsonMaterial.remove(kLibTypeMember);
    jsonMaterial.remove(kLibIdMember);
    jsonMaterial.remove(kMaterialIdMember);
    return jsonMaterial;
}
} // namespace ml::view
