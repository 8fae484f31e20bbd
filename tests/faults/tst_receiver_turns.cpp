// A flood of pipelined requests on one connection: the receiver hands them to the GUI thread a
// slice at a time, so the host's own timers run in between, and still in order, each reply in
// its request's place.

#include "platform/CopyData.h"
#include "platform/CopyDataFrame.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace
{
using namespace ml::platform;

// The view's side of the flood: frames written in batches on one connection, the replies read
// as they come; true when every reply came, in order, with its request's result.
bool Flood(NativeWindowHandle hWindow, int nRequests)
{
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(CopyDataSocketPath(hWindow, false)));
    if (!socket.waitForConnected(10000))
    {
        return false;
    }
    constexpr int kBatch = 64;
    unsigned char aFrame[kRequestHeaderBytes + sizeof(int)] = {};
    EncodeRequestHeader({0, 0, sizeof(int)}, aFrame);
    QByteArray baReplies;
    int nAnswered = 0;
    bool bInOrder = true;
    for (int nSent = 0; nAnswered < nRequests;)
    {
        QByteArray baBatch;
        for (; nSent < nRequests && baBatch.size() < kBatch * static_cast<int>(sizeof(aFrame)); ++nSent)
        {
            std::memcpy(aFrame + kRequestHeaderBytes, &nSent, sizeof(nSent));
            baBatch.append(reinterpret_cast<const char*>(aFrame), static_cast<int>(sizeof(aFrame)));
        }
        if (!baBatch.isEmpty() &&
            (socket.write(baBatch) != baBatch.size() || !socket.waitForBytesWritten(10000)))
        {
            return false;
        }
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(nSent < nRequests ? 0 : 10000) &&
            nSent == nRequests)
        {
            return false;
        }
        baReplies += socket.readAll();
        for (; baReplies.size() >= static_cast<int>(kReplyBytes); ++nAnswered)
        {
            std::int64_t nResult = -1;
            bInOrder = DecodeReply(reinterpret_cast<const unsigned char*>(baReplies.constData()), nResult) &&
                       nResult == (nAnswered % 3 != 0 ? 1 : 0) && bInOrder;
            baReplies.remove(0, static_cast<int>(kReplyBytes));
        }
    }
    return bInOrder;
}
} // namespace

class TestReceiverTurns final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void floodInterleavesWithTheHost_data()
    {
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("handlerMicroseconds");
        QTest::newRow("many quick requests") << 20000 << 0;
        QTest::newRow("slower requests") << 400 << 500;
    }

    void floodInterleavesWithTheHost()
    {
        QFETCH(int, requests);
        QFETCH(int, handlerMicroseconds);
        QWidget window;
        std::vector<int> vecSeen;
        int nTicks = 0;
        // The host's ticks that fell between the first and the last request of the flood.
        int nTicksAtFirst = 0;
        int nTicksWithin = 0;
        const bool bAllowed = AllowCopyData(&window, [&](CCopyDataMessage& message) {
            int nIndex = -1;
            std::memcpy(&nIndex, message.vecBytes.data(), sizeof(nIndex));
            if (vecSeen.empty())
            {
                nTicksAtFirst = nTicks;
            }
            nTicksWithin = nTicks - nTicksAtFirst;
            vecSeen.push_back(nIndex);
            const auto tpUntil =
                std::chrono::steady_clock::now() + std::chrono::microseconds(handlerMicroseconds);
            while (std::chrono::steady_clock::now() < tpUntil)
            {
            }
            // Every third request is refused, so that each reply shows whose it is.
            return nIndex % 3 != 0;
        });
        QVERIFY(bAllowed);
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&nTicks]() { ++nTicks; });
        ticker.start();

        std::atomic<bool> bRepliesOk{false};
        const auto hWindow = static_cast<NativeWindowHandle>(window.winId());
        std::thread view([&]() { bRepliesOk = Flood(hWindow, requests); });
        QTRY_COMPARE_WITH_TIMEOUT(vecSeen.size(), static_cast<std::size_t>(requests), 60000);
        // The last replies go out while the event loop turns.
        std::atomic<bool> bDone{false};
        std::thread joiner([&]() {
            view.join();
            bDone = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(bDone.load(), 30000);
        joiner.join();
        QVERIFY(bRepliesOk);
        std::vector<int> vecExpected(static_cast<std::size_t>(requests));
        for (int i = 0; i < requests; ++i)
        {
            vecExpected[static_cast<std::size_t>(i)] = i;
        }
        QVERIFY(vecSeen == vecExpected);
        // Not one turn that took the whole flood: the host's timer came in between, again and again.
        QVERIFY2(nTicksWithin >= 10, qPrintable(QString::number(nTicksWithin)));
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_MAIN(TestReceiverTurns)
#include "tst_receiver_turns.moc"
