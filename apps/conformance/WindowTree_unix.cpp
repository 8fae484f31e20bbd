/*
 * Asks the X server through XCB for a window's parent, on a connection opened and closed within
 * the call.
 */
#include "WindowTree.h"

#include <cstdlib>
#include <xcb/xcb.h>

#include <QGuiApplication>

namespace ml::kit
{
quint64 ParentOfWindow(quint64 nWindow)
{
    // X window ids have 32 bits; the cast below would cut 0x100000001 to 1 and ask about another
    // window.
    if (nWindow == 0 || nWindow > 0xffffffffu)
    {
        return 0;
    }
    // A connection of our own: the answer must come from the server, not from Qt's cache.
    xcb_connection_t* pConnection = xcb_connect(nullptr, nullptr);
    if (!pConnection || xcb_connection_has_error(pConnection))
    {
        // A failed xcb_connect still returns an object that xcb_disconnect must free.
        if (pConnection)
        {
            xcb_disconnect(pConnection);
        }
        return 0;
    }
    quint64 nParent = 0;
    xcb_query_tree_reply_t* pReply =
        xcb_query_tree_reply(pConnection, xcb_query_tree(pConnection, xcb_window_t(nWindow)), nullptr);
    if (pReply)
    {
        nParent = pReply->parent;
        // The reply belongs to the caller, and XCB allocates it with malloc.
        std::free(pReply);
    }
    xcb_disconnect(pConnection);
    return nParent;
}

bool CanAskParents(QString& strWhy)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
    {
        strWhy = QStringLiteral("no X server (platform %1)").arg(QGuiApplication::platformName());
        return false;
    }
    return true;
}

bool ParentsAfterId()
{
    return false;
}
} // namespace ml::kit
