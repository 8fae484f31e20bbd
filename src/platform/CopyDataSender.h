#pragma once

// Ordered, bounded sending of copy data: one long-lived worker per target window owns a FIFO
// of encoded messages and one kept connection (docs/protocol.md). Qt-free; shared by the
// dialog and the reference view.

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
    // Over all targets together, the messages being delivered included.
    std::size_t nMaxQueuedBytes = std::size_t(512) * 1024 * 1024;
    std::size_t nMaxQueuedCount = 65536;
    // A worker with nothing to send closes its connection and ends after this long.
    int nIdleCloseMs = 10000;
    int nConnectTimeoutMs = kConnectTimeoutMs;
    int nReplyTimeoutMs = kReplyTimeoutMs;
};

enum class ECopyDataDrop
{
    QueueFull,    // past the bound in bytes or in count
    TooLarge,     // above the frame limit
    TargetFailed, // the target failed a reply wait or vanished
    NoWorker,     // no thread could be started
    Cancelled,    // a message put ahead of it took its place (QueueCopyDataFirst)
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
using FnCopyDataDropReporter = void (*)(const CCopyDataDrop&);
// nullopt when the message was dropped; else the receiver's result. Runs on the worker (for a
// message that QueueCopyDataFirst cancels, on its caller).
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

// Appends the message to the target's FIFO and returns at once. False when it was dropped
// (reported; fnDone is not called then). Messages to one target are delivered in the order
// they were queued. hTarget 0 is refused without a report.
bool QueueCopyData(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel,
                   FnCopyDataDone fnDone = {});

// Like QueueCopyData for a message made in pieces on the worker when its turn comes
// (ICopyDataStream), so costly encoding runs neither on the calling thread nor out of order.
// nReserveBytes counts against the byte bound until Prepare gives the size; a larger size then
// counts in full, and new messages are refused until it is sent. Windows gathers the pieces
// first: WM_COPYDATA takes one buffer.
bool QueueCopyDataStream(NativeWindowHandle hTarget, std::size_t nReserveBytes,
                         std::shared_ptr<ICopyDataStream> pStream, std::string strLabel,
                         FnCopyDataDone fnDone = {});

// The target's last message (the view is told to leave): it goes ahead of everything queued,
// which is dropped, and a stream being sent is cut off at its next piece. Only a small
// message already on the connection is waited for.
bool QueueCopyDataFirst(NativeWindowHandle hTarget, CCopyDataMessage message, std::string strLabel);

struct CCopyDataSenderStats
{
    std::uint64_t nDelivered = 0;
    std::uint64_t nDropped = 0;
    std::size_t nQueuedCount = 0; // queued or being delivered
    std::size_t nQueuedBytes = 0;
    int nWorkers = 0;
};
CCopyDataSenderStats CopyDataSenderStats();

// Only a target whose listener is process nPid (or, with bDescendants, below it) or this one
// is sent to; a socket of another process counts as a vanished target. Unix only; 0 lifts it.
void SetCopyDataTargetProcess(NativeWindowHandle hTarget, std::int64_t nPid, bool bDescendants);

// The default reporter writes to standard error.
void SetCopyDataDropReporter(FnCopyDataDropReporter fnReporter);
const char* CopyDataDropReasonText(ECopyDataDrop eReason);

// Applies to workers started afterwards and to the bounds at once.
void SetCopyDataLimits(const CCopyDataLimits& limits);
CCopyDataLimits CopyDataLimits();
} // namespace ml::platform
