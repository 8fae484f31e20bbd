#include "CPreviewCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using ml::view::CPreviewCache;

// Textures that only POSIX file systems can hold.
class TestViewFifos final : public QObject
{
    Q_OBJECT

private slots:
    void badTexturesStallNoPreview();
};

// Textures that are FIFOs (more of them than loaders) and a device: none is waited on, and the
// good texture after them still gets its picture.
void TestViewFifos::badTexturesStallNoPreview()
{
    QTemporaryDir dir;
    QImage imageGood(64, 64, QImage::Format_RGB32);
    imageGood.fill(Qt::blue);
    const QString strGood = dir.filePath(QStringLiteral("good.png"));
    QVERIFY(imageGood.save(strGood));
    QStringList listFifos;
    for (int i = 0; i < 6; ++i)
    {
        listFifos << dir.filePath(QStringLiteral("fifo%1.png").arg(i));
        QCOMPARE(::mkfifo(QFile::encodeName(listFifos.last()).constData(), 0600), 0);
    }
    // Were a loader stuck on a FIFO, a writer opening it would let it go, so the test ends.
    const auto release = qScopeGuard([&listFifos]() {
        for (const QString& strFifo : listFifos)
        {
            const int nFd = ::open(QFile::encodeName(strFifo).constData(), O_WRONLY | O_NONBLOCK);
            if (nFd >= 0)
            {
                ::close(nFd);
            }
        }
    });
    QVERIFY(CPreviewCache::LoadScaled(QStringLiteral("/dev/zero"), 96).isNull());
    CPreviewCache cache(48);
    for (const QString& strFifo : listFifos)
    {
        QVERIFY(cache.Preview(strFifo).isNull());
    }
    QVERIFY(cache.Preview(strGood).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(!cache.Preview(strGood).isNull(), 10000);
}

QTEST_MAIN(TestViewFifos)
#include "TestViewFifos.moc"
