#pragma once

// Ordered, bounded sending of copy data: one sender per link owns the FIFO of encoded messages
// for its target window, one worker thread and one kept connection (docs/protocol.md). Qt-free;
// shared by the dialog and the views.

#include "CopyDataCore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ml::platform
{
struct CCopyDataLimits
{
    // Over what one sender holds, the message being delivered included.
    std::size_t nMaxQueuedBytes = std::size_t(512) * 1024 * 1024;
    std::size_t nMaxQueuedCount = 65536;
    // A worker with nothing to send closes its connection after this long, and forgets that its
    // target failed.
    int nIdleCloseMs = 10000;
    int nConnectTimeoutMs = kConnectTimeoutMs;
    int nReplyTimeoutMs = kReplyTimeoutMs;
    // What the destructor gives the queue (the view's last message) before it cuts it off.
    int nCloseGraceMs = 50;
};

enum class ECopyDataDrop
{
    QueueFull,    // past the bound in bytes or in count
    TooLarge,     // above the frame limit
    TargetFailed, // the target failed a reply wait or vanished
    NoWorker,     // no thread could be started
    Cancelled,    // a message put ahead of it took its place, the target changed or the sender went
    Failed        // making or sending it threw (std::bad_alloc, say); the worker goes on
};

struct CCopyDataDrop
{
    NativeWindowHandle hTarget = 0;
    std::string strLabel; // what the caller named the message, e.g. its message type
    std::size_t nBytes = 0;
    ECopyDataDrop eReason = ECopyDataDrop::QueueFull;
};

// Called, on the dropping thread, for every message that is not delivered.
using FnCopyDataDropReporter = std::function<void(const CCopyDataDrop&)>;
// nullopt when the message was dropped; else the receiver's result. Runs on the worker (for a
// message that QueueFirst, SetTarget or Close cancels, on its caller).
using FnCopyDataDone = std::function<void(std::optional<std::int64_t>)>;

// Takes one piece of a message being made; false when the connection failed (stop making it).
using FnCopyDataPiece = std::function<bool(const char*, std::size_t)>;

// A message whose size is known before its bytes: the worker sends the frame's head with the size
// and then each piece as soon as it is made, so the connection carries the start of a large
// message while its rest is still being made, and the whole message is never held at once.
class ICopyDataStream
{
public:
    virtual ~ICopyDataStream() = default;
    // First, on the worker in the message's turn: the message's size in bytes; 0 sends nothing.
    virtual std::size_t Prepare() = 0;
    // Then hands exactly that many bytes to fnPiece, in order; false when fnPiece refused one.
    virtual bool Write(const FnCopyDataPiece& fnPiece) = 0;
};

struct CCopyDataSenderStats
{
    std::uint64_t nDelivered = 0;
    std::uint64_t nDropped = 0;
    std::size_t nQueuedCount = 0; // queued or being delivered
    std::size_t nQueuedBytes = 0;
    int nWorkers = 0;        // 1 while the sender's thread runs
    bool bConnected = false; // a kept connection is open
    bool bSending = false;   // a message is in the worker's hands
};

// The sending half of one link to one target window: its FIFO with its bounds, its one worker
// thread (started by the first message, joined when the sender goes) and its kept connection.
// Every wait of the worker (connect, write, reply) can be interrupted, so the sender goes
// within a bound even when the target hangs.
class CCopyDataSender
{
public:
    // fnReporter: told of every message that is not delivered; none is silent.
    explicit CCopyDataSender(const CCopyDataLimits& limits = CCopyDataLimits(),
                             FnCopyDataDropReporter fnReporter = {});
    // Close(limits.nCloseGraceMs).
    ~CCopyDataSender();
    CCopyDataSender(const CCopyDataSender&) = delete;
    CCopyDataSender& operator=(const CCopyDataSender&) = delete;

    // Sends to hTarget from now on (0: nowhere). What is queued for the earlier target is
    // cancelled and a message in flight to it cut off. While set, the free QueueCopyData*
    // functions of hTarget reach this sender. The expected peer process stays: a new process
    // is named with ExpectPeer.
    void SetTarget(NativeWindowHandle hTarget);
    NativeWindowHandle Target() const;
    // Only a target whose listener is process nPid (or, with bDescendants, below it) or this one
    // is sent to; a socket of another process counts as a vanished target. Unix only; 0 lifts it.
    void ExpectPeer(std::int64_t nPid, bool bDescendants);

    // Appends the message to the FIFO and returns at once. False when it was dropped
    // (reported; fnDone is not called then), and without a report when there is no target.
    // Messages are delivered in the order they were queued.
    bool Queue(CCopyDataMessage message, std::string strLabel, FnCopyDataDone fnDone = {});
    // Like Queue for a message made in pieces on the worker when its turn comes
    // (ICopyDataStream), so costly encoding runs neither on the calling thread nor out of order.
    // nReserveBytes counts against the byte bound until Prepare gives the size; a larger size
    // then counts in full, and new messages are refused until it is sent. Windows gathers the
    // pieces first: WM_COPYDATA takes one buffer.
    bool QueueStream(std::size_t nReserveBytes, std::shared_ptr<ICopyDataStream> pStream,
                     std::string strLabel, FnCopyDataDone fnDone = {});
    // The target's last message (the view is told to leave): it goes ahead of everything
    // queued, which is dropped, and a stream being sent is cut off. Only a small message already
    // on the connection is waited for.
    bool QueueFirst(CCopyDataMessage message, std::string strLabel);

    CCopyDataSenderStats Stats() const;
    const CCopyDataLimits& Limits() const;

    // Refuses new messages, gives what is queued up to nGraceMs to go, then cancels the rest,
    // interrupts the message in flight and joins the worker. Idempotent.
    void Close(int nGraceMs);

private:
    struct CState;
    std::unique_ptr<CState> m_pState;
};

// Thin forwarders to the sender whose target is hTarget; false when there is none.
bool QueueCopyData(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel,
                   FnCopyDataDone fnDone = {});
bool QueueCopyDataStream(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                         std::shared_ptr<ICopyDataStream> pStream, std::string strLabel,
                         FnCopyDataDone fnDone = {});
bool QueueCopyDataFirst(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel);
// ExpectPeer of the sender whose target is hTarget.
void SetCopyDataTargetProcess(NativeWindowHandle hTarget, std::int64_t nPid, bool bDescendants);

const char* CopyDataDropReasonText(ECopyDataDrop eReason);
} // namespace ml::platform
