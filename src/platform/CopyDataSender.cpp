#include "CopyDataSender.h"

#include "CopyDataChannel.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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
    std::size_t nWritten = 0;                 // put on the connection by the sending thread already
    std::size_t nReserved = 0;                // counted for a stream's bytes until its size is known
    std::shared_ptr<ICopyDataStream> pStream; // makes the bytes on the worker as they are sent
    bool IsMadeLater() const { return pStream != nullptr; }
};

struct CTarget
{
    std::deque<CItem> deqItems;
    std::condition_variable cvWork;
    bool bFailed = false;
    std::uint64_t nFailedIdentity = 0; // the window that failed, told apart from a later one
    CClock::time_point tpLastUse = CClock::now();
    // The worker's channel, while the worker lives; bBusy while the worker uses it unlocked.
    CCopyDataChannel* pChannel = nullptr;
    bool bBusy = false;
    // Set when a message is put ahead of the stream being sent: it stops at its next piece.
    std::atomic<bool> bCutStream{false};
};

// Hands the pieces on until the target's stream is cut off.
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

void ReportToStandardError(const CCopyDataDrop& drop)
{
    std::fprintf(stderr, "materiallib: copy data to window %llu dropped (%s): %s, %zu bytes\n",
                 static_cast<unsigned long long>(drop.hTarget), CopyDataDropReasonText(drop.eReason),
                 drop.strLabel.c_str(), drop.nBytes);
}

struct CSenderState
{
    std::mutex mutex;
    std::map<NativeWindowHandle, std::shared_ptr<CTarget>> mapTargets;
    std::map<NativeWindowHandle, std::pair<std::int64_t, bool>> mapPeers; // expected listeners
    CCopyDataLimits limits;
    CCopyDataSenderStats stats;
    FnCopyDataDropReporter fnReporter = &ReportToStandardError;
};

// Never destroyed: detached workers may still run while the process exits.
CSenderState& State()
{
    static CSenderState* pState = new CSenderState;
    return *pState;
}

void Report(FnCopyDataDropReporter fnReporter, const CCopyDataDrop& drop)
{
    if (fnReporter != nullptr)
        fnReporter(drop);
}

// The caller's completion; one that throws costs its own message only, not the worker.
void Tell(const FnCopyDataDone& fnDone, std::optional<std::int64_t> result, FnCopyDataDropReporter fnReporter,
          const CCopyDataDrop& drop)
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

