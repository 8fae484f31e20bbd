/*
 * Sends each registry change and each search for a free name to the index kept with the map, or
 * works on the map alone when it has none. A registry is recognised by its address, so a copy of
 * one counts as a map without an index. Project names still waiting in m_pPendingProjectNames are
 * moved into the registry before it is changed or searched here.
 */
#include "CMaterialLibApplication.h"
#include "operations/units/NameIndex.h"
#include "operations/units/NameRules.h"
#include "operations/units/PendingNames.h"

namespace
{
// The index kept beside one of the dialog's two registries; null for any other map.
ml::CNameIndex* IndexFor(const QMap<QString, QString>& mapNames, const QMap<QString, QString>& mapProject,
                         ml::CNameIndex* pProject, const QMap<QString, QString>& mapFavorite,
                         ml::CNameIndex* pFavorite)
{
    // Addresses, not contents: both registries may be empty, and so equal, yet each has its own
    // index.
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
        // Waiting names go in first. Settled later, a waiting "Oak" for this id would replace the
        // newer "Pine" given here.
        if (pIndex == m_pProjectNameIndex.get())
        {
            SettleProjectNames();
        }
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
        // An id deleted while its name still waits would come back at the next settling.
        if (pIndex == m_pProjectNameIndex.get())
        {
            SettleProjectNames();
        }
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
        // Waiting names count as taken too.
        if (pIndex == m_pProjectNameIndex.get())
        {
            SettleProjectNames();
        }
        return ml::GenerateNoRepeatName(strName, mapNames, *pIndex);
    }
    // A map without an index: the walk over its names gives the same answer.
    return ml::GenerateNoRepeatName(strName, mapNames);
}

void CMaterialLibApplication::SettleProjectNames()
{
    // The names registered are those of the text the handshake sent, so view and registry agree.
    if (const std::shared_ptr<ml::CPendingNames> pPending = std::move(m_pPendingProjectNames))
    {
        // The move in the condition left the member null, so the names are registered once and
        // later calls do nothing until new ones wait.
        ml::AddNames(pPending->Take(), m_mapProjectNames, *m_pProjectNameIndex);
    }
}
