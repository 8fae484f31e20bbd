// The Linux copy-data transport between real processes and real sockets: the receiver of a
// test window, the fake view, raw peers that misbehave, and the sender's bounded waits.

#include "FakeViewProcess.h"
#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <grp.h>
#include <linux/capability.h>
#include <memory>
#include <mutex>
#include <new>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace ml::platform;

// Drives a copy-data transport over Unix sockets from both ends and checks what arrives, in which
// order, and how long each side waits. Receiving cases give a widget a listener, then look at the
// messages it recorded and the reply bytes; sending cases aim a sender at a socket bound under a
// made-up window handle and watch its counters. A receiver's handler runs on the test's own
// thread, so waits there must keep the event loop running. The answering peer and the sender work
// on other threads and share atomics or locked lists with the test.
Q_DECLARE_METATYPE(std::vector<char>)

namespace
{
// A window that records what its receiver hands it; the hook runs inside the handler and may
// run nested loops or delete the window.
class CReceivingWindow final : public QWidget
{
public:
    // In order of arrival. A message is pushed before the result and the hook run, so a hook
    // already finds its own message in here.
    std::vector<CCopyDataMessage> m_vecMessages;
    // Decides the reply: the sending side reads true as 1 and false as 0.
    std::function<bool(const CCopyDataMessage&)> m_fnResult = [](const CCopyDataMessage&) { return true; };
    // Runs after the result has been worked out, so it can hold the reply back but not change it.
    std::function<void(const CCopyDataMessage&)> m_fnDuring;
    // Number of hooks running inside one another at the moment; 0 again once the outermost has
    // returned and the window still lives.
    int m_nDepth = 0;
    int m_nMaxDepth = 0;

    // A new native window, as a change of window flags may make.
    void Recreate()
    {
        // The old native window has to go first, because create() does nothing while one exists.
        // The widget object stays the same and only winId() changes, which is what
        // followsRecreatedWindow needs.
        destroy();
        create();
    }

    // Records the message, decides the result, then runs the hook. After the hook no member may be
    // touched unless the guard pointer is still set, since receiverSurvivesHandler deletes the
    // window from inside it.
    bool Receive(const CCopyDataMessage& message)
    {
        m_vecMessages.push_back(message);
        // Kept in a local, so it can still be returned when the hook has deleted this window.
        const bool bResult = m_fnResult(message);
        if (m_fnDuring)
        {
            QPointer<QWidget> pAlive(this);
            // A copy, because deleting the window destroys m_fnDuring while its call is still
            // running.
            const auto fnDuring = m_fnDuring;
            // Counted before the call: a hook on its own makes a depth of 1, one that runs inside
            // another's nested loop makes 2.
            m_nMaxDepth = std::max(m_nMaxDepth, ++m_nDepth);
            fnDuring(message);
            if (pAlive)
                --m_nDepth;
        }
        return bResult;
    }
};

// The handler holds a bare pointer to the window, so the registration must not outlive it. False
// means that no receiver was set up, which refusedFolder and socketFileLifetime expect in some
// rows.
bool Listen(CReceivingWindow* pWindow)
{
    return AllowCopyData(pWindow, [pWindow](CCopyDataMessage& message) { return pWindow->Receive(message); });
}

// Copies by length and not up to a terminator, so zero bytes inside the text survive.
std::vector<char> Bytes(const QByteArray& baBytes)
{
    return std::vector<char>(baBytes.begin(), baBytes.end());
}

// Builds one request as it goes over the socket: the encoded header, then the body. nClaimedSize
// announces a length other than the real one: Frame(0, "only a little", kMaxCopyDataBytes + 1)
// claims more than the limit and carries 13 bytes.
QByteArray Frame(std::uint64_t nDwData, const QByteArray& baBytes, std::int64_t nClaimedSize = -1)
{
    CCopyDataHeader header;
    header.hSender = 77;
    header.nDwData = nDwData;
    // Any negative claim means the real size, so a claim of 0 can be made as well.
    header.nCbData = static_cast<std::uint32_t>(nClaimedSize >= 0 ? nClaimedSize : baBytes.size());
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader(header, aHeader);
    return QByteArray(reinterpret_cast<const char*>(aHeader), sizeof(aHeader)) + baBytes;
}

// Takes exactly one reply. Fewer bytes, as after a close by the receiver, or bytes that
// DecodeReply rejects give nullopt, which never equals an expected result.
std::optional<std::int64_t> ReplyOf(const QByteArray& baReply)
{
    std::int64_t nResult = 0;
    if (baReply.size() != static_cast<int>(kReplyBytes) ||
        !DecodeReply(reinterpret_cast<const unsigned char*>(baReply.constData()), nResult))
        return std::nullopt;
    return nResult;
}

// Sends on a worker, as the transport does, while this thread keeps serving its windows.
std::optional<std::int64_t> SendPumping(NativeWindowHandle hTarget, const CCopyDataMessage& message,
                                        int nConnectTimeoutMs = kConnectTimeoutMs,
                                        int nReplyTimeoutMs = 20000)
{
    // The async policy forces a real thread. A deferred call would never report ready to the loop
    // below, and run in get() it would block the very thread that has to answer. The captures are
    // copies, so the worker shares nothing with the caller.
    auto future = std::async(std::launch::async, [=] {
        return SendCopyData(hTarget, message, nConnectTimeoutMs, nReplyTimeoutMs);
    });
    // Going straight into get() would stop the event loop, and a window of this process could then
    // neither read the request nor reply. So the future is only asked, with a wait of 0, and
    // events run in between.
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(2);
    return future.get();
}

// The structure starts zeroed and the copy stops one byte short of the field, so sun_path always
// ends in a zero byte.
sockaddr_un Address(const std::string& strPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, strPath.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A raw peer on this thread: writes what it is told, reads while the event loop runs.
class CRawPeer
{
public:
    // The connect is complete as soon as the listener's backlog has taken it, before anyone
    // accepts. That is why it can be made on the same thread that serves the receiver, as long as
    // the backlog has room.
    explicit CRawPeer(const std::string& strPath)
        : m_nFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = Address(strPath);
        m_bConnected = ::connect(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CRawPeer() { Close(); }
    bool IsConnected() const { return m_bConnected; }
    // May be called twice: the -1 keeps the destructor from closing a descriptor number that has
    // been given to something else since.
    void Close()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = -1;
    }
    // True only when one send took the whole buffer. MSG_NOSIGNAL turns a closed peer into an
    // error result where SIGPIPE would end the test process; slowFrameCutAtDeadline notices the
    // cut by that result.
    bool Write(const QByteArray& baBytes)
    {
        return ::send(m_nFd, baBytes.constData(), static_cast<std::size_t>(baBytes.size()), MSG_NOSIGNAL) ==
               baBytes.size();
    }
    // Reads up to nBytes within the wait; fewer when the receiver closed.
    QByteArray Read(int nBytes, int nTimeoutMs = 10000)
    {
        QByteArray baBytes;
        QElapsedTimer timer;
        timer.start();
        // The end of the stream is remembered in m_bEnded, so a later Read or WaitClosed returns
        // at once.
        while (baBytes.size() < nBytes && !m_bEnded && timer.elapsed() < nTimeoutMs)
        {
            char aBuffer[4096];
            // Asks for no more than is still missing, so the bytes of a following reply stay in
            // the socket for the next Read.
            const ssize_t nRead =
                ::recv(m_nFd, aBuffer, std::min<std::size_t>(sizeof(aBuffer), nBytes - baBytes.size()),
                       MSG_DONTWAIT);
            // A result of 0 is an orderly close, and an error other than "nothing there yet"
            // counts as the end too. Only the empty socket leads to another turn of the event
            // loop, in which the receiver on this thread gets to work.
            if (nRead > 0)
                baBytes.append(aBuffer, static_cast<int>(nRead));
            else if (nRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_bEnded = true;
            else
                QTest::qWait(2);
        }
        return baBytes;
    }
    // Reads and throws away up to 1 MiB just to reach the end of the stream. False when the
    // connection still stands after the wait.
    bool WaitClosed(int nTimeoutMs)
    {
        Read(1 << 20, nTimeoutMs);
        return m_bEnded;
    }

private:
    int m_nFd;
    bool m_bConnected = false;
    // Set by Read on a close or an error and not cleared again: a peer object makes one connection
    // in its life.
    bool m_bEnded = false;
};

// A listener that takes connections into its backlog and never answers.
class CSilentListener
{
public:
    // With a backlog of 0 a second connection already has to wait, which FillBacklog uses; 4 or 16
    // leave room for the senders of a case.
    CSilentListener(NativeWindowHandle hWindow, int nBacklog)
        : m_strPath(CopyDataSocketPath(hWindow, true))
        , m_nFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        ::unlink(m_strPath.c_str());
        const sockaddr_un address = Address(m_strPath);
        // bind() fails on a name that exists, which is why the unlink comes first. Both calls must
        // succeed for IsListening() to be true.
        m_bListening = ::bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::listen(m_nFd, nBacklog) == 0;
    }
    // Takes the name away as well, so that the next case with this handle meets no dead socket
    // file.
    ~CSilentListener()
    {
        Close();
        ::unlink(m_strPath.c_str());
    }
    bool IsListening() const { return m_bListening; }
    const std::string& Path() const { return m_strPath; }
    // Ends the listening but leaves the file, the state a killed receiver leaves behind.
    // staleSocketsGoAtTheNextListener and socketFileLifetime call it for just that.
    void Close()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = -1;
    }

private:
    // Worked out once, so the destructor unlinks the name that was bound even if the folder
    // setting has changed since.
    std::string m_strPath;
    int m_nFd;
    bool m_bListening = false;
};

// Nobody accepts: a few connections fill the listener's backlog (of 0).
void FillBacklog(const CSilentListener& listener)
{
    // Linux lets a connection in while the queue is not longer than the backlog, so a backlog of 0
    // still takes one and the second try finds it full. Four tries leave some slack.
    for (int i = 0; i < 4; ++i)
    {
        // Non-blocking, so a full backlog shows as a failed connect at once and does not hold the
        // test.
        const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        const sockaddr_un address = Address(listener.Path());
        const bool bFull = ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0;
        ::close(nFd);
        // Ends at the first connect that fails. The descriptors closed above keep their places all
        // the same: a connection leaves the queue when it is accepted, not when its client goes.
        if (bFull)
            break;
    }
}

// Points XDG_RUNTIME_DIR elsewhere for one scope. Declare it after the temporary folder and before
// listeners and windows, so that those are destroyed while their folder is still the current one.
class CRuntimeFolderOverride
{
public:
    explicit CRuntimeFolderOverride(const QString& strFolder)
        : m_baOld(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(strFolder));
    }
    ~CRuntimeFolderOverride() { qputenv("XDG_RUNTIME_DIR", m_baOld); }

private:
    QByteArray m_baOld;
};

// winId() makes the native window if there is none yet. The path belongs to the present handle, so
// it has to be asked for again after Recreate().
std::string PathOf(QWidget& window)
{
    return CopyDataSocketPath(static_cast<NativeWindowHandle>(window.winId()), false);
}

