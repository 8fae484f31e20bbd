#pragma once

// What differs between Qt 5.15 and Qt 6 for this tree, in one place (with QtCompat.cpp).
// Everything else is written against the API the two share.

#include <QPoint>
#include <QString>
#include <QtGlobal>

class QDialog;
class QMouseEvent;

namespace ml
{
// The result slot of QWidget::nativeEvent.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
using NativeEventResult = qintptr;
#else
using NativeEventResult = long;
#endif

// The pointer's global position of a mouse event, in whole pixels.
QPoint GlobalPos(const QMouseEvent& event);

// QDialog::done() as Qt 5 does it: the result, hide, the signals. Qt 6.3 and later close the
// dialog instead, which destroys its native window; that takes the embedded view's window with
// it and gives the next show a window id that the view does not know.
void DoneKeepingNativeWindow(QDialog& dialog, int nResult);

// Texts follow the screen's DPI and pictures its pixel ratio (always so under Qt 6); before the
// application object is made.
void EnableHighDpi();

// The folder of Qt's plugins.
QString QtPluginsFolder();

// Qt's X connection (an xcb_connection_t*) where public API gives it (Qt 6 on xcb); else null.
void* QtX11Connection();
} // namespace ml
