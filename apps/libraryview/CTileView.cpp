/*
 * Shows a library's materials as a grid of tiles and turns wheel and drag gestures into signals. A
 * delegate paints the tiles from the model's roles, and the view lays out cells slightly larger
 * than the delegate's size hint; both follow one icon size, so a change must reach delegate, view
 * and grid together. Dragging does without Qt's drag objects: startDrag fills a list of ids, and
 * while that list is not empty the move and release handlers bypass the base class, until the
 * release emits the ids. A notice is painted on top of whatever the base class drew.
 */
#include "CTileView.h"

#include "CMaterialModel.h"
#include "CPreviewCache.h"
#include "platform/QtCompat.h"

#include <cmath>

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QWheelEvent>

namespace ml::view
{
namespace
{
constexpr int kTilePadding = 6;

// A five-pointed star from ten corners, 36 degrees apart, alternating between the full radius and
// 0.45 of it. It starts at -90 degrees, which is straight up as y grows downwards: corner 0 is the
// top tip, corner 1 an inner one at -54 degrees, corner 2 the next tip at -18.
QPainterPath StarPath(const QPointF& ptCentre, double dRadius)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i)
    {
        const double dAngle = -M_PI / 2 + i * M_PI / 5;
        const double dR = i % 2 == 0 ? dRadius : dRadius * 0.45;
        const QPointF pt(ptCentre.x() + dR * std::cos(dAngle), ptCentre.y() + dR * std::sin(dAngle));
        i == 0 ? path.moveTo(pt) : path.lineTo(pt);
    }
    path.closeSubpath();
    return path;
}

class CTileDelegate final : public QStyledItemDelegate
{
public:
    CTileDelegate(int nIconSize, bool bDark, QObject* pParent)
        : QStyledItemDelegate(pParent)
        , m_nIconSize(nIconSize)
        , m_bDark(bDark)
    {
    }

    // The three paddings of the height lie above the picture, between picture and text, and below
    // the text. An icon of 96 with a font height of 16 gives 96 + 18 + 32 = 146. UpdateGrid
    // repeats this formula, so change both together.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        Q_UNUSED(index);
        const int nWidth =
            std::max(m_nIconSize + 2 * kTilePadding, option.fontMetrics.averageCharWidth() * 14);
        return QSize(nWidth, m_nIconSize + 3 * kTilePadding + 2 * option.fontMetrics.height());
    }

    void SetIconSize(int nIconSize) { m_nIconSize = nIconSize; }

    // Later steps cover earlier ones: hover fill, picture, star, name, selection outline, focus
    // ring. The painter is shared with the other tiles, hence the save and restore around it all.
    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        pPainter->save();
        pPainter->setRenderHint(QPainter::Antialiasing);
        const QRectF rectTile = QRectF(option.rect).adjusted(2, 2, -2, -2);
        const bool bSelected = option.state & QStyle::State_Selected;
        const bool bHover = option.state & QStyle::State_MouseOver;
        const QColor colorText = m_bDark ? QColor(255, 255, 255) : QColor(30, 30, 30);
        if (bHover && !bSelected)
        {
            pPainter->setPen(Qt::NoPen);
            pPainter->setBrush(m_bDark ? QColor(255, 255, 255, 24) : QColor(0, 0, 0, 14));
            pPainter->drawRoundedRect(rectTile, 6, 6);
        }
        const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
        const QRect rectIcon(option.rect.center().x() - m_nIconSize / 2, option.rect.top() + kTilePadding,
                             m_nIconSize, m_nIconSize);
        if (!pixmap.isNull())
        {
            // Scaled into the icon square, whatever size the pixmap has; with a null pixmap the
            // place stays blank and the rest of the tile is still drawn.
            pPainter->drawPixmap(rectIcon, pixmap);
        }
        if (index.data(CMaterialModel::FavoriteRole).toBool())
        {
            // Centre and radius both use a tenth of the icon size, so the star sits in the
            // picture's top right corner and grows with it.
            const QPainterPath path =
                StarPath(QPointF(rectIcon.right() - m_nIconSize * 0.1, rectIcon.top() + m_nIconSize * 0.1),
                         m_nIconSize * 0.1);
            pPainter->setPen(QPen(QColor(120, 80, 0), 1.2));
            pPainter->setBrush(QColor(255, 196, 30));
            pPainter->drawPath(path);
        }
        const QRect rectText(option.rect.left() + kTilePadding, rectIcon.bottom() + kTilePadding,
                             option.rect.width() - 2 * kTilePadding, 2 * option.fontMetrics.height());
        const QStringList listLines =
            CTileView::TileLines(index.data(Qt::DisplayRole).toString(), option.font, rectText.width());
        pPainter->setPen(colorText);
        pPainter->setFont(option.font);
        for (int i = 0; i < listLines.size(); ++i)
        {
            pPainter->drawText(QRect(rectText.left(), rectText.top() + i * option.fontMetrics.height(),
                                     rectText.width(), option.fontMetrics.height()),
                               Qt::AlignHCenter | Qt::AlignVCenter, listLines.at(i));
        }
        if (bSelected)
        {
            // An outline, not a tint: the picture keeps the material's true colour.
            const QColor colorAccent = m_bDark ? QColor(140, 190, 255) : QColor(30, 100, 220);
            pPainter->setBrush(Qt::NoBrush);
            pPainter->setPen(QPen(colorAccent, 2.5));
            // The pen straddles its path: 1.25 pixels fall outside a rectangle 3 pixels in from
            // the item, so the stroke is not clipped by the neighbouring tile.
            pPainter->drawRoundedRect(rectTile.adjusted(1, 1, -1, -1), 6, 6);
        }
        if (option.state & QStyle::State_HasFocus)
        {
            // The keyboard's tile, selected or not: a dashed ring inside the outline.
            const QColor colorAccent = m_bDark ? QColor(140, 190, 255) : QColor(30, 100, 220);
            pPainter->setBrush(Qt::NoBrush);
            pPainter->setPen(QPen(colorAccent, 1.5, Qt::DashLine));
            // 6 pixels in from the item, which leaves a gap of about one pixel to the selection
            // outline, so both stay readable on the same tile.
            pPainter->drawRoundedRect(rectTile.adjusted(4, 4, -4, -4), 5, 5);
        }
        pPainter->restore();
    }

