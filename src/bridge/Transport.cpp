// Outbound dialog messages: each is appended to the view's ordered sender, so the GUI thread
// never waits for the view and the view sees them in the order they were sent.

#include "bridge/Transport.h"

#include "CMaterialLibApplication.h"
#include "bridge/units/ViewRequest.h"
#include "platform/CopyData.h"

#include <utility>

namespace ml
{
namespace
{
// Callers test hView first. Parameter1 joins the label only when it has 1 to 64 characters:
// "SendCustomizedEvent" with "ModifyMaterialNameEvent" gives "SendCustomizedEvent
// ModifyMaterialNameEvent", while a longer text leaves the type alone.
void Post(platform::NativeWindowHandle hView, const QString& strMessageType, const QString& strParameter1,
          std::vector<char> vecBytes)
{
    // The event name tells a dropped event apart in the log.
    const QString strLabel = strParameter1.isEmpty() || strParameter1.size() > 64
                                 ? strMessageType
                                 : strMessageType + QLatin1Char(' ') + strParameter1;
    platform::QueueCopyDataBytes(hView, std::move(vecBytes), strLabel);
}
} // namespace

void PostDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType,
                       const QString& strParameter1, const QByteArray& baParameter2)
{
    // Tested before the encoding, so a message without a window costs no escaping.
    if (hView != 0)
    {
        // The encoding is made here, on the calling thread; only the finished bytes are queued.
        Post(hView, strMessageType, strParameter1,
             EncodeDialogMessageBytes(strMessageType, strParameter1, baParameter2));
    }
}

void PostDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType,
                       const QString& strParameter1, const QString& strParameter2)
{
    if (hView != 0)
    {
        Post(hView, strMessageType, strParameter1,
             EncodeDialogMessageBytes(strMessageType, strParameter1, strParameter2));
    }
}

void PostLastDialogMessage(platform::NativeWindowHandle hView, const QString& strMessageType)
{
    if (hView != 0)
    {
        platform::QueueCopyDataFirstBytes(
            hView, EncodeDialogMessageBytes(strMessageType, QString(), QString()), strMessageType);
    }
}

void PostDialogMessageStream(platform::NativeWindowHandle hView, const QString& strLabel,
                             std::size_t nReserveBytes, std::shared_ptr<platform::ICopyDataStream> pStream)
{
    if (hView != 0)
    {
        platform::QueueCopyDataStreamBytes(hView, nReserveBytes, std::move(pStream), strLabel);
    }
}
} // namespace ml

// m_hViewWnd is read on each call; while it is 0 the message is dropped, not kept for later.
void CMaterialLibApplication::SendUserMessage(const QString& strMessageType, const QString& strParameter1,
                                              const QString& strParameter2)
{
    ml::PostDialogMessage(static_cast<ml::platform::NativeWindowHandle>(m_hViewWnd), strMessageType,
                          strParameter1, strParameter2);
}

// The event name travels as Parameter1, which also puts it in the log label when short enough.
void CMaterialLibApplication::SendCustomizedEvent(const QString& strEventName, const QString& strEventText)
{
    SendUserMessage(QStringLiteral("SendCustomizedEvent"), strEventName, strEventText);
}
