/*
 * Shows the rows of a material model that pass a query and a category, in a chosen order, and
 * caches how many rows of each model match a query. The filter holds two tables that must agree:
 * m_vecRows gives the source row of each shown row, and m_vecProxyOf is its inverse. A new query,
 * category, sort order or source reset rebuilds both, while source insertions and removals adjust
 * them in place. Sort keys are computed on demand and dropped when source rows or names change.
 */
#include "CSearchFilter.h"

#include "CMaterialModel.h"

#include <algorithm>
#include <array>
#include <limits>
#include <numeric>

namespace ml::view
{
namespace
{
// Ranks below None index the counting array in OrderRows, so None must stay the last enumerator.
constexpr int kRanks = int(ESearchRank::None);
} // namespace

CMatchCounts::CMatchCounts(QObject* pParent)
    : QObject(pParent)
{
}

// Ties the cached count to the model's signals: whatever can change the number of matches drops
// the entry, and the next Count computes it again.
void CMatchCounts::Watch(const CMaterialModel* pModel)
{
    m_hashCounts.remove(pModel);
    const auto forget = [this, pModel]() { m_hashCounts.remove(pModel); };
    connect(pModel, &QAbstractItemModel::modelAboutToBeReset, this, forget);
    // Dropped a second time because a Count made between the two reset signals could have stored a
    // number for the old rows.
    connect(pModel, &QAbstractItemModel::modelReset, this, forget);
    connect(pModel, &QAbstractItemModel::rowsInserted, this, forget);
    connect(pModel, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(pModel, &QAbstractItemModel::dataChanged, this,
            [forget](const QModelIndex&, const QModelIndex&, const QVector<int>& vecRoles) {
                // A picture or a star that changed finds nothing else.
                if (vecRoles.isEmpty() || vecRoles.contains(Qt::DisplayRole))
                {
                    forget();
                }
            });
    // The lambda uses the pointer as a hash key only, so it may run while the model is being
    // destroyed. Without it, a new model at the same address could find the old count.
    connect(pModel, &QObject::destroyed, this, forget);
}

// The cache holds counts for one query at a time; a different query empties it for all models. An
// empty query matches every row and leaves the cache alone.
int CMatchCounts::Count(const CMaterialModel* pModel, const CSearchQuery& query)
{
    if (query.IsEmpty())
    {
        return pModel->rowCount();
    }
    if (query != m_query)
    {
        m_query = query;
        m_hashCounts.clear();
    }
    const auto it = m_hashCounts.constFind(pModel);
    // The title is compared too, so a count taken under a former library title is not reused.
    if (it != m_hashCounts.constEnd() && it->strFoldedTitle == pModel->FoldedTitle())
    {
        return it->nCount;
    }
    const int nCount = pModel->CountMatches(query);
    m_hashCounts.insert(pModel, CCount{pModel->FoldedTitle(), nCount});
    return nCount;
}

CSearchFilter::CSearchFilter(QObject* pParent)
    : QAbstractProxyModel(pParent)
{
}

// The whole exchange is one reset: the old source's connections go first, so its signals can no
// longer touch the tables built for the new one. A source that is not a CMaterialModel leaves
// m_pModel null and the filter empty.
void CSearchFilter::setSourceModel(QAbstractItemModel* pSource)
{
    beginResetModel();
    for (const QMetaObject::Connection& connection : qAsConst(m_vecConnections))
    {
        disconnect(connection);
    }
    m_vecConnections.clear();
    QAbstractProxyModel::setSourceModel(pSource);
    m_pModel = qobject_cast<const CMaterialModel*>(pSource);
    if (pSource)
    {
        // The source's two reset signals form a pair here: the first begins this model's reset,
        // and onSourceReset ends it.
        m_vecConnections = {
            connect(pSource, &QAbstractItemModel::modelAboutToBeReset, this, [this]() { beginResetModel(); }),
            connect(pSource, &QAbstractItemModel::modelReset, this, &CSearchFilter::onSourceReset),
            connect(pSource, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    &CSearchFilter::onSourceRowsAboutToBeRemoved),
            connect(pSource, &QAbstractItemModel::rowsInserted, this, &CSearchFilter::onSourceRowsInserted),
            connect(pSource, &QAbstractItemModel::dataChanged, this, &CSearchFilter::onSourceDataChanged),
        };
    }
    m_vecSortKeys.clear();
    Rebuild();
    endResetModel();
}

void CSearchFilter::SetQuery(const CSearchQuery& query)
{
    if (query == m_query)
    {
        return;
    }
    // One reset, not a removal per gap between matches: the tile view lays out the tiles once.
    beginResetModel();
    m_query = query;
    Rebuild();
    endResetModel();
}

void CSearchFilter::SetCategory(const QString& strCategory)
{
    // Folded like the category in the search keys, since Accepts compares the two for equality. An
    // empty category lets all through.
    const QString strFolded = FoldForSearch(strCategory);
    if (strFolded == m_strCategory)
    {
        return;
    }
    beginResetModel();
    m_strCategory = strFolded;
    Rebuild();
    endResetModel();
}

void CSearchFilter::SetSort(ESort eSort)
{
    if (eSort != m_eSort)
    {
        m_eSort = eSort;
        // A layout change instead of a reset, so persistent indexes, such as a view's selection,
        // follow their materials.
        Reorder();
    }
}

void CSearchFilter::RecentChanged()
{
    // The Library order never asks for sort keys, so recent ranks can still be cached while
    // another order is shown. They are dropped here, or a return to Recent would reuse them.
    if (m_eSortKeys == ESort::Recent)
    {
        m_vecSortKeys.clear();
    }
    if (m_eSort == ESort::Recent)
    {
        Reorder();
    }
}

// Needs a source model. The category is tested first, and eRank is left untouched when it does not
// match.
bool CSearchFilter::Accepts(int nSourceRow, ESearchRank& eRank) const
{
    const CSearchKey& key = m_pModel->Entry(nSourceRow).searchKey;
    if (!m_strCategory.isEmpty() && key.strCategory != m_strCategory)
    {
        return false;
    }
    eRank = m_query.Rank(key, m_pModel->FoldedTitle());
    return eRank != ESearchRank::None;
}

// Gives one number per source row, smaller first. The cache is checked by sort order and row count
// only, so a change that keeps the count has to clear m_vecSortKeys itself.
const QVector<int>& CSearchFilter::SortKeys()
{
    const int nCount = m_pModel->rowCount();
    if (m_eSortKeys == m_eSort && m_vecSortKeys.size() == nCount)
    {
        return m_vecSortKeys;
    }
    m_eSortKeys = m_eSort;
    m_vecSortKeys.resize(nCount);
    if (m_eSort == ESort::Recent)
    {
        for (int i = 0; i < nCount; ++i)
        {
            const int nRank = m_fnRecentRank ? m_fnRecentRank(m_pModel->Key(), m_pModel->Entry(i).strId) : -1;
            // Not used sorts after every used one.
            m_vecSortKeys[i] = nRank < 0 ? std::numeric_limits<int>::max() : nRank;
        }
        return m_vecSortKeys;
    }
    // By name (or category, then name): each row's place in that order, ties in the library's.
    QVector<int> vecOrder(nCount);
    std::iota(vecOrder.begin(), vecOrder.end(), 0);
    const bool bCategory = m_eSort == ESort::Category;
    std::stable_sort(vecOrder.begin(), vecOrder.end(), [this, bCategory](int nLeft, int nRight) {
        const CSearchKey& keyLeft = m_pModel->Entry(nLeft).searchKey;
        const CSearchKey& keyRight = m_pModel->Entry(nRight).searchKey;
        if (bCategory && keyLeft.strCategory != keyRight.strCategory)
        {
            return keyLeft.strCategory < keyRight.strCategory;
        }
        return keyLeft.strName < keyRight.strName;
    });
    for (int i = 0; i < nCount; ++i)
    {
        // Turns the sorted list of rows into a place for each row: names c, a, b give the order 1,
        // 2, 0 and so the keys 2, 0, 1.
        m_vecSortKeys[vecOrder.at(i)] = i;
    }
    return m_vecSortKeys;
}

// Expects vecRanks parallel to vecRows, with both in source order on entry; the ranks themselves
// are not rearranged.
void CSearchFilter::OrderRows(QVector<int>& vecRows, const QVector<ESearchRank>& vecRanks)
{
    // Better matches first, each rank in one pass; the library's order within a rank.
    if (!m_query.IsEmpty())
    {
        // A counting sort: each rank is counted one slot higher, so the running sum leaves its
        // first position in its own slot. Rows 4, 7, 9 with ranks 1, 0, 1 give starts 0 and 1, and
        // the result 7, 4, 9.
        std::array<int, kRanks + 1> anStart{};
        for (const ESearchRank eRank : vecRanks)
        {
            ++anStart[size_t(eRank) + 1];
        }
        std::partial_sum(anStart.begin(), anStart.end(), anStart.begin());
        QVector<int> vecByRank(vecRows.size());
        for (int i = 0; i < vecRows.size(); ++i)
        {
            vecByRank[anStart[size_t(vecRanks.at(i))]++] = vecRows.at(i);
        }
        vecRows = std::move(vecByRank);
    }
    if (m_eSort == ESort::Library)
    {
        return;
    }
    const QVector<int>& vecKeys = SortKeys();
    // Within each rank (all one rank without a query) by the sort key.
    const auto byKey = [&vecKeys](int nLeft, int nRight) { return vecKeys.at(nLeft) < vecKeys.at(nRight); };
    if (m_query.IsEmpty())
    {
        std::stable_sort(vecRows.begin(), vecRows.end(), byKey);
        return;
    }
    // The rows are now grouped by rank, so the sorted ranks line up with them and show where each
    // group ends. Ranks 0, 1, 1 mean a group of one row, then one of two, each sorted on its own
    // so that the sort key never outweighs a better match.
    QVector<ESearchRank> vecSortedRanks = vecRanks;
    std::sort(vecSortedRanks.begin(), vecSortedRanks.end());
    auto itBegin = vecRows.begin();
    for (auto itRank = vecSortedRanks.cbegin(); itRank != vecSortedRanks.cend();)
    {
        const auto itRankEnd = std::upper_bound(itRank, vecSortedRanks.cend(), *itRank);
        const auto itEnd = itBegin + (itRankEnd - itRank);
        std::stable_sort(itBegin, itEnd, byKey);
        itBegin = itEnd;
        itRank = itRankEnd;
    }
}

// Emits nothing itself: callers wrap it in a model reset or a layout change.
void CSearchFilter::Rebuild()
{
    m_vecRows.clear();
    if (!m_pModel)
    {
        IndexRows();
        return;
    }
    const int nCount = m_pModel->rowCount();
    QVector<ESearchRank> vecRanks;
    if (m_query.IsEmpty() && m_strCategory.isEmpty())
    {
        m_vecRows.resize(nCount);
        std::iota(m_vecRows.begin(), m_vecRows.end(), 0);
    }
    else
    {
        for (int i = 0; i < nCount; ++i)
        {
            ESearchRank eRank = ESearchRank::None;
            if (Accepts(i, eRank))
            {
                m_vecRows.push_back(i);
                vecRanks.push_back(eRank);
            }
        }
    }
    if (vecRanks.size() != m_vecRows.size())
    {
        // Only the unfiltered path arrives without ranks. One common rank keeps both lists the
        // same length, and OrderRows does not read it when the query is empty.
        vecRanks.fill(ESearchRank::NamePrefix, m_vecRows.size());
    }
    OrderRows(m_vecRows, vecRanks);
    IndexRows();
}

void CSearchFilter::Reorder()
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Read after layoutAboutToBeChanged, because views may create persistent indexes in answer to
    // that signal.
    const QModelIndexList listBefore = persistentIndexList();
    QVector<int> vecSources;
    vecSources.reserve(listBefore.size());
    for (const QModelIndex& index : listBefore)
    {
        // Remembers the source row behind each index, since Rebuild overwrites the table that maps
        // them.
        vecSources.push_back(index.row() >= 0 && index.row() < m_vecRows.size() ? m_vecRows.at(index.row())
                                                                                : -1);
    }
    Rebuild();
    QModelIndexList listAfter;
    listAfter.reserve(listBefore.size());
    for (int i = 0; i < listBefore.size(); ++i)
    {
        const int nSource = vecSources.at(i);
        const int nProxy = nSource >= 0 && nSource < m_vecProxyOf.size() ? m_vecProxyOf.at(nSource) : -1;
        // A material that no longer passes the filter gets an invalid index.
        listAfter << (nProxy >= 0 ? createIndex(nProxy, listBefore.at(i).column()) : QModelIndex());
    }
    changePersistentIndexList(listBefore, listAfter);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void CSearchFilter::IndexRows()
{
    // Hidden source rows hold -1. With six source rows and 5, 2 shown, the table becomes -1, -1,
    // 1, -1, -1, 0.
    m_vecProxyOf.fill(-1, m_pModel ? m_pModel->rowCount() : 0);
    for (int i = 0; i < m_vecRows.size(); ++i)
    {
        if (m_vecRows.at(i) < m_vecProxyOf.size())
        {
            m_vecProxyOf[m_vecRows.at(i)] = i;
        }
    }
}

void CSearchFilter::onSourceReset()
{
    m_vecSortKeys.clear();
    Rebuild();
    // Ends the reset begun when the source announced its own.
    endResetModel();
}

void CSearchFilter::onSourceRowsAboutToBeRemoved(const QModelIndex& parent, int nFirst, int nLast)
{
    if (parent.isValid())
    {
        return;
    }
    m_vecSortKeys.clear();
    // The shown rows of the removed materials go, from the last; the others keep their place.
    for (int nProxy = m_vecRows.size() - 1; nProxy >= 0; --nProxy)
    {
        if (m_vecRows.at(nProxy) >= nFirst && m_vecRows.at(nProxy) <= nLast)
        {
            // Shown rows that are neighbours in the source may lie apart here, so each is
            // announced by itself.
            beginRemoveRows(QModelIndex(), nProxy, nProxy);
            m_vecRows.removeAt(nProxy);
            endRemoveRows();
        }
    }
    const int nRemoved = nLast - nFirst + 1;
    for (int& nSource : m_vecRows)
    {
        // Removing source rows 2 to 3 turns 5 into 3, while 1 stays.
        nSource -= nSource > nLast ? nRemoved : 0;
    }
    IndexRows();
}

void CSearchFilter::onSourceRowsInserted(const QModelIndex& parent, int nFirst, int nLast)
{
    if (parent.isValid() || !m_pModel)
    {
        return;
    }
    m_vecSortKeys.clear();
    const int nInserted = nLast - nFirst + 1;
    for (int& nSource : m_vecRows)
    {
        // Two rows inserted at 2 turn source row 2 into 4, while 1 stays. This comes before the
        // new rows are added, which already carry their final numbers.
        nSource += nSource >= nFirst ? nInserted : 0;
    }
    // New materials that pass join at the end; the order is taken again on the next query.
    QVector<int> vecNew;
    for (int i = nFirst; i <= nLast; ++i)
    {
        ESearchRank eRank = ESearchRank::None;
        if ((m_query.IsEmpty() && m_strCategory.isEmpty()) || Accepts(i, eRank))
        {
            vecNew.push_back(i);
        }
    }
    if (vecNew.isEmpty())
    {
        // Nothing new is shown, but the source rows have moved, so the inverse table must still be
        // renewed.
        IndexRows();
        return;
    }
    beginInsertRows(QModelIndex(), m_vecRows.size(), m_vecRows.size() + vecNew.size() - 1);
    m_vecRows += vecNew;
    IndexRows();
    endInsertRows();
}

void CSearchFilter::onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                        const QVector<int>& vecRoles)
{
    // A changed name or category: its order is taken again, its row stays (or stays out) until the
    // next query.
    if (vecRoles.isEmpty() || vecRoles.contains(Qt::DisplayRole))
    {
        m_vecSortKeys.clear();
    }
    if (m_vecRows.isEmpty() || !topLeft.isValid() || !bottomRight.isValid())
    {
        return;
    }
    if (topLeft.row() == bottomRight.row())
    {
        // A hidden row maps to an invalid index and is not announced.
        const QModelIndex index = mapFromSource(topLeft);
        if (index.isValid())
        {
            emit dataChanged(index, index, vecRoles);
        }
        return;
    }
    // A range of source rows may be scattered here by sorting and filtering, so all shown rows are
    // reported as changed.
    emit dataChanged(index(0, 0), index(m_vecRows.size() - 1, 0), vecRoles);
}

QModelIndex CSearchFilter::mapToSource(const QModelIndex& indexProxy) const
{
    if (!m_pModel || !indexProxy.isValid() || indexProxy.row() >= m_vecRows.size())
    {
        return {};
    }
    return m_pModel->index(m_vecRows.at(indexProxy.row()), indexProxy.column());
}

QModelIndex CSearchFilter::mapFromSource(const QModelIndex& indexSource) const
{
    // An index of another model is refused, as its row number would mean a different material
    // here.
    if (!indexSource.isValid() || indexSource.model() != m_pModel || indexSource.row() >= m_vecProxyOf.size())
    {
        return {};
    }
    const int nProxy = m_vecProxyOf.at(indexSource.row());
    return nProxy >= 0 ? createIndex(nProxy, indexSource.column()) : QModelIndex();
}

// The model is a flat list of one column: any valid parent, other column or row out of range gives
// an invalid index.
QModelIndex CSearchFilter::index(int nRow, int nColumn, const QModelIndex& parent) const
{
    return parent.isValid() || nRow < 0 || nRow >= m_vecRows.size() || nColumn != 0
               ? QModelIndex()
               : createIndex(nRow, nColumn);
}

QModelIndex CSearchFilter::parent(const QModelIndex& index) const
{
    Q_UNUSED(index);
    return {};
}

int CSearchFilter::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_vecRows.size();
}

int CSearchFilter::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}
} // namespace ml::view
