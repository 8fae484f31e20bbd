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
    // The key of the drop target at that point of the screen; empty when there is none.
    QString DropTargetAt(const QPoint& ptGlobal) const;

private:
    QStringList m_listDropTargets;
};
} // namespace ml::view
