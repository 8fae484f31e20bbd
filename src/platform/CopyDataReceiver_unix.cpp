// The receiving side on Linux: a listening socket per window, its connections, and the
// delivery of each frame to the window's handler on the GUI thread.

#include "CopyData.h"
#include "CopyDataFrame.h"
#include "CopyDataSender.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include <QEvent>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace ml::platform
{
namespace
{
using CClock = std::chrono::steady_clock;

// Replies held back behind a handler that is still running (pipelined requests).
constexpr std::size_t kMaxHeldReplies = 256;
constexpr int kStallCheckMs = 500;
// Requests are handed to the GUI thread for this long in one turn of its event loop at most,
// then the host's own events come before the rest; short, so that a host that edits every few
// milliseconds keeps most of its rate under a flood of requests (bench/guigap).
constexpr auto kTurnBudget = std::chrono::milliseconds(1);

CReceiverLimits g_limits;
// Bytes of the frames being read on all connections of this process, counted at their header.
std::size_t g_nInboundBytes = 0;
constexpr std::size_t kStageBytes = 16 * 1024;
// Bodies grow as their bytes arrive, so a header alone commits no memory.
constexpr std::size_t kBodyChunkBytes = 4 * 1024 * 1024;
const char* const kReceiverName = kCopyDataReceiverName;

class CCopyDataReceiver;

// One accepted peer. Never deleted while one of its own calls is on the stack (a handler may
// run a nested event loop inside Deliver): Close only marks it, the last call out deletes it.
class CCopyDataConnection final : public QObject
{
public:
    CCopyDataConnection(int nFd, CCopyDataReceiver* pReceiver);
    ~CCopyDataConnection() override;

    void Pump();
    // Lets the event loop turn, then goes on reading.
    void Yield();
    void QueuePump();
    void CheckStall();
    void CheckIdle();
    // The receiver is going away; keep this object alive for the calls still on the stack.
    void Orphan();
    bool IsBusy() const { return m_nBusy > 0; }
    // Nothing half-read, nothing to answer, no handler running: the peer merely keeps it open.
    bool IsIdle() const;
    CClock::time_point LastProgress() const { return m_tpProgress; }
    void Evict() { Close(); }
    // The GUI thread was away for this long: the peer could not be read meanwhile.
    void Postpone(CClock::duration duration)
    {
        if (m_tpFrameDeadline != CClock::time_point::max())
            m_tpFrameDeadline += duration;
    }

private:
    enum class EStep
    {
        Frame,
        More,
        Wait,
        Closed
    };

    class CBusyScope
    {
    public:
        explicit CBusyScope(CCopyDataConnection* pConnection)
            : m_pConnection(pConnection)
        {
            ++m_pConnection->m_nBusy;
        }
        ~CBusyScope()
        {
            if (--m_pConnection->m_nBusy == 0 && m_pConnection->m_bClosed)
                m_pConnection->deleteLater();
        }
        CBusyScope(const CBusyScope&) = delete;
        CBusyScope& operator=(const CBusyScope&) = delete;

    private:
        CCopyDataConnection* m_pConnection;
    };

    EStep Step();
    EStep ReadSome();
    EStep Consume();
    void Deliver();
    void Flush();
    void onWritable();
    void Close();
    bool WaitingOnPeer() const;
    bool ChargeFrame(std::uint32_t nCbData);
    void ReleaseFrame();

    int m_nFd;
    QPointer<CCopyDataReceiver> m_pReceiver;
    QSocketNotifier* m_pReadNotifier;
    QSocketNotifier* m_pWriteNotifier = nullptr; // made when a reply does not fit at once
    int m_nBusy = 0;
    bool m_bClosed = false;
    bool m_bPumpQueued = false;

    std::unique_ptr<unsigned char[]> m_pStage;
    std::size_t m_nStageBegin = 0;
    std::size_t m_nStageEnd = 0;
    unsigned char m_aHeader[kRequestHeaderBytes] = {};
    std::size_t m_nHeaderRead = 0;
    bool m_bInBody = false;
    std::uint32_t m_nCbData = 0;
    std::size_t m_nBodyRead = 0;
    CCopyDataMessage m_message;

    // Results in request order; a slot stays empty while its handler runs.
    std::deque<std::optional<std::int64_t>> m_deqReplies;
    std::uint64_t m_nFirstSlot = 0;
    std::string m_strOut;
    std::size_t m_nOutSent = 0;
    CClock::time_point m_tpProgress = CClock::now();
    // The frame being read must be complete by then, however steadily its bytes trickle in.
    CClock::time_point m_tpFrameDeadline = CClock::time_point::max();
    std::size_t m_nCharged = 0;
};

class CCopyDataReceiver final : public QObject
{
public:
    CCopyDataReceiver(QWidget* pWidget, FnCopyDataHandler fnHandler);
    ~CCopyDataReceiver() override;

    bool Listen(NativeWindowHandle hWindow);
    bool IsListening() const { return m_nListenFd >= 0; }
    void RestrictPeers(std::int64_t nPid, bool bDescendants)
    {
        m_nPeerPid = nPid;
        m_bPeerDescendants = bDescendants;
    }
    void SetHandler(FnCopyDataHandler fnHandler) { m_fnHandler = std::move(fnHandler); }
    // A copy: the handler may delete the window, and this receiver with it, while it runs.
    FnCopyDataHandler Handler() const { return m_pWidget ? m_fnHandler : FnCopyDataHandler(); }
    void Forget(CCopyDataConnection* pConnection);

protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

private:
    void Unlisten();
    void onAcceptable();
    void onStallCheck();
    // Makes room for a new peer: idle peers that merely hold connections open must not lock
    // the window out. False when every connection is in use.
    bool EvictLongestIdle();

    QPointer<QWidget> m_pWidget;
    FnCopyDataHandler m_fnHandler;
    NativeWindowHandle m_hWindow = 0;
    int m_nListenFd = -1;
    QSocketNotifier* m_pAcceptNotifier = nullptr;
    std::string m_strPath;
    dev_t m_nPathDevice = 0;
    ino_t m_nPathInode = 0;
    std::vector<CCopyDataConnection*> m_vecConnections;
    QTimer* m_pStallTimer;
    CClock::time_point m_tpLastCheck = CClock::now();
    std::int64_t m_nPeerPid = 0; // 0: any process of this user
    bool m_bPeerDescendants = false;
};

CCopyDataConnection::CCopyDataConnection(int nFd, CCopyDataReceiver* pReceiver)
    : QObject(pReceiver)
    , m_nFd(nFd)
    , m_pReceiver(pReceiver)
    , m_pReadNotifier(new QSocketNotifier(nFd, QSocketNotifier::Read, this))
    , m_pStage(new unsigned char[kStageBytes])
{
    connect(m_pReadNotifier, &QSocketNotifier::activated, this, [this] { Pump(); });
}

CCopyDataConnection::~CCopyDataConnection()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

void CCopyDataConnection::Orphan()
{
    m_pReceiver = nullptr;
    setParent(nullptr);
    Close();
}

void CCopyDataConnection::Close()
{
    if (m_bClosed)
        return;
    m_bClosed = true;
    ReleaseFrame();
    m_pReadNotifier->setEnabled(false);
    if (m_pWriteNotifier != nullptr)
        m_pWriteNotifier->setEnabled(false);
    ::close(m_nFd);
    m_nFd = -1;
    if (m_pReceiver)
        m_pReceiver->Forget(this);
    if (m_nBusy == 0)
        deleteLater();
}

void CCopyDataConnection::Pump()
{
    if (m_bClosed)
        return;
    CBusyScope busy(this);
    const CClock::time_point tpTurnEnd = CClock::now() + kTurnBudget;
    while (!m_bClosed)
    {
        if (!m_strOut.empty() || m_deqReplies.size() >= kMaxHeldReplies)
        {
            // No new request until the peer takes its replies or the running handler returns.
            m_pReadNotifier->setEnabled(false);
            return;
        }
        switch (Step())
        {
        case EStep::Frame:
            Deliver();
            if (!m_bClosed && CClock::now() >= tpTurnEnd)
            {
                Yield();
                return;
            }
            break;
        case EStep::More:
            break;
        case EStep::Wait:
            m_pReadNotifier->setEnabled(true);
            return;
        case EStep::Closed:
            Close();
            return;
        }
    }
}

void CCopyDataConnection::Yield()
{
    // The replies so far are out (Deliver flushed them); the notifier waits, so that only the
    // queued call goes on, after whatever the event loop holds for the host.
    m_pReadNotifier->setEnabled(false);
    QueuePump();
}

void CCopyDataConnection::QueuePump()
{
    // One at a time: a call per frame would pile up, each with its own budget, in one turn.
    if (m_bPumpQueued)
        return;
    m_bPumpQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bPumpQueued = false;
            Pump();
        },
        Qt::QueuedConnection);
}

