// The sender's side of a kept connection to a window's socket.

#include "CopyDataChannel.h"
#include "CopyDataFrame.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

namespace ml::platform
{
namespace
{
using CClock = std::chrono::steady_clock;

constexpr std::size_t kLargeMessageBytes = 1024 * 1024;

enum class EOutcome
{
    Done,
    Broken, // the peer closed or reset the connection
    Failed  // a wait ran out, or the peer said something else
};

int RemainingMs(CClock::time_point tpDeadline)
{
    // Rounded up, so that a wait never ends before its deadline.
    const auto nLeft = std::chrono::ceil<std::chrono::milliseconds>(tpDeadline - CClock::now()).count();
    return nLeft > 0 ? static_cast<int>(nLeft) : 0;
}

// Waits until nFd is ready for nEvents (or failed: the next call says how); false when the
// deadline passed or the channel was interrupted.
bool WaitReady(int nFd, short nEvents, int nWakeFd, CClock::time_point tpDeadline)
{
    for (;;)
    {
        const int nLeftMs = RemainingMs(tpDeadline);
        if (nLeftMs == 0)
            return false;
        pollfd aFds[2] = {{nFd, nEvents, 0}, {nWakeFd, POLLIN, 0}};
        const int nReady = ::poll(aFds, nWakeFd >= 0 ? 2 : 1, nLeftMs);
        if (nReady < 0 && errno != EINTR)
            return false;
        if (nWakeFd >= 0 && (aFds[1].revents & POLLIN) != 0)
            return false;
        if (nReady > 0 && aFds[0].revents != 0)
            return true;
    }
}

bool ConnectWithin(int nFd, const std::string& strPath, int nTimeoutMs, int nWakeFd)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const auto tpDeadline = CClock::now() + std::chrono::milliseconds(std::max(nTimeoutMs, 1));
    for (;;)
    {
        if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 ||
            errno == EISCONN)
            return true;
        if (errno == EINPROGRESS)
        {
            int nError = 0;
            socklen_t nLength = sizeof(nError);
            return WaitReady(nFd, POLLOUT, nWakeFd, tpDeadline) &&
                   ::getsockopt(nFd, SOL_SOCKET, SO_ERROR, &nError, &nLength) == 0 && nError == 0;
        }
        if (errno != EINTR && errno != EAGAIN)
            return false;
        // A full backlog gives no readiness to wait for: try again shortly, or when woken, stop.
        const auto tpRetry = std::min(tpDeadline, CClock::now() + std::chrono::milliseconds(5));
        if (RemainingMs(tpDeadline) == 0 || (nWakeFd >= 0 && WaitReady(nWakeFd, POLLIN, -1, tpRetry)))
            return false;
    }
}

// The listener is of this user and, when one is named, the expected process: whoever took the
// window's socket name first gets nothing.
bool PeerIsExpected(int nFd, std::int64_t nPid, bool bDescendants)
{
    ucred credentials{};
    socklen_t nLength = sizeof(credentials);
    return ::getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) == 0 &&
           credentials.uid == ::geteuid() &&
           (nPid == 0 || IsPeerProcess(credentials.pid, nPid, bDescendants));
}

EOutcome FailureOf(int nError)
{
    return nError == EPIPE || nError == ECONNRESET ? EOutcome::Broken : EOutcome::Failed;
}

// The socket does not block: each wait is a poll that the channel's owner can interrupt.
EOutcome SendAll(int nFd, iovec* pParts, int nParts, CClock::time_point tpDeadline, int nWakeFd)
{
    while (nParts > 0)
    {
        msghdr header{};
        header.msg_iov = pParts;
        header.msg_iovlen = static_cast<std::size_t>(nParts);
        const ssize_t nSent = ::sendmsg(nFd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent < 0)
        {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return FailureOf(errno);
            if (!WaitReady(nFd, POLLOUT, nWakeFd, tpDeadline))
                return EOutcome::Failed;
            continue;
        }
        auto nLeft = static_cast<std::size_t>(nSent);
        while (nParts > 0 && nLeft >= pParts->iov_len)
        {
            nLeft -= pParts->iov_len;
            ++pParts;
            --nParts;
        }
        if (nParts > 0)
        {
            pParts->iov_base = static_cast<char*>(pParts->iov_base) + nLeft;
            pParts->iov_len -= nLeft;
        }
    }
    return EOutcome::Done;
}

