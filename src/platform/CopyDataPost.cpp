// The Qt face of the ordered sender: the forwarders to the link of a window.

#include "CopyData.h"
#include "Logging.h"

#include <utility>

#include <QtGlobal>

namespace ml::platform
{
namespace
{
bool Forwarded(bool bQueued, NativeWindowHandle hTarget, const QString& strLabel)
{
    // A message to a window without a link names none in the sender's own report.
    if (!bQueued && hTarget != 0)
        qCDebug(lcTransport, "message %s to window %llu not queued", qUtf8Printable(strLabel),
                static_cast<unsigned long long>(hTarget));
    return bQueued;
}
} // namespace

bool QueueCopyDataBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel,
                        NativeWindowHandle hSender, FnCopyDataDone fnDone)
{
    CCopyDataMessage message;
    message.hSender = hSender;
    message.vecBytes = std::move(vecBytes);
    return Forwarded(QueueCopyData(hTarget, std::move(message), strLabel.toStdString(), std::move(fnDone)),
                     hTarget, strLabel);
}

bool QueueCopyDataFirstBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel)
{
    CCopyDataMessage message;
    message.vecBytes = std::move(vecBytes);
    return Forwarded(QueueCopyDataFirst(hTarget, std::move(message), strLabel.toStdString()), hTarget,
                     strLabel);
}

bool QueueCopyDataStreamBytes(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                              std::shared_ptr<ICopyDataStream> pStream, const QString& strLabel)
{
    return Forwarded(QueueCopyDataStream(hTarget, nReserveBytes, std::move(pStream), strLabel.toStdString()),
                     hTarget, strLabel);
}
} // namespace ml::platform