void RunWorker(NativeWindowHandle hTarget, std::shared_ptr<CTarget> pTarget)
{
    CSenderState& state = State();
    CCopyDataChannel channel(hTarget);
    std::unique_lock<std::mutex> lock(state.mutex);
    const CCopyDataLimits limits = state.limits;
    pTarget->pChannel = &channel;
    for (;;)
    {
        if (pTarget->deqItems.empty())
        {
            // A failed target stays known, dropping what comes, until nobody has sent to it
            // for the idle time; then a new worker tries afresh.
            const auto tpIdleEnd = pTarget->tpLastUse + std::chrono::milliseconds(limits.nIdleCloseMs);
            if (CClock::now() >= tpIdleEnd)
            {
                auto it = state.mapTargets.find(hTarget);
                if (it != state.mapTargets.end() && it->second == pTarget)
                    state.mapTargets.erase(it);
                --state.stats.nWorkers;
                pTarget->pChannel = nullptr;
                lock.unlock();
                channel.Close();
                return;
            }
            pTarget->cvWork.wait_until(lock, tpIdleEnd);
            continue;
        }
        CItem item = std::move(pTarget->deqItems.front());
        pTarget->deqItems.pop_front();
        pTarget->bBusy = true;
        pTarget->bCutStream = false;
        // The window's expected process may change under the same handle (a new view).
        const auto itPeer = state.mapPeers.find(hTarget);
        channel.ExpectPeer(itPeer != state.mapPeers.end() ? itPeer->second
                                                          : std::make_pair(std::int64_t(0), false));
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
                state.stats.nQueuedBytes -= item.nReserved;
                --state.stats.nQueuedCount;
                if (nMade != 0 || bThrew)
                    ++state.stats.nDropped;
                const FnCopyDataDropReporter fnReporter = state.fnReporter;
                lock.unlock();
                if (bThrew)
                    Report(fnReporter, {hTarget, item.strLabel, item.nReserved, ECopyDataDrop::Failed});
                else if (nMade != 0)
                    Report(fnReporter, {hTarget, item.strLabel, nMade, ECopyDataDrop::TooLarge});
                Tell(item.fnDone, std::nullopt, fnReporter,
                     {hTarget, item.strLabel, item.nReserved, ECopyDataDrop::Failed});
                item = CItem();
                lock.lock();
                pTarget->bBusy = false;
                continue;
            }
            lock.lock();
            state.stats.nQueuedBytes = state.stats.nQueuedBytes - item.nReserved + nMade;
            lock.unlock();
        }
        const std::size_t nCounted = item.pStream ? nStreamed : item.message.vecBytes.size();

        std::optional<std::int64_t> result;
        bool bThrew = false;
        try
        {
            if (item.pStream)
            {
                CCuttableStream stream(*item.pStream, pTarget->bCutStream);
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

        std::vector<CItem> vecLost;
        lock.lock();
        state.stats.nQueuedBytes -= nCounted;
        --state.stats.nQueuedCount;
        pTarget->tpLastUse = CClock::now();
        // A stream cut off for a message put ahead of it is that message's doing, not the
        // target's failure: the connection is given up, and the next message opens another.
        const bool bCut = !result && item.pStream && pTarget->bCutStream;
        if (result)
            ++state.stats.nDelivered;
        else if (bCut || bThrew)
            ++state.stats.nDropped;
        else
        {
            pTarget->bFailed = true;
            pTarget->nFailedIdentity = CCopyDataChannel::Identity(hTarget);
            ++state.stats.nDropped;
            for (CItem& lost : pTarget->deqItems)
            {
                state.stats.nQueuedBytes -=
                    lost.IsMadeLater() ? lost.nReserved : lost.message.vecBytes.size();
                --state.stats.nQueuedCount;
                ++state.stats.nDropped;
                vecLost.push_back(std::move(lost));
            }
            pTarget->deqItems.clear();
        }
        const FnCopyDataDropReporter fnReporter = state.fnReporter;
        lock.unlock();

        if (bCut || bThrew)
        {
            channel.Close();
            Report(fnReporter, {hTarget, item.strLabel, nCounted,
                                bThrew ? ECopyDataDrop::Failed : ECopyDataDrop::Cancelled});
        }
        else if (!result)
        {
            channel.Close();
            Report(fnReporter, {hTarget, item.strLabel, nCounted, ECopyDataDrop::TargetFailed});
            for (const CItem& lost : vecLost)
                Report(fnReporter, {hTarget, lost.strLabel,
                                    lost.IsMadeLater() ? lost.nReserved : lost.message.vecBytes.size(),
                                    ECopyDataDrop::TargetFailed});
        }
        Tell(item.fnDone, result, fnReporter, {hTarget, item.strLabel, nCounted, ECopyDataDrop::Failed});
        for (const CItem& lost : vecLost)
            Tell(lost.fnDone, std::nullopt, fnReporter, {hTarget, lost.strLabel, 0, ECopyDataDrop::Failed});
        item = CItem();
        vecLost.clear();
        lock.lock();
        pTarget->bBusy = false;
    }
}
} // namespace

