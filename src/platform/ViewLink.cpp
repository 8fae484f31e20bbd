/*
 * Joins a window's copy-data receiver, set up by the constructor, with the sender to its peer.
 * Incoming messages go to fnHandler; outgoing ones that are dropped become log warnings. The
 * object name lets Of find the link from the window alone.
 */
#include "ViewLink.h"

#include "Logging.h"

#include <utility>

namespace ml::platform
{
// The link's drops are warnings in the host's log.
void WarnCopyDataDropped(const CCopyDataDrop& drop)
{
    qCWarning(lcTransport, "message %s (%zu bytes) to window %llu dropped: %s", drop.strLabel.c_str(),
              drop.nBytes, static_cast<unsigned long long>(drop.hTarget),
              CopyDataDropReasonText(drop.eReason));
}

CViewLink::CViewLink(QWidget* pWindow, FnCopyDataHandler fnHandler, const CCopyDataLimits& limits)
    : QObject(pWindow)
    , m_pWindow(pWindow)
    , m_sender(limits, &WarnCopyDataDropped)
{
    setObjectName(QLatin1String(kObjectName));
    m_bListening = AllowCopyData(pWindow, std::move(fnHandler));
}

CViewLink::~CViewLink()
{
    // The worker first: nothing it hands back may reach a window half gone.
    m_sender.Close(m_sender.Limits().nCloseGraceMs);
    // Null once the window counts as destroyed; the receiver, its direct child, then goes with it.
    if (m_pWindow)
        delete m_pWindow->findChild<QObject*>(QLatin1String(kCopyDataReceiverName),
                                              Qt::FindDirectChildrenOnly);
}

CViewLink* CViewLink::Of(QWidget* pWindow)
{
    // The class has no Q_OBJECT, so dynamic_cast, not qobject_cast, tells it from another child of
    // that name.
    return pWindow == nullptr ? nullptr
                              : dynamic_cast<CViewLink*>(pWindow->findChild<QObject*>(
                                    QLatin1String(kObjectName), Qt::FindDirectChildrenOnly));
}

void CViewLink::SetTarget(NativeWindowHandle hTarget)
{
    m_sender.SetTarget(hTarget);
}

void CViewLink::RestrictPeers(qint64 nPeerPid, bool bDescendants)
{
    // Uses the sender's current target, so SetTarget comes first.
    RestrictCopyDataPeers(m_pWindow, m_sender.Target(), nPeerPid, bDescendants);
}

} // namespace ml::platform