// A peer that answers every frame on a thread of its own and counts the connections it took;
// with bCloseAfterEach it closes each connection after one answer, as a receiver that
// evicts an idle peer does.
class CAnsweringListener
{
public:
    CAnsweringListener(NativeWindowHandle hWindow, bool bCloseAfterEach)
        : m_strPath(CopyDataSocketPath(hWindow, true))
        , m_nListenFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        ::unlink(m_strPath.c_str());
        const sockaddr_un address = Address(m_strPath);
        // The thread starts in the constructor's body and only when both calls worked. By then all
        // members are initialised, including the atomics, the mutex and the list that are declared
        // after m_thread and used by Serve.
        if (::bind(m_nListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_nListenFd, 16) == 0)
            m_thread = std::thread([this, bCloseAfterEach] { Serve(bCloseAfterEach); });
    }
    ~CAnsweringListener()
    {
        // The flag first, then the join, then the close: the thread sees the flag within one poll
        // of 20 ms and has ended before the descriptor it polls goes away.
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_nListenFd);
        ::unlink(m_strPath.c_str());
    }
    // A joinable thread stands for a working listener, since it is started for no other outcome.
    bool IsListening() const { return m_thread.joinable(); }
    // The frame of that index (over all connections) is read up to nBytes of it, head included,
    // and its connection then closed, as a receiver that dies in the middle of it.
    void CutFrame(int nIndex, std::size_t nBytes)
    {
        // The index starts at 0. CutFrame(1, 10) lets frame 0 be answered, reads ten bytes of the
        // next and hangs up. Call it before the first message is queued: Serve compares the index
        // as soon as the frame before is done, not when new bytes arrive.
        m_nCutFrame = nIndex;
        m_nCutBytes = nBytes;
    }
    int Connections() const { return m_nConnections; }
    int Ended() const { return m_nEnded; }
    // Hands out a copy made under the lock, because Serve may append from its own thread while the
    // test compares.
    QList<QByteArray> Bodies() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listBodies;
    }

private:
    // Waits in slices of 20 ms to notice the stop flag. True also for a hang-up or an error on the
    // descriptor, which the recv or accept that follows then reports.
    bool WaitReadable(int nFd)
    {
        while (!m_bStop)
        {
            pollfd pfd{nFd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) > 0)
                return true;
        }
        return false;
    }
    // A stream socket may hand a frame over in any number of parts, so it reads on until the count
    // is reached. False on stop, close or error, with the buffer partly filled; a count of 0, as
    // for an empty body, succeeds without a wait.
    bool ReadExactly(int nFd, char* pOut, std::size_t nBytes)
    {
        for (std::size_t nDone = 0; nDone < nBytes;)
        {
            if (!WaitReadable(nFd))
                return false;
            const ssize_t nRead = ::recv(nFd, pOut + nDone, nBytes - nDone, 0);
            if (nRead <= 0)
                return false;
            nDone += static_cast<std::size_t>(nRead);
        }
        return true;
    }
    void Serve(bool bCloseAfterEach)
    {
        // One connection is served to its end before the next is accepted; others wait in the
        // backlog. The bodies in the list therefore stand in the order in which their frames were
        // read.
        while (WaitReadable(m_nListenFd))
        {
            const int nFd = ::accept(m_nListenFd, nullptr, nullptr);
            if (nFd < 0)
                continue;
            ++m_nConnections;
            for (;;)
            {
                unsigned char aHeader[kRequestHeaderBytes];
                CCopyDataHeader header;
                // Counted when the wait for a frame begins, so a connection that ends idle uses up
                // a number too. The default of -1 matches no frame.
                const bool bCut = m_nFrames++ == m_nCutFrame;
                // The cut lies inside the header: just those bytes are read, nothing is decoded,
                // and the close leaves the rest of the frame unread.
                if (bCut && m_nCutBytes < sizeof(aHeader))
                {
                    ReadExactly(nFd, reinterpret_cast<char*>(aHeader), m_nCutBytes);
                    break;
                }
                if (!ReadExactly(nFd, reinterpret_cast<char*>(aHeader), sizeof(aHeader)) ||
                    !DecodeRequestHeader(aHeader, header))
                    break;
                QByteArray baBody(static_cast<int>(header.nCbData), '\0');
                if (bCut)
                {
                    // The header has been read in full, so only the remainder of the cut is taken
                    // from the body: 100 bytes for a cut at header size plus 100. No body is
                    // recorded and no reply goes out.
                    ReadExactly(nFd, baBody.data(), m_nCutBytes - sizeof(aHeader));
                    break;
                }
                if (!ReadExactly(nFd, baBody.data(), header.nCbData))
                    break;
                {
                    // Recorded before the reply is sent, so once a sender reports a delivery the
                    // body is already in Bodies(). resentWholeAfterPeerCut reads the list on that
                    // ground without waiting.
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_listBodies.append(baBody);
                }
                unsigned char aReply[kReplyBytes];
                // Answers 1 whatever the body was, the value that a handler's true gives.
                EncodeReply(1, aReply);
                ::send(nFd, aReply, sizeof(aReply), MSG_NOSIGNAL);
                if (bCloseAfterEach)
                    break;
            }
            ::close(nFd);
            // Raised after the close, so a test that has seen the new count knows that the
            // sender's kept connection is already cut.
            ++m_nEnded;
        }
    }

    std::string m_strPath;
    int m_nListenFd;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nConnections{0};
    std::atomic<int> m_nEnded{0};
    std::atomic<int> m_nCutFrame{-1};
    std::atomic<std::size_t> m_nCutBytes{0};
    // Used by the serving thread alone, so it needs no atomic.
    int m_nFrames = 0;
    // Guards m_listBodies; mutable so that the const Bodies() can lock it.
    mutable std::mutex m_mutex;
    QList<QByteArray> m_listBodies;
};

// The sender's bounds of this suite: idle workers end soon, so a failed target of one case
// (offscreen window ids repeat) is forgotten before the next.
CCopyDataLimits SuiteLimits()
{
    CCopyDataLimits limits;
    // Short enough for the idle close to be seen by a QTRY_COMPARE with its usual five seconds, as
    // in senderKeepsConnection.
    limits.nIdleCloseMs = 300;
    return limits;
}

// One case's sender, with its bounds, and the receiver's bounds; the receiver's are put back
// at the end. Aimed at a target, it is what the free QueueCopyData* functions of that target reach.
class CLimitsOverride
{
public:
    // The sender gets its bounds for itself, while the receiver's are a setting of the whole
    // process. Cases that pass receiver bounds make this object before their window starts to
    // listen.
    CLimitsOverride(const CCopyDataLimits& sender, const CReceiverLimits& receiver = CReceiverLimits())
        : m_sender(sender, &WarnCopyDataDropped)
    {
        SetCopyDataReceiverLimits(receiver);
    }
    ~CLimitsOverride() { SetCopyDataReceiverLimits(CReceiverLimits()); }
    CCopyDataSender& Sender() { return m_sender; }

private:
    CCopyDataSender m_sender;
};

// Serves events until the predicate holds; unlike qWait it never sleeps while messages wait.
bool PumpUntil(const std::function<bool()>& fnDone, int nTimeoutMs)
{
    // WaitForMoreEvents sleeps until something happens, yet the predicate may turn true on another
    // thread and the time may run out without any event. The 20 ms timer wakes the loop so that
    // both are looked at again.
    QTimer wake;
    wake.start(20);
    QElapsedTimer timer;
    timer.start();
    while (!fnDone() && timer.elapsed() < nTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Asked once more, as the last events may have fulfilled it just when the time ran out.
    return fnDone();
}

// The text carries its index, so InOrder can tell a lost, doubled or swapped message by its place
// in the list.
QByteArray Numbered(int nIndex)
{
    return "message " + QByteArray::number(nIndex);
}

// True when the texts are "message 0", "message 1", ... in that order.
bool InOrder(const QList<QByteArray>& listBodies, int nCount)
{
    // The size is compared first: it catches missing and doubled messages and keeps the index
    // below within the list.
    if (listBodies.size() != nCount)
        return false;
    for (int i = 0; i < nCount; ++i)
    {
        if (listBodies[i] != Numbered(i))
            return false;
    }
    return true;
}

// A message of nSize patterned bytes made in pieces of nPiece; nShortBy bytes fewer are made than
// Prepare says.
class CPatternStream final : public ICopyDataStream
{
public:
    CPatternStream(std::size_t nSize, std::size_t nPiece, std::size_t nShortBy)
        : m_nSize(nSize)
        , m_nPiece(nPiece)
        , m_nShortBy(nShortBy)
    {
    }
    static QByteArray Pattern(std::size_t nSize)
    {
        QByteArray baBytes(static_cast<int>(nSize), '\0');
        // The values run from 0 to 250 and then start again. That period shares no factor with
        // buffers of a power of two, so a block out of place shows: 4096 bytes further on the
        // value differs by 80.
        for (std::size_t i = 0; i < nSize; ++i)
            baBytes[static_cast<int>(i)] = static_cast<char>(i % 251);
        return baBytes;
    }
    std::size_t Prepare() override { return m_nSize; }
    bool Write(const FnCopyDataPiece& fnPiece) override
    {
        // Unsigned subtraction, so nShortBy must not be larger than nSize. With 3000017 and 1 the
        // pieces add up to 3000016, while Prepare has announced one more.
        const QByteArray baBytes = Pattern(m_nSize - m_nShortBy);
        // The last piece may be shorter: 3000017 bytes in pieces of 99991 make 30 full ones and
        // one of 287.
        for (int nAt = 0; nAt < baBytes.size(); nAt += static_cast<int>(m_nPiece))
        {
            // A false from the taker of the pieces ends the making at once and is passed on as
            // this stream's own result.
            if (!fnPiece(baBytes.constData() + nAt,
                         std::min<std::size_t>(m_nPiece, static_cast<std::size_t>(baBytes.size() - nAt))))
                return false;
        }
        return true;
    }

private:
    std::size_t m_nSize;
    std::size_t m_nPiece;
    std::size_t m_nShortBy;
};

// A stream whose size is known only when its turn comes, and that waits to be let go before
// it writes: its full size stays counted against the bound while it waits.
class CGatedStream final : public ICopyDataStream
{
public:
    explicit CGatedStream(std::size_t nSize)
        : m_nSize(nSize)
    {
    }
    std::size_t Prepare() override
    {
        // Raised before the size is returned, so a test that sees it still has to wait for the
        // sender's counter to show that size.
        m_bPrepared = true;
        return m_nSize;
    }
    bool Write(const FnCopyDataPiece& fnPiece) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers a spurious wake-up and also an Open() that came before this wait
        // began.
        m_cvOpen.wait(lock, [this] { return m_bOpen; });
        // Let go before the send, so that a slow socket never holds up Open().
        lock.unlock();
        // The pattern is a temporary that lives until the call returns; its pointer is good for
        // the length of fnPiece and no longer.
        return fnPiece(CPatternStream::Pattern(m_nSize).constData(), m_nSize);
    }
    bool IsPrepared() const { return m_bPrepared; }
    // Has to be called in any case that queues this stream: the wait in Write has no time-out and
    // would hold the sending thread for good.
    void Open()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // Changed under the mutex, or the waiting thread could read the old value and then sleep
        // through the notification.
        m_bOpen = true;
        m_cvOpen.notify_all();
    }