CCopyDataConnection::EStep CCopyDataConnection::Step()
{
    if (m_nStageBegin == m_nStageEnd)
    {
        const EStep step = ReadSome();
        if (step != EStep::More)
            return step;
    }
    return Consume();
}

CCopyDataConnection::EStep CCopyDataConnection::ReadSome()
{
    for (;;)
    {
        ssize_t nRead = 0;
        const std::size_t nRemaining = m_bInBody ? m_nCbData - m_nBodyRead : 0;
        if (nRemaining >= kStageBytes)
        {
            // Large bodies go straight into the message, without a pass through the stage.
            std::vector<char>& vecBytes = m_message.vecBytes;
            if (vecBytes.size() == m_nBodyRead)
                vecBytes.resize(m_nBodyRead + std::min(nRemaining, kBodyChunkBytes));
            nRead = ::recv(m_nFd, vecBytes.data() + m_nBodyRead, vecBytes.size() - m_nBodyRead, 0);
            if (nRead > 0)
                m_nBodyRead += static_cast<std::size_t>(nRead);
        }
        else
        {
            nRead = ::recv(m_nFd, m_pStage.get(), kStageBytes, 0);
            if (nRead > 0)
            {
                m_nStageBegin = 0;
                m_nStageEnd = static_cast<std::size_t>(nRead);
            }
        }
        if (nRead > 0)
        {
            m_tpProgress = CClock::now();
            return EStep::More;
        }
        if (nRead == 0)
            return EStep::Closed;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? EStep::Wait : EStep::Closed;
    }
}

