#include "platform/Embedding.h"
#include "platform/QtCompat.h"

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>

namespace
{
// Qt's own X connection where Qt lends it publicly, else one of our own for the call: the focus
// is the server's, whichever client sets it.
class CXcbConnection
{
public:
    CXcbConnection()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
        {
            return;
        }
        m_pConnection = static_cast<xcb_connection_t*>(ml::QtX11Connection());
        if (m_pConnection == nullptr)
        {
            m_pOwned = xcb_connect(nullptr, nullptr);
            if (xcb_connection_has_error(m_pOwned) == 0)
            {
                m_pConnection = m_pOwned;
            }
        }
    }
    ~CXcbConnection()
    {
        if (m_pOwned != nullptr)
        {
            xcb_disconnect(m_pOwned);
        }
    }
    CXcbConnection(const CXcbConnection&) = delete;
    CXcbConnection& operator=(const CXcbConnection&) = delete;
    xcb_connection_t* Get() const { return m_pConnection; }

private:
    xcb_connection_t* m_pConnection = nullptr;
    xcb_connection_t* m_pOwned = nullptr;
};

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
    const CXcbConnection connection;
    xcb_connection_t* pConnection = connection.Get();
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
    const CXcbConnection connection;
    xcb_connection_t* pConnection = connection.Get();
    if (pConnection == nullptr)
    {
        return false;
    }
    const std::unique_ptr<xcb_get_input_focus_reply_t, CFree> pReply(
        xcb_get_input_focus_reply(pConnection, xcb_get_input_focus(pConnection), nullptr));
    return pReply && (pReply->focus == XCB_NONE || pReply->focus == XCB_INPUT_FOCUS_POINTER_ROOT);
}
bool ViewParentsBeforeId()
{
    return true;
}
void ReleaseViewWindow(quintptr)
{
    // Messages reach the view by its socket, which outlives its window.
}

void UseRasterWindowsOnly()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
    {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
}
} // namespace ml::platform
