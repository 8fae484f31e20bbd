// Outbound dialog messages: each leaves on a worker of its own, so the GUI thread never waits
// for the view.

#include "CMaterialLibApplication.h"
#include "bridge/units/ViewRequest.h"
#include "platform/CopyDataCore.h"

void CMaterialLibApplication::SendUserMessage(const QString& strMessageType, const QString& strParameter1,
                                              const QString& strParameter2)
{
    if (m_hViewWnd == 0)
    {
        return;
    }
    const QByteArray bytes = ml::EncodeDialogMessage(strMessageType, strParameter1, strParameter2).toUtf8();
    ml::platform::PostCopyData(static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd),
                               std::vector<char>(bytes.constBegin(), bytes.constEnd()));
}

void CMaterialLibApplication::SendCustomizedEvent(const QString& strEventName, const QString& strEventText)
{
    SendUserMessage(QStringLiteral("SendCustomizedEvent"), strEventName, strEventText);
}
