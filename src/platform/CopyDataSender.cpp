#include "CopyDataSender.h"

#include "CopyDataChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ml::platform
{
namespace
{
using CClock = std::chrono::steady_clock;

struct CItem
{
    CCopyDataMessage message;
    std::string strLabel;
    FnCopyDataDone fnDone;
    std::size_t nWritten = 0;                 // put on the connection by the queueing thread already
    std::size_t nReserved = 0;                // counted for a stream's bytes until its size is known
    std::shared_ptr<ICopyDataStream> pStream; // makes the bytes on the worker as they are sent
    bool bLast = false;                       // queued ahead of all (QueueFirst)
    bool IsMadeLater() const { return pStream != nullptr; }
    std::size_t Counted() const { return IsMadeLater() ? nReserved : message.vecBytes.size(); }
};

// Hands the pieces on until the stream is cut off.
class CCuttableStream final : public ICopyDataStream
{
public:
    CCuttableStream(ICopyDataStream& stream, const std::atomic<bool>& bCut)
        : m_stream(stream)
        , m_bCut(bCut)
    {
    }
    std::size_t Prepare() override { return m_stream.Prepare(); }
    bool Write(const FnCopyDataPiece& fnPiece) override
    {
        return m_stream.Write(
            [&](const char* pData, std::size_t nData) { return !m_bCut && fnPiece(pData, nData); });
    }

private:
    ICopyDataStream& m_stream;
    const std::atomic<bool>& m_bCut;
};

// The one process-wide table: which sender a window's free QueueCopyData* calls reach. Held
// while a forwarder calls into a sender, so a sender that has left it is reached no more.
struct CRegistry
{
    std::mutex mutex;
    std::map<NativeWindowHandle, CCopyDataSender*> mapSenders;
};

CRegistry& Registry()
{
    static CRegistry registry;
    return registry;
}

void Report(const FnCopyDataDropReporter& fnReporter, const CCopyDataDrop& drop)
{
    if (fnReporter)
        fnReporter(drop);
}

// The caller's completion; one that throws costs its own message only, not the worker.
void Tell(const FnCopyDataDone& fnDone, std::optional<std::int64_t> result,
          const FnCopyDataDropReporter& fnReporter, const CCopyDataDrop& drop)
{
    if (!fnDone)
        return;
    try
    {
        fnDone(result);
    }
    catch (...)
    {
        Report(fnReporter, drop);
    }
}

// Reports what was cancelled in one line (a busy view may have thousands waiting) and tells
// each caller; outside the lock.
void ReportCancelled(std::deque<CItem>& deqItems, NativeWindowHandle hTarget,
                     const FnCopyDataDropReporter& fnReporter)
{
    if (deqItems.empty())
        return;
    CCopyDataDrop drop{hTarget, {}, 0, ECopyDataDrop::Cancelled};
    for (std::size_t i = 0; i < deqItems.size(); ++i)
    {
        drop.nBytes += deqItems[i].Counted();
        if (i < 3)
            drop.strLabel += (i == 0 ? "" : ", ") + deqItems[i].strLabel;
    }
    if (deqItems.size() > 3)
        drop.strLabel += " and " + std::to_string(deqItems.size() - 3) + " more";
    Report(fnReporter, drop);
    for (const CItem& cancelled : deqItems)
        Tell(cancelled.fnDone, std::nullopt, fnReporter,
             {hTarget, cancelled.strLabel, 0, ECopyDataDrop::Failed});
    deqItems.clear();
}
} // namespace

struct CCopyDataSender::CState
{
    CState(const CCopyDataLimits& limitsIn, FnCopyDataDropReporter fnReporterIn)
        : limits(limitsIn)
        , fnReporter(std::move(fnReporterIn))
    {
    }

    bool Enqueue(CItem item, std::size_t nBytes, bool bFirst);
    void Run();
    // Under the lock: takes everything queued out of the FIFO and its counts.
    void TakeQueued(std::deque<CItem>& deqOut);
    // Under the lock: the message in flight stops at its next wait.
    void CutInFlight();
    // Under the lock: the one worker, started with the first message.
    bool StartWorker();

    const CCopyDataLimits limits;
    const FnCopyDataDropReporter fnReporter;
    CCopyDataChannel channel{0};

    mutable std::mutex mutex;
    std::condition_variable cvWork;
    std::condition_variable cvDone; // an item finished: Close's grace wait looks again
    std::deque<CItem> deqItems;
    CCopyDataSenderStats stats;
    NativeWindowHandle hTarget = 0;
    std::uint64_t nGeneration = 0;        // counts SetTarget calls; the channel follows on the worker
    std::uint64_t nChannelGeneration = 0; // the generation the channel is aimed at
    std::pair<std::int64_t, bool> peer{0, false};
    bool bFailed = false;
    std::uint64_t nFailedIdentity = 0; // the window that failed, told apart from a later one
    CClock::time_point tpLastUse = CClock::now();
    bool bBusy = false;       // the worker uses the channel unlocked
    bool bBusyStream = false; // ... and sends a stream
    bool bClosed = false;
    bool bStop = false;
    std::atomic<bool> bCut{false}; // the message in flight is to stop at its next piece
    std::thread worker;
};

void CCopyDataSender::CState::TakeQueued(std::deque<CItem>& deqOut)
{
    for (const CItem& item : deqItems)
    {
        stats.nQueuedBytes -= item.Counted();
        --stats.nQueuedCount;
        ++stats.nDropped;
    }
    deqOut.insert(deqOut.end(), std::make_move_iterator(deqItems.begin()),
                  std::make_move_iterator(deqItems.end()));
    deqItems.clear();
}

void CCopyDataSender::CState::CutInFlight()
{
    if (!bBusy)
        return;
    bCut = true;
    channel.Interrupt();
}

void CCopyDataSender::CState::Run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;)
    {
        if (bStop)
            break;
        if (deqItems.empty())
        {
            // A failed target stays known, dropping what comes, until nobody has sent to it for
            // the idle time; then it is tried afresh. An idle connection goes then too.
            if (channel.IsOpen() || bFailed)
            {
                const auto tpIdleEnd = tpLastUse + std::chrono::milliseconds(limits.nIdleCloseMs);
                if (CClock::now() >= tpIdleEnd)
                {
                    channel.Close();
                    stats.bConnected = false;
                    bFailed = false;
                    continue;
                }
                cvWork.wait_until(lock, tpIdleEnd);
            }
            else
                cvWork.wait(lock);
            continue;
        }
        CItem item = std::move(deqItems.front());
        deqItems.pop_front();
        bBusy = true;
        stats.bSending = true;
        bBusyStream = item.IsMadeLater();
        bCut = false;
        channel.ClearInterrupt();
        if (nChannelGeneration != nGeneration)
        {
            channel.Retarget(hTarget);
            nChannelGeneration = nGeneration;
        }
        const std::uint64_t nItemGeneration = nGeneration;
        const NativeWindowHandle hItemTarget = hTarget;
        channel.ExpectPeer(peer);
        lock.unlock();

        std::size_t nStreamed = 0;
        if (item.IsMadeLater())
        {
            // Making a message may fail (out of memory, say): that message is lost, not the host.
            bool bThrew = false;
            try
            {
                nStreamed = item.pStream->Prepare();
            }
            catch (...)
            {
                bThrew = true;
            }
            const std::size_t nMade = bThrew ? 0 : nStreamed;
            if (nMade == 0 || nMade > kMaxCopyDataBytes)
            {
                lock.lock();
                stats.nQueuedBytes -= item.nReserved;
                --stats.nQueuedCount;
                if (nMade != 0 || bThrew)
                    ++stats.nDropped;
                lock.unlock();
                if (bThrew)
                    Report(fnReporter, {hItemTarget, item.strLabel, item.nReserved, ECopyDataDrop::Failed});
                else if (nMade != 0)
                    Report(fnReporter, {hItemTarget, item.strLabel, nMade, ECopyDataDrop::TooLarge});
                Tell(item.fnDone, std::nullopt, fnReporter,
                     {hItemTarget, item.strLabel, item.nReserved, ECopyDataDrop::Failed});
                item = CItem();
                lock.lock();
                bBusy = false;
                stats.bSending = false;
                cvDone.notify_all();
                continue;
            }
            lock.lock();
            stats.nQueuedBytes = stats.nQueuedBytes - item.nReserved + nMade;
            lock.unlock();
        }
        const std::size_t nCounted = item.pStream ? nStreamed : item.message.vecBytes.size();

        std::optional<std::int64_t> result;
        bool bThrew = false;
        try
        {
            if (item.pStream)
            {
                CCuttableStream stream(*item.pStream, bCut);
                result = channel.SendStream(item.message.hSender, nStreamed, stream, limits.nConnectTimeoutMs,
                                            limits.nReplyTimeoutMs);
            }
            else
                result = channel.Send(item.message, limits.nConnectTimeoutMs, limits.nReplyTimeoutMs,
                                      item.nWritten);
        }
        catch (...)
        {
            // The frame may be half written: the connection goes, the target stays.
            bThrew = true;
            result.reset();
        }

        std::deque<CItem> deqLost;
        lock.lock();
        stats.nQueuedBytes -= nCounted;
        --stats.nQueuedCount;
        tpLastUse = CClock::now();
        // A message cut off for one put ahead of it, for a new target or for the sender's end is
        // their doing, not the target's failure: the connection is given up, the next opens another.
        const bool bWasCut = !result && (bCut || bStop || nItemGeneration != nGeneration);
        if (result)
            ++stats.nDelivered;
        else if (bWasCut || bThrew)
            ++stats.nDropped;
        else
        {
            bFailed = true;
            nFailedIdentity = CCopyDataChannel::Identity(hItemTarget);
            ++stats.nDropped;
            TakeQueued(deqLost);
        }
        if (!result)
            channel.Close();
        stats.bConnected = channel.IsOpen();
        lock.unlock();

        if (bWasCut || bThrew)
            Report(fnReporter, {hItemTarget, item.strLabel, nCounted,
                                bThrew ? ECopyDataDrop::Failed : ECopyDataDrop::Cancelled});
        else if (!result)
        {
            Report(fnReporter, {hItemTarget, item.strLabel, nCounted, ECopyDataDrop::TargetFailed});
            for (const CItem& lost : deqLost)
                Report(fnReporter, {hItemTarget, lost.strLabel, lost.Counted(), ECopyDataDrop::TargetFailed});
        }
        Tell(item.fnDone, result, fnReporter, {hItemTarget, item.strLabel, nCounted, ECopyDataDrop::Failed});
        for (const CItem& lost : deqLost)
            Tell(lost.fnDone, std::nullopt, fnReporter,
                 {hItemTarget, lost.strLabel, 0, ECopyDataDrop::Failed});
        item = CItem();
        deqLost.clear();
        lock.lock();
        bBusy = false;
        stats.bSending = false;
        cvDone.notify_all();
    }
    channel.Close();
    stats.bConnected = false;
}

