// Where the demo host puts the dialog: beside its window, on the screen.

#include "DialogPlace.h"

#include <QtTest>

class TestDialogPlace final : public QObject
{
    Q_OBJECT

private slots:
    void placeBeside_data();
    void placeBeside();
};

void TestDialogPlace::placeBeside_data()
{
    QTest::addColumn<QRect>("host");
    QTest::addColumn<QSize>("dialog");
    QTest::addColumn<QPoint>("topLeft");
    const QSize sizeDialog(1000, 680);
    // A gap of 8 lies between the two: 0 + 800 + 8 = 808.
    QTest::newRow("room on the right") << QRect(0, 0, 800, 600) << sizeDialog << QPoint(808, 0);
    // On the right the dialog would end at 1908 + 1000, beyond 1920; on the left it starts at 1100
    // - 8 - 1000 = 92.
    QTest::newRow("room on the left only") << QRect(1100, 100, 800, 600) << sizeDialog << QPoint(92, 100);
    // 620 pixels are free on the right and 300 on the left, so the right wins and x is pulled back
    // to 1920 - 1000 = 920.
    QTest::newRow("no room: the wider side, on the screen")
        << QRect(300, 50, 1000, 600) << sizeDialog << QPoint(920, 50);
    // From y 700 it would end at 1380, so it moves up to 1080 - 680 = 400.
    QTest::newRow("kept above the screen's bottom")
        << QRect(0, 700, 800, 300) << sizeDialog << QPoint(808, 400);
    QTest::newRow("dialog wider than the screen")
        << QRect(0, 0, 800, 600) << QSize(2500, 680) << QPoint(0, 0);
}

void TestDialogPlace::placeBeside()
{
    QFETCH(QRect, host);
    QFETCH(QSize, dialog);
    QFETCH(QPoint, topLeft);
    const QRect rcScreen(0, 0, 1920, 1080);
    const QPoint pt = PlaceBeside(host, dialog, rcScreen);
    QCOMPARE(pt, topLeft);
    // Never overlapping the host when a side has room.
    if (host.right() + 8 + dialog.width() <= rcScreen.right() + 1 || host.left() - 8 - dialog.width() >= 0)
    {
        // The row without room on either side skips this, as overlap is accepted there.
        QVERIFY(!QRect(pt, dialog).intersects(host));
    }
}

QTEST_APPLESS_MAIN(TestDialogPlace)
#include "TestDialogPlace.moc"
