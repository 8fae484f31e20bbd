// The Linux copy-data transport between real processes and real sockets: the receiver of a
// test window, the fake view, raw peers that misbehave, and the sender's bounded waits.

#include "FakeViewProcess.h"
#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace ml::platform;

Q_DECLARE_METATYPE(std::vector<char>)

namespace
{
// A window that records what its nativeEvent receives; the hook runs inside the handler
// and may run nested loops or delete the window.
class CReceivingWindow final : public QWidget
{
public:
    std::vector<CCopyDataMessage> m_vecMessages;
    std::function<bool(const CCopyDataMessage&)> m_fnResult = [](const CCopyDataMessage&) { return true; };
    std::function<void(const CCopyDataMessage&)> m_fnDuring;
    int m_nDepth = 0;
    int m_nMaxDepth = 0;

    // A new native window, as a change of window flags may make.
    void Recreate()
    {
        destroy();
        create();
    }

protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        CCopyDataMessage message;
        if (!ReadCopyDataEvent(eventType, pMessage, message))
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        m_vecMessages.push_back(message);
        m_fnReread = [eventType, pMessage](CCopyDataMessage& again) {
            return ReadCopyDataEvent(eventType, pMessage, again);
        };
        const bool bResult = m_fnResult(message);
        if (m_fnDuring)
        {
            QPointer<QWidget> pAlive(this);
            const auto fnDuring = m_fnDuring;
            m_nMaxDepth = std::max(m_nMaxDepth, ++m_nDepth);
            fnDuring(message);
            if (pAlive)
                --m_nDepth;
        }
        return bResult;
    }

public:
    // Reads the message being handled once more; valid inside the hook only.
    std::function<bool(CCopyDataMessage&)> m_fnReread;
};

std::vector<char> Bytes(const QByteArray& baBytes)
{
    return std::vector<char>(baBytes.begin(), baBytes.end());
}

QByteArray Frame(std::uint64_t nDwData, const QByteArray& baBytes, std::int64_t nClaimedSize = -1)
{
    CCopyDataHeader header;
    header.hSender = 77;
    header.nDwData = nDwData;
    header.nCbData = static_cast<std::uint32_t>(nClaimedSize >= 0 ? nClaimedSize : baBytes.size());
    unsigned char aHeader[kRequestHeaderBytes];
    EncodeRequestHeader(header, aHeader);
    return QByteArray(reinterpret_cast<const char*>(aHeader), sizeof(aHeader)) + baBytes;
}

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
    auto future = std::async(std::launch::async, [=] {
        return SendCopyData(hTarget, message, nConnectTimeoutMs, nReplyTimeoutMs);
    });
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QTest::qWait(2);
    return future.get();
}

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
    explicit CRawPeer(const std::string& strPath)
        : m_nFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_un address = Address(strPath);
        m_bConnected = ::connect(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~CRawPeer() { Close(); }
    bool IsConnected() const { return m_bConnected; }
    void Close()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = -1;
    }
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
        while (baBytes.size() < nBytes && !m_bEnded && timer.elapsed() < nTimeoutMs)
        {
            char aBuffer[4096];
            const ssize_t nRead =
                ::recv(m_nFd, aBuffer, std::min<std::size_t>(sizeof(aBuffer), nBytes - baBytes.size()),
                       MSG_DONTWAIT);
            if (nRead > 0)
                baBytes.append(aBuffer, static_cast<int>(nRead));
            else if (nRead == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                m_bEnded = true;
            else
                QTest::qWait(2);
        }
        return baBytes;
    }
    bool WaitClosed(int nTimeoutMs)
    {
        Read(1 << 20, nTimeoutMs);
        return m_bEnded;
    }

private:
    int m_nFd;
    bool m_bConnected = false;
    bool m_bEnded = false;
};

// A listener that takes connections into its backlog and never answers.
class CSilentListener
{
public:
    CSilentListener(NativeWindowHandle hWindow, int nBacklog)
        : m_strPath(CopyDataSocketPath(hWindow, true))
        , m_nFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        ::unlink(m_strPath.c_str());
        const sockaddr_un address = Address(m_strPath);
        m_bListening = ::bind(m_nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                       ::listen(m_nFd, nBacklog) == 0;
    }
    ~CSilentListener()
    {
        Close();
        ::unlink(m_strPath.c_str());
    }
    bool IsListening() const { return m_bListening; }
    const std::string& Path() const { return m_strPath; }
    void Close()
    {
        if (m_nFd >= 0)
            ::close(m_nFd);
        m_nFd = -1;
    }

private:
    std::string m_strPath;
    int m_nFd;
    bool m_bListening = false;
};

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

