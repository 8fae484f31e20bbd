/*
 * Sets up the library sidebar and maps a screen point to a drop target's key.
 */
#include "CLibraryList.h"

namespace ml::view
{
CLibraryList::CLibraryList(QWidget* pParent)
    : QListWidget(pParent)
{
    setObjectName(QStringLiteral("libraries"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
}

QString CLibraryList::DropTargetAt(const QPoint& ptGlobal) const
{
    const QPoint pt = viewport()->mapFromGlobal(ptGlobal);
    // Below the last row itemAt gives null, so the key stays empty and matches no target.
    const QListWidgetItem* pItem = viewport()->rect().contains(pt) ? itemAt(pt) : nullptr;
    const QString strKey = pItem ? pItem->data(kKeyRole).toString() : QString();
    return m_listDropTargets.contains(strKey) ? strKey : QString();
}
} // namespace ml::view