private:
    int m_nIconSize;
    bool m_bDark;
};
} // namespace

CTileView::CTileView(int nIconSize, bool bDark, QWidget* pParent)
    : QListView(pParent)
    , m_nIconSize(nIconSize)
    , m_bDark(bDark)
{
    setObjectName(QStringLiteral("tiles"));
    setViewMode(QListView::IconMode);
    setIconSize(QSize(nIconSize, nIconSize));
    m_pDelegate = new CTileDelegate(nIconSize, bDark, this);
    setItemDelegate(m_pDelegate);
    // Holds because sizeHint ignores the index; a size that depended on the material would break
    // the layout.
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setLayoutMode(QListView::Batched);
    setBatchSize(400);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setMouseTracking(true);
    // Has to follow setMovement: QListView switches dragging off when the movement is set to
    // Static.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    UpdateGrid();
}

// The delegate's size hint plus 8 pixels each way as the gap between tiles. With an icon of 96 and
// an average character of 7 pixels the width is max(108, 98) + 8 = 116; for small icons the 14
// characters decide.
void CTileView::UpdateGrid()
{
    const QFontMetrics metrics = fontMetrics();
    const int nWidth = std::max(m_nIconSize + 2 * kTilePadding, metrics.averageCharWidth() * 14) + 8;
    setGridSize(QSize(nWidth, m_nIconSize + 3 * kTilePadding + 2 * metrics.height() + 8));
    verticalScrollBar()->setSingleStep(std::max(8, gridSize().height() / 4));
}

void CTileView::SetTileSize(int nSize)
{
    if (nSize == m_nIconSize || nSize <= 0)
    {
        return;
    }
    m_nIconSize = nSize;
    // The cast holds as the constructor sets m_pDelegate to a CTileDelegate and nothing replaces
    // it.
    static_cast<CTileDelegate*>(m_pDelegate)->SetIconSize(nSize);
    setIconSize(QSize(nSize, nSize));
    UpdateGrid();
    // The current tile stays in sight as the grid reflows.
    if (currentIndex().isValid())
    {
        scrollTo(currentIndex());
    }
}

void CTileView::wheelEvent(QWheelEvent* pEvent)
{
    if (!(pEvent->modifiers() & Qt::ControlModifier))
    {
        // Plain scrolling drops a partial notch, so that the next Ctrl+wheel turn starts from
        // zero.
        m_nWheelAngle = 0;
        QListView::wheelEvent(pEvent);
        return;
    }
    // A notch is 120; a touch pad sends less at a time.
    m_nWheelAngle += pEvent->angleDelta().y();
    // Division rounds towards zero and the remainder keeps its sign, so both directions behave
    // alike: three events of 50 add up to 150, which makes one step and leaves 30; -150 makes -1
    // and leaves -30.
    const int nSteps = m_nWheelAngle / 120;
    m_nWheelAngle -= nSteps * 120;
    if (nSteps != 0)
    {
        // The view does not resize itself here; its size changes when SetTileSize is called.
        emit tileSizeStepped(nSteps);
    }
    pEvent->accept();
}