CCopyDataConnection::EStep CCopyDataConnection::Consume()
{
    if (!m_bInBody)
    {
        if (m_nHeaderRead == 0)
            m_tpFrameDeadline = CClock::now() + std::chrono::milliseconds(g_limits.nStallMs);
        const std::size_t nTake = std::min(kRequestHeaderBytes - m_nHeaderRead, m_nStageEnd - m_nStageBegin);
        std::memcpy(m_aHeader + m_nHeaderRead, m_pStage.get() + m_nStageBegin, nTake);
        m_nHeaderRead += nTake;
        m_nStageBegin += nTake;
        if (m_nHeaderRead < kRequestHeaderBytes)
            return EStep::More;
        CCopyDataHeader header;
        if (!DecodeRequestHeader(m_aHeader, header) || header.nCbData > kMaxCopyDataBytes ||
            !ChargeFrame(header.nCbData))
            return EStep::Closed;
        m_nHeaderRead = 0;
        m_bInBody = true;
        m_nCbData = header.nCbData;
        m_nBodyRead = 0;
        m_message = CCopyDataMessage();
        m_message.hSender = header.hSender;
        m_message.nDwData = header.nDwData;
        try
        {
            m_message.vecBytes.reserve(m_nCbData);
        }
        catch (const std::bad_alloc&)
        {
            return EStep::Closed;
        }
    }
    const std::size_t nTake = std::min<std::size_t>(m_nCbData - m_nBodyRead, m_nStageEnd - m_nStageBegin);
    if (nTake > 0)
    {
        std::vector<char>& vecBytes = m_message.vecBytes;
        if (vecBytes.size() < m_nBodyRead + nTake)
            vecBytes.resize(m_nBodyRead + nTake);
        std::memcpy(vecBytes.data() + m_nBodyRead, m_pStage.get() + m_nStageBegin, nTake);
        m_nBodyRead += nTake;
        m_nStageBegin += nTake;
    }
    if (m_nBodyRead < m_nCbData)
        return EStep::More;
    m_bInBody = false;
    ReleaseFrame();
    return EStep::Frame;
}

void CCopyDataConnection::Deliver()
{
    CCopyDataMessage message = std::move(m_message);
    m_message = CCopyDataMessage();
    message.vecBytes.resize(m_nCbData);
    const std::uint64_t nSlot = m_nFirstSlot + m_deqReplies.size();
    m_deqReplies.emplace_back();

    // Requests already staged must reach a nested event loop of the handler, which only
    // wakes for new socket data.
    if (m_nStageBegin < m_nStageEnd)
        QueuePump();

    const FnCopyDataHandler fnHandler = m_pReceiver ? m_pReceiver->Handler() : FnCopyDataHandler();
    const bool bHandled = fnHandler && fnHandler(message);
    if (m_bClosed)
        return;
    m_deqReplies[nSlot - m_nFirstSlot] = bHandled ? 1 : 0;
    while (!m_deqReplies.empty() && m_deqReplies.front())
    {
        unsigned char aReply[kReplyBytes];
        EncodeReply(*m_deqReplies.front(), aReply);
        m_strOut.append(reinterpret_cast<const char*>(aReply), sizeof(aReply));
        m_deqReplies.pop_front();
        ++m_nFirstSlot;
    }
    Flush();
}

