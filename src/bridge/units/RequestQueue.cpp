#include "bridge/units/RequestQueue.h"

#include "platform/Logging.h"

#include <exception>

#include <QDeadlineTimer>
#include <QPointer>

namespace ml
{
namespace
{
std::size_t BytesOf(const CViewRequest& request)
{
    return static_cast<std::size_t>(request.strType.size() + request.strParameter.size()) * sizeof(QChar);
}
} // namespace

CRequestQueue::CRequestQueue(FnRun fnRun, const CRequestQueueLimits& limits)
    : m_fnRun(std::move(fnRun))
    , m_limits(limits)
{
    // One operation at a time: the next waits in order behind it anyway.
    m_pool.setMaxThreadCount(1);
    m_pool.setObjectName(QStringLiteral("materiallib operation"));
}

CRequestQueue::~CRequestQueue()
{
    // The work checks the flag between its pieces and a fetch ends its wait on it, so this wait
    // is short; the finish it posts goes with the context.
    m_pCancelled->store(true);
    m_pool.waitForDone();
    if (!m_deqWaiting.empty())
    {
        qCInfo(lcDispatch, "%zu waiting requests dropped: the dialog goes", m_deqWaiting.size());
    }
}

bool CRequestQueue::Append(CViewRequest request)
{
    const std::size_t nBytes = BytesOf(request);
    if (m_deqWaiting.size() >= m_limits.nMaxWaiting || m_nWaitingBytes + nBytes > m_limits.nMaxWaitingBytes)
    {
        // Once per backlog, with the count when it clears: a flood does not flood the log too.
        if (m_nRefused++ == 0)
        {
            qCWarning(lcDispatch, "request %s refused: %zu requests (%zu bytes) wait for an operation",
                      qUtf8Printable(request.strType), m_deqWaiting.size(), m_nWaitingBytes);
        }
        return false;
    }
    m_nWaitingBytes += nBytes;
    m_deqWaiting.push_back(std::move(request));
    return true;
}

void CRequestQueue::RunOffThread(FnWork fnWork)
{
    m_bWorking = true;
    const std::shared_ptr<std::atomic<bool>> pCancelled = m_pCancelled;
    QObject* pContext = &m_context;
    m_pool.start([this, pContext, pCancelled, fnWork = std::move(fnWork)]() {
        FnFinish fnFinish;
        try
        {
            fnFinish = fnWork(*pCancelled);
        }
        catch (const std::exception& error)
        {
            qCCritical(lcDispatch, "operation failed on its worker: %s", error.what());
        }
        catch (...)
        {
            qCCritical(lcDispatch, "operation failed on its worker");
        }
        if (pCancelled->load())
        {
            return;
        }
        // Delivered only while the context, and so this queue, is there.
        QMetaObject::invokeMethod(
            pContext, [this, fnFinish = std::move(fnFinish)]() { Finish(fnFinish); }, Qt::QueuedConnection);
    });
}

void CRequestQueue::Finish(const FnFinish& fnFinish)
{
    const QPointer<QObject> pAlive(&m_context);
    if (fnFinish)
    {
        try
        {
            fnFinish();
        }
        catch (const std::exception& error)
        {
            qCCritical(lcDispatch, "operation failed as it finished: %s", error.what());
        }
        catch (...)
        {
            qCCritical(lcDispatch, "operation failed as it finished");
        }
    }
    // The finish may have told the host, which may have deleted the dialog and this queue.
    if (!pAlive)
    {
        return;
    }
    m_bWorking = false;
    Drain();
}

void CRequestQueue::Drain()
{
    const QPointer<QObject> pAlive(&m_context);
    const QDeadlineTimer turn(m_limits.nTurnBudgetMs);
    while (!m_bWorking && !m_deqWaiting.empty())
    {
        if (turn.hasExpired())
        {
            QueueDrain();
            return;
        }
        const CViewRequest request = std::move(m_deqWaiting.front());
        m_deqWaiting.pop_front();
        m_nWaitingBytes -= BytesOf(request);
        m_fnRun(request);
        if (!pAlive)
        {
            return;
        }
    }
    if (m_deqWaiting.empty() && m_nRefused > 0)
    {
        qCWarning(lcDispatch, "%zu requests were refused while an operation ran", m_nRefused);
        m_nRefused = 0;
    }
}

void CRequestQueue::QueueDrain()
{
    if (m_bDrainQueued)
    {
        return;
    }
    m_bDrainQueued = true;
    QMetaObject::invokeMethod(
        &m_context,
        [this]() {
            m_bDrainQueued = false;
            Drain();
        },
        Qt::QueuedConnection);
}
} // namespace ml

namespace ml
{
void RunOperation(CRequestQueue* pQueue, CRequestQueue::FnWork fnWork)
{
    if (pQueue != nullptr)
    {
        pQueue->RunOffThread(std::move(fnWork));
        return;
    }
    const std::atomic<bool> bNotCancelled(false);
    if (const CRequestQueue::FnFinish fnFinish = fnWork(bNotCancelled))
    {
        fnFinish();
    }
}
} // namespace ml