// Broken only when the peer went before a byte of the reply came.
EOutcome ReceiveAll(int nFd, unsigned char* pOut, std::size_t nBytes, CClock::time_point tpDeadline,
                    int nWakeFd)
{
    std::size_t nDone = 0;
    while (nDone < nBytes)
    {
        // The reply is awaited, not found: waiting first saves a read that finds nothing.
        if (!WaitReady(nFd, POLLIN, nWakeFd, tpDeadline))
            return EOutcome::Failed;
        const ssize_t nRead = ::recv(nFd, pOut + nDone, nBytes - nDone, MSG_DONTWAIT);
        if (nRead > 0)
            nDone += static_cast<std::size_t>(nRead);
        else if (nRead == 0)
            return nDone == 0 ? EOutcome::Broken : EOutcome::Failed;
        else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return nDone == 0 ? FailureOf(errno) : EOutcome::Failed;
    }
    return EOutcome::Done;
}

// Skips what was written already; the header's bytes come first.
int SkipWritten(iovec* pParts, int nParts, std::size_t nWritten)
{
    int nFirst = 0;
    while (nFirst < nParts && nWritten >= pParts[nFirst].iov_len)
    {
        nWritten -= pParts[nFirst].iov_len;
        ++nFirst;
    }
    if (nFirst < nParts)
    {
        pParts[nFirst].iov_base = static_cast<char*>(pParts[nFirst].iov_base) + nWritten;
        pParts[nFirst].iov_len -= nWritten;
    }
    return nFirst;
}

void SizeBufferFor(int nFd, std::size_t nBytes)
{
    if (nBytes > kLargeMessageBytes)
    {
        // Fewer, larger hand-overs to the receiver; the system caps what it grants.
        const int nBufferBytes = 4 * 1024 * 1024;
        ::setsockopt(nFd, SOL_SOCKET, SO_SNDBUF, &nBufferBytes, sizeof(nBufferBytes));
    }
}

EOutcome ReceiveResult(int nFd, CClock::time_point tpDeadline, std::int64_t& nResult, int nWakeFd)
{
    unsigned char aReply[kReplyBytes];
    const EOutcome received = ReceiveAll(nFd, aReply, sizeof(aReply), tpDeadline, nWakeFd);
    if (received != EOutcome::Done)
        return received;
    return DecodeReply(aReply, nResult) ? EOutcome::Done : EOutcome::Failed;
}

EOutcome Exchange(int nFd, const CCopyDataMessage& message, int nReplyTimeoutMs, std::int64_t& nResult,
                  std::size_t nWritten, int nWakeFd)
{
    SizeBufferFor(nFd, message.vecBytes.size());
    // The reply wait covers the request's own transfer: a receiver busy in a handler reads nothing.
    const auto tpDeadline = CClock::now() + std::chrono::milliseconds(nReplyTimeoutMs);
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader(
        {message.hSender, message.nDwData, static_cast<std::uint32_t>(message.vecBytes.size())}, aHeader);
    iovec aParts[2] = {{aHeader, sizeof(aHeader)},
                       {const_cast<char*>(message.vecBytes.data()), message.vecBytes.size()}};
    const int nParts = message.vecBytes.empty() ? 1 : 2;
    const int nFirst = SkipWritten(aParts, nParts, nWritten);
    const EOutcome sent = nFirst < nParts
                              ? SendAll(nFd, aParts + nFirst, nParts - nFirst, tpDeadline, nWakeFd)
                              : EOutcome::Done;
    if (sent != EOutcome::Done)
        return sent;
    return ReceiveResult(nFd, tpDeadline, nResult, nWakeFd);
}