std::string PathOf(QWidget& window)
{
    return CopyDataSocketPath(static_cast<NativeWindowHandle>(window.winId()), false);
}

// Exit codes of the peer child of peerUserChecked.
constexpr int kChildAnswered = 10;
constexpr int kChildClosed = 20;
constexpr int kChildNoConnect = 30;
constexpr int kChildTimedOut = 40;
constexpr int kChildNoSetup = 77;

// Runs in a forked child: only system calls from here on.
[[noreturn]] void RunPeerChild(const std::string& strPath, const QByteArray& baFrame, bool bAsNobody)
{
    if (bAsNobody)
    {
        // Keep the right to pass the owner-only folder, as a stranger with that right could.
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            ::_exit(kChildNoSetup);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct aData[2] = {};
        aData[0].effective = aData[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        if (::syscall(SYS_capset, &header, aData) != 0)
            ::_exit(kChildNoSetup);
    }
    const int nFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un address = Address(strPath);
    if (::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        ::_exit(kChildNoConnect);
    ::send(nFd, baFrame.constData(), static_cast<std::size_t>(baFrame.size()), MSG_NOSIGNAL);
    pollfd pfd{nFd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0)
        ::_exit(kChildTimedOut);
    char aReply[kReplyBytes];
    const ssize_t nRead = ::recv(nFd, aReply, sizeof(aReply), MSG_WAITALL);
    ::_exit(nRead == static_cast<ssize_t>(kReplyBytes) ? kChildAnswered : kChildClosed);
}
} // namespace

class TestCopyData final : public QObject
{
    Q_OBJECT

private slots:
    void init();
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
    void senderWaitsBounded_data();
    void senderWaitsBounded();
    void postedWorkersCapped();
    void receiverSurvivesHandler_data();
    void receiverSurvivesHandler();
    void socketFileLifetime_data();
    void socketFileLifetime();
    void followsRecreatedWindow();
    void bytesTakenOnce();
    void viewEmbedsInParent();
    void executableFolderText();
};

void TestCopyData::init()
{
    // Workers of an earlier case must not count against this one.
    QTRY_COMPARE_WITH_TIMEOUT(PendingCopyDataWorkers(), 0, 15000);
}

void TestCopyData::messagesBothWays_data()
{
    QTest::addColumn<QByteArray>("baBytes");
    QTest::addColumn<bool>("bHandled");
    QByteArray baLarge(300000, '\0');
    for (int i = 0; i < baLarge.size(); ++i)
        baLarge[i] = static_cast<char>(i * 7 + i / 251);
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("json text") << QByteArray(R"({"MessageType":"RequestConfigurationInfo"})") << true;
    QTest::newRow("zero bytes inside") << QByteArray("a\0b\0\0c", 6) << true;
    QTest::newRow("utf-8 name") << QString::fromUtf16(u"木纹材质").toUtf8() << true;
    QTest::newRow("larger than a read") << baLarge << true;
    QTest::newRow("handler declines") << QByteArray("not json") << false;
}

void TestCopyData::messagesBothWays()
{
    QFETCH(QByteArray, baBytes);
    QFETCH(bool, bHandled);
    CReceivingWindow window;
    QVERIFY(AllowCopyData(&window));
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
    QVERIFY(AllowCopyData(&window));
    CRawPeer peer(PathOf(window));
    QVERIFY(peer.IsConnected());
    // The junk after the counted bytes is read as the next frame's header: a bad magic.
    QVERIFY(peer.Write(Frame(5, "hello") + QByteArray("world, and no terminator here.")));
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
    QVERIFY(AllowCopyData(&window));
    // The first handler waits in a nested loop until the next request has been handled.
    window.m_fnResult = [](const CCopyDataMessage& message) { return message.nDwData == 2; };
    window.m_fnDuring = [&window](const CCopyDataMessage& message) {
        if (message.nDwData != 1)
            return;
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (window.m_vecMessages.size() >= 3)
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    };
    CRawPeer peer(PathOf(window));
    QVERIFY(peer.IsConnected());
    QVERIFY(peer.Write(Frame(1, "first") + Frame(2, "second") + Frame(3, "third")));
    const QByteArray baReplies = peer.Read(3 * kReplyBytes);
    QCOMPARE(baReplies.size(), 3 * static_cast<int>(kReplyBytes));
    QCOMPARE(window.m_nMaxDepth, 2); // the later requests ran inside the first handler
    QCOMPARE(window.m_vecMessages.size(), std::size_t(3));
    QCOMPARE(ReplyOf(baReplies.mid(0, kReplyBytes)), std::optional<std::int64_t>(0));
    QCOMPARE(ReplyOf(baReplies.mid(kReplyBytes, kReplyBytes)), std::optional<std::int64_t>(1));
    QCOMPARE(ReplyOf(baReplies.mid(2 * kReplyBytes, kReplyBytes)), std::optional<std::int64_t>(0));
}

void TestCopyData::nestedLoopTakesAnotherSender()
{
    CReceivingWindow window;
    QVERIFY(AllowCopyData(&window));
    const auto hWindow = static_cast<NativeWindowHandle>(window.winId());
    std::future<std::optional<std::int64_t>> second;
    bool bSecondInside = false;
    window.m_fnDuring = [&](const CCopyDataMessage& message) {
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
    QTest::newRow("above the frame limit") << Frame(0, "only a little", std::int64_t(kMaxCopyDataBytes) + 1);
    QTest::newRow("stalled in the header") << Frame(0, "hello").left(10);
    QTest::newRow("stalled in the body") << Frame(0, QByteArray(100, 'x')).left(70);
}

void TestCopyData::badFramesClosedUnhandled()
{
    QFETCH(QByteArray, baSent);
    CReceivingWindow window;
    QVERIFY(AllowCopyData(&window));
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
    QVERIFY(AllowCopyData(&window));
    const std::string strPath = PathOf(window);
    const QByteArray baFrame = Frame(9, "from a stranger");
    const pid_t nChild = ::fork();
    QVERIFY(nChild >= 0);
    if (nChild == 0)
        RunPeerChild(strPath, baFrame, bAsNobody);
    int nStatus = 0;
    QElapsedTimer timer;
    timer.start();
    while (::waitpid(nChild, &nStatus, WNOHANG) == 0 && timer.elapsed() < 20000)
        QTest::qWait(5);
    QVERIFY(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == kChildNoSetup)
        QSKIP("this machine does not let root become another user with folder access");
    QCOMPARE(WEXITSTATUS(nStatus), nExpected);
    QCOMPARE(window.m_vecMessages.size(), std::size_t(bAsNobody ? 0 : 1));
}

void TestCopyData::refusedFolder_data()
{
    QTest::addColumn<QString>("strSetup");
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
        const QByteArray baMoved = QFile::encodeName(tempDir.filePath("elsewhere"));
        QCOMPARE(::rename(baFolder.constData(), baMoved.constData()), 0);
        QCOMPARE(::symlink(baMoved.constData(), baFolder.constData()), 0);
    }
    else if (strSetup == "owner")
        QCOMPARE(::chown(baFolder.constData(), 65534, 65534), 0);
    else
        QCOMPARE(::chmod(baFolder.constData(), static_cast<mode_t>(strSetup.toUInt(nullptr, 8))), 0);

    CReceivingWindow window;
    QVERIFY(!AllowCopyData(&window));
    const QString strOwnName = QString("*-%1.sock").arg(window.winId());
    QVERIFY(QDir(QFile::decodeName(baFolder)).entryList({strOwnName}, QDir::System).isEmpty());
    CCopyDataMessage message;
    message.vecBytes = Bytes("hello");
    QCOMPARE(SendCopyData(4242, message, 200, 200), std::nullopt);
}

void TestCopyData::senderWaitsBounded_data()
{
    QTest::addColumn<QString>("strTarget");
    QTest::addColumn<int>("nMinimumMs");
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
        pListener = std::make_unique<CSilentListener>(hTarget, 0);
        QVERIFY(pListener->IsListening());
        // Nobody accepts: a few connections fill the backlog.
        for (int i = 0; strTarget == "full" && i < 4; ++i)
        {
            const int nFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            const sockaddr_un address = Address(pListener->Path());
            const bool bFull =
                ::connect(nFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0;
            ::close(nFd);
            if (bFull)
                break;
        }
    }
    else if (strTarget == "file")
    {
        QFile file(QString::fromStdString(CopyDataSocketPath(hTarget, true)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    CCopyDataMessage message;
    message.vecBytes = Bytes("anyone there?");
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(SendCopyData(hTarget, message, 300, 300), std::nullopt);
    const qint64 nElapsed = timer.elapsed();
    QVERIFY2(nElapsed >= nMinimumMs && nElapsed < 3000, qPrintable(QString::number(nElapsed)));
    ::unlink(CopyDataSocketPath(hTarget, false).c_str());
}

void TestCopyData::postedWorkersCapped()
{
    const NativeWindowHandle hHung = 5151;
    auto pListener = std::make_unique<CSilentListener>(hHung, 256);
    QVERIFY(pListener->IsListening());
    for (int i = 0; i < kMaxPendingCopyDataWorkers; ++i)
        QVERIFY(PostCopyData(hHung, Bytes("stuck")));
    QVERIFY(!PostCopyData(hHung, Bytes("one too many")));
    QCOMPARE(PendingCopyDataWorkers(), kMaxPendingCopyDataWorkers);

    // The hung view goes away: its workers end and posting works again.
    pListener.reset();
    QTRY_COMPARE_WITH_TIMEOUT(PendingCopyDataWorkers(), 0, 15000);
    CReceivingWindow window;
    QVERIFY(AllowCopyData(&window));
    QVERIFY(PostCopyData(static_cast<NativeWindowHandle>(window.winId()), Bytes("posted")));
    QTRY_COMPARE(window.m_vecMessages.size(), std::size_t(1));
    QCOMPARE(window.m_vecMessages[0].vecBytes, Bytes("posted"));
    QCOMPARE(window.m_vecMessages[0].hSender, NativeWindowHandle(0));
    QCOMPARE(window.m_vecMessages[0].nDwData, std::uint64_t(0));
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
    auto* pWindow = new CReceivingWindow;
    QPointer<CReceivingWindow> pAlive(pWindow);
    QVERIFY(AllowCopyData(pWindow));
    const std::string strPath = PathOf(*pWindow);
    auto pPeer = std::make_unique<CRawPeer>(strPath);
    QVERIFY(pPeer->IsConnected());
    pWindow->m_fnDuring = [&, pWindow](const CCopyDataMessage&) {
        QEventLoop loop;
        QTimer::singleShot(20, [&, pWindow] {
            if (strDuring == "delete window")
                delete pWindow;
            else
                pPeer->Close();
        });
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
    QTRY_VERIFY(pWindow->m_nDepth == 0 && !pWindow->m_vecMessages.empty());
    QTest::qWait(50);
    QCOMPARE(pWindow->m_vecMessages.size(), std::size_t(1));
    pWindow->m_fnDuring = nullptr;
    CRawPeer next(strPath);
    QVERIFY(next.Write(Frame(3, "still there")));
    QCOMPARE(ReplyOf(next.Read(kReplyBytes)), std::optional<std::int64_t>(1));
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
    QCOMPARE(AllowCopyData(pWindow.get()), !bLive);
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
    QVERIFY(AllowCopyData(&window));
    const auto hOld = static_cast<NativeWindowHandle>(window.winId());
    const std::string strOldPath = PathOf(window);
    window.Recreate();
    const auto hNew = static_cast<NativeWindowHandle>(window.winId());
    QVERIFY(hNew != hOld);
    QVERIFY(!QFile::exists(QString::fromStdString(strOldPath)));
    CCopyDataMessage message;
    message.vecBytes = Bytes("to the new window");
    QCOMPARE(SendPumping(hNew, message), std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.size(), std::size_t(1));
}

void TestCopyData::bytesTakenOnce()
{
    CReceivingWindow window;
    QVERIFY(AllowCopyData(&window));
    bool bSecondRead = true;
    std::size_t nSecondBytes = 0;
    window.m_fnDuring = [&](const CCopyDataMessage&) {
        // The receiver's own message, read again: its bytes are gone, so it no longer reads.
        CCopyDataMessage again;
        bSecondRead = window.m_fnReread && window.m_fnReread(again);
        nSecondBytes = again.vecBytes.size();
    };
    CCopyDataMessage message;
    message.vecBytes = Bytes("once");
    QCOMPARE(SendPumping(static_cast<NativeWindowHandle>(window.winId()), message),
             std::optional<std::int64_t>(1));
    QCOMPARE(window.m_vecMessages.at(0).vecBytes, Bytes("once"));
    QVERIFY(!bSecondRead);
    QCOMPARE(nSecondBytes, std::size_t(0));

    // A message that no receiver delivers is copied.
    CCopyDataMessage own;
    own.nDwData = 3;
    own.vecBytes = Bytes("mine");
    CCopyDataMessage copy;
    QVERIFY(ReadCopyDataEvent(kLinuxCopyDataEventType, &own, copy));
    QCOMPARE(copy.vecBytes, Bytes("mine"));
    QCOMPARE(own.vecBytes, Bytes("mine"));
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
    const QString strChild = QString("0x%1").arg(static_cast<quint64>(view.WindowId()), 0, 16);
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
    QVERIFY(AllowCopyData(&window));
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

QTEST_MAIN(TestCopyData)
#include "tst_copydata.moc"