private:
    std::size_t m_nSize;
    std::atomic<bool> m_bPrepared{false};
    std::mutex m_mutex;
    std::condition_variable m_cvOpen;
    bool m_bOpen = false;
};

// A large stream made at a steady pace, so that it is still being sent when a test acts.
class CPacedStream final : public ICopyDataStream
{
public:
    // 2048 pieces of 64 KiB are 128 MiB, and a pause of 1 ms after each makes the whole last at
    // least two seconds. That is well over the one second in which lastMessageGoesFirst wants its
    // message delivered.
    static constexpr std::size_t kPiece = 64 * 1024;
    static constexpr std::size_t kPieces = 2048;
    std::size_t Prepare() override { return kPiece * kPieces; }
    bool Write(const FnCopyDataPiece& fnPiece) override
    {
        const std::vector<char> vecPiece(kPiece, 'p');
        for (std::size_t i = 0; i < kPieces; ++i)
        {
            if (!fnPiece(vecPiece.data(), vecPiece.size()))
                return false;
            // Raised after fnPiece has taken the piece, so a value above 0 shows that the stream
            // is being sent and no longer just waits in the queue.
            m_nWritten = i + 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    std::size_t Written() const { return m_nWritten; }

private:
    std::atomic<std::size_t> m_nWritten{0};
};

// A stream whose making runs out of memory, before its size or after its first piece.
class CThrowingStream final : public ICopyDataStream
{
public:
    explicit CThrowingStream(bool bInPrepare)
        : m_bInPrepare(bInPrepare)
    {
    }
    std::size_t Prepare() override
    {
        // Thrown before a size is known, so no byte of a frame can have been written yet.
        if (m_bInPrepare)
            throw std::bad_alloc();
        return 1024 * 1024;
    }
    bool Write(const FnCopyDataPiece& fnPiece) override
    {
        const std::vector<char> vecPiece(4096, 'w');
        if (!fnPiece(vecPiece.data(), vecPiece.size()))
            return false;
        // Thrown with a frame begun: 4096 bytes of the announced 1 MiB have been handed over. The
        // connection cannot carry another message after that, because the receiver still counts
        // what follows as this body.
        throw std::bad_alloc();
    }

private:
    bool m_bInPrepare;
};

// Exit codes of the peer child of peerUserChecked.
constexpr int kChildAnswered = 10;
// The receiver hung up or sent less than a whole reply.
constexpr int kChildClosed = 20;
constexpr int kChildNoConnect = 30;
// Neither a reply nor a close within ten seconds. Kept apart from a close, so that a receiver that
// merely says nothing does not pass as one that refused.
constexpr int kChildTimedOut = 40;
// Says nothing about the receiver: the child could not take on its role. peerUserChecked skips the
// row for it.
constexpr int kChildNoSetup = 77;

// Runs in a forked child: only system calls from here on.
[[noreturn]] void RunPeerChild(const std::string& strPath, const QByteArray& baFrame, bool bAsNobody)
{
    // The order counts: groups and group id are changed while the process is still root, and the
    // user id last, because afterwards the right to change the others is gone.
    if (bAsNobody)
    {
        // Keep the right to pass the owner-only folder, as a stranger with that right could.
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            ::_exit(kChildNoSetup);
        // PR_SET_KEEPCAPS saves only the permitted set over the change of user; the effective set
        // is cleared by it. The two folder rights have to be switched on again here.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of this interface splits the sets into two halves of 32 bits, hence two
        // elements. Both rights used here have numbers below 32 and lie in the first.
        __user_cap_data_struct aData[2] = {};
        aData[0].effective = aData[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        if (::syscall(SYS_capset, &header, aData) != 0)
            ::_exit(kChildNoSetup);
    }
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(strPath);
    // The kernel notes the identity of the connecting side at this call, so the change of user has
    // to be complete by now.
    if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(kChildNoConnect);
    ::send(nFd, baFrame.constData(), static_cast<std::size_t>(baFrame.size()), MSG_NOSIGNAL);
    pollfd pfd{nFd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0)
        ::_exit(kChildTimedOut);
    char aReply[kReplyBytes];
    // MSG_WAITALL gathers the whole reply, so fewer bytes can only mean a close or an error. _exit
    // then leaves without running the destructors and exit handlers that the fork copied from the
    // test process.
    const ssize_t nRead = ::recv(nFd, aReply, sizeof(aReply), MSG_WAITALL);
    ::_exit(nRead == static_cast<ssize_t>(kReplyBytes) ? kChildAnswered : kChildClosed);
}
} // namespace

// Qt Test runs the private slots in this order. A slot ending in _data is not a test itself: it
// fills the table for the test of that name, which then runs once for each row.
class TestCopyData final : public QObject
{
    Q_OBJECT

private slots:
    void messagesBothWays_data();
    void messagesBothWays();
    void exactBytesWithJunkAfter();
    void repliesInOrderThroughNestedLoop();
    void nestedLoopTakesAnotherSender();
    void badFramesClosedUnhandled_data();
    void badFramesClosedUnhandled();
    void peerUserChecked_data();
    void peerUserChecked();
    void refusedFolder_data();
    void refusedFolder();
    void staleSocketsGoAtTheNextListener();
    void senderWaitsBounded_data();
    void senderWaitsBounded();
    void burstArrivesInOrder_data();
    void burstArrivesInOrder();
    void senderKeepsConnection_data();
    void senderKeepsConnection();
    void streamedInPieces_data();
    void streamedInPieces();
    void dropsBoundedAndLogged_data();
    void dropsBoundedAndLogged();
    void streamPastItsReservationKeepsBound();
    void lastMessageGoesFirst();
    void senderGoesWithinBound_data();
    void senderGoesWithinBound();
    void newTargetCancelsOld();
    void resentWholeAfterPeerCut_data();
    void resentWholeAfterPeerCut();
    void workerOutlivesThrowingMaker_data();
    void workerOutlivesThrowingMaker();
    void viewGoneMidBurst_data();
    void viewGoneMidBurst();
    void crowdedReceiverNoLockout();
    void idleConnectionsClosed();
    void inboundBudgetShared();
    void slowFrameCutAtDeadline();
    void peerProcessChecked_data();
    void peerProcessChecked();
    void squatterGetsNothing();
    void privateFolderWhenSharedTaken_data();
    void privateFolderWhenSharedTaken();
    void receiverSurvivesHandler_data();
    void receiverSurvivesHandler();
    void socketFileLifetime_data();
    void socketFileLifetime();
    void followsRecreatedWindow();
    void injectedEventRead();
    void viewEmbedsInParent();
    void executableFolderText();
};

void TestCopyData::messagesBothWays_data()
{
    QTest::addColumn<QByteArray>("baBytes");
    QTest::addColumn<bool>("bHandled");
    QByteArray baLarge(300000, '\0');
    // As a char, i * 7 alone repeats every 256 bytes. The slow drift of i / 251 breaks that up, so
    // a block of 256 bytes read twice or left out changes the content.
    for (int i = 0; i < baLarge.size(); ++i)
        baLarge[i] = static_cast<char>(i * 7 + i / 251);
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("json text") << QByteArray(R"({"MessageType":"RequestConfigurationInfo"})") << true;
    // The length is given because the constructor would otherwise stop at the first zero byte and
    // leave just "a".
    QTest::newRow("zero bytes inside") << QByteArray("a\0b\0\0c", 6) << true;
    QTest::newRow("utf-8 name") << QString::fromUtf16(u"木纹材质").toUtf8() << true;
    QTest::newRow("larger than a read") << baLarge << true;
    // Declining is a reply too: the sender has to read 0 here, not the empty result of a send that
    // failed.
    QTest::newRow("handler declines") << QByteArray("not json") << false;
}

void TestCopyData::messagesBothWays()
{
    QFETCH(QByteArray, baBytes);
    QFETCH(bool, bHandled);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    window.m_fnResult = [bHandled](const CCopyDataMessage&) { return bHandled; };
    CFakeViewProcess view;
    QVERIFY(view.Start(static_cast<NativeWindowHandle>(window.winId())));

    // View to window: the handler's result comes back to the sending process.
    const auto nViewResult = view.Send(static_cast<NativeWindowHandle>(window.winId()), baBytes);
    QCOMPARE(nViewResult, std::optional<std::int64_t>(bHandled ? 1 : 0));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
    QCOMPARE(window.m_vecMessages[0].vecBytes, Bytes(baBytes));
    QCOMPARE(window.m_vecMessages[0].hSender, view.WindowId());
    QCOMPARE(window.m_vecMessages[0].nDwData, std::uint64_t(0));

    // Window to view.
    CCopyDataMessage message;
    message.hSender = static_cast<NativeWindowHandle>(window.winId());
    message.nDwData = 42;
    message.vecBytes = Bytes(baBytes);
    // The result is 1 in each row, also where the window's own handler declines, since this time
    // the view is the receiver and m_fnResult plays no part.
    QCOMPARE(SendPumping(view.WindowId(), message), std::optional<std::int64_t>(1));
    CFakeViewProcess::CMessage received;
    QVERIFY(view.WaitForMessage([](const CFakeViewProcess::CMessage&) { return true; }, &received));
    QCOMPARE(received.baBytes, baBytes);
    QCOMPARE(received.nDwData, std::uint64_t(42));
    QCOMPARE(received.hSender, message.hSender);
}

void TestCopyData::exactBytesWithJunkAfter()
{
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    CRawPeer peer(PathOf(window));
    QVERIFY(peer.IsConnected());
    // The junk after the counted bytes is read as the next frame's header: a bad magic.
    QVERIFY(peer.Write(Frame(5, "hello") + QByteArray("world, and no terminator here.")));
    // The good frame gets its reply although the close is already due for the bytes behind it.
    QCOMPARE(ReplyOf(peer.Read(kReplyBytes)), std::optional<std::int64_t>(1));
    QVERIFY(peer.WaitClosed(10000));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
    QCOMPARE(window.m_vecMessages[0].vecBytes, Bytes("hello"));
    QCOMPARE(window.m_vecMessages[0].nDwData, std::uint64_t(5));
    QCOMPARE(window.m_vecMessages[0].hSender, NativeWindowHandle(77));
}

void TestCopyData::repliesInOrderThroughNestedLoop()
{
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    // The first handler waits in a nested loop until the next request has been handled.
    window.m_fnResult = [](const CCopyDataMessage& message) { return message.nDwData == 2; };
    window.m_fnDuring = [&window](const CCopyDataMessage& message) {
        if (message.nDwData != 1)
            return;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            // Three, because the first message was recorded before its hook ran: at that size both
            // later ones have come in through this loop.
            if (window.m_vecMessages.size() >= 3)
                loop.quit();
        });
        poll.start(5);
        // A way out if the receiver hands nothing over inside a nested loop: the checks below then
        // fail and the case does not hang.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    CRawPeer peer(PathOf(window));
    QVERIFY(peer.IsConnected());
    // All three go out in one write, so the later two are already in the socket while the first
    // handler is running.
    QVERIFY(peer.Write(Frame(1, "first") + Frame(2, "second") + Frame(3, "third")));
    const QByteArray baReplies = peer.Read(3 * kReplyBytes);
    QCOMPARE(baReplies.size(), 3 * static_cast<int>(kReplyBytes));
    // Not 3, because the hooks of the second and third request return at once and so do not stack
    // on each other.
    QCOMPARE(window.m_nMaxDepth, 2); // the later requests ran inside the first handler
    QCOMPARE(window.m_vecMessages.size(), std::size_t(3));
    // The first handler finishes last, yet its reply has to come first: a reply is decoded to a
    // bare result, so the peer can match it to a request only by its place.
    QCOMPARE(ReplyOf(baReplies.mid(0, kReplyBytes)), std::optional<std::int64_t>(0));
    QCOMPARE(ReplyOf(baReplies.mid(kReplyBytes, kReplyBytes)), std::optional<std::int64_t>(1));
    QCOMPARE(ReplyOf(baReplies.mid(2 * kReplyBytes, kReplyBytes)), std::optional<std::int64_t>(0));
}

void TestCopyData::nestedLoopTakesAnotherSender()
{
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const auto hWindow = static_cast<NativeWindowHandle>(window.winId());
    // Declared outside the hook so that its result can be read afterwards. The future of an async
    // call also waits for its thread when it is destroyed, which inside the hook could block the
    // thread that must answer.
    std::future<std::optional<std::int64_t>> second;
    bool bSecondInside = false;
    window.m_fnDuring = [&](const CCopyDataMessage& message) {
        // The second message runs this hook too; without the check it would send a third one, and
        // so on.
        if (message.nDwData != 1)
            return;
        // As a host's modal dialog would: another sender's message arrives meanwhile.
        CCopyDataMessage next;
        next.nDwData = 2;
        next.vecBytes = Bytes("second");
        second = std::async(std::launch::async, [hWindow, next] { return SendCopyData(hWindow, next); });
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (second.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Read before the first handler returns: two messages by now mean that the second sender
        // did not have to wait for the first one's reply.
        bSecondInside = window.m_vecMessages.size() == 2;
    };
    CCopyDataMessage first;
    first.nDwData = 1;
    first.vecBytes = Bytes("first");
    QCOMPARE(SendPumping(hWindow, first), std::optional<std::int64_t>(1));
    QVERIFY(bSecondInside);
    QCOMPARE(second.get(), std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.back().vecBytes, Bytes("second"));
}

void TestCopyData::badFramesClosedUnhandled_data()
{
    QTest::addColumn<QByteArray>("baSent");
    QByteArray baBadMagic = Frame(0, "hello");
    baBadMagic[0] = 'X';
    QTest::newRow("bad magic") << baBadMagic;
    // One byte over the limit is announced and 13 follow, so the receiver has to refuse by the
    // header and not wait for a body that never comes.
    QTest::newRow("above the frame limit") << Frame(0, "only a little", std::int64_t(kMaxCopyDataBytes) + 1);
    // In this row and the next the bytes sent are not wrong, just too few. Only the receiver's own
    // time limit can end such a peer, and it has to do so within the ten seconds the test waits.
    QTest::newRow("stalled in the header") << Frame(0, "hello").left(10);
    QTest::newRow("stalled in the body") << Frame(0, QByteArray(100, 'x')).left(70);
}

void TestCopyData::badFramesClosedUnhandled()
{
    QFETCH(QByteArray, baSent);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    CRawPeer peer(PathOf(window));
    QVERIFY(peer.IsConnected());
    QVERIFY(peer.Write(baSent));
    QVERIFY(peer.WaitClosed(10000));
    QVERIFY(window.m_vecMessages.empty());
    // The receiver itself stays usable.
    CRawPeer next(PathOf(window));
    QVERIFY(next.Write(Frame(1, "after")));
    QCOMPARE(ReplyOf(next.Read(kReplyBytes)), std::optional<std::int64_t>(1));
}

void TestCopyData::peerUserChecked_data()
{
    QTest::addColumn<bool>("bAsNobody");
    QTest::addColumn<int>("nExpected");
    QTest::newRow("same user answered") << false << kChildAnswered;
    QTest::newRow("another user refused") << true << kChildClosed;
}

void TestCopyData::peerUserChecked()
{
    QFETCH(bool, bAsNobody);
    QFETCH(int, nExpected);
    if (bAsNobody && ::geteuid() != 0)
        QSKIP("a peer of another user needs root to set up");
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    // Path and frame are made before the fork, so that the child needs neither the window nor Qt's
    // event handling.
    const std::string strPath = PathOf(window);
    const QByteArray baFrame = Frame(9, "from a stranger");
    const pid_t nChild = ::fork();
    QVERIFY(nChild >= 0);
    if (nChild == 0)
        RunPeerChild(strPath, baFrame, bAsNobody);
    int nStatus = 0;
    QElapsedTimer timer;
    timer.start();
    // Must not block: the child is waiting for a receiver that lives on this thread, so events
    // have to run between the looks.
    while (::waitpid(nChild, &nStatus, WNOHANG) == 0 && timer.elapsed() < 20000)
        QTest::qWait(5);
    // If the loop timed out, nStatus is still 0 and reads as a normal exit with code 0. None of
    // the child's codes is 0, so the comparison below then fails.
    QVERIFY(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == kChildNoSetup)
        QSKIP("this machine does not let root become another user with folder access");
    QCOMPARE(WEXITSTATUS(nStatus), nExpected);
    QCOMPARE(window.m_vecMessages.size(), std::size_t(bAsNobody ? 0 : 1));
}

void TestCopyData::refusedFolder_data()
{
    QTest::addColumn<QString>("strSetup");
    // The octal texts are turned into a mode by the test. In each of these two rows the owner's
    // rights are untouched, and access for a single other class has to be enough for a refusal.
    QTest::newRow("group bit") << "0750";
    QTest::newRow("other bit") << "0705";
    QTest::newRow("symbolic link") << "link";
    QTest::newRow("another owner") << "owner";
}

void TestCopyData::refusedFolder()
{
    QFETCH(QString, strSetup);
    if (strSetup == "owner" && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    CRuntimeFolderOverride runtime(tempDir.path());
    // Something listens there while the folder was sound; then the folder turns unsafe.
    CSilentListener listener(4242, 4);
    QVERIFY(listener.IsListening());
    const QByteArray baFolder = QFile::encodeName(tempDir.filePath("materiallib"));
    if (strSetup == "link")
    {
        // The real folder keeps its mode and owner, and the listener's socket is still inside it.
        // Only the way there has become a link, and that alone has to be refused.
        const QByteArray baMoved = QFile::encodeName(tempDir.filePath("elsewhere"));
        QCOMPARE(::rename(baFolder.constData(), baMoved.constData()), 0);
        QCOMPARE(::symlink(baMoved.constData(), baFolder.constData()), 0);
    }
    else if (strSetup == "owner")
        QCOMPARE(::chown(baFolder.constData(), 65534, 65534), 0);
    else
        QCOMPARE(::chmod(baFolder.constData(), static_cast<mode_t>(strSetup.toUInt(nullptr, 8))), 0);

    CReceivingWindow window;
    QVERIFY(!Listen(&window));
    const QString strOwnName = QString("*-%1.sock").arg(window.winId());
    // The window's handle is part of its socket name. QDir::System is needed to see sockets at
    // all, as they are not listed among plain files.
    QVERIFY(QDir(QFile::decodeName(baFolder)).entryList({strOwnName}, QDir::System).isEmpty());
    CCopyDataMessage message;
    message.vecBytes = Bytes("hello");
    QCOMPARE(SendCopyData(4242, message, 200, 200), std::nullopt);
}

// Socket files of windows whose listener is gone (a killed process, a display that went away)
// are removed by the next listener; a live one and other files stay.
void TestCopyData::staleSocketsGoAtTheNextListener()
{
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());
    CRuntimeFolderOverride runtime(tempDir.path());
    CSilentListener live(4242, 4);
    CSilentListener gone(4343, 4);
    QVERIFY(live.IsListening() && gone.IsListening());
    gone.Close();
    // An ordinary file with a name like the sockets': the cleaning must not go by the name alone.
    const QString strOther = tempDir.filePath("materiallib/copydata-0-77.sock");
    QFile other(strOther);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();

    CReceivingWindow window;
    QVERIFY(Listen(&window));
    QVERIFY(QFileInfo::exists(QString::fromStdString(live.Path())));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(gone.Path())));
    QVERIFY(QFileInfo::exists(strOther));
    QVERIFY(QFileInfo::exists(QString::fromStdString(PathOf(window))));
}

