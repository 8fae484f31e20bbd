#include "CMaterialLibApplication.h"
#include "operations/units/NameIndex.h"
#include "operations/units/NameRules.h"
#include "operations/units/ProjectMaterial.h"

#include <algorithm>
#include <limits>

#include <QJsonObject>
#include <QTimer>
#include <quillon/Common.h>

namespace
{
// Names filed in one turn of the event loop: a few milliseconds of work.
constexpr std::size_t kNamesPerTurn = 2048;
constexpr std::size_t kAllNames = std::numeric_limits<std::size_t>::max();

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
        if (pIndex == m_pProjectNameIndex.get())
        {
            FileProjectNames(kAllNames);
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
        if (pIndex == m_pProjectNameIndex.get())
        {
            FileProjectNames(kAllNames);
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
        if (pIndex == m_pProjectNameIndex.get())
        {
            FileProjectNames(kAllNames);
        }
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

void CMaterialLibApplication::FileProjectNamesFrom(
    std::shared_ptr<const std::vector<kvt::CAppearanceInstancePtr>> pInstances)
{
    // An earlier handshake's names go in first, in the order they were read.
    FileProjectNames(kAllNames);
    m_pProjectNamesToFile = std::move(pInstances);
    m_nProjectNamesFiled = 0;
    QueueProjectNamesSlice();
}

void CMaterialLibApplication::FileProjectNames(std::size_t nMost)
{
    if (!m_pProjectNamesToFile)
    {
        return;
    }
    const std::vector<kvt::CAppearanceInstancePtr>& vecInstances = *m_pProjectNamesToFile;
    const std::size_t nTo =
        m_nProjectNamesFiled + std::min(nMost, vecInstances.size() - m_nProjectNamesFiled);
    ml::AddNames(ml::NamesOfInstances(vecInstances, m_nProjectNamesFiled, nTo), m_mapProjectNames,
                 *m_pProjectNameIndex);
    m_nProjectNamesFiled = nTo;
    if (nTo == vecInstances.size())
    {
        m_pProjectNamesToFile.reset();
        return;
    }
    QueueProjectNamesSlice();
}

void CMaterialLibApplication::QueueProjectNamesSlice()
{
    // In a later turn of the event loop, with the dialog as context, so none comes after it is gone.
    if (m_pProjectNamesToFile && !m_bNextSliceQueued)
    {
        m_bNextSliceQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_bNextSliceQueued = false;
            FileProjectNames(kNamesPerTurn);
        });
    }
}
