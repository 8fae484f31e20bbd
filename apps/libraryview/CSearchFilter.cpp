#include "CSearchFilter.h"

#include "CMaterialModel.h"
#include "MaterialSearch.h"

namespace ml::view
{
void CSearchFilter::SetSearchText(const QString& strText)
{
    const QString strNeedle = FoldForSearch(strText.trimmed());
    if (strNeedle == m_strNeedle)
    {
        return;
    }
    // One reset, not a removal per gap between matches: the tile view lays out 50,000 tiles
    // once instead of once per removed range.
    beginResetModel();
    m_strNeedle = strNeedle;
    endResetModel();
}

bool CSearchFilter::filterAcceptsRow(int nSourceRow, const QModelIndex& parentSource) const
{
    if (m_strNeedle.isEmpty())
    {
        return true;
    }
    // The entry itself, not a QVariant per row: 50,000 rows are filtered per keystroke.
    if (const auto* pModel = qobject_cast<const CMaterialModel*>(sourceModel()))
    {
        return nSourceRow < pModel->rowCount() &&
               MatchesSearch(pModel->Entry(nSourceRow).strSearchKey, m_strNeedle);
    }
    return MatchesSearch(
        sourceModel()->index(nSourceRow, 0, parentSource).data(CMaterialModel::SearchKeyRole).toString(),
        m_strNeedle);
}
} // namespace ml::view