void TestCopyData::senderWaitsBounded_data()
{
    QTest::addColumn<QString>("strTarget");
    QTest::addColumn<int>("nMinimumMs");
    // Just under the 300 ms that the test passes as time-outs, to allow for rounding; anything
    // shorter would mean that the sender gave up early. The rows with 0 may fail at once.
    QTest::newRow("never answers") << "silent" << 290;
    QTest::newRow("backlog full") << "full" << 290;
    QTest::newRow("no socket") << "none" << 0;
    QTest::newRow("not a socket") << "file" << 0;
}

void TestCopyData::senderWaitsBounded()
{
    QFETCH(QString, strTarget);
    QFETCH(int, nMinimumMs);
    const NativeWindowHandle hTarget = 5150;
    std::unique_ptr<CSilentListener> pListener;
    std::vector<std::unique_ptr<CRawPeer>> vecFillers;
    if (strTarget == "silent" || strTarget == "full")
    {
        // A backlog of 0 still takes one connection. So the silent target is reached and the
        // sender waits for a reply, while the full one keeps it waiting in the connect.
        pListener = std::make_unique<CSilentListener>(hTarget, 0);
        QVERIFY(pListener->IsListening());
        if (strTarget == "full")
            FillBacklog(*pListener);
    }
    else if (strTarget == "file")
    {
        // Leaves an empty ordinary file under the socket's name, so a connect to it fails at once
        // and no wait begins.
        QFile file(QString::fromStdString(CopyDataSocketPath(hTarget, true)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CCopyDataMessage message;
    message.vecBytes = Bytes("anyone there?");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(SendCopyData(hTarget, message, 300, 300), std::nullopt);
    const qint64 nElapsed = timer.elapsed();
    // The upper bound is loose: even both waits of 300 ms one after the other stay far below it.
    QVERIFY2(nElapsed >= nMinimumMs && nElapsed < 3000, qPrintable(QString::number(nElapsed)));
    ::unlink(CopyDataSocketPath(hTarget, false).c_str());
}

void TestCopyData::burstArrivesInOrder_data()
{
    QTest::addColumn<bool>("bToView");
    QTest::addColumn<int>("nCount");
    QTest::newRow("to a window of this process") << false << 5000;
    QTest::newRow("to the view process") << true << 3000;
}

void TestCopyData::burstArrivesInOrder()
{
    QFETCH(bool, bToView);
    QFETCH(int, nCount);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    CFakeViewProcess view;
    if (bToView)
        QVERIFY(view.Start(static_cast<NativeWindowHandle>(window.winId())));
    const NativeWindowHandle hTarget =
        bToView ? view.WindowId() : static_cast<NativeWindowHandle>(window.winId());
    CLimitsOverride override(SuiteLimits());
    override.Sender().SetTarget(hTarget);
    const std::uint64_t nDroppedBefore = override.Sender().Stats().nDropped;
    // All handed over before the first is delivered: the queue, not the pace, keeps the order.
    for (int i = 0; i < nCount; ++i)
        QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(i)), "burst"));
    QList<QByteArray> listBodies;
    if (bToView)
    {
        // The last message serves as the marker: if order is kept, everything before it has been
        // received by the time it shows up, and the list is complete.
        QVERIFY(view.WaitForMessage(
            [&](const CFakeViewProcess::CMessage& message) {
                return message.baBytes == Numbered(nCount - 1);
            },
            nullptr, 60000));
        for (const CFakeViewProcess::CMessage& message : view.Received())
            listBodies.append(message.baBytes);
    }
    else
    {
        QVERIFY(PumpUntil([&] { return window.m_vecMessages.size() == std::size_t(nCount); }, 60000));
        for (const CCopyDataMessage& message : window.m_vecMessages)
            listBodies.append(QByteArray(message.vecBytes.data(), static_cast<int>(message.vecBytes.size())));
    }
    QVERIFY(InOrder(listBodies, nCount));
    QCOMPARE(override.Sender().Stats().nDropped, nDroppedBefore);
}

