#include "CLibraryList.h"

#include "CTileView.h"

#include <QDragEnterEvent>
#include <QMimeData>

namespace ml::view
{
CLibraryList::CLibraryList(QWidget* pParent)
    : QListWidget(pParent)
{
    setObjectName(QStringLiteral("libraries"));
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideRight);
}

QString CLibraryList::TargetAt(const QPoint& pt) const
{
    const QListWidgetItem* pItem = itemAt(pt);
    const QString strKey = pItem ? pItem->data(kKeyRole).toString() : QString();
    return m_listDropTargets.contains(strKey) ? strKey : QString();
}

void CLibraryList::dragEnterEvent(QDragEnterEvent* pEvent)
{
    if (pEvent->mimeData()->hasFormat(QLatin1String(CTileView::kMimeType)))
    {
        pEvent->acceptProposedAction();
        return;
    }
    pEvent->ignore();
}

void CLibraryList::dragMoveEvent(QDragMoveEvent* pEvent)
{
    if (pEvent->mimeData()->hasFormat(QLatin1String(CTileView::kMimeType)) &&
        !TargetAt(pEvent->pos()).isEmpty())
    {
        pEvent->setDropAction(Qt::CopyAction);
        pEvent->accept();
        return;
    }
    pEvent->ignore();
}

void CLibraryList::dropEvent(QDropEvent* pEvent)
{
    const QString strTarget = TargetAt(pEvent->pos());
    if (strTarget.isEmpty() || !pEvent->mimeData()->hasFormat(QLatin1String(CTileView::kMimeType)))
    {
        pEvent->ignore();
        return;
    }
    QStringList listLines = QString::fromUtf8(pEvent->mimeData()->data(QLatin1String(CTileView::kMimeType)))
                                .split(QLatin1Char('\n'));
    const QString strSource = listLines.isEmpty() ? QString() : listLines.takeFirst();
    pEvent->setDropAction(Qt::CopyAction);
    pEvent->accept();
    emit tilesDropped(strTarget, strSource, listLines);
}
} // namespace ml::view
