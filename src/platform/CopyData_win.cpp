#include "CopyData.h"
#include "CopyDataCore_win.h"

#include <QWidget>

namespace ml::platform
{
bool AllowCopyData(QWidget* pWindow, FnCopyDataHandler /*fnHandler*/)
{
    if (pWindow == nullptr)
    {
        return false;
    }
    return AllowCopyDataForWindow(static_cast<NativeWindowHandle>(pWindow->winId()));
}

void RestrictCopyDataPeers(QWidget* /*pWindow*/, NativeWindowHandle /*hTarget*/, qint64 /*nPeerPid*/,
                           bool /*bDescendants*/)
{
    // WM_COPYDATA names no sending process; the per-window message filter is what there is.
}

void RestrictCopyDataPeersToParent(QWidget* /*pWindow*/, NativeWindowHandle /*hTarget*/)
{
}

std::int64_t HandledReply()
{
    return 0;
}

bool ReadCopyDataEvent(const QByteArray& eventType, void* pMessage, CCopyDataMessage& message)
{
    // Qt hands a MSG* under this event type.
    return eventType == "windows_generic_MSG" && DecodeCopyDataMsg(pMessage, message);
}

// Windows names windows, not sockets: there is no folder.
QString PrivateCopyDataFolderText()
{
    return QString();
}

bool UseCopyDataFolderText(const QString& /*strFolder*/)
{
    return false;
}

QString ExecutableFolderText()
{
    return QString::fromStdString(ExecutableFolder());
}
} // namespace ml::platform
