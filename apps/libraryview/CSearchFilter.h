#pragma once

// The tiles shown of a library while searching: materials whose name, category or id hold the
// search text, ignoring case and accents (MaterialSearch.h).

#include <QSortFilterProxyModel>
#include <QString>

namespace ml::view
{
class CSearchFilter final : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    void SetSearchText(const QString& strText);
    // The search text as FoldForSearch leaves it; empty when not searching.
    const QString& FoldedNeedle() const { return m_strNeedle; }

protected:
    bool filterAcceptsRow(int nSourceRow, const QModelIndex& parentSource) const override;

private:
    QString m_strNeedle;
};
} // namespace ml::view