namespace
{
// nBytes: what the item counts against the bound (its bytes, or a stream's reservation).
// bFirst: what is queued is cancelled and the stream being sent cut off, so that the item
// goes next.
bool Enqueue(NativeWindowHandle hTarget, CItem item, std::size_t nBytes, bool bFirst = false)
{
    if (hTarget == 0)
        return false;
    CSenderState& state = State();
    ECopyDataDrop eReason;
    FnCopyDataDropReporter fnReporter = nullptr;
    std::deque<CItem> deqCancelled;
    // Reported and told outside the lock, whatever the item's own fate.
    struct CCancelReport
    {
        std::deque<CItem>& deqItems;
        NativeWindowHandle hTarget;
        FnCopyDataDropReporter& fnReporter;
        ~CCancelReport()
        {
            if (deqItems.empty())
                return;
            // One line for all of them: a busy view may have thousands waiting.
            CCopyDataDrop drop{hTarget, {}, 0, ECopyDataDrop::Cancelled};
            for (std::size_t i = 0; i < deqItems.size(); ++i)
            {
                const CItem& cancelled = deqItems[i];
                drop.nBytes +=
                    cancelled.IsMadeLater() ? cancelled.nReserved : cancelled.message.vecBytes.size();
                if (i < 3)
                    drop.strLabel += (i == 0 ? "" : ", ") + cancelled.strLabel;
            }
            if (deqItems.size() > 3)
                drop.strLabel += " and " + std::to_string(deqItems.size() - 3) + " more";
            Report(fnReporter, drop);
            for (const CItem& cancelled : deqItems)
                Tell(cancelled.fnDone, std::nullopt, fnReporter,
                     {hTarget, cancelled.strLabel, 0, ECopyDataDrop::Failed});
        }
    } cancelReport{deqCancelled, hTarget, fnReporter};
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        fnReporter = state.fnReporter;
        if (bFirst)
        {
            const auto it = state.mapTargets.find(hTarget);
            if (it != state.mapTargets.end())
            {
                CTarget& target = *it->second;
                for (CItem& cancelled : target.deqItems)
                {
                    state.stats.nQueuedBytes -=
                        cancelled.IsMadeLater() ? cancelled.nReserved : cancelled.message.vecBytes.size();
                    --state.stats.nQueuedCount;
                    ++state.stats.nDropped;
                }
                deqCancelled.swap(target.deqItems);
                target.bCutStream = true;
            }
        }
        if (nBytes > kMaxCopyDataBytes)
            eReason = ECopyDataDrop::TooLarge;
        // A stream larger than its reservation may take the count past the bound: refuse
        // then, rather than let the room below wrap around.
        else if (state.stats.nQueuedCount >= state.limits.nMaxQueuedCount ||
                 state.stats.nQueuedBytes >= state.limits.nMaxQueuedBytes ||
                 nBytes > state.limits.nMaxQueuedBytes - state.stats.nQueuedBytes)
            eReason = ECopyDataDrop::QueueFull;
        else
        {
            std::shared_ptr<CTarget>& pTarget = state.mapTargets[hTarget];
            bool bStarted = true;
            if (!pTarget)
            {
                pTarget = std::make_shared<CTarget>();
                try
                {
                    std::thread(&RunWorker, hTarget, pTarget).detach();
                    ++state.stats.nWorkers;
                }
                catch (...)
                {
                    bStarted = false;
                    state.mapTargets.erase(hTarget);
                }
            }
            // A new window under the handle of one that failed is a new target.
            if (bStarted && pTarget->bFailed &&
                CCopyDataChannel::Identity(hTarget) != pTarget->nFailedIdentity)
                pTarget->bFailed = false;
            if (!bStarted)
                eReason = ECopyDataDrop::NoWorker;
            else if (pTarget->bFailed)
            {
                pTarget->tpLastUse = CClock::now();
                eReason = ECopyDataDrop::TargetFailed;
            }
            else
            {
                // An idle kept connection with room takes a small frame at once, without a
                // wake-up of the worker in between; the worker then only waits for the reply.
                std::size_t nWritten = 0;
                if (!item.IsMadeLater() && pTarget->deqItems.empty() && !pTarget->bBusy &&
                    pTarget->pChannel != nullptr)
                {
                    const auto itPeer = state.mapPeers.find(hTarget);
                    pTarget->pChannel->ExpectPeer(itPeer != state.mapPeers.end()
                                                      ? itPeer->second
                                                      : std::make_pair(std::int64_t(0), false));
                    nWritten = pTarget->pChannel->TryWrite(item.message);
                }
                item.nWritten = nWritten;
                pTarget->deqItems.push_back(std::move(item));
                state.stats.nQueuedBytes += nBytes;
                ++state.stats.nQueuedCount;
                pTarget->cvWork.notify_one();
                return true;
            }
        }
        ++state.stats.nDropped;
    }
    Report(fnReporter, {hTarget, std::move(item.strLabel), nBytes, eReason});
    return false;
}
} // namespace

bool QueueCopyData(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel,
                   FnCopyDataDone fnDone)
{
    const std::size_t nBytes = message.vecBytes.size();
    CItem item;
    item.message = std::move(message);
    item.strLabel = std::move(strLabel);
    item.fnDone = std::move(fnDone);
    return Enqueue(hTarget, std::move(item), nBytes);
}

bool QueueCopyDataFirst(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel)
{
    const std::size_t nBytes = message.vecBytes.size();
    CItem item;
    item.message = std::move(message);
    item.strLabel = std::move(strLabel);
    return Enqueue(hTarget, std::move(item), nBytes, true);
}

bool QueueCopyDataStream(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                         std::shared_ptr<ICopyDataStream> pStream, std::string strLabel,
                         FnCopyDataDone fnDone)
{
    if (!pStream)
        return false;
    CItem item;
    item.strLabel = std::move(strLabel);
    item.fnDone = std::move(fnDone);
    item.pStream = std::move(pStream);
    item.nReserved = nReserveBytes;
    return Enqueue(hTarget, std::move(item), nReserveBytes);
}

CCopyDataSenderStats CopyDataSenderStats()
{
    CSenderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.stats;
}

void SetCopyDataTargetProcess(NativeWindowHandle hTarget, std::int64_t nPid, bool bDescendants)
{
    CSenderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (nPid == 0)
        state.mapPeers.erase(hTarget);
    else
        state.mapPeers[hTarget] = {nPid, bDescendants};
}

void SetCopyDataDropReporter(FnCopyDataDropReporter fnReporter)
{
    CSenderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.fnReporter = fnReporter;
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
        return "cancelled for a message put ahead of it";
    case ECopyDataDrop::Failed:
        return "failed while it was made or sent (out of memory or an error of its maker)";
    }
    return "unknown";
}

void SetCopyDataLimits(const CCopyDataLimits& limits)
{
    CSenderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.limits = limits;
}

CCopyDataLimits CopyDataLimits()
{
    CSenderState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.limits;
}
} // namespace ml::platform
