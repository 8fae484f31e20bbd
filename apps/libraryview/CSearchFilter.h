#pragma once

// The tiles shown of a library while searching: the materials the query finds
// (MaterialSearch.h), best matches first; in the library's own order when not searching.

#include "MaterialSearch.h"

#include <functional>

#include <QSortFilterProxyModel>
#include <QVector>

namespace ml::view
{
class CMaterialModel;

class CSearchFilter final : public QSortFilterProxyModel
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

protected:
    bool filterAcceptsRow(int nSourceRow, const QModelIndex& parentSource) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void Reorder();
    int RecentRankOf(const CMaterialModel* pModel, int nRow) const;

    CSearchQuery m_query;
    QString m_strCategory; // folded
    ESort m_eSort = ESort::Library;
    RecentRank m_fnRecentRank;
    // The recent ranks of m_pRecentModel's rows, while sorting by them.
    mutable QVector<int> m_vecRecentRanks;
    mutable const CMaterialModel* m_pRecentModel = nullptr;
    // Each source row's rank, filled as the rows are filtered: ordering reads it, not the texts.
    mutable QVector<ESearchRank> m_vecRanks;
};
} // namespace ml::view
