#include "CSearchFilter.h"

#include "CMaterialModel.h"

#include <limits>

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
    m_vecRecentRanks.clear();
    endResetModel();
    Reorder();
}

void CSearchFilter::SetCategory(const QString& strCategory)
{
    const QString strFolded = FoldForSearch(strCategory);
    if (strFolded == m_strCategory)
    {
        return;
    }
    beginResetModel();
    m_strCategory = strFolded;
    m_vecRanks.clear();
    endResetModel();
    Reorder();
}

void CSearchFilter::SetSort(ESort eSort)
{
    if (eSort == m_eSort)
    {
        return;
    }
    m_eSort = eSort;
    m_vecRecentRanks.clear();
    // A new order of the same rows.
    sort(-1);
    Reorder();
}

int CSearchFilter::RecentRankOf(const CMaterialModel* pModel, int nRow) const
{
    // Looked up once per sort, not once per comparison.
    if (m_pRecentModel != pModel || m_vecRecentRanks.size() != pModel->rowCount())
    {
        m_pRecentModel = pModel;
        m_vecRecentRanks.resize(pModel->rowCount());
        for (int i = 0; i < pModel->rowCount(); ++i)
        {
            const int nRank = m_fnRecentRank(pModel->Key(), pModel->Entry(i).strId);
            // Not used sorts after every used one.
            m_vecRecentRanks[i] = nRank < 0 ? std::numeric_limits<int>::max() : nRank;
        }
    }
    return m_vecRecentRanks.at(nRow);
}

void CSearchFilter::RecentChanged()
{
    m_vecRecentRanks.clear();
    if (m_eSort == ESort::Recent)
    {
        sort(-1);
        Reorder();
    }
}

void CSearchFilter::Reorder()
{
    // The library's own order needs no sort; once sorting, each reset sorts by itself.
    const int nColumn = m_query.IsEmpty() && m_eSort == ESort::Library ? -1 : 0;
    if (sortColumn() != nColumn)
    {
        sort(nColumn);
    }
}

bool CSearchFilter::filterAcceptsRow(int nSourceRow, const QModelIndex& parentSource) const
{
    Q_UNUSED(parentSource);
    if (m_query.IsEmpty() && m_strCategory.isEmpty())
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
    const CSearchKey& key = pModel->Entry(nSourceRow).searchKey;
    if (!m_strCategory.isEmpty() && key.strCategory != m_strCategory)
    {
        m_vecRanks[nSourceRow] = ESearchRank::None;
        return false;
    }
    const ESearchRank eRank = m_query.Rank(key, pModel->FoldedTitle());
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
    if (!m_query.IsEmpty() && rankOf(nLeft) != rankOf(nRight))
    {
        return rankOf(nLeft) < rankOf(nRight);
    }
    const auto* pModel = qobject_cast<const CMaterialModel*>(sourceModel());
    if (pModel && m_eSort == ESort::Recent && m_fnRecentRank && nLeft < pModel->rowCount() &&
        nRight < pModel->rowCount())
    {
        const int nUseLeft = RecentRankOf(pModel, nLeft);
        const int nUseRight = RecentRankOf(pModel, nRight);
        if (nUseLeft != nUseRight)
        {
            return nUseLeft < nUseRight;
        }
    }
    else if (pModel && m_eSort != ESort::Library && nLeft < pModel->rowCount() && nRight < pModel->rowCount())
    {
        const CSearchKey& keyLeft = pModel->Entry(nLeft).searchKey;
        const CSearchKey& keyRight = pModel->Entry(nRight).searchKey;
        if (m_eSort == ESort::Category && keyLeft.strCategory != keyRight.strCategory)
        {
            return keyLeft.strCategory < keyRight.strCategory;
        }
        if (keyLeft.strName != keyRight.strName)
        {
            return keyLeft.strName < keyRight.strName;
        }
    }
    // Equal ones keep the library's order.
    return nLeft < nRight;
}
} // namespace ml::view
