#pragma once

// The view's requests carried out one after another, in the order they came, while some of them
// do their long part on a worker thread of their own: requests that come meanwhile wait here
// and run, a few milliseconds of them per turn of the event loop, once it is done.

#include "bridge/units/ViewRequest.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>

#include <QObject>
#include <QThreadPool>

namespace ml
{
struct CRequestQueueLimits
{
    std::size_t nMaxWaiting = 4096;
    std::size_t nMaxWaitingBytes = 64 * 1024 * 1024;
    // Waiting requests run for this long in one turn of the event loop at most.
    int nTurnBudgetMs = 1;
};

class CRequestQueue
{
public:
    using FnRun = std::function<void(const CViewRequest&)>;
    // Runs on the GUI thread once the work is done; empty when nothing is left to do there.
    using FnFinish = std::function<void()>;
    // Runs on the worker; must not touch the dialog. bCancelled turns true when the queue goes.
    using FnWork = std::function<FnFinish(const std::atomic<bool>& bCancelled)>;

    // fnRun carries out one request on the GUI thread; it may delete the queue's owner.
    explicit CRequestQueue(FnRun fnRun, const CRequestQueueLimits& limits = CRequestQueueLimits());
    // Cancels the work in flight and waits for it; its finish does not run.
    ~CRequestQueue();

    // True when a request must wait: work is in flight or others wait before it.
    bool MustWait() const { return m_bWorking || !m_deqWaiting.empty(); }
    // Puts the request behind the others; false (and logged) past the bound.
    bool Append(CViewRequest request);
    // Runs fnWork on the worker; the requests that come meanwhile wait until its finish has run.
    void RunOffThread(FnWork fnWork);
    bool IsWorking() const { return m_bWorking; }
    std::size_t WaitingCount() const { return m_deqWaiting.size(); }

    CRequestQueue(const CRequestQueue&) = delete;
    CRequestQueue& operator=(const CRequestQueue&) = delete;

private:
    void Finish(const FnFinish& fnFinish);
    void Drain();
    void QueueDrain();

    FnRun m_fnRun;
    CRequestQueueLimits m_limits;
    std::deque<CViewRequest> m_deqWaiting;
    std::size_t m_nWaitingBytes = 0;
    std::size_t m_nRefused = 0;
    bool m_bWorking = false;
    bool m_bDrainQueued = false;
    std::shared_ptr<std::atomic<bool>> m_pCancelled = std::make_shared<std::atomic<bool>>(false);
    // Finishes and continuations are delivered to it: they go with it.
    QObject m_context;
    QThreadPool m_pool;
};
} // namespace ml

namespace ml
{
// Runs fnWork off the GUI thread through the queue; without one, here and now with its finish.
void RunOperation(CRequestQueue* pQueue, CRequestQueue::FnWork fnWork);
} // namespace ml
