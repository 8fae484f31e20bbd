// The frameless frame: moving by the interior, resizing by the 5-pixel band, cursor shapes
// and the tint.

#include "CMaterialLibApplication.h"
#include "platform/QtCompat.h"
#include "shell/units/FrameRules.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace
{
QRect AvailableGeometryAt(const QPoint& ptGlobal)
{
    QScreen* pScreen = QGuiApplication::screenAt(ptGlobal);
    if (pScreen == nullptr)
    {
        pScreen = QGuiApplication::primaryScreen();
    }
    return pScreen != nullptr ? pScreen->availableGeometry() : QRect();
}
} // namespace

int CMaterialLibApplication::countCol(QPoint pt)
{
    return ml::CountCol(pt, size());
}

int CMaterialLibApplication::countFlag(QPoint pt, int nCol)
{
    return ml::CountFlag(pt, size(), nCol);
}

void CMaterialLibApplication::setCursorType(int nFlag)
{
    setCursor(ml::CursorShapeForFlag(nFlag));
}

void CMaterialLibApplication::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
    {
        return;
    }
    m_bLeftPressed = true;
    m_ptLastGlobalPos = ml::GlobalPos(*pEvent);
    m_nZoneFlag = countFlag(pEvent->pos(), countCol(pEvent->pos()));
}

void CMaterialLibApplication::mouseReleaseEvent(QMouseEvent* /*pEvent*/)
{
    m_bLeftPressed = false;
    setCursor(Qt::ArrowCursor);
}

void CMaterialLibApplication::mouseDoubleClickEvent(QMouseEvent* /*pEvent*/)
{
    // The second press of a double click starts neither a move nor a resize.
}

void CMaterialLibApplication::mouseMoveEvent(QMouseEvent* pEvent)
{
    const int nFlag = countFlag(pEvent->pos(), countCol(pEvent->pos()));
    if (!m_bLeftPressed)
    {
        setCursorType(nFlag);
        return;
    }
    const QPoint ptGlobal = ml::GlobalPos(*pEvent);
    const QRect rcAvailable = AvailableGeometryAt(ptGlobal);
    const QPoint ptDelta = ptGlobal - m_ptLastGlobalPos;
    if (m_nZoneFlag == ml::kMoveZone)
    {
        move(ml::ClampMove(pos() + ptDelta, width(), rcAvailable));
    }
    else
    {
        setGeometry(ml::ResizeGeometry(geometry(), m_nZoneFlag, m_ptLastGlobalPos, ptDelta, rcAvailable));
    }
    m_ptLastGlobalPos = ptGlobal;
}

void CMaterialLibApplication::paintEvent(QPaintEvent* /*pEvent*/)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 150, 10));
}

void CMaterialLibApplication::showEvent(QShowEvent* /*pEvent*/)
{
    // Keeps the place that construction or the user gave the dialog. A view that stopped while
    // the dialog was away is started again.
    RestartView(false);
}
