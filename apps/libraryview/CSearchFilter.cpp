#include "CSearchFilter.h"

#include "CMaterialModel.h"

namespace ml::view
{
CSearchFilter::CSearchFilter(QObject* pParent)
    : QSortFilterProxyModel(pParent)
{
    // Ordered only while searching; the rows of a change keep their place until the next query.
    setDynamicSortFilter(false);
}

void CSearchFilter::SetQuery(const CSearchQuery& query)
{
    if (query == m_query)
    {
        return;
    }
    // One reset, not a removal per gap between matches: the tile view lays out 50,000 tiles
    // once instead of once per removed range.
    beginResetModel();
    m_query = query;
    m_vecRanks.clear();
    endResetModel();
    // Without a query the library's own order; once sorting, each reset sorts by itself.
    const int nColumn = m_query.IsEmpty() ? -1 : 0;
    if (sortColumn() != nColumn)
    {
        sort(nColumn);
    }
}

bool CSearchFilter::filterAcceptsRow(int nSourceRow, const QModelIndex& parentSource) const
{
    Q_UNUSED(parentSource);
    if (m_query.IsEmpty())
    {
        return true;
    }
    // The entry itself, not a QVariant per row: 50,000 rows are filtered per keystroke.
    const auto* pModel = qobject_cast<const CMaterialModel*>(sourceModel());
    if (!pModel || nSourceRow >= pModel->rowCount())
    {
        return false;
    }
    if (m_vecRanks.size() != pModel->rowCount())
    {
        m_vecRanks.resize(pModel->rowCount());
    }
    const ESearchRank eRank = m_query.Rank(pModel->Entry(nSourceRow).searchKey, pModel->FoldedTitle());
    m_vecRanks[nSourceRow] = eRank;
    return eRank != ESearchRank::None;
}

bool CSearchFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const int nLeft = left.row();
    const int nRight = right.row();
    const auto rankOf = [this](int nRow) {
        return nRow >= 0 && nRow < m_vecRanks.size() ? m_vecRanks.at(nRow) : ESearchRank::None;
    };
    // Equal ranks keep the library's order.
    return rankOf(nLeft) != rankOf(nRight) ? rankOf(nLeft) < rankOf(nRight) : nLeft < nRight;
}
} // namespace ml::view
