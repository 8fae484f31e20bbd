#pragma once

// What differs between Qt 5.15 and Qt 6 for this tree, in one place. Everything else is
// written against the API the two share.

#include <QDialog>
#include <QMouseEvent>
#include <QPoint>
#include <QtGlobal>

namespace ml
{
// The result slot of QWidget::nativeEvent and QWindowSystemInterface::handleNativeEvent.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using NativeEventResult = qintptr;
#else
using NativeEventResult = long;
#endif

// The pointer's global position of a mouse event, in whole pixels.
inline QPoint GlobalPos(const QMouseEvent& event)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return event.globalPosition().toPoint();
#else
    return event.globalPos();
#endif
}

// QDialog::done() as Qt 5 does it: the result, hide, the signals. Qt 6.3 and later close the
// dialog instead, which destroys its native window; that takes the embedded view's window with
// it and gives the next show a window id that the view does not know.
inline void DoneKeepingNativeWindow(QDialog& dialog, int nResult)
{
    dialog.setResult(nResult);
    dialog.hide();
    if (nResult == QDialog::Accepted)
        emit dialog.accepted();
    else if (nResult == QDialog::Rejected)
        emit dialog.rejected();
    emit dialog.finished(nResult);
}
} // namespace ml
