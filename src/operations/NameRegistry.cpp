#include "CMaterialLibApplication.h"
#include "operations/units/NameIndex.h"
#include "operations/units/NameRules.h"

#include <QJsonObject>
#include <quillon/Common.h>

namespace
{
// The index kept beside one of the dialog's two registries; null for any other map.
ml::CNameIndex* IndexFor(const QMap<QString, QString>& mapNames, const QMap<QString, QString>& mapProject,
                         ml::CNameIndex* pProject, const QMap<QString, QString>& mapFavorite,
                         ml::CNameIndex* pFavorite)
{
    if (&mapNames == &mapProject)
    {
        return pProject;
    }
    return &mapNames == &mapFavorite ? pFavorite : nullptr;
}
} // namespace

void CMaterialLibApplication::AddName(const QString& strId, const QString& strName,
                                      QMap<QString, QString>& mapNames)
{
    if (ml::CNameIndex* pIndex = IndexFor(mapNames, m_mapProjectNames, m_pProjectNameIndex.get(),
                                          m_mapFavoriteNames, m_pFavoriteNameIndex.get()))
    {
        ml::AddName(strId, strName, mapNames, *pIndex);
        return;
    }
    mapNames.insert(strId, strName);
}

void CMaterialLibApplication::DeleteName(const QString& strId, QMap<QString, QString>& mapNames)
{
    if (ml::CNameIndex* pIndex = IndexFor(mapNames, m_mapProjectNames, m_pProjectNameIndex.get(),
                                          m_mapFavoriteNames, m_pFavoriteNameIndex.get()))
    {
        ml::DeleteName(strId, mapNames, *pIndex);
        return;
    }
    mapNames.remove(strId);
}

void CMaterialLibApplication::SeparateName(const QString& strName, QString& strBaseName, int& nNumber)
{
    ml::SeparateName(strName, strBaseName, nNumber);
}

QString CMaterialLibApplication::GenerateNoRepeatName(const QString& strName,
                                                      const QMap<QString, QString>& mapNames)
{
    if (ml::CNameIndex* pIndex = IndexFor(mapNames, m_mapProjectNames, m_pProjectNameIndex.get(),
                                          m_mapFavoriteNames, m_pFavoriteNameIndex.get()))
    {
        return ml::GenerateNoRepeatName(strName, mapNames, *pIndex);
    }
    // A map without an index: the walk over its names gives the same answer.
    return ml::GenerateNoRepeatName(strName, mapNames);
}

void CMaterialLibApplication::onCheckMaterialName(const QJsonObject& request)
{
    QJsonObject answer = request;
    const QString strGranted =
        GenerateNoRepeatName(answer.value(QStringLiteral("MaterialName")).toString(), m_mapProjectNames);
    // Reading a missing member adds it as null, so the answer always carries "MaterialId".
    const QString strId = answer[QStringLiteral("MaterialId")].toString();
    AddName(strId, strGranted, m_mapProjectNames);
    answer.insert(QStringLiteral("MaterialName"), strGranted);
    SendCustomizedEvent(QStringLiteral("ModifyMaterialNameEvent"), Common::QJsonObjectToQString(answer));
}
