#pragma once

// The tiles shown of a library while searching: the materials the query finds
// (MaterialSearch.h), best matches first; in the library's own order when not searching.
//
// Its own proxy rather than a sorting filter model: a keystroke over 50,000 materials ranks each
// once and orders the matches by rank in one pass (and by a sort key computed once per content),
// where a sort of model indexes would compare them a million times.

#include "MaterialSearch.h"

#include <functional>

#include <QAbstractProxyModel>
#include <QHash>
#include <QMetaObject>
#include <QVector>

namespace ml::view
{
class CMaterialModel;

// How many materials of each library a query finds, counted once per query and content: the
// library list's counts, the notes and every selection change ask again on each keystroke.
class CMatchCounts final : public QObject
{
    Q_OBJECT

public:
    explicit CMatchCounts(QObject* pParent = nullptr);

    // Counts of the library are forgotten when its content changes.
    void Watch(const CMaterialModel* pModel);
    int Count(const CMaterialModel* pModel, const CSearchQuery& query);

private:
    struct CCount
    {
        QString strFoldedTitle; // the library's name matches too
        int nCount = 0;
    };
    CSearchQuery m_query;
    QHash<const CMaterialModel*, CCount> m_hashCounts;
};

class CSearchFilter final : public QAbstractProxyModel
{
    Q_OBJECT

public:
    explicit CSearchFilter(QObject* pParent = nullptr);

    // The order the tiles show in (best matches first while searching, whatever the order).
    enum class ESort
    {
        Library, // the library's own order
        Name,
        Category, // then name
        Recent,   // the ones used last first, then the library's order
    };
    // Where a material of the library stands among the recently used: 0 for the one used last,
    // -1 when it was not used.
    using RecentRank = std::function<int(const QString& strLibraryKey, const QString& strId)>;
    void SetRecentRank(const RecentRank& fnRank) { m_fnRecentRank = fnRank; }
    ESort Sort() const { return m_eSort; }
    // The recently used changed: their order is taken again when it is shown.
    void RecentChanged();

    void SetQuery(const CSearchQuery& query);
    const CSearchQuery& Query() const { return m_query; }
    // Only materials of this category (compared folded); empty: every category.
    void SetCategory(const QString& strCategory);
    bool FiltersCategory() const { return !m_strCategory.isEmpty(); }
    void SetSort(ESort eSort);

    // A CMaterialModel (another model shows nothing).
    void setSourceModel(QAbstractItemModel* pSource) override;
    QModelIndex mapToSource(const QModelIndex& indexProxy) const override;
    QModelIndex mapFromSource(const QModelIndex& indexSource) const override;
    QModelIndex index(int nRow, int nColumn, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;

private:
    // The rows that pass, in their order.
    void Rebuild();
    // A new order of the same rows: the selection stays.
    void Reorder();
    bool Accepts(int nSourceRow, ESearchRank& eRank) const;
    // Each source row's place in the order of m_eSort (by name, ...), computed once per content.
    const QVector<int>& SortKeys();
    void OrderRows(QVector<int>& vecRows, const QVector<ESearchRank>& vecRanks);
    void IndexRows();
    void onSourceRowsAboutToBeRemoved(const QModelIndex& parent, int nFirst, int nLast);
    void onSourceRowsInserted(const QModelIndex& parent, int nFirst, int nLast);
    void onSourceDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                             const QVector<int>& vecRoles);
    void onSourceReset();

    const CMaterialModel* m_pModel = nullptr;
    QVector<QMetaObject::Connection> m_vecConnections;
    CSearchQuery m_query;
    QString m_strCategory; // folded
    ESort m_eSort = ESort::Library;
    RecentRank m_fnRecentRank;
    QVector<int> m_vecRows;    // proxy row -> source row
    QVector<int> m_vecProxyOf; // source row -> proxy row, -1 when filtered out
    // Sort keys of m_eSortKeys for the source rows; empty when they are to be computed again.
    QVector<int> m_vecSortKeys;
    ESort m_eSortKeys = ESort::Library;
};
} // namespace ml::view