// nBytes: what the item counts against the bound (its bytes, or a stream's reservation).
// bFirst: what is queued is cancelled and a stream being sent cut off, so that the item goes next.
bool CCopyDataSender::CState::Enqueue(CItem item, std::size_t nBytes, bool bFirst)
{
    std::deque<CItem> deqCancelled;
    ECopyDataDrop eReason = ECopyDataDrop::QueueFull;
    NativeWindowHandle hAt = 0;
    bool bQueued = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        hAt = hTarget;
        if (hTarget == 0 || bClosed)
            return false;
        if (bFirst)
        {
            TakeQueued(deqCancelled);
            // A small message already on the connection is let finish: it is short.
            if (bBusyStream)
                CutInFlight();
        }
        if (nBytes > kMaxCopyDataBytes)
            eReason = ECopyDataDrop::TooLarge;
        // A stream larger than its reservation may take the count past the bound: refuse
        // then, rather than let the room below wrap around.
        else if (stats.nQueuedCount >= limits.nMaxQueuedCount ||
                 stats.nQueuedBytes >= limits.nMaxQueuedBytes ||
                 nBytes > limits.nMaxQueuedBytes - stats.nQueuedBytes)
            eReason = ECopyDataDrop::QueueFull;
        else if (!StartWorker())
            eReason = ECopyDataDrop::NoWorker;
        else
        {
            // A new window under the handle of one that failed is a new target.
            if (bFailed && CCopyDataChannel::Identity(hTarget) != nFailedIdentity)
                bFailed = false;
            if (bFailed)
            {
                tpLastUse = CClock::now();
                eReason = ECopyDataDrop::TargetFailed;
            }
            else
            {
                // An idle kept connection with room takes a small frame at once, without a
                // wake-up of the worker in between; the worker then only waits for the reply.
                if (!item.IsMadeLater() && deqItems.empty() && !bBusy && nChannelGeneration == nGeneration)
                {
                    channel.ExpectPeer(peer);
                    item.nWritten = channel.TryWrite(item.message);
                }
                deqItems.push_back(std::move(item));
                stats.nQueuedBytes += nBytes;
                ++stats.nQueuedCount;
                cvWork.notify_one();
                bQueued = true;
            }
        }
        if (!bQueued)
            ++stats.nDropped;
    }
    ReportCancelled(deqCancelled, hAt, fnReporter);
    if (!bQueued)
        Report(fnReporter, {hAt, std::move(item.strLabel), nBytes, eReason});
    return bQueued;
}

