/*
 * Turns a request into compact JSON, hands it to the platform's send queue for the target window
 * and reports the outcome through signals. The completion callback reaches the sender through a
 * shared, mutex-guarded pointer and then its event loop, so requestDone and idle are emitted on
 * the sender's own thread. The pending count covers requests from queueing until their outcome is
 * handled.
 */
#include "CRequestSender.h"

#include "platform/CopyData.h"

#include <mutex>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

namespace ml::view
{
// Outlives the sender: the link's worker may still report after it is gone.
struct CRequestSender::CShared
{
    std::mutex mutex;
    CRequestSender* pOwner = nullptr; // cleared under the mutex when the sender goes
};

CRequestSender::CRequestSender(ml::platform::NativeWindowHandle hTarget,
                               ml::platform::NativeWindowHandle hSelf, QObject* pParent)
    : QObject(pParent)
    , m_hTarget(hTarget)
    , m_hSelf(hSelf)
    , m_pShared(std::make_shared<CShared>())
{
    m_pShared->pOwner = this;
}

CRequestSender::~CRequestSender()
{
    // Waits for a callback that is posting right now; later ones find a null owner and return.
    std::lock_guard<std::mutex> lock(m_pShared->mutex);
    m_pShared->pOwner = nullptr;
}

bool CRequestSender::Send(const QString& strType, const QString& strParameter)
{
    if (m_hTarget == 0)
    {
        return false;
    }
    QJsonObject jsonRequest;
    jsonRequest.insert(QStringLiteral("MessageType"), strType);
    jsonRequest.insert(QStringLiteral("ParameterStr"), strParameter);
    const QByteArray bytes = QJsonDocument(jsonRequest).toJson(QJsonDocument::Compact);
    auto fnDone = [pShared = m_pShared, strType](std::optional<std::int64_t> result) {
        std::lock_guard<std::mutex> lock(pShared->mutex);
        CRequestSender* pSender = pShared->pOwner;
        if (pSender == nullptr)
        {
            return;
        }
        const bool bDelivered = result.has_value();
        const qint64 nResult = result.value_or(0);
        // Posted with the mutex held, so the sender cannot go before the event is queued; Qt drops
        // events still pending for a destroyed object.
        QMetaObject::invokeMethod(
            pSender,
            [pSender, strType, bDelivered, nResult]() { pSender->onDone(strType, bDelivered, nResult); },
            Qt::QueuedConnection);
    };
    // The worker keeps the dialog's order; past its bounds the request is dropped and logged.
    if (!ml::platform::QueueCopyDataBytes(m_hTarget, std::vector<char>(bytes.begin(), bytes.end()), strType,
                                          m_hSelf, std::move(fnDone)))
    {
        return false;
    }
    // A request finished at once still waits for the event loop in onDone, so the count rises
    // before it falls.
    ++m_nPending;
    return true;
}

void CRequestSender::onDone(const QString& strType, bool bDelivered, qint64 nResult)
{
    --m_nPending;
    emit requestDone(strType, bDelivered, nResult);
    // A slot of requestDone may have sent again, and idle then waits for that request too.
    if (m_nPending == 0)
    {
        emit idle();
    }
}
} // namespace ml::view
