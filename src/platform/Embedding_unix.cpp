#include "platform/Embedding.h"

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

namespace
{
xcb_connection_t* Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
    {
        return nullptr;
    }
    QPlatformNativeInterface* pNative = QGuiApplication::platformNativeInterface();
    return pNative != nullptr
               ? static_cast<xcb_connection_t*>(pNative->nativeResourceForIntegration("connection"))
               : nullptr;
}

struct CFree
{
    void operator()(void* p) const { std::free(p); }
};
} // namespace

namespace ml::platform
{
// The flags ask for a frame that a child window never gets on X11, and setting them changes the
// window's event mask, which the X server refuses for ButtonPress on another client's window.
void MarkEmbeddedViewWindow(QWindow* pViewWindow)
{
    Q_UNUSED(pViewWindow);
}

bool FocusViewWindow(quintptr hView)
{
    xcb_connection_t* pConnection = Connection();
    if (pConnection == nullptr || hView == 0)
    {
        return false;
    }
    const auto window = static_cast<xcb_window_t>(hView);
    // Focusing a window that is not viewable is an error; the view may be gone or not mapped yet.
    xcb_generic_error_t* pError = nullptr;
    const std::unique_ptr<xcb_get_window_attributes_reply_t, CFree> pAttributes(
        xcb_get_window_attributes_reply(pConnection, xcb_get_window_attributes(pConnection, window),
                                        &pError));
    std::free(pError);
    if (!pAttributes || pAttributes->map_state != XCB_MAP_STATE_VIEWABLE)
    {
        return false;
    }
    // Back to the dialog when the view's window goes away.
    pError = xcb_request_check(pConnection, xcb_set_input_focus_checked(pConnection, XCB_INPUT_FOCUS_PARENT,
                                                                        window, XCB_CURRENT_TIME));
    const bool bOk = pError == nullptr;
    std::free(pError);
    return bOk;
}

bool KeyboardFocusUnowned()
{
    xcb_connection_t* pConnection = Connection();
    if (pConnection == nullptr)
    {
        return false;
    }
    const std::unique_ptr<xcb_get_input_focus_reply_t, CFree> pReply(
        xcb_get_input_focus_reply(pConnection, xcb_get_input_focus(pConnection), nullptr));
    return pReply && (pReply->focus == XCB_NONE || pReply->focus == XCB_INPUT_FOCUS_POINTER_ROOT);
}
} // namespace ml::platform
