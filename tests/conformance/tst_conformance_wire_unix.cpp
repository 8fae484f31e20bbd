// The kit's sender against a receiver that breaks the reply: the report must say what came
// (how many bytes, closed or silent), not just that nothing did, and within the reply time.

#include "KitWire.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace ml::kit;

// Runs CSender against a real Unix socket whose other end, a thread of the test, sends a reply
// that is cut off, missing or wrong. A table row gives the bytes to send, whether the peer then
// closes, and the result and text expected. The main thread sends one request with a reply time of
// 500 ms, closes the sender, joins the peer and only then compares.
class TestConformanceWire final : public QObject
{
    Q_OBJECT

private slots:
    void brokenReply_data();
    void brokenReply();
};

void TestConformanceWire::brokenReply_data()
{
    QTest::addColumn<QByteArray>("baReply");
    QTest::addColumn<bool>("bClose");
    QTest::addColumn<int>("nResult");
    QTest::addColumn<QString>("strText");
    QTest::newRow("4 bytes, then closed") << QByteArray("MLCR") << true << int(CSender::ShortReply)
                                          << "a short reply: 4 of 12 bytes, then the connection was closed";
    // The 500 ms in the text is the reply time the test passes to Send(); the two must change
    // together.
    QTest::newRow("4 bytes, then silent") << QByteArray("MLCR") << false << int(CSender::ShortReply)
                                          << "a short reply: 4 of 12 bytes, then nothing within 500 ms";
    QTest::newRow("closed at once") << QByteArray() << true << int(CSender::NoReply)
                                    << "no reply: the connection was closed";
    QTest::newRow("silent") << QByteArray() << false << int(CSender::NoReply) << "no reply within 500 ms";
    // The length is given because the bytes hold zeros: without it the array would end after 5
    // bytes and the row would test a short reply instead.
    QTest::newRow("12 bytes, not MLCR") << QByteArray("XXXX\1\0\0\0\0\0\0\0", 12) << true
                                        << int(CSender::BadReply) << "the reply does not start with MLCR";
}

void TestConformanceWire::brokenReply()
{
    QFETCH(QByteArray, baReply);
    QFETCH(bool, bClose);
    QFETCH(int, nResult);
    QFETCH(QString, strText);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray baPath = folder.filePath(QStringLiteral("peer.sock")).toLocal8Bit();
    const int nListen = ::socket(AF_UNIX, SOCK_STREAM, 0);
    QVERIFY(nListen >= 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, baPath.constData(), sizeof(address.sun_path) - 1);
    QVERIFY(::bind(nListen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0);
    // Listening starts before the thread and the sender do, so a connection made before accept()
    // waits in the queue instead of being refused.
    QVERIFY(::listen(nListen, 1) == 0);

    // Reads the request's header, answers with the broken reply, then closes or holds until the
    // sender has gone.
    std::thread peer([&]() {
        const int nFd = ::accept(nListen, nullptr, nullptr);
        if (nFd < 0)
        {
            return;
        }
        char header[24];
        size_t nGot = 0;
        while (nGot < sizeof(header))
        {
            // A stream may hand over the 24 bytes in pieces, so each call asks only for what is
            // left.
            const ssize_t n = ::recv(nFd, header + nGot, sizeof(header) - nGot, 0);
            if (n <= 0)
            {
                break;
            }
            nGot += size_t(n);
        }
        if (!baReply.isEmpty())
        {
            (void)::send(nFd, baReply.constData(), size_t(baReply.size()), MSG_NOSIGNAL);
        }
        if (!bClose)
        {
            char byte = 0;
            // Reads away the rest of the request and holds the connection open; recv() returns 0
            // once the sender has closed.
            while (::recv(nFd, &byte, 1, 0) > 0)
            {
            }
        }
        ::close(nFd);
    });

    CSender sender;
    sender.SetTarget(QString::fromLocal8Bit(baPath));
    qint64 nReply = -1;
    QElapsedTimer timer;
    timer.start();
    const CSender::EResult eResult = sender.Send(0, QByteArray("{}"), nReply, 500);
    const qint64 nMs = timer.elapsed();
    const QString strResult = sender.ResultText(eResult);
    // Must come before join(): in the silent rows the peer waits for this close, and joining first
    // would hang.
    sender.Close();
    peer.join();
    ::close(nListen);
    // The comparisons wait until the thread is joined, because a failing one returns from the
    // function, and destroying a thread that can still be joined ends the program.
    QCOMPARE(int(eResult), nResult);
    QCOMPARE(strResult, strText);
    // A broken reply costs at most the reply time, never more.
    QVERIFY2(nMs < 3000, qPrintable(QString::number(nMs)));
}

QTEST_GUILESS_MAIN(TestConformanceWire)
#include "tst_conformance_wire_unix.moc"