bool CCopyDataSender::CState::StartWorker()
{
    if (worker.joinable())
        return true;
    try
    {
        worker = std::thread([this] { Run(); });
    }
    catch (...)
    {
        return false;
    }
    stats.nWorkers = 1;
    return true;
}

CCopyDataSender::CCopyDataSender(const CCopyDataLimits& limits, FnCopyDataDropReporter fnReporter)
    : m_pState(std::make_unique<CState>(limits, std::move(fnReporter)))
{
}

CCopyDataSender::~CCopyDataSender()
{
    Close(m_pState->limits.nCloseGraceMs);
}

void CCopyDataSender::SetTarget(NativeWindowHandle hTarget)
{
    CState& state = *m_pState;
    std::deque<CItem> deqCancelled;
    NativeWindowHandle hOld = 0;
    {
        CRegistry& registry = Registry();
        std::lock_guard<std::mutex> registryLock(registry.mutex);
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.bClosed || hTarget == state.hTarget)
            return;
        hOld = state.hTarget;
        const auto it = registry.mapSenders.find(hOld);
        if (it != registry.mapSenders.end() && it->second == this)
            registry.mapSenders.erase(it);
        if (hTarget != 0)
            registry.mapSenders[hTarget] = this;
        state.TakeQueued(deqCancelled);
        state.CutInFlight();
        state.hTarget = hTarget;
        ++state.nGeneration;
        state.bFailed = false;
        if (!state.bBusy)
        {
            // The worker is not using the channel: aim it now, so the next small frame may go at once.
            state.channel.Retarget(hTarget);
            state.nChannelGeneration = state.nGeneration;
            state.stats.bConnected = false;
        }
    }
    ReportCancelled(deqCancelled, hOld, state.fnReporter);
}