// A frame this small is put on a connection without a wait, when it fits at once.
constexpr std::size_t kMaxWriteNowBytes = 64 * 1024;

// As much of the frame as the socket takes without waiting; 0 when none.
std::size_t WriteNow(int nFd, const CCopyDataMessage& message)
{
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader(
        {message.hSender, message.nDwData, static_cast<std::uint32_t>(message.vecBytes.size())}, aHeader);
    iovec aParts[2] = {{aHeader, sizeof(aHeader)},
                       {const_cast<char*>(message.vecBytes.data()), message.vecBytes.size()}};
    msghdr header{};
    header.msg_iov = aParts;
    header.msg_iovlen = message.vecBytes.empty() ? 1 : 2;
    const ssize_t nSent = ::sendmsg(nFd, &header, MSG_NOSIGNAL | MSG_DONTWAIT);
    return nSent > 0 ? static_cast<std::size_t>(nSent) : 0;
}

int Open(NativeWindowHandle hTarget, int nConnectTimeoutMs, std::int64_t nPid, bool bDescendants, int nWakeFd)
{
    const std::string strPath = CopyDataSocketPath(hTarget, false);
    if (strPath.empty())
        return -1;
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        return -1;
    if (!ConnectWithin(nFd, strPath, nConnectTimeoutMs, nWakeFd) || !PeerIsExpected(nFd, nPid, bDescendants))
    {
        ::close(nFd);
        return -1;
    }
    return nFd;
}
} // namespace

CCopyDataChannel::CCopyDataChannel(NativeWindowHandle hTarget)
    : m_hTarget(hTarget)
    , m_nWakeHandle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

CCopyDataChannel::~CCopyDataChannel()
{
    Close();
    if (m_nWakeHandle >= 0)
        ::close(static_cast<int>(m_nWakeHandle));
}

void CCopyDataChannel::Interrupt()
{
    const std::uint64_t nOne = 1;
    // Only a counter at its maximum refuses, and then a wake is pending anyway.
    if (m_nWakeHandle >= 0 && ::write(static_cast<int>(m_nWakeHandle), &nOne, sizeof(nOne)) < 0)
        return;
}

void CCopyDataChannel::ClearInterrupt()
{
    std::uint64_t nCount = 0;
    // Nothing to read (EAGAIN) is the usual case.
    if (m_nWakeHandle >= 0 && ::read(static_cast<int>(m_nWakeHandle), &nCount, sizeof(nCount)) < 0)
        return;
}

void CCopyDataChannel::Close()
{
    if (m_nHandle >= 0)
        ::close(static_cast<int>(m_nHandle));
    m_nHandle = -1;
}

bool CCopyDataChannel::IsOpen() const
{
    return m_nHandle >= 0;
}

std::size_t CCopyDataChannel::TryWrite(const CCopyDataMessage& message)
{
    if (!IsOpen() || message.vecBytes.size() > kMaxWriteNowBytes)
        return 0;
    return WriteNow(static_cast<int>(m_nHandle), message);
}

bool CCopyDataChannel::PostWithoutReply(const CCopyDataMessage& message) const
{
    if (message.vecBytes.size() > kMaxWriteNowBytes)
        return false;
    const int nFd = Open(m_hTarget, 0, m_nPeerPid, m_bPeerDescendants, -1);
    if (nFd < 0)
        return false;
    const std::size_t nSent = WriteNow(nFd, message);
    ::close(nFd);
    return nSent == kRequestHeaderBytes + message.vecBytes.size();
}

