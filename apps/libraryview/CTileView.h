#pragma once

// The tiles of one library: a lit sphere per material with its name in two lines, a border
// around the selected ones (never a tint: the selected material's colour stays true), a star on
// favourites, and a sentence in place of the grid while it loads, is empty or has no matches.

#include <QListView>
#include <QString>
#include <QStringList>
#include <QStyledItemDelegate>

namespace ml::view
{
class CTileView final : public QListView
{
    Q_OBJECT

public:
    CTileView(int nIconSize, bool bDark, QWidget* pParent = nullptr);

    // A sentence shown over the empty grid; the empty text shows the tiles.
    void SetNotice(const QString& strText);
    const QString& Notice() const { return m_strNotice; }
    // Grid and tile sizes from the icon size and the font: texts fit at any DPI.
    void UpdateGrid();
    int TileSize() const { return m_nIconSize; }
    void SetTileSize(int nSize);

    // Two lines of the name, the second elided where it does not fit: what a tile shows.
    static QStringList TileLines(const QString& strName, const QFont& font, int nWidth);

signals:
    // Dragged tiles let go at a point of the screen (ids of the shown library).
    void tilesDropped(const QPoint& ptGlobal, const QStringList& listIds);
    // Ctrl+wheel: larger tiles (nSteps > 0) or smaller, one step per notch.
    void tileSizeStepped(int nSteps);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void startDrag(Qt::DropActions supportedActions) override;
    bool viewportEvent(QEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;

private:
    int m_nIconSize;
    bool m_bDark;
    QStyledItemDelegate* m_pDelegate = nullptr;
    QString m_strNotice;
    QStringList m_listDragged; // ids while tiles are dragged
    int m_nWheelAngle = 0;     // Ctrl+wheel turned short of a notch (touch pads)
};
} // namespace ml::view
