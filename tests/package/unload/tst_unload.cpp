// The dialog library can be unloaded: opened at run time, a dialog with a view (answering or
// hung) comes and goes, the library is closed and unmapped, and the process goes on: no thread
// of it is left (Qt's own, which it names, may stay), and nothing of it runs on the event loop
// afterwards.

#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

namespace
{
using FnRunDialog = int (*)(int, qint64*);

// Threads named as the process: the main one and any std::thread (Qt names its own threads).
int UnnamedThreadCount()
{
    QFile self(QStringLiteral("/proc/self/comm"));
    const QByteArray baName = self.open(QIODevice::ReadOnly) ? self.readAll() : QByteArray();
    int nCount = 0;
    for (const QString& strTask :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(strTask));
        nCount += comm.open(QIODevice::ReadOnly) && comm.readAll() == baName ? 1 : 0;
    }
    return nCount;
}

// Children of any thread of this process (the view, while it is being ended).
int ChildCount()
{
    int nChildren = 0;
    for (const QString& strTask :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    {
        QFile children(QStringLiteral("/proc/self/task/%1/children").arg(strTask));
        if (children.open(QIODevice::ReadOnly))
            nChildren += children.readAll().split(' ').count() - 1;
    }
    return nChildren;
}

bool IsMapped(const char* pszName)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(pszName);
}
} // namespace

class TestUnload final : public QObject
{
    Q_OBJECT

private slots:
    void dialogComesAndGoes_data();
    void dialogComesAndGoes();
};

void TestUnload::dialogComesAndGoes_data()
{
    QTest::addColumn<QByteArray>("baMode");
    QTest::addColumn<int>("nBurst");
    QTest::newRow("answering view") << QByteArray() << 20;
    // Its handler never returns in time: the sender waits for a reply when the dialog goes.
    QTest::newRow("hung view, messages queued") << QByteArray("slow") << 200;
}

void TestUnload::dialogComesAndGoes()
{
    QFETCH(QByteArray, baMode);
    QFETCH(int, nBurst);
    qputenv("MATERIALLIB_FAKEVIEW_MODE", baMode);
    qputenv("MATERIALLIB_FAKEVIEW_DELAY_MS", "600000");
    const int nThreadsBefore = UnnamedThreadCount();
    const int nAppChildrenBefore = qApp->children().size();
    QVERIFY(!IsMapped("libmateriallib.so"));

    void* pProbe = ::dlopen(qgetenv("MATERIALLIB_UNLOAD_PROBE").constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(pProbe != nullptr, ::dlerror());
    auto fnRun = reinterpret_cast<FnRunDialog>(::dlsym(pProbe, "RunDialogWithView"));
    QVERIFY(fnRun != nullptr);
    qint64 nDeleteMs = -1;
    const int nResult = fnRun(nBurst, &nDeleteMs);
    QCOMPARE(nResult, 0);
    // Joined within its bound, not after the view's reply wait (a minute).
    QVERIFY2(nDeleteMs < 2000, qPrintable(QString::number(nDeleteMs)));
    // The view's end runs on the application's event loop (a hung one is killed after its
    // waits); a host lets it finish before it closes the library.
    QTRY_COMPARE_WITH_TIMEOUT(ChildCount(), 0, 10000);
    QTRY_COMPARE(qApp->children().size(), nAppChildrenBefore);
    QCOMPARE(::dlclose(pProbe), 0);
    QVERIFY2(!IsMapped("libmateriallib.so"), "the library stayed mapped");

    // The process goes on: events, timers and widgets of its own, and no thread left behind.
    QWidget widget;
    widget.show();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTRY_COMPARE(UnnamedThreadCount(), nThreadsBefore);
}

QTEST_MAIN(TestUnload)
#include "tst_unload.moc"