void TestCopyData::senderKeepsConnection_data()
{
    QTest::addColumn<bool>("bCloseAfterEach");
    QTest::addColumn<int>("nConnections");
    QTest::newRow("kept for the whole burst") << false << 1;
    // The number matches the 40 messages of the loop: each meets a closed connection and needs one
    // of its own.
    QTest::newRow("receiver closes each: a fresh one, nothing lost") << true << 40;
}

void TestCopyData::senderKeepsConnection()
{
    QFETCH(bool, bCloseAfterEach);
    QFETCH(int, nConnections);
    CLimitsOverride override(SuiteLimits());
    // Each row has its own handle, 5160 or 5161, and so its own socket name.
    const NativeWindowHandle hTarget = 5160 + (bCloseAfterEach ? 1 : 0);
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, bCloseAfterEach);
    QVERIFY(listener.IsListening());
    for (int i = 0; i < 40; ++i)
    {
        QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(i)), "kept"));
        // Let the receiver's close land between messages, where a kept connection meets it.
        if (bCloseAfterEach)
            QTRY_COMPARE(listener.Ended(), i + 1);
    }
    QTRY_COMPARE(listener.Bodies().size(), 40);
    QVERIFY(InOrder(listener.Bodies(), 40));
    QCOMPARE(listener.Connections(), nConnections);
    // Idle, the sender lets its connection go; the next message opens a new one.
    QTRY_COMPARE(listener.Ended(), nConnections);
    QTRY_COMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(40)), "kept"));
    QTRY_COMPARE(listener.Bodies().size(), 41);
    // One more than before the pause: 2 in the first row, 41 in the second.
    QCOMPARE(listener.Connections(), nConnections + 1);
}

void TestCopyData::streamedInPieces_data()
{
    QTest::addColumn<bool>("bCloseAfterEach");
    QTest::addColumn<int>("nSize");
    QTest::addColumn<int>("nShortBy");
    QTest::newRow("in pieces, in order between plain messages") << false << 3000017 << 0;
    QTest::newRow("on a kept connection the receiver closed") << true << 3000017 << 0;
    QTest::newRow("size 0: nothing sent, the next one goes") << false << 0 << 0;
    QTest::newRow("made short: dropped, the frame never completed") << false << 3000017 << 1;
}

void TestCopyData::streamedInPieces()
{
    QFETCH(bool, bCloseAfterEach);
    QFETCH(int, nSize);
    QFETCH(int, nShortBy);
    CLimitsOverride override(SuiteLimits());
    // Static, because each row is a separate call of this function: the count goes on, and no two
    // rows share a handle. Other cases below do the same from other starting numbers.
    static NativeWindowHandle s_hTarget = 5140;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, bCloseAfterEach);
    QVERIFY(listener.IsListening());
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(0)), "before"));
    // The receiver's close lands before the stream, where the kept connection meets it.
    QTRY_COMPARE(listener.Bodies().size(), 1);
    if (bCloseAfterEach)
        QTRY_COMPARE(listener.Ended(), 1);
    std::atomic<int> nDone{0};
    std::atomic<bool> bDelivered{false};
    const bool bQueued = QueueCopyDataStream(
        hTarget, static_cast<std::size_t>(nSize),
        std::make_shared<CPatternStream>(nSize, 99991, static_cast<std::size_t>(nShortBy)), "stream",
        [&](std::optional<std::int64_t> result) {
            // Stored before the count goes up, so once the test sees nDone at 1 the result it
            // reads is the final one.
            bDelivered = result.has_value();
            ++nDone;
        });
    QVERIFY(bQueued);
    // The callback comes once in each row, also for a stream of size 0 and for one that was made
    // short.
    QTRY_COMPARE(nDone.load(), 1);
    if (nShortBy > 0)
    {
        QVERIFY(!bDelivered);
        // The sender gave the connection up without completing the frame.
        QTRY_COMPARE(listener.Ended(), listener.Connections());
        // Just the message from before the stream: 3000016 bytes of an announced 3000017 are not a
        // message. All connections have ended by now, so no body can be added any more.
        QCOMPARE(listener.Bodies().size(), 1);
        return;
    }
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(2)), "after"));
    // A stream of size 0 sends no frame at all, not even an empty one, so only the plain messages
    // around it arrive.
    const int nBodies = nSize > 0 ? 3 : 2;
    QTRY_COMPARE(listener.Bodies().size(), nBodies);
    const QList<QByteArray> listBodies = listener.Bodies();
    QCOMPARE(listBodies.first(), Numbered(0));
    QCOMPARE(listBodies.last(), Numbered(2));
    if (nSize > 0)
        QVERIFY(listBodies[1] == CPatternStream::Pattern(static_cast<std::size_t>(nSize)));
    QCOMPARE(listener.Connections(), bCloseAfterEach ? 3 : 1);
}

void TestCopyData::dropsBoundedAndLogged_data()
{
    QTest::addColumn<QString>("strTarget");
    QTest::addColumn<int>("nMaxCount");
    QTest::addColumn<int>("nMaxBytes");
    QTest::addColumn<QString>("strReason");
    QTest::newRow("past the count") << "hung" << 4 << 100000 << "send queue full";
    // The test queues four messages of 4 bytes. In the row above the fifth is one over the count
    // of 4; here the 16 bytes are used up and its 5 do not fit. The message being sent counts as
    // well, since the silent listener never answers it.
    QTest::newRow("past the bytes") << "hung" << 1000 << 16 << "send queue full";
    QTest::newRow("after a failed reply wait") << "hung" << 1000 << 1000 << "failed a reply wait";
    QTest::newRow("vanished target") << "none" << 1000 << 1000 << "failed a reply wait or vanished";
}

void TestCopyData::dropsBoundedAndLogged()
{
    QFETCH(QString, strTarget);
    QFETCH(int, nMaxCount);
    QFETCH(int, nMaxBytes);
    QFETCH(QString, strReason);
    CCopyDataLimits limits = SuiteLimits();
    limits.nMaxQueuedCount = static_cast<std::size_t>(nMaxCount);
    limits.nMaxQueuedBytes = static_cast<std::size_t>(nMaxBytes);
    // Leaves time to queue all the messages while the first still waits for its reply, and lets
    // the rows that need the failure have it soon.
    limits.nReplyTimeoutMs = 400;
    limits.nIdleCloseMs = 5000; // the failed target stays known for the whole case
    CLimitsOverride override(limits);
    static NativeWindowHandle s_hTarget = 5170;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    std::unique_ptr<CSilentListener> pHung;
    if (strTarget == "hung")
        pHung = std::make_unique<CSilentListener>(hTarget, 16);
    const std::uint64_t nDroppedBefore = override.Sender().Stats().nDropped;
    int nAccepted = 0;
    for (int i = 0; i < 4; ++i)
        nAccepted += QueueCopyDataBytes(hTarget, Bytes("four"), QString("First%1").arg(i)) ? 1 : 0;
    if (strReason == "send queue full")
    {
        // The fifth is past the bound at once; the warning names it and its size.
        QCOMPARE(nAccepted, 4);
        // Also a check in its own right: Qt Test fails the case if the announced warning does not
        // come. It has to be set up before the call that warns.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("message Fifth \\(5 bytes\\).*send queue full"));
        QVERIFY(!QueueCopyDataBytes(hTarget, Bytes("fifth"), "Fifth"));
        QCOMPARE(override.Sender().Stats().nDropped, nDroppedBefore + 1);
        return;
    }
    // The target fails: what was queued is lost and logged, and so is what comes after.
    QTRY_COMPARE_WITH_TIMEOUT(override.Sender().Stats().nDropped, nDroppedBefore + std::uint64_t(nAccepted),
                              10000);
    // The reason goes into the pattern as it stands, so a row's text must not contain characters
    // with a meaning in regular expressions.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message Later \\(5 bytes\\).*" + strReason));
    QVERIFY(!QueueCopyDataBytes(hTarget, Bytes("later"), "Later"));
    QCOMPARE(override.Sender().Stats().nDropped, nDroppedBefore + std::uint64_t(nAccepted) + 1);
    QCOMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
    if (strTarget != "none")
        return;
    // A new window under the same handle (X11 reuses the ids of windows that are gone) is
    // another target: its messages go through.
    CAnsweringListener listener(hTarget, false);
    QVERIFY(listener.IsListening());
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes("newcomer"), "Newcomer"));
    QTRY_COMPARE(listener.Bodies(), QList<QByteArray>{"newcomer"});
}

void TestCopyData::streamPastItsReservationKeepsBound()
{
    CCopyDataLimits limits = SuiteLimits();
    limits.nMaxQueuedBytes = 1024 * 1024;
    CLimitsOverride override(limits);
    static NativeWindowHandle s_hTarget = 5190;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, false);
    QVERIFY(listener.IsListening());
    // 1572864 bytes, one and a half times the bound of 1 MiB set above.
    const std::size_t nStreamBytes = 3 * 1024 * 1024 / 2;
    const auto pStream = std::make_shared<CGatedStream>(nStreamBytes);
    // Queued with a reservation of 16 bytes, and so let in. The real size is counted only after
    // Prepare() has given it, which takes the queue over its bound.
    QVERIFY(QueueCopyDataStream(hTarget, 16, pStream, "stream"));
    QTRY_VERIFY(pStream->IsPrepared());
    QTRY_COMPARE(override.Sender().Stats().nQueuedBytes, nStreamBytes);
    // Above the bound now: every new message is refused and logged, the smallest too.
    const std::uint64_t nDroppedBefore = override.Sender().Stats().nDropped;
    // Each ignoreMessage stands for one warning, so it has to be set up again for every refused
    // message.
    for (int i = 0; i < 100; ++i)
    {
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("message Small \\(102400 bytes\\).*send queue full"));
        QVERIFY(!QueueCopyDataBytes(hTarget, std::vector<char>(100 * 1024, 'x'), "Small"));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message Tiny \\(1 bytes\\).*send queue full"));
    QVERIFY(!QueueCopyDataBytes(hTarget, Bytes("t"), "Tiny"));
    // The 100 small ones and the tiny one; the stream, though larger than the bound, is not among
    // the drops.
    QCOMPARE(override.Sender().Stats().nDropped, nDroppedBefore + 101);
    QCOMPARE(override.Sender().Stats().nQueuedCount, std::size_t(1));
    // Until here the stream was held in Write, so the figures above could not move. Now it is
    // sent, the queue empties and new messages fit again.
    pStream->Open();
    QTRY_COMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(1)), "after"));
    QTRY_COMPARE(listener.Bodies().size(), 2);
    QVERIFY(listener.Bodies().first() == CPatternStream::Pattern(nStreamBytes));
    QCOMPARE(listener.Bodies().last(), Numbered(1));
}