void CCopyDataConnection::Flush()
{
    while (!m_bClosed && m_nOutSent < m_strOut.size())
    {
        const ssize_t nSent = ::send(m_nFd, m_strOut.data() + m_nOutSent, m_strOut.size() - m_nOutSent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
        if (nSent > 0)
        {
            m_nOutSent += static_cast<std::size_t>(nSent);
            m_tpProgress = CClock::now();
        }
        else if (nSent < 0 && errno == EINTR)
            continue;
        else if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            if (m_pWriteNotifier == nullptr)
            {
                m_pWriteNotifier = new QSocketNotifier(m_nFd, QSocketNotifier::Write, this);
                connect(m_pWriteNotifier, &QSocketNotifier::activated, this, [this] { onWritable(); });
            }
            m_pWriteNotifier->setEnabled(true);
            return;
        }
        else
        {
            Close();
            return;
        }
    }
    if (m_bClosed)
        return;
    m_strOut.clear();
    m_nOutSent = 0;
    if (m_pWriteNotifier != nullptr)
        m_pWriteNotifier->setEnabled(false);
}

void CCopyDataConnection::onWritable()
{
    if (m_bClosed)
        return;
    CBusyScope busy(this);
    Flush();
    if (m_strOut.empty())
        Pump();
}

bool CCopyDataConnection::WaitingOnPeer() const
{
    if (!m_strOut.empty())
        return true;
    const bool bMidFrame = m_nHeaderRead > 0 || m_bInBody;
    return bMidFrame && m_nStageBegin == m_nStageEnd && m_deqReplies.size() < kMaxHeldReplies;
}

void CCopyDataConnection::CheckStall()
{
    if (m_bClosed || !WaitingOnPeer())
        return;
    CBusyScope busy(this);
    // Take what arrived while the GUI thread was busy before judging the peer.
    if (!m_strOut.empty())
        Flush();
    else
        Pump();
    if (m_bClosed)
        return;
    const auto tpNow = CClock::now();
    const bool bMidFrame = m_nHeaderRead > 0 || m_bInBody;
    if ((WaitingOnPeer() && tpNow - m_tpProgress > std::chrono::milliseconds(g_limits.nStallMs)) ||
        (bMidFrame && tpNow > m_tpFrameDeadline))
        Close();
}

bool CCopyDataConnection::IsIdle() const
{
    return !m_bClosed && m_nBusy == 0 && m_deqReplies.empty() && m_strOut.empty() && m_nHeaderRead == 0 &&
           !m_bInBody && m_nStageBegin == m_nStageEnd;
}

void CCopyDataConnection::CheckIdle()
{
    if (IsIdle() && CClock::now() - m_tpProgress > std::chrono::milliseconds(g_limits.nIdleCloseMs))
        Close();
}

bool CCopyDataConnection::ChargeFrame(std::uint32_t nCbData)
{
    // One budget for every frame being read, so slow peers cannot make the receiver hold
    // their claimed sizes many times over.
    if (nCbData > g_limits.nMaxInboundBytes - g_nInboundBytes)
        return false;
    g_nInboundBytes += nCbData;
    m_nCharged = nCbData;
    // A floor rate: a frame that takes longer than its size allows is cut off.
    const auto nMs = static_cast<long long>(g_limits.nStallMs) +
                     static_cast<long long>(nCbData / std::max<std::size_t>(g_limits.nFloorBytesPerMs, 1));
    m_tpFrameDeadline = CClock::now() + std::chrono::milliseconds(nMs);
    return true;
}

void CCopyDataConnection::ReleaseFrame()
{
    g_nInboundBytes -= m_nCharged;
    m_nCharged = 0;
    m_tpFrameDeadline = CClock::time_point::max();
}

CCopyDataReceiver::CCopyDataReceiver(QWidget* pWidget, FnCopyDataHandler fnHandler)
    : QObject(pWidget)
    , m_pWidget(pWidget)
    , m_fnHandler(std::move(fnHandler))
    , m_pStallTimer(new QTimer(this))
{
    setObjectName(kReceiverName);
    m_pStallTimer->setInterval(kStallCheckMs);
    connect(m_pStallTimer, &QTimer::timeout, this, [this] { onStallCheck(); });
    pWidget->installEventFilter(this);
}