void CTileView::SetNotice(const QString& strText)
{
    if (strText != m_strNotice)
    {
        m_strNotice = strText;
        viewport()->update();
    }
}

QStringList CTileView::TileLines(const QString& strNameIn, const QFont& font, int nWidth)
{
    // Line breaks and tabs in a name would break the tile's two lines.
    QString strName = strNameIn;
    for (QChar& ch : strName)
    {
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator ||
            ch == QChar::ParagraphSeparator)
        {
            ch = QLatin1Char(' ');
        }
    }
    // Bounded: a name of thousands of characters lays out only what two lines can show, its
    // start and its end (the end tells copies apart).
    constexpr int kMaxShown = 400;
    if (strName.size() > kMaxShown)
    {
        // The halves are joined without a mark: of 1000 characters the first 200 and the last 200
        // remain.
        strName = strName.left(kMaxShown / 2) + strName.right(kMaxShown / 2);
    }
    const QFontMetrics metrics(font);
    QTextLayout layout(strName, font);
    QTextOption option;
    // A name without blanks still breaks at the tile's width instead of running out of it.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList listLines;
    layout.beginLayout();
    // A single line is laid out; all text after it goes to the second line as one piece and is
    // elided there. Trimming removes the blank at the break, and a name that fits yields one line.
    QTextLine line = layout.createLine();
    if (line.isValid())
    {
        line.setLineWidth(nWidth);
        const QString strFirst = strName.mid(line.textStart(), line.textLength()).trimmed();
        const QString strRest = strName.mid(line.textStart() + line.textLength()).trimmed();
        listLines << strFirst;
        if (!strRest.isEmpty())
        {
            // Cut in the middle: "Weathered Concrete 0…_9" and "…_8" stay apart.
            listLines << metrics.elidedText(strRest, Qt::ElideMiddle, nWidth);
        }
    }
    layout.endLayout();
    return listLines;
}

void CTileView::paintEvent(QPaintEvent* pEvent)
{
    QListView::paintEvent(pEvent);
    if (m_strNotice.isEmpty())
    {
        return;
    }
    QPainter painter(viewport());
    painter.setPen(m_bDark ? QColor(235, 238, 242) : QColor(70, 70, 70));
    QFont font = painter.font();
    font.setPointSizeF(font.pointSizeF() * 1.15);
    painter.setFont(font);
    const QRect rect = viewport()->rect().adjusted(24, 24, -24, -24);
    painter.drawText(rect, Qt::AlignCenter | Qt::TextWordWrap, m_strNotice);
}

bool CTileView::viewportEvent(QEvent* pEvent)
{
    // The hover frame follows the pointer.
    if (pEvent->type() == QEvent::HoverLeave || pEvent->type() == QEvent::HoverMove)
    {
        viewport()->update();
    }
    return QListView::viewportEvent(pEvent);
}

void CTileView::startDrag(Qt::DropActions supportedActions)
{
    Q_UNUSED(supportedActions);
    // The drag stays inside the view's own window: embedded in another process's window, the
    // window is no drop site that a system drag could find.
    m_listDragged.clear();
    // The whole selection is dragged, not just the tile under the pointer. With nothing selected
    // the list stays empty, which means no drag.
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
    {
        m_listDragged << index.data(CMaterialModel::IdRole).toString();
    }
    if (m_listDragged.isEmpty())
    {
        return;
    }
    // With the grab, moves and the release arrive here even when the pointer is outside the view.
    viewport()->grabMouse(Qt::DragCopyCursor);
}

void CTileView::mouseMoveEvent(QMouseEvent* pEvent)
{
    // During a drag the base class must not see the moves, or it would change the selection or
    // start another drag.
    if (m_listDragged.isEmpty())
    {
        QListView::mouseMoveEvent(pEvent);
    }
}

void CTileView::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (m_listDragged.isEmpty())
    {
        QListView::mouseReleaseEvent(pEvent);
        return;
    }
    viewport()->releaseMouse();
    // Copied and cleared before the signal, and the mouse is freed first: a slot may open a
    // dialog, and by then the view must be out of its drag state.
    const QStringList listIds = m_listDragged;
    m_listDragged.clear();
    emit tilesDropped(ml::GlobalPos(*pEvent), listIds);
}
} // namespace ml::view
