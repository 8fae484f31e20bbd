#pragma once

// The list of libraries beside the tiles. Tiles dragged onto a library land there: onto the
// project, they are added to it.

#include <QListWidget>
#include <QStringList>

namespace ml::view
{
class CLibraryList final : public QListWidget
{
    Q_OBJECT

public:
    explicit CLibraryList(QWidget* pParent = nullptr);

    // The library key of each row is its Qt::UserRole data.
    static constexpr int kKeyRole = Qt::UserRole;
    // Rows that take dropped tiles (their keys).
    void SetDropTargets(const QStringList& listKeys) { m_listDropTargets = listKeys; }

signals:
    void tilesDropped(const QString& strTarget, const QString& strSource, const QStringList& listIds);

protected:
    void dragEnterEvent(QDragEnterEvent* pEvent) override;
    void dragMoveEvent(QDragMoveEvent* pEvent) override;
    void dropEvent(QDropEvent* pEvent) override;

private:
    QString TargetAt(const QPoint& pt) const;

    QStringList m_listDropTargets;
};
} // namespace ml::view