std::optional<std::int64_t> CCopyDataChannel::Send(const CCopyDataMessage& message, int nConnectTimeoutMs,
                                                   int nReplyTimeoutMs, std::size_t nWritten)
{
    if (message.vecBytes.size() > kMaxCopyDataBytes)
        return std::nullopt;
    // The receiver closes connections idle too long, and at its cap the longest-idle one; it
    // never closes one with a frame in it, so a kept connection found closed has not carried
    // this message, and one fresh try is safe.
    for (bool bReused = IsOpen();; bReused = false)
    {
        if (!IsOpen())
            m_nHandle = Open(m_hTarget, nConnectTimeoutMs, m_nPeerPid, m_bPeerDescendants,
                             static_cast<int>(m_nWakeHandle));
        if (!IsOpen())
            return std::nullopt;
        std::int64_t nResult = 0;
        const EOutcome outcome = Exchange(static_cast<int>(m_nHandle), message, nReplyTimeoutMs, nResult,
                                          bReused ? nWritten : 0, static_cast<int>(m_nWakeHandle));
        if (outcome == EOutcome::Done)
            return nResult;
        Close();
        if (outcome != EOutcome::Broken || !bReused)
            return std::nullopt;
    }
}

std::optional<std::int64_t> CCopyDataChannel::SendStream(NativeWindowHandle hSender, std::size_t nBytes,
                                                         ICopyDataStream& stream, int nConnectTimeoutMs,
                                                         int nReplyTimeoutMs)
{
    if (nBytes > kMaxCopyDataBytes)
        return std::nullopt;
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader({hSender, 0, static_cast<std::uint32_t>(nBytes)}, aHeader);
    // Only the head can meet a kept connection that the receiver closed while idle (see Send): a
    // fresh one takes it again before any piece is made.
    int nFd = -1;
    const int nWakeFd = static_cast<int>(m_nWakeHandle);
    CClock::time_point tpDeadline;
    for (bool bReused = IsOpen();; bReused = false)
    {
        if (!IsOpen())
            m_nHandle = Open(m_hTarget, nConnectTimeoutMs, m_nPeerPid, m_bPeerDescendants,
                             static_cast<int>(m_nWakeHandle));
        if (!IsOpen())
            return std::nullopt;
        nFd = static_cast<int>(m_nHandle);
        SizeBufferFor(nFd, nBytes);
        tpDeadline = CClock::now() + std::chrono::milliseconds(nReplyTimeoutMs);
        iovec part = {aHeader, sizeof(aHeader)};
        const EOutcome sent = SendAll(nFd, &part, 1, tpDeadline, nWakeFd);
        if (sent == EOutcome::Done)
            break;
        Close();
        if (sent != EOutcome::Broken || !bReused)
            return std::nullopt;
    }
    std::size_t nPut = 0;
    const bool bWritten =
        stream.Write([nFd, nBytes, tpDeadline, nWakeFd, &nPut](const char* pData, std::size_t nData) {
            if (nData > nBytes - nPut)
                return false;
            nPut += nData;
            iovec part = {const_cast<char*>(pData), nData};
            return nData == 0 || SendAll(nFd, &part, 1, tpDeadline, nWakeFd) == EOutcome::Done;
        });
    std::int64_t nResult = 0;
    // A frame cut short is never completed: the receiver drops it with the connection.
    if (!bWritten || nPut != nBytes || ReceiveResult(nFd, tpDeadline, nResult, nWakeFd) != EOutcome::Done)
    {
        Close();
        return std::nullopt;
    }
    return nResult;
}

std::uint64_t CCopyDataChannel::Identity(NativeWindowHandle hTarget)
{
    const std::string strPath = CopyDataSocketPath(hTarget, false);
    struct stat status
    {
    };
    if (strPath.empty() || ::stat(strPath.c_str(), &status) != 0)
        return 0;
    return (static_cast<std::uint64_t>(status.st_dev) << 40) ^ static_cast<std::uint64_t>(status.st_ino) ^
           (static_cast<std::uint64_t>(status.st_mtime) << 20);
}

std::optional<std::int64_t> SendCopyData(NativeWindowHandle hTarget, const CCopyDataMessage& message,
                                         int nConnectTimeoutMs, int nReplyTimeoutMs)
{
    CCopyDataChannel channel(hTarget);
    return channel.Send(message, nConnectTimeoutMs, nReplyTimeoutMs);
}
} // namespace ml::platform