void TestCopyData::lastMessageGoesFirst()
{
    CLimitsOverride override(SuiteLimits());
    static NativeWindowHandle s_hTarget = 5210;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, false);
    QVERIFY(listener.IsListening());
    const auto pSending = std::make_shared<CPacedStream>();
    QVERIFY(QueueCopyDataStream(hTarget, 16, pSending, "Sending"));
    QVERIFY(QueueCopyDataStream(hTarget, 16, std::make_shared<CPacedStream>(), "Waiting"));
    // These 5 bytes and the 16 reserved for the waiting stream make the 21 bytes that the warning
    // below has to name.
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes("small"), "Small"));
    // The first stream has to be on the connection before the cancel. While still queued it would
    // be cancelled together with the others, and the two warnings expected below would not come in
    // that form.
    QTRY_VERIFY(pSending->Written() > 0);
    // What waits is cancelled at once, the stream on the connection at its next piece.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("message Waiting, Small \\(21 bytes\\).*cancelled"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message Sending .*cancelled"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY(QueueCopyDataFirstBytes(hTarget, Bytes("last"), "Last"));
    QTRY_COMPARE(listener.Bodies(), QList<QByteArray>{"last"});
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    // Shows that the stream was stopped on its way and had not simply reached its end.
    QVERIFY(pSending->Written() < CPacedStream::kPieces);
    QTRY_COMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
    // The target is not failed by it: what comes next is delivered.
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes("next"), "Next"));
    // The extra parentheses keep the comma inside the list from splitting the macro's arguments.
    QTRY_COMPARE(listener.Bodies(), (QList<QByteArray>{"last", "next"}));
}

void TestCopyData::senderGoesWithinBound_data()
{
    QTest::addColumn<QString>("strTarget");
    QTest::newRow("reply never comes") << "silent";
    QTest::newRow("backlog full: the connect waits") << "full";
    QTest::newRow("large frame never read: the write waits") << "unread";
}

// A hung target holds none of the sender's waits: its end interrupts them, whatever the time-outs.
void TestCopyData::senderGoesWithinBound()
{
    QFETCH(QString, strTarget);
    CCopyDataLimits limits = SuiteLimits();
    // A minute for either wait against the one second allowed for the end: a sender that sat out
    // its time-out would clearly miss the bound.
    limits.nConnectTimeoutMs = 60000;
    limits.nReplyTimeoutMs = 60000;
    static NativeWindowHandle s_hTarget = 5270;
    const NativeWindowHandle hTarget = ++s_hTarget;
    CSilentListener listener(hTarget, strTarget == "full" ? 0 : 16);
    QVERIFY(listener.IsListening());
    if (strTarget == "full")
        FillBacklog(listener);
    // Declared before the sender, whose destruction still calls fnDone and so writes here.
    std::atomic<int> nDropped{0};
    // Held by a pointer so that the test can choose the moment of its destruction and time it.
    auto pSender = std::make_unique<CCopyDataSender>(limits);
    pSender->SetTarget(hTarget);
    // 32 MiB are far more than a socket buffer takes, so with nobody reading the write stops part
    // of the way through. In the other rows 16 bytes go out at once, if the connect succeeds.
    const std::size_t nFirstBytes = strTarget == "unread" ? 32 * 1024 * 1024 : 16;
    const auto fnDone = [&nDropped](std::optional<std::int64_t> result) { nDropped += result ? 0 : 1; };
    QVERIFY(pSender->Queue(CCopyDataMessage{0, 0, std::vector<char>(nFirstBytes, 'x')}, "first", fnDone));
    // Only when the first message is being sent does the destruction below meet a wait in
    // progress.
    QTRY_VERIFY(pSender->Stats().bSending);
    QVERIFY(pSender->Queue(CCopyDataMessage{0, 0, Bytes("second")}, "second", fnDone));
    QElapsedTimer timer;
    timer.start();
    // Both callbacks must have run by the time this returns, because the comparison of nDropped
    // below does not wait.
    pSender.reset();
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    // Neither message is lost without a word: both callers hear of the drop.
    QCOMPARE(nDropped.load(), 2);
}

// A restarted view has another window: what waits for the old one is cancelled, not sent to the
// new one, and the free functions reach the sender under the new handle only.
void TestCopyData::newTargetCancelsOld()
{
    CLimitsOverride override(SuiteLimits());
    static NativeWindowHandle s_hTarget = 5290;
    const NativeWindowHandle hOld = ++s_hTarget;
    const NativeWindowHandle hNew = ++s_hTarget;
    CSilentListener hung(hOld, 16);
    QVERIFY(hung.IsListening());
    CAnsweringListener fresh(hNew, false);
    QVERIFY(fresh.IsListening());
    override.Sender().SetTarget(hOld);
    std::atomic<int> nOldDropped{0};
    for (int i = 0; i < 5; ++i)
    {
        QVERIFY(
            QueueCopyDataBytes(hOld, Bytes(Numbered(i)), "old", 0,
                               [&](std::optional<std::int64_t> result) { nOldDropped += result ? 0 : 1; }));
        // The first waits for the hung window's reply; the others wait behind it.
        if (i == 0)
            QTRY_VERIFY(override.Sender().Stats().bSending);
    }
    // Of the five messages four are waiting and share this warning: three by name and "1 more".
    // The one being sent is cancelled by itself and gives the second warning.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message old, old, old and 1 more .*cancelled"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message old \\(.*cancelled"));
    override.Sender().SetTarget(hNew);
    QCOMPARE(override.Sender().Target(), hNew);
    QVERIFY(!QueueCopyDataBytes(hOld, Bytes("stale"), "stale"));
    QVERIFY(QueueCopyDataBytes(hNew, Bytes(Numbered(0)), "new"));
    QTRY_COMPARE(fresh.Bodies(), QList<QByteArray>{Numbered(0)});
    QTRY_COMPARE(nOldDropped.load(), 5);
    QCOMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
}

void TestCopyData::resentWholeAfterPeerCut_data()
{
    QTest::addColumn<int>("nSize");
    QTest::addColumn<int>("nCutAt");
    const int nHead = static_cast<int>(kRequestHeaderBytes);
    QTest::newRow("small, in the head") << 300 << 10;
    QTest::newRow("small, in the body") << 300 << nHead + 100;
    QTest::newRow("large, in the body") << 3000017 << nHead + 1000;
    // All but one of the 3000017 body bytes are read, so the sender may have written the whole
    // frame and still must not take it as delivered.
    QTest::newRow("large, last byte missing") << 3000017 << nHead + 3000016;
}

void TestCopyData::resentWholeAfterPeerCut()
{
    QFETCH(int, nSize);
    QFETCH(int, nCutAt);
    CLimitsOverride override(SuiteLimits());
    static NativeWindowHandle s_hTarget = 5250;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, false);
    QVERIFY(listener.IsListening());
    // Index 1 is the second frame. Its repeat on the new connection is counted as 2, so it is read
    // whole and answered.
    listener.CutFrame(1, static_cast<std::size_t>(nCutAt));
    // The first message leaves a kept connection, which the second finds cut in its middle.
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(0)), "kept"));
    QTRY_COMPARE(listener.Bodies().size(), 1);
    const QByteArray baMessage = CPatternStream::Pattern(static_cast<std::size_t>(nSize));
    std::atomic<int> nDone{0};
    std::atomic<bool> bDelivered{false};
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(baMessage), "cut", 0, [&](std::optional<std::int64_t> result) {
        bDelivered = result.has_value();
        ++nDone;
    }));
    QTRY_COMPARE(nDone.load(), 1);
    QVERIFY(bDelivered);
    // A fresh connection carries the whole frame from its first byte, not from where the cut was.
    QCOMPARE(listener.Connections(), 2);
    const QList<QByteArray> listBodies = listener.Bodies();
    // The cut attempt left no body behind, so the list holds the first message and one copy of the
    // second.
    QCOMPARE(listBodies.size(), 2);
    QVERIFY(listBodies.last() == baMessage);
}

void TestCopyData::workerOutlivesThrowingMaker_data()
{
    QTest::addColumn<bool>("bInPrepare");
    QTest::newRow("before its size") << true;
    QTest::newRow("after its first piece") << false;
}

void TestCopyData::workerOutlivesThrowingMaker()
{
    QFETCH(bool, bInPrepare);
    CLimitsOverride override(SuiteLimits());
    static NativeWindowHandle s_hTarget = 5230;
    const NativeWindowHandle hTarget = ++s_hTarget;
    override.Sender().SetTarget(hTarget);
    CAnsweringListener listener(hTarget, false);
    QVERIFY(listener.IsListening());
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("message Config .*failed while it was made or sent"));
    QVERIFY(QueueCopyDataStream(hTarget, 16, std::make_shared<CThrowingStream>(bInPrepare), "Config"));
    QVERIFY(QueueCopyDataBytes(hTarget, Bytes(Numbered(1)), "after"));
    // Nothing but the plain message: where a frame had been begun, it was given up and not filled
    // with the bytes of what came next.
    QTRY_COMPARE(listener.Bodies(), QList<QByteArray>{Numbered(1)});
    QTRY_COMPARE(override.Sender().Stats().nQueuedCount, std::size_t(0));
}

void TestCopyData::viewGoneMidBurst_data()
{
    QTest::addColumn<QString>("strEnd");
    QTest::newRow("view quits") << "quit";
    QTest::newRow("view hangs in its handler") << "hang";
}

