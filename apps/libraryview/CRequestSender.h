#pragma once

// Sends view requests to the dialog's window through the view's link to it (platform/ViewLink.h:
// one worker, one kept connection), in the order they were made. The dialog answers a request only
// when its handler has finished, and its answer may arrive while the send still waits, so the
// GUI thread never makes the blocking call.

#include "platform/CopyDataCore.h"

#include <memory>

#include <QObject>
#include <QString>

namespace ml::view
{
class CRequestSender final : public QObject
{
    Q_OBJECT

public:
    CRequestSender(ml::platform::NativeWindowHandle hTarget, ml::platform::NativeWindowHandle hSelf,
                   QObject* pParent = nullptr);
    // Does not wait for a send in progress: the link's worker finishes it, and is joined when
    // the link goes with the view's window.
    ~CRequestSender() override;

    bool HasTarget() const { return m_hTarget != 0; }
    // Queues {"MessageType", "ParameterStr"}; false when there is no dialog, the send queue is
    // past its bounds or the dialog stopped answering (logged).
    bool Send(const QString& strType, const QString& strParameter);
    // Requests queued or being delivered.
    int Pending() const { return m_nPending; }

signals:
    // bDelivered false: the dialog could not be reached within the waits; nResult is its reply.
    void requestDone(const QString& strType, bool bDelivered, qint64 nResult);
    void idle();

private:
    struct CShared;
    void onDone(const QString& strType, bool bDelivered, qint64 nResult);

    ml::platform::NativeWindowHandle m_hTarget;
    ml::platform::NativeWindowHandle m_hSelf;
    std::shared_ptr<CShared> m_pShared;
    int m_nPending = 0;
};
} // namespace ml::view