CCopyDataReceiver::~CCopyDataReceiver()
{
    Unlisten();
    const std::vector<CCopyDataConnection*> vecConnections = std::move(m_vecConnections);
    m_vecConnections.clear();
    for (CCopyDataConnection* pConnection : vecConnections)
    {
        if (pConnection->IsBusy())
            pConnection->Orphan();
        else
            delete pConnection;
    }
}

bool CCopyDataReceiver::Listen(NativeWindowHandle hWindow)
{
    const std::string strPath = CopyDataSocketPath(hWindow, true);
    if (strPath.empty())
        return false;
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (nFd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, strPath.c_str(), strPath.size() + 1);
    const auto* pAddress = reinterpret_cast<const sockaddr*>(&address);
    bool bBound = ::bind(nFd, pAddress, sizeof(address)) == 0;
    if (!bBound && errno == EADDRINUSE)
    {
        // Replace the file only when nobody listens on it any more: never take a live window's name.
        const int nProbe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const bool bStale =
            nProbe >= 0 && ::connect(nProbe, pAddress, sizeof(address)) != 0 && errno == ECONNREFUSED;
        if (nProbe >= 0)
            ::close(nProbe);
        if (bStale && ::unlink(strPath.c_str()) == 0)
            bBound = ::bind(nFd, pAddress, sizeof(address)) == 0;
    }
    struct stat status
    {
    };
    if (!bBound || ::listen(nFd, 64) != 0 || ::stat(strPath.c_str(), &status) != 0)
    {
        if (bBound)
            ::unlink(strPath.c_str());
        ::close(nFd);
        return false;
    }
    Unlisten();
    RemoveStaleSockets(strPath);
    m_nListenFd = nFd;
    m_hWindow = hWindow;
    m_strPath = strPath;
    m_nPathDevice = status.st_dev;
    m_nPathInode = status.st_ino;
    m_pAcceptNotifier = new QSocketNotifier(nFd, QSocketNotifier::Read, this);
    connect(m_pAcceptNotifier, &QSocketNotifier::activated, this, [this] { onAcceptable(); });
    return true;
}

void CCopyDataReceiver::Unlisten()
{
    if (m_nListenFd < 0)
        return;
    delete m_pAcceptNotifier;
    m_pAcceptNotifier = nullptr;
    struct stat status
    {
    };
    if (::stat(m_strPath.c_str(), &status) == 0 && status.st_dev == m_nPathDevice &&
        status.st_ino == m_nPathInode)
        ::unlink(m_strPath.c_str());
    ::close(m_nListenFd);
    m_nListenFd = -1;
    m_hWindow = 0;
}

void CCopyDataReceiver::Forget(CCopyDataConnection* pConnection)
{
    m_vecConnections.erase(std::remove(m_vecConnections.begin(), m_vecConnections.end(), pConnection),
                           m_vecConnections.end());
    if (m_vecConnections.empty())
        m_pStallTimer->stop();
}

bool CCopyDataReceiver::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    // A recreated native window has a new id; follow it so that senders find the window.
    if (pWatched == m_pWidget && pEvent->type() == QEvent::WinIdChange)
    {
        const auto hWindow = static_cast<NativeWindowHandle>(m_pWidget->internalWinId());
        if (hWindow == 0)
            Unlisten();
        else if (hWindow != m_hWindow)
            Listen(hWindow);
    }
    return QObject::eventFilter(pWatched, pEvent);
}

void CCopyDataReceiver::onAcceptable()
{
    QPointer<CCopyDataReceiver> pAlive(this);
    while (pAlive && m_nListenFd >= 0)
    {
        const int nFd = ::accept4(m_nListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (nFd < 0)
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                // The pending peer would wake us at once again; pause instead of spinning.
                m_pAcceptNotifier->setEnabled(false);
                QTimer::singleShot(100, this, [this] {
                    if (m_pAcceptNotifier != nullptr)
                        m_pAcceptNotifier->setEnabled(true);
                });
            }
            return;
        }
        ucred credentials{};
        socklen_t nLength = sizeof(credentials);
        const bool bSameUser =
            ::getsockopt(nFd, SOL_SOCKET, SO_PEERCRED, &credentials, &nLength) == 0 &&
            credentials.uid == ::geteuid() &&
            (m_nPeerPid == 0 || IsPeerProcess(credentials.pid, m_nPeerPid, m_bPeerDescendants));
        if (!bSameUser || (m_vecConnections.size() >= static_cast<std::size_t>(g_limits.nMaxConnections) &&
                           !EvictLongestIdle()))
        {
            ::close(nFd);
            continue;
        }
        auto* pConnection = new CCopyDataConnection(nFd, this);
        m_vecConnections.push_back(pConnection);
        if (!m_pStallTimer->isActive())
        {
            m_tpLastCheck = CClock::now();
            m_pStallTimer->start();
        }
        // The request usually follows the connect at once: take it without another trip
        // through the event loop.
        pConnection->Pump();
    }
}