NativeWindowHandle CCopyDataSender::Target() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->hTarget;
}

void CCopyDataSender::ExpectPeer(std::int64_t nPid, bool bDescendants)
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    m_pState->peer = {nPid, bDescendants};
}

bool CCopyDataSender::Queue(CCopyDataMessage message, std::string strLabel, FnCopyDataDone fnDone)
{
    const std::size_t nBytes = message.vecBytes.size();
    CItem item;
    item.message = std::move(message);
    item.strLabel = std::move(strLabel);
    item.fnDone = std::move(fnDone);
    return m_pState->Enqueue(std::move(item), nBytes, false);
}

bool CCopyDataSender::QueueFirst(CCopyDataMessage message, std::string strLabel)
{
    const std::size_t nBytes = message.vecBytes.size();
    CItem item;
    item.bLast = true;
    item.message = std::move(message);
    item.strLabel = std::move(strLabel);
    return m_pState->Enqueue(std::move(item), nBytes, true);
}

bool CCopyDataSender::QueueStream(std::size_t nReserveBytes, std::shared_ptr<ICopyDataStream> pStream,
                                  std::string strLabel, FnCopyDataDone fnDone)
{
    if (!pStream)
        return false;
    CItem item;
    item.strLabel = std::move(strLabel);
    item.fnDone = std::move(fnDone);
    item.pStream = std::move(pStream);
    item.nReserved = nReserveBytes;
    return m_pState->Enqueue(std::move(item), nReserveBytes, false);
}