void TestCopyData::viewGoneMidBurst()
{
    QFETCH(QString, strEnd);
    CCopyDataLimits limits = SuiteLimits();
    limits.nReplyTimeoutMs = 1000;
    CLimitsOverride override(limits);
    CFakeViewProcess view;
    // For the hung view a delay of ten minutes stands against a reply wait of one second, so its
    // first message already fails the target.
    QVERIFY(view.Start(0, strEnd == "hang" ? "slow" : QString(), strEnd == "hang" ? 600000 : 0));
    override.Sender().SetTarget(view.WindowId());
    const std::uint64_t nDroppedBefore = override.Sender().Stats().nDropped;
    const std::uint64_t nDeliveredBefore = override.Sender().Stats().nDelivered;
    const int nCount = 2000;
    // Once the view has failed, later messages are dropped as they are handed over.
    for (int i = 0; i < nCount; ++i)
    {
        QueueCopyDataBytes(view.WindowId(), Bytes(Numbered(i)), "burst");
        if (i == 100 && strEnd == "quit")
        {
            // 101 messages have been handed over by now. Waiting for number 10 makes sure that the
            // view has handled some of them before it quits.
            QVERIFY(view.WaitForMessage(
                [](const CFakeViewProcess::CMessage& message) { return message.baBytes == Numbered(10); }));
            QVERIFY(view.Quit());
        }
    }
    // Every message is accounted for: delivered in order up to the end, then dropped and counted.
    QTRY_COMPARE_WITH_TIMEOUT(override.Sender().Stats().nQueuedCount, std::size_t(0), 20000);
    const CCopyDataSenderStats stats = override.Sender().Stats();
    // Both counters come from one snapshot, and each of the 2000 messages must have ended in
    // exactly one of them, those refused when handed over included.
    QCOMPARE(stats.nDelivered - nDeliveredBefore + stats.nDropped - nDroppedBefore, std::uint64_t(nCount));
    QVERIFY(stats.nDropped > nDroppedBefore);
    QVERIFY(stats.nDelivered > nDeliveredBefore || strEnd == "hang");
    QList<QByteArray> listBodies;
    for (const CFakeViewProcess::CMessage& message : view.Received())
        listBodies.append(message.baBytes);
    // Not an equality: the view may have recorded a message whose reply never made it back, and
    // the sender counts that one as dropped.
    QVERIFY(listBodies.size() >= static_cast<int>(stats.nDelivered - nDeliveredBefore));
    // Compared with its own length: the number is open, but what did arrive has to be an unbroken
    // run from message 0.
    QVERIFY(InOrder(listBodies, listBodies.size()));
    QVERIFY(!listBodies.isEmpty()); // the hung view took the first and never answered it
}

