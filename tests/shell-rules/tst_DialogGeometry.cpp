/*
 * Checks the opening size and centred position of a dialog against fixed available rectangles;
 * each data row feeds both calls, and the position is computed from the row's expected size, so an
 * error in the size does not spread to it.
 */
#include "shell/units/DialogGeometry.h"

#include <QtTest>

class TestDialogGeometry final : public QObject
{
    Q_OBJECT

private slots:
    void initialGeometry_data();
    void initialGeometry();
};

void TestDialogGeometry::initialGeometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("topLeft");

    // The expected corner is the rectangle's integer centre minus half the size: x is 959 - 508 =
    // 451, one less than (1920 - 1016) / 2.
    QTest::newRow("full hd") << QRect(0, 0, 1920, 1040) << QSize(1016, 715) << QPoint(451, 162);
    QTest::newRow("1366 wide, height from share")
        << QRect(0, 0, 1366, 728) << QSize(1016, 546) << QPoint(174, 90);
    QTest::newRow("884 step") << QRect(0, 0, 1280, 984) << QSize(884, 715) << QPoint(197, 134);
    QTest::newRow("712 step") << QRect(0, 0, 1024, 728) << QSize(712, 546) << QPoint(155, 90);
    QTest::newRow("smallest step") << QRect(0, 0, 800, 560) << QSize(535, 420) << QPoint(132, 69);
    // Three quarters of 1354 is 1015.5, short of the 1016 step, so the width drops to 884; 1355
    // gives 1016.25 and keeps 1016.
    QTest::newRow("share just below 1016") << QRect(0, 0, 1354, 1040) << QSize(884, 715) << QPoint(234, 162);
    QTest::newRow("share exactly 1016") << QRect(0, 0, 1355, 1040) << QSize(1016, 715) << QPoint(169, 162);
    QTest::newRow("below minimum height") << QRect(0, 0, 800, 400) << QSize(535, 300) << QPoint(132, 49);
    QTest::newRow("second screen") << QRect(1920, 40, 1600, 860) << QSize(1016, 645) << QPoint(2211, 147);
}

void TestDialogGeometry::initialGeometry()
{
    QFETCH(QRect, available);
    QFETCH(QSize, size);
    QFETCH(QPoint, topLeft);

    QCOMPARE(ml::InitialSize(available), size);
    QCOMPARE(ml::InitialTopLeft(available, size), topLeft);
}

QTEST_APPLESS_MAIN(TestDialogGeometry)
#include "tst_DialogGeometry.moc"
