/*
 * Sets the X11 input focus directly on a window's native id, over the xcb connection that Qt's
 * platform plugin already holds.
 */
#include "InputFocus.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace ml::platform
{
void TakeInputFocus(QWindow* pWindow)
{
    if (!pWindow || QGuiApplication::platformName() != QLatin1String("xcb"))
    {
        return;
    }
    // Asked for only after the platform name is known to be xcb, because the cast below cannot
    // check what it gets.
    QPlatformNativeInterface* pNative = QGuiApplication::platformNativeInterface();
    auto* pConnection =
        pNative ? static_cast<xcb_connection_t*>(pNative->nativeResourceForIntegration("connection"))
                : nullptr;
    if (!pConnection)
    {
        return;
    }
    // Reverts to the parent (the dialog) when the view's window goes away.
    xcb_set_input_focus(pConnection, XCB_INPUT_FOCUS_PARENT, xcb_window_t(pWindow->winId()),
                        XCB_CURRENT_TIME);
    // The request waits in xcb's output buffer until it is flushed.
    xcb_flush(pConnection);
}
} // namespace ml::platform
