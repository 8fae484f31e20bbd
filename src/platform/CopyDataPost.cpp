// The Qt face of the ordered sender: drops are warnings in the host's log.

#include "CopyData.h"
#include "Logging.h"

#include <mutex>
#include <utility>

#include <QtGlobal>

namespace ml::platform
{
namespace
{
void WarnDropped(const CCopyDataDrop& drop)
{
    qCWarning(lcTransport, "message %s (%zu bytes) to window %llu dropped: %s", drop.strLabel.c_str(),
              drop.nBytes, static_cast<unsigned long long>(drop.hTarget),
              CopyDataDropReasonText(drop.eReason));
}

void InstallReporter()
{
    static std::once_flag s_onceReporter;
    std::call_once(s_onceReporter, [] { SetCopyDataDropReporter(&WarnDropped); });
}
} // namespace

bool QueueCopyDataBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel,
                        NativeWindowHandle hSender, FnCopyDataDone fnDone)
{
    InstallReporter();
    CCopyDataMessage message;
    message.hSender = hSender;
    message.vecBytes = std::move(vecBytes);
    return QueueCopyData(hTarget, std::move(message), strLabel.toStdString(), std::move(fnDone));
}

bool QueueCopyDataFirstBytes(NativeWindowHandle hTarget, std::vector<char> vecBytes, const QString& strLabel)
{
    InstallReporter();
    CCopyDataMessage message;
    message.vecBytes = std::move(vecBytes);
    return QueueCopyDataFirst(hTarget, std::move(message), strLabel.toStdString());
}

bool QueueCopyDataStreamBytes(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                              std::shared_ptr<ICopyDataStream> pStream, const QString& strLabel)
{
    InstallReporter();
    return QueueCopyDataStream(hTarget, nReserveBytes, std::move(pStream), strLabel.toStdString());
}
} // namespace ml::platform