void TestCopyData::crowdedReceiverNoLockout()
{
    CReceiverLimits receiver;
    receiver.nMaxConnections = 16;
    CLimitsOverride override(SuiteLimits(), receiver);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const auto hWindow = static_cast<NativeWindowHandle>(window.winId());
    // 200 connections of this user that say nothing and stay open.
    std::vector<std::unique_ptr<CRawPeer>> vecIdle;
    for (int i = 0; i < 200; ++i)
    {
        // This connect blocks while the backlog is full, and the accepting is done by this same
        // thread. Without the pauses below it could end up waiting for itself.
        vecIdle.push_back(std::make_unique<CRawPeer>(PathOf(window)));
        if (i % 16 == 15)
            QTest::qWait(20); // the receiver accepts between batches; the backlog stays short
    }
    CFakeViewProcess view;
    QVERIFY(view.Start(hWindow));
    QCOMPARE(view.Send(hWindow, "let in"), std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
    // The oldest idle peers were the ones closed.
    QVERIFY(vecIdle.front()->WaitClosed(5000));
}

void TestCopyData::idleConnectionsClosed()
{
    CReceiverLimits receiver;
    receiver.nIdleCloseMs = 300;
    CLimitsOverride override(SuiteLimits(), receiver);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    // Two kinds of idle peer: this one never says a word, the other has a finished exchange behind
    // it. Both have to be closed.
    CRawPeer silent(PathOf(window));
    CRawPeer answered(PathOf(window));
    QVERIFY(answered.Write(Frame(1, "once")));
    QCOMPARE(ReplyOf(answered.Read(kReplyBytes)), std::optional<std::int64_t>(1));
    QVERIFY(silent.WaitClosed(10000));
    QVERIFY(answered.WaitClosed(10000));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
}

void TestCopyData::inboundBudgetShared()
{
    CReceiverLimits receiver;
    // 65536 bytes: one body of 40000 fits, two together need 80000 and do not.
    receiver.nMaxInboundBytes = 64 * 1024;
    CLimitsOverride override(SuiteLimits(), receiver);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const QByteArray baBody(40000, 'b');
    CRawPeer first(PathOf(window));
    // The header and 100 bytes of the body: enough for the receiver to learn the size, not enough
    // to finish the frame.
    QVERIFY(first.Write(Frame(1, baBody).left(kRequestHeaderBytes + 100)));
    // The full 40000 count although only 100 have arrived: the announced size is what is held
    // against the budget.
    QTRY_COMPARE(CopyDataInboundBytes(), std::size_t(baBody.size()));
    // A second large frame does not fit what is left: that peer is closed, unhandled.
    CRawPeer second(PathOf(window));
    QVERIFY(second.Write(Frame(2, baBody).left(kRequestHeaderBytes + 100)));
    QVERIFY(second.WaitClosed(10000));
    // The rest of the same frame, from the byte where the first part stopped. The refusal of the
    // second peer must not have disturbed this one.
    QVERIFY(first.Write(Frame(1, baBody).mid(kRequestHeaderBytes + 100)));
    QCOMPARE(ReplyOf(first.Read(kReplyBytes)), std::optional<std::int64_t>(1));
    QCOMPARE(CopyDataInboundBytes(), std::size_t(0));
    CRawPeer third(PathOf(window));
    QVERIFY(third.Write(Frame(3, baBody)));
    QCOMPARE(ReplyOf(third.Read(kReplyBytes)), std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(2));
}

void TestCopyData::slowFrameCutAtDeadline()
{
    CReceiverLimits receiver;
    receiver.nStallMs = 1000;
    receiver.nFloorBytesPerMs = 1; // 2000 bytes may take two seconds more
    CLimitsOverride override(SuiteLimits(), receiver);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const QByteArray baFrame = Frame(1, QByteArray(2000, 's'));
    CRawPeer peer(PathOf(window));
    // Never stalls, but at 50 bytes a second it would need forty.
    bool bClosed = false;
    QElapsedTimer timer;
    timer.start();
    // Ten bytes every 200 ms never reach the stall limit of 1000 ms, so only a deadline for the
    // whole frame can end it. That falls at about 3 seconds, 1000 ms plus 2000 bytes at 1 byte per
    // ms, when some 150 bytes have been sent.
    for (int nSent = 0; nSent < baFrame.size() && !bClosed && timer.elapsed() < 15000; nSent += 10)
    {
        bClosed = !peer.Write(baFrame.mid(nSent, 10));
        QTest::qWait(200);
    }
    QVERIFY(bClosed || peer.WaitClosed(100));
    QVERIFY2(timer.elapsed() < 10000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(window.m_vecMessages.empty());
}

void TestCopyData::peerProcessChecked_data()
{
    QTest::addColumn<QString>("strPeer");
    QTest::addColumn<bool>("bDescendants");
    QTest::addColumn<int>("nExpected");
    QTest::newRow("the view itself") << "view" << false << kChildAnswered;
    QTest::newRow("a process the view started") << "grandchild" << true << kChildAnswered;
    QTest::newRow("below the view, descendants not allowed") << "grandchild" << false << kChildClosed;
    QTest::newRow("another process of this user") << "sibling" << true << kChildClosed;
}

void TestCopyData::peerProcessChecked()
{
    QFETCH(QString, strPeer);
    QFETCH(bool, bDescendants);
    QFETCH(int, nExpected);
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const std::string strPath = PathOf(window);
    const QByteArray baFrame = Frame(9, "from a peer");
    // The "view" waits for a line on a pipe, then sends itself or has its child send.
    int aGo[2];
    // The restriction needs the view's process id, which exists only after the fork. The pipe
    // holds the child back until the restriction is in place.
    QCOMPARE(::pipe(aGo), 0);
    const pid_t nView = ::fork();
    QVERIFY(nView >= 0);
    if (nView == 0)
    {
        ::close(aGo[1]);
        char c = 0;
        // The child has closed its own copy of the writing end, so if the test process ends
        // without a word, read() returns 0 and the child ends too.
        if (::read(aGo[0], &c, 1) != 1)
            ::_exit(kChildNoSetup);
        if (strPeer == "view")
            RunPeerChild(strPath, baFrame, false);
        if (strPeer == "sibling")
            ::_exit(0); // the view itself says nothing here
        const pid_t nGrandchild = ::fork();
        if (nGrandchild == 0)
            RunPeerChild(strPath, baFrame, false);
        // A process can wait only for its own children, so the view collects the grandchild's exit
        // code and passes it on as its own.
        int nStatus = 0;
        ::waitpid(nGrandchild, &nStatus, 0);
        ::_exit(WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : kChildNoSetup);
    }
    ::close(aGo[0]);
    pid_t nSibling = -1;
    if (strPeer == "sibling")
    {
        nSibling = ::fork();
        if (nSibling == 0)
            RunPeerChild(strPath, baFrame, false);
    }
    RestrictCopyDataPeers(&window, 0, nView, bDescendants);
    QCOMPARE(::write(aGo[1], "g", 1), ssize_t(1));
    ::close(aGo[1]);
    const pid_t nSender = strPeer == "sibling" ? nSibling : nView;
    int nStatus = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(nSender, &nStatus, WNOHANG) == 0 && timer.elapsed() < 20000)
        QTest::qWait(5);
    // In this row the loop above waited for the sibling, so the view is still to be ended and
    // collected here.
    if (nSibling > 0)
    {
        ::kill(nView, SIGKILL);
        ::waitpid(nView, nullptr, 0);
    }
    QVERIFY(WIFEXITED(nStatus));
    QCOMPARE(WEXITSTATUS(nStatus), nExpected);
    QCOMPARE(window.m_vecMessages.size(), std::size_t(nExpected == kChildAnswered ? 1 : 0));
}

void TestCopyData::squatterGetsNothing()
{
    // Another process of this user took the view's socket name first and reads all it gets.
    const NativeWindowHandle hView = 5190;
    const std::string strPath = CopyDataSocketPath(hView, true);
    ::unlink(strPath.c_str());
    const sockaddr_un address = Address(strPath);
    // Two pipes, one each way: over aReady the squatter says that it listens, and the closing of
    // aDone tells it to stop and report.
    int aDone[2];
    int aReady[2];
    QCOMPARE(::pipe(aDone), 0);
    QCOMPARE(::pipe(aReady), 0);
    const pid_t nSquatter = ::fork();
    QVERIFY(nSquatter >= 0);
    if (nSquatter == 0)
    {
        // Only system calls: listens (SO_PEERCRED names who called listen), then counts the
        // bytes it is sent until the test closes the pipe.
        ::close(aDone[1]);
        const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(nListen, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(nListen, 8) != 0)
            ::_exit(2);
        ::write(aReady[1], "L", 1);
        long nBytes = 0;
        int nConnection = -1;
        for (;;)
        {
            pollfd aPoll[3] = {{nListen, POLLIN, 0}, {aDone[0], POLLIN, 0}, {nConnection, POLLIN, 0}};
            // Without a connection only the first two entries are polled. Any event on aDone ends
            // the loop, the hang-up from the test's close included, and so do ten seconds of
            // silence.
            if (::poll(aPoll, nConnection >= 0 ? 3 : 2, 10000) <= 0 || aPoll[1].revents != 0)
                break;
            if (aPoll[0].revents != 0)
                nConnection = ::accept(nListen, nullptr, nullptr);
            if (nConnection >= 0 && aPoll[2].revents != 0)
            {
                char aBuffer[4096];
                const ssize_t nRead = ::read(nConnection, aBuffer, sizeof(aBuffer));
                if (nRead <= 0)
                {
                    ::close(nConnection);
                    nConnection = -1;
                }
                else
                    nBytes += nRead;
            }
        }
        ::_exit(nBytes == 0 ? 0 : 1);
    }
    ::close(aDone[0]);
    ::close(aReady[1]);
    char cReady = 0;
    // Blocks until the squatter listens. If it could not, it has exited, and as this side's
    // writing end is closed the read returns 0 and the case fails here.
    QCOMPARE(::read(aReady[0], &cReady, 1), ssize_t(1));
    ::close(aReady[0]);
    // The dialog expects its own view, which is not the squatter.
    CLimitsOverride override(SuiteLimits());
    override.Sender().SetTarget(hView);
    // Names the process that has to be behind the socket. The made-up id does not fit the
    // squatter, so the sender must turn away before it writes a single byte.
    SetCopyDataTargetProcess(hView, ::getpid() + 100000, true);
    const std::uint64_t nDroppedBefore = override.Sender().Stats().nDropped;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message ConfigMaterialLibViewEvent .*vanished"));
    QVERIFY(QueueCopyDataBytes(hView, Bytes(R"({"UserToken":"secret"})"), "ConfigMaterialLibViewEvent"));
    QTRY_COMPARE(override.Sender().Stats().nDropped, nDroppedBefore + 1);
    ::close(aDone[1]);
    int nStatus = 0;
    ::waitpid(nSquatter, &nStatus, 0);
    ::unlink(strPath.c_str());
    QVERIFY(WIFEXITED(nStatus));
    // 0 means that the squatter counted no bytes at all, not even a header; 1 means that it got
    // some, 2 that it could not listen.
    QCOMPARE(WEXITSTATUS(nStatus), 0);
}

void TestCopyData::privateFolderWhenSharedTaken_data()
{
    QTest::addColumn<QString>("strSetup");
    QTest::newRow("open to others") << "0755";
    QTest::newRow("another owner") << "owner";
}

void TestCopyData::privateFolderWhenSharedTaken()
{
    QFETCH(QString, strSetup);
    if (strSetup == "owner" && ::geteuid() != 0)
        QSKIP("giving a folder to another user needs root");
    QTemporaryDir base;
    QVERIFY(base.isValid());
    const QByteArray baRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Without this variable the transport uses a folder under the fallback base, which the next
    // line moves into the temporary folder.
    qunsetenv("XDG_RUNTIME_DIR");
    SetCopyDataFallbackBase(QFile::encodeName(base.path()).toStdString());
    const QString strShared = base.filePath(QString("materiallib-%1").arg(::geteuid()));
    const QByteArray baShared = QFile::encodeName(strShared);
    // Made before the transport looks, and then given the wrong owner or mode, so that the shared
    // name is taken by a folder it has to refuse.
    QCOMPARE(::mkdir(baShared.constData(), 0700), 0);
    if (strSetup == "owner")
        QCOMPARE(::chown(baShared.constData(), 65534, 65534), 0);
    else
        QCOMPARE(::chmod(baShared.constData(), 0755), 0);
    {
        // In a block of its own, so that the window and its socket are gone before the base and
        // the environment are put back.
        CReceivingWindow window;
        QVERIFY(Listen(&window));
        const QString strPrivate = PrivateCopyDataFolderText();
        QVERIFY2(strPrivate.startsWith(strShared + "-"), qPrintable(strPrivate));
        struct stat status
        {
        };
        QCOMPARE(::stat(QFile::encodeName(strPrivate).constData(), &status), 0);
        // The mask leaves out the bits for the file type; the rights themselves have to be exactly
        // the owner's.
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
        QVERIFY(QString::fromStdString(PathOf(window)).startsWith(strPrivate + "/"));
        CCopyDataMessage message;
        message.vecBytes = Bytes("through the private folder");
        QCOMPARE(SendPumping(static_cast<NativeWindowHandle>(window.winId()), message),
                 std::optional<std::int64_t>(1));
        // A view is handed only a folder of its own user with no access for others.
        QVERIFY(!UseCopyDataFolderText(strShared));
        QVERIFY(UseCopyDataFolderText(strPrivate));
    }
    SetCopyDataFallbackBase("/tmp");
    qputenv("XDG_RUNTIME_DIR", baRuntime);
}

void TestCopyData::receiverSurvivesHandler_data()
{
    QTest::addColumn<QString>("strDuring");
    QTest::newRow("window deleted in a nested loop") << "delete window";
    QTest::newRow("sender gone in a nested loop") << "close sender";
}

void TestCopyData::receiverSurvivesHandler()
{
    QFETCH(QString, strDuring);
    // On the heap, because one row deletes it from within its own handler.
    auto* pWindow = new CReceivingWindow;
    QPointer<CReceivingWindow> pAlive(pWindow);
    QVERIFY(Listen(pWindow));
    const std::string strPath = PathOf(*pWindow);
    auto pPeer = std::make_unique<CRawPeer>(strPath);
    QVERIFY(pPeer->IsConnected());
    pWindow->m_fnDuring = [&, pWindow](const CCopyDataMessage&) {
        QEventLoop loop;
        // Fired by the nested loop, so the handler and its callers are still on the stack at the
        // moment the window or the peer goes.
        QTimer::singleShot(20, [&, pWindow] {
            if (strDuring == "delete window")
                delete pWindow;
            else
                pPeer->Close();
        });
        // Goes on for about 280 ms after that, so the handler returns to its caller well after the
        // window or the peer has gone.
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
    };
    QVERIFY(pPeer->Write(Frame(1, "hello")));
    if (strDuring == "delete window")
    {
        // No reply from a receiver that is gone, and no name left behind.
        QVERIFY(pPeer->WaitClosed(10000));
        QVERIFY(!pAlive);
        QVERIFY(!QFile::exists(QString::fromStdString(strPath)));
        return;
    }
    // A depth of 0 means that the hook has returned; the recorded message rules out that it has
    // not begun yet.
    QTRY_VERIFY(pWindow->m_nDepth == 0 && !pWindow->m_vecMessages.empty());
    // Taken off, or the next message would go through the nested loop and close the peer once
    // more.
    pWindow->m_fnDuring = nullptr;
    CRawPeer next(strPath);
    QVERIFY(next.Write(Frame(3, "still there")));
    QCOMPARE(ReplyOf(next.Read(kReplyBytes)), std::optional<std::int64_t>(1));
    // The later message is the marker: nothing came twice before it.
    QCOMPARE(pWindow->m_vecMessages.size(), std::size_t(2));
    QCOMPARE(pWindow->m_vecMessages.back().vecBytes, Bytes("still there"));
    delete pWindow;
}

void TestCopyData::socketFileLifetime_data()
{
    QTest::addColumn<bool>("bLive");
    QTest::newRow("stale file replaced") << false;
    QTest::newRow("live socket kept") << true;
}

void TestCopyData::socketFileLifetime()
{
    QFETCH(bool, bLive);
    auto pWindow = std::make_unique<CReceivingWindow>();
    const auto hWindow = static_cast<NativeWindowHandle>(pWindow->winId());
    auto pOther = std::make_unique<CSilentListener>(hWindow, 4);
    QVERIFY(pOther->IsListening());
    if (!bLive)
        pOther->Close(); // a crashed receiver's file: nobody listens on it
    const std::string strPath = pOther->Path();
    // A file that nobody listens on is replaced. A live socket under the window's own name makes
    // the call fail, and the other listener keeps the name.
    QCOMPARE(Listen(pWindow.get()), !bLive);
    QVERIFY(QFile::exists(QString::fromStdString(strPath)));
    if (bLive)
        return;
    CCopyDataMessage message;
    message.vecBytes = Bytes("to the new receiver");
    QCOMPARE(SendPumping(hWindow, message), std::optional<std::int64_t>(1));
    pWindow.reset();
    QVERIFY(!QFile::exists(QString::fromStdString(strPath)));
}

void TestCopyData::followsRecreatedWindow()
{
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    const auto hOld = static_cast<NativeWindowHandle>(window.winId());
    const std::string strOldPath = PathOf(window);
    window.Recreate();
    const auto hNew = static_cast<NativeWindowHandle>(window.winId());
    // With an unchanged handle the checks below would prove nothing, as old and new path would be
    // the same.
    QVERIFY(hNew != hOld);
    QVERIFY(!QFile::exists(QString::fromStdString(strOldPath)));
    CCopyDataMessage message;
    message.vecBytes = Bytes("to the new window");
    QCOMPARE(SendPumping(hNew, message), std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
}

void TestCopyData::injectedEventRead()
{
    // A message a test hands a window as a native event itself is read as a copy.
    CCopyDataMessage own;
    own.nDwData = 3;
    own.vecBytes = Bytes("mine");
    CCopyDataMessage copy;
    QVERIFY(ReadCopyDataEvent(kLinuxCopyDataEventType, &own, copy));
    QCOMPARE(copy.vecBytes, Bytes("mine"));
    QCOMPARE(own.vecBytes, Bytes("mine"));
    // The same pointer under another event type has to be left alone, since there it would point
    // to a different structure.
    QVERIFY(!ReadCopyDataEvent("xcb_generic_event_t", &own, copy));
}

void TestCopyData::viewEmbedsInParent()
{
    if (QGuiApplication::platformName() != "xcb")
        QSKIP("embedding needs an X server");
    QWidget parent;
    parent.resize(400, 300);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    CFakeViewProcess view;
    QVERIFY(view.Start(static_cast<NativeWindowHandle>(parent.winId())));
    // xwininfo lists window ids in hexadecimal with 0x in front, so the id is brought into that
    // form for the search.
    const QString strChild = QString("0x%1").arg(static_cast<quint64>(view.WindowId()), 0, 16);
    // A lambda called on the spot: the macro evaluates its expression anew on each try, and each
    // try needs a fresh run of the query.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QProcess query;
            query.start("xwininfo", {"-children", "-id", QString::number(parent.winId())});
            query.waitForFinished(5000);
            return QString::fromLocal8Bit(query.readAllStandardOutput()).contains(strChild);
        }(),
        10000);
    // Real X window ids name the sockets on this display as well.
    CReceivingWindow window;
    QVERIFY(Listen(&window));
    // The display number in the name keeps apart the windows of two X servers, which may give out
    // the same ids.
    QVERIFY(
        QString::fromStdString(PathOf(window))
            .contains(QString("-%1-").arg(QString::fromStdString(DisplayNumber(std::getenv("DISPLAY"))))));
    QCOMPARE(view.Send(static_cast<NativeWindowHandle>(window.winId()), "hello"),
             std::optional<std::int64_t>(1));
}

void TestCopyData::executableFolderText()
{
    QCOMPARE(ExecutableFolderText(), QCoreApplication::applicationDirPath());
}

// The class with Q_OBJECT stands in a source file and not in a header, so moc's output has to be
// included after it.
QTEST_MAIN(TestCopyData)
#include "tst_copydata.moc"
