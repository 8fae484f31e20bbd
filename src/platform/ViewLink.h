#pragma once

// One link between a window of ours and the window of the peer it talks with (the dialog and its
// view, or a view and its dialog): it owns the window's copy-data receiver, the one sender to the
// peer with its worker thread, and what is queued for the peer. A child of the window, so it goes
// with it: the worker is joined within a bound then, however the peer behaves.

#include "CopyData.h"
#include "CopyDataSender.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ml::platform
{
class CViewLink final : public QObject
{
public:
    // Lets copy data reach pWindow (AllowCopyData with fnHandler); no target yet.
    CViewLink(QWidget* pWindow, FnCopyDataHandler fnHandler,
              const CCopyDataLimits& limits = CCopyDataLimits());
    // Gives what is queued the sender's grace (the view's last message), cuts off the rest and
    // joins the worker; then the window's receiver goes.
    ~CViewLink() override;
    CViewLink(const CViewLink&) = delete;
    CViewLink& operator=(const CViewLink&) = delete;

    // The link of pWindow, if it has one.
    static CViewLink* Of(QWidget* pWindow);

    bool IsListening() const { return m_bListening; }
    // The peer's window from now on (a restarted view has another): what is queued for the earlier
    // one is cancelled, and the free QueueCopyData* functions of hTarget reach this link.
    void SetTarget(NativeWindowHandle hTarget);
    NativeWindowHandle Target() const { return m_sender.Target(); }
    // Only process nPeerPid (with bDescendants, or one below it) may talk with the window, and
    // only to such a listener is sent (RestrictCopyDataPeers).
    void RestrictPeers(qint64 nPeerPid, bool bDescendants);
    CCopyDataSender& Sender() { return m_sender; }

private:
    static constexpr const char* kObjectName = "materiallib_view_link";
    QPointer<QWidget> m_pWindow;
    CCopyDataSender m_sender;
    bool m_bListening = false;
};
} // namespace ml::platform
