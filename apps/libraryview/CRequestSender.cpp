#include "CRequestSender.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

namespace ml::view
{
// Shared by the sender and its worker, so that the worker may outlive the sender.
struct CRequestSender::CShared
{
    struct CItem
    {
        QString strType;
        std::vector<char> vecBytes;
    };

    std::mutex mutex;
    std::condition_variable cvWork;
    std::deque<CItem> queueItems;
    bool bStop = false;
    CRequestSender* pOwner = nullptr; // cleared under the mutex when the sender goes
    ml::platform::NativeWindowHandle hTarget = 0;
    ml::platform::NativeWindowHandle hSelf = 0;

    void Run()
    {
        for (;;)
        {
            CItem item;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cvWork.wait(lock, [this]() { return bStop || !queueItems.empty(); });
                if (bStop)
                {
                    return;
                }
                item = std::move(queueItems.front());
                queueItems.pop_front();
            }
            ml::platform::CCopyDataMessage message;
            message.hSender = hSelf;
            message.vecBytes = std::move(item.vecBytes);
            const std::optional<std::int64_t> result = ml::platform::SendCopyData(hTarget, message);
            std::lock_guard<std::mutex> lock(mutex);
            if (pOwner)
            {
                CRequestSender* pSender = pOwner;
                const QString strType = item.strType;
                const bool bDelivered = result.has_value();
                const qint64 nResult = result.value_or(0);
                QMetaObject::invokeMethod(
                    pSender,
                    [pSender, strType, bDelivered, nResult]() {
                        pSender->onDone(strType, bDelivered, nResult);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
};

CRequestSender::CRequestSender(ml::platform::NativeWindowHandle hTarget,
                               ml::platform::NativeWindowHandle hSelf, QObject* pParent)
    : QObject(pParent)
    , m_hTarget(hTarget)
    , m_pShared(std::make_shared<CShared>())
{
    m_pShared->pOwner = this;
    m_pShared->hTarget = hTarget;
    m_pShared->hSelf = hSelf;
    if (m_hTarget != 0)
    {
        std::thread([pShared = m_pShared]() { pShared->Run(); }).detach();
    }
}

CRequestSender::~CRequestSender()
{
    std::lock_guard<std::mutex> lock(m_pShared->mutex);
    m_pShared->pOwner = nullptr;
    m_pShared->bStop = true;
    m_pShared->queueItems.clear();
    m_pShared->cvWork.notify_all();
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
    {
        std::lock_guard<std::mutex> lock(m_pShared->mutex);
        if (m_nPending >= kMaxQueued)
        {
            return false;
        }
        m_pShared->queueItems.push_back({strType, std::vector<char>(bytes.begin(), bytes.end())});
        m_pShared->cvWork.notify_one();
    }
    ++m_nPending;
    return true;
}

void CRequestSender::onDone(const QString& strType, bool bDelivered, qint64 nResult)
{
    --m_nPending;
    emit requestDone(strType, bDelivered, nResult);
    if (m_nPending == 0)
    {
        emit idle();
    }
}
} // namespace ml::view