bool CCopyDataReceiver::EvictLongestIdle()
{
    CCopyDataConnection* pOldest = nullptr;
    for (CCopyDataConnection* pConnection : m_vecConnections)
    {
        // A connection inside its handler cannot go; a half-read frame can, as it is the
        // stalling peer's own loss.
        if (!pConnection->IsBusy() &&
            (pOldest == nullptr || pConnection->LastProgress() < pOldest->LastProgress()))
            pOldest = pConnection;
    }
    if (pOldest == nullptr)
        return false;
    pOldest->Evict();
    return true;
}

void CCopyDataReceiver::onStallCheck()
{
    QPointer<CCopyDataReceiver> pAlive(this);
    const auto tpNow = CClock::now();
    const auto gap = tpNow - m_tpLastCheck;
    m_tpLastCheck = tpNow;
    if (gap > std::chrono::milliseconds(2 * kStallCheckMs))
    {
        for (CCopyDataConnection* pConnection : m_vecConnections)
            pConnection->Postpone(gap);
    }
    std::vector<QPointer<CCopyDataConnection>> vecConnections(m_vecConnections.begin(),
                                                              m_vecConnections.end());
    for (const QPointer<CCopyDataConnection>& pConnection : vecConnections)
    {
        if (!pAlive)
            return;
        if (pConnection)
            pConnection->CheckStall();
        if (pConnection)
            pConnection->CheckIdle();
    }
}
} // namespace

bool AllowCopyData(QWidget* pWindow, FnCopyDataHandler fnHandler)
{
    if (pWindow == nullptr || !fnHandler)
        return false;
    const auto hWindow = static_cast<NativeWindowHandle>(pWindow->winId());
    if (hWindow == 0)
        return false;
    auto* pReceiver = dynamic_cast<CCopyDataReceiver*>(
        pWindow->findChild<QObject*>(kReceiverName, Qt::FindDirectChildrenOnly));
    if (pReceiver != nullptr)
    {
        pReceiver->SetHandler(std::move(fnHandler));
        return pReceiver->IsListening() || pReceiver->Listen(hWindow);
    }
    pReceiver = new CCopyDataReceiver(pWindow, std::move(fnHandler));
    if (pReceiver->Listen(hWindow))
        return true;
    delete pReceiver;
    return false;
}

void RestrictCopyDataPeers(QWidget* pWindow, NativeWindowHandle hTarget, qint64 nPeerPid, bool bDescendants)
{
    if (pWindow != nullptr)
    {
        if (auto* pReceiver = dynamic_cast<CCopyDataReceiver*>(
                pWindow->findChild<QObject*>(kReceiverName, Qt::FindDirectChildrenOnly)))
            pReceiver->RestrictPeers(nPeerPid, bDescendants);
    }
    if (hTarget != 0)
        SetCopyDataTargetProcess(hTarget, nPeerPid, bDescendants);
}

void RestrictCopyDataPeersToParent(QWidget* pWindow, NativeWindowHandle hTarget)
{
    RestrictCopyDataPeers(pWindow, hTarget, static_cast<qint64>(::getppid()), false);
}

bool ReadCopyDataEvent(const QByteArray& eventType, void* pMessage, CCopyDataMessage& message)
{
    if (pMessage == nullptr || eventType != kLinuxCopyDataEventType)
        return false;
    message = *static_cast<const CCopyDataMessage*>(pMessage);
    return true;
}

void SetCopyDataReceiverLimits(const CReceiverLimits& limits)
{
    g_limits = limits;
}

CReceiverLimits CopyDataReceiverLimits()
{
    return g_limits;
}

std::size_t CopyDataInboundBytes()
{
    return g_nInboundBytes;
}
} // namespace ml::platform