CCopyDataSenderStats CCopyDataSender::Stats() const
{
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->stats;
}

const CCopyDataLimits& CCopyDataSender::Limits() const
{
    return m_pState->limits;
}

void CCopyDataSender::Close(int nGraceMs)
{
    CState& state = *m_pState;
    {
        CRegistry& registry = Registry();
        std::lock_guard<std::mutex> registryLock(registry.mutex);
        const auto it = registry.mapSenders.find(state.hTarget);
        if (it != registry.mapSenders.end() && it->second == this)
            registry.mapSenders.erase(it);
    }
    std::deque<CItem> deqCancelled;
    NativeWindowHandle hTarget = 0;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.bClosed = true;
        state.cvDone.wait_for(lock, std::chrono::milliseconds(std::max(nGraceMs, 0)),
                              [&state] { return state.deqItems.empty() && !state.bBusy; });
        state.TakeQueued(deqCancelled);
        state.bStop = true;
        state.CutInFlight();
        state.cvWork.notify_one();
        hTarget = state.hTarget;
        // The target's last message, held up behind one the target does not answer: it goes on
        // a connection of its own, which the target reads once it is free again.
        if (!deqCancelled.empty() && deqCancelled.front().bLast && !deqCancelled.front().IsMadeLater())
        {
            CCopyDataChannel last(hTarget);
            last.ExpectPeer(state.peer);
            if (last.PostWithoutReply(deqCancelled.front().message))
            {
                --state.stats.nDropped;
                ++state.stats.nDelivered;
                deqCancelled.pop_front();
            }
        }
    }
    if (state.worker.joinable())
        state.worker.join();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stats.nWorkers = 0;
    }
    ReportCancelled(deqCancelled, hTarget, state.fnReporter);
}

bool QueueCopyData(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel,
                   FnCopyDataDone fnDone)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.mapSenders.find(hTarget);
    return it != registry.mapSenders.end() &&
           it->second->Queue(std::move(message), std::move(strLabel), std::move(fnDone));
}

bool QueueCopyDataStream(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                         std::shared_ptr<ICopyDataStream> pStream, std::string strLabel,
                         FnCopyDataDone fnDone)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.mapSenders.find(hTarget);
    return it != registry.mapSenders.end() &&
           it->second->QueueStream(nReserveBytes, std::move(pStream), std::move(strLabel), std::move(fnDone));
}

bool QueueCopyDataFirst(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.mapSenders.find(hTarget);
    return it != registry.mapSenders.end() && it->second->QueueFirst(std::move(message), std::move(strLabel));
}

void SetCopyDataTargetProcess(NativeWindowHandle hTarget, std::int64_t nPid, bool bDescendants)
{
    CRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.mapSenders.find(hTarget);
    if (it != registry.mapSenders.end())
        it->second->ExpectPeer(nPid, bDescendants);
}

const char* CopyDataDropReasonText(ECopyDataDrop eReason)
{
    switch (eReason)
    {
    case ECopyDataDrop::QueueFull:
        return "send queue full";
    case ECopyDataDrop::TooLarge:
        return "above the frame limit";
    case ECopyDataDrop::TargetFailed:
        return "target failed a reply wait or vanished";
    case ECopyDataDrop::NoWorker:
        return "no send worker could be started";
    case ECopyDataDrop::Cancelled:
        return "cancelled for a message put ahead of it, a new target or the link's end";
    case ECopyDataDrop::Failed:
        return "failed while it was made or sent (out of memory or an error of its maker)";
    }
    return "unknown";
}
} // namespace ml::platform
