/*
 * Checks the arithmetic behind moving and resizing a frame by its edges, using plain points, sizes
 * and rectangles with no window. A two-digit zone flag links the tests: one derives it from a
 * cursor position, one turns it into a cursor shape and one uses it to choose which edges a drag
 * moves. Moves are tested apart from the flag. Qt Test runs a slot once for each row of the table
 * its _data partner fills, so the two names must stay paired.
 */
#include "shell/units/FrameRules.h"

#include <QtTest>

// Makes the enum usable as a column type in a Qt Test table; it has to stand at global scope,
// ahead of the addColumn and QFETCH that name the type.
Q_DECLARE_METATYPE(Qt::CursorShape)

namespace
{
// Left, top, right and bottom inclusive, as the edge rules read them.
QRect Edges(int nLeft, int nTop, int nRight, int nBottom)
{
    // The two-point constructor takes the bottom-right pixel itself, so a width is right - left +
    // 1: 100 to 1115 is 1016 wide. The constructor with four integers would read the last two as
    // width and height.
    return QRect(QPoint(nLeft, nTop), QPoint(nRight, nBottom));
}
} // namespace

class TestFrameRules final : public QObject
{
    Q_OBJECT

private slots:
    void zoneFlag_data();
    void zoneFlag();
    void cursorShape_data();
    void cursorShape();
    void clampMove_data();
    void clampMove();
    void resize_data();
    void resize();
};

void TestFrameRules::zoneFlag_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPoint>("point");
    // The tens digit is the row (1 top, 2 middle, 3 bottom) and the units digit the column (1
    // left, 2 middle, 3 right), so 31 is the bottom-left corner.
    QTest::addColumn<int>("flag");

    const QSize size(1016, 715);
    QTest::newRow("left edge") << size << QPoint(2, 100) << 21;
    QTest::newRow("bottom-right corner") << size << QPoint(1013, 712) << 33;
    QTest::newRow("interior") << size << QPoint(500, 15) << 22;
    QTest::newRow("top edge near right") << size << QPoint(1011, 3) << 12;
    QTest::newRow("x 4 in band") << size << QPoint(4, 100) << 21;
    QTest::newRow("x 5 inside") << size << QPoint(5, 100) << 22;
    // The bands are not symmetric: the near one covers 0 to 4, five pixels, while the far one
    // starts at width - 4, here 1012 to 1015, four pixels. Rows 710 and 711 pin the same limit for
    // the height.
    QTest::newRow("x width-5 inside") << size << QPoint(1011, 100) << 22;
    QTest::newRow("x width-4 in band") << size << QPoint(1012, 100) << 23;
    QTest::newRow("y 4 in band") << size << QPoint(500, 4) << 12;
    QTest::newRow("y 5 inside") << size << QPoint(500, 5) << 22;
    QTest::newRow("y height-5 inside") << size << QPoint(500, 710) << 22;
    QTest::newRow("y height-4 in band") << size << QPoint(500, 711) << 32;
    QTest::newRow("top-left corner") << size << QPoint(0, 0) << 11;
    QTest::newRow("top-right corner") << size << QPoint(1015, 0) << 13;
    QTest::newRow("bottom-left corner") << size << QPoint(0, 714) << 31;
    QTest::newRow("smallest dialog") << QSize(535, 328) << QPoint(531, 324) << 33;
}

void TestFrameRules::zoneFlag()
{
    QFETCH(QSize, size);
    QFETCH(QPoint, point);
    QFETCH(int, flag);

    // The column is computed first and handed to CountFlag, so each row checks the two functions
    // together.
    QCOMPARE(ml::CountFlag(point, size, ml::CountCol(point, size)), flag);
}

void TestFrameRules::cursorShape_data()
{
    QTest::addColumn<int>("flag");
    QTest::addColumn<Qt::CursorShape>("shape");

    QTest::newRow("11") << 11 << Qt::SizeFDiagCursor;
    QTest::newRow("33") << 33 << Qt::SizeFDiagCursor;
    QTest::newRow("13") << 13 << Qt::SizeBDiagCursor;
    QTest::newRow("31") << 31 << Qt::SizeBDiagCursor;
    QTest::newRow("12") << 12 << Qt::SizeVerCursor;
    QTest::newRow("32") << 32 << Qt::SizeVerCursor;
    QTest::newRow("21") << 21 << Qt::SizeHorCursor;
    QTest::newRow("23") << 23 << Qt::SizeHorCursor;
    QTest::newRow("22") << 22 << Qt::ArrowCursor;
    // A flag outside the nine zones must fall back to the arrow, as the interior does.
    QTest::newRow("no zone") << 0 << Qt::ArrowCursor;
    QTest::newRow("unknown") << 44 << Qt::ArrowCursor;
}

void TestFrameRules::cursorShape()
{
    QFETCH(int, flag);
    QFETCH(Qt::CursorShape, shape);

    QCOMPARE(ml::CursorShapeForFlag(flag), shape);
}

void TestFrameRules::clampMove_data()
{
    QTest::addColumn<QPoint>("wanted");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("placed");

    const QRect screen(0, 0, 1920, 1040);
    QTest::newRow("inside") << QPoint(300, 200) << screen << QPoint(300, 200);
    // At least 35 pixels of the 1016 wide frame stay on the screen, so the smallest x is 35 - 1016
    // = -981. On the right and at the bottom the limit applies to the top-left corner: 1920 - 35 =
    // 1885 and 1040 - 35 = 1005.
    QTest::newRow("far left keeps 35 inside") << QPoint(-2000, 200) << screen << QPoint(35 - 1016, 200);
    QTest::newRow("exactly 35 inside") << QPoint(35 - 1016, 200) << screen << QPoint(35 - 1016, 200);
    QTest::newRow("far right keeps left edge 35 inside") << QPoint(5000, 200) << screen << QPoint(1885, 200);
    QTest::newRow("above top") << QPoint(300, -50) << screen << QPoint(300, 0);
    QTest::newRow("below keeps top 35 above bottom") << QPoint(300, 2000) << screen << QPoint(300, 1005);
    // The limits count from the available rectangle's own origin, not from zero: x stops at 939
    // here, and y stops at 40 in the next row.
    QTest::newRow("second screen far left")
        << QPoint(0, 200) << QRect(1920, 40, 1600, 860) << QPoint(1920 + 35 - 1016, 200);
    QTest::newRow("second screen above") << QPoint(2500, 0) << QRect(1920, 40, 1600, 860) << QPoint(2500, 40);
}

void TestFrameRules::clampMove()
{
    QFETCH(QPoint, wanted);
    QFETCH(QRect, available);
    QFETCH(QPoint, placed);

    QCOMPARE(ml::ClampMove(wanted, 1016, available), placed);
}

void TestFrameRules::resize_data()
{
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("flag");
    QTest::addColumn<QPoint>("lastGlobal");
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<QRect>("resized");

    const QRect r = Edges(100, 100, 1115, 814);
    const QRect narrow = Edges(100, 100, 639, 814);   // 540 wide
    const QRect low = Edges(100, 100, 1115, 429);     // 330 high
    const QRect offLeft = Edges(-900, 100, 115, 814); // right edge near the screen's left side

    QTest::newRow("left outward") << r << 21 << QPoint(102, 400) << QPoint(-10, 0)
                                  << Edges(90, 100, 1115, 814);
    // 540 - 5 leaves exactly 535, which is still allowed. One pixel more gives 534, and the next
    // row expects the edge to stay where it was instead of stopping at 105.
    QTest::newRow("left to minimum width")
        << narrow << 21 << QPoint(102, 400) << QPoint(5, 0) << Edges(105, 100, 639, 814);
    QTest::newRow("left past minimum width") << narrow << 21 << QPoint(102, 400) << QPoint(6, 0) << narrow;
    // An edge moves outward only once the cursor is back within 5 pixels of it. The left edge is
    // at 100, so a cursor at 106 leaves it alone and one at 105 moves it.
    QTest::newRow("left waits for cursor") << r << 21 << QPoint(106, 400) << QPoint(-10, 0) << r;
    QTest::newRow("left follows within band")
        << r << 21 << QPoint(105, 400) << QPoint(-10, 0) << Edges(90, 100, 1115, 814);
    // The available area does not limit the top edge while resizing, unlike in a move: 100 - 120
    // gives -20.
    QTest::newRow("top outward, above screen")
        << r << 12 << QPoint(500, 102) << QPoint(0, -120) << Edges(100, -20, 1115, 814);
    // The least height is 328: 330 - 2 reaches it, and 330 - 3 in the next row is refused whole.
    QTest::newRow("top to minimum height")
        << low << 12 << QPoint(500, 102) << QPoint(0, 2) << Edges(100, 102, 1115, 429);
    QTest::newRow("top past minimum height") << low << 12 << QPoint(500, 102) << QPoint(0, 3) << low;
    QTest::newRow("top waits for cursor") << r << 12 << QPoint(500, 106) << QPoint(0, -10) << r;
    QTest::newRow("right outward") << r << 23 << QPoint(1113, 400) << QPoint(20, 0)
                                   << Edges(100, 100, 1135, 814);
    // The right edge is at 1115, so 1109 is 6 pixels inside and too far, while 1110 is close
    // enough.
    QTest::newRow("right waits for cursor") << r << 23 << QPoint(1109, 400) << QPoint(20, 0) << r;
    QTest::newRow("right follows within band")
        << r << 23 << QPoint(1110, 400) << QPoint(20, 0) << Edges(100, 100, 1135, 814);
    // 115 - 200 would be -85, so the edge is held at 35, the screen's left side plus 35.
    QTest::newRow("right stops 35 right of screen left")
        << offLeft << 23 << QPoint(114, 400) << QPoint(-200, 0) << Edges(-900, 100, 35, 814);
    // 540 - 20 is 520, below the 535 that stops the left edge, and the right edge still moves.
    QTest::newRow("right has no minimum of its own")
        << narrow << 23 << QPoint(637, 400) << QPoint(-20, 0) << Edges(100, 100, 619, 814);
    QTest::newRow("bottom below screen")
        << r << 32 << QPoint(500, 812) << QPoint(0, 300) << Edges(100, 100, 1115, 1114);
    QTest::newRow("bottom waits for cursor") << r << 32 << QPoint(500, 808) << QPoint(0, 30) << r;
    QTest::newRow("top-left corner") << r << 11 << QPoint(101, 101) << QPoint(-7, -9)
                                     << Edges(93, 91, 1115, 814);
    QTest::newRow("top-right corner")
        << r << 13 << QPoint(1114, 101) << QPoint(7, -9) << Edges(100, 91, 1122, 814);
    QTest::newRow("bottom-left corner")
        << r << 31 << QPoint(101, 813) << QPoint(-7, 9) << Edges(93, 100, 1115, 823);
    QTest::newRow("bottom-right corner")
        << r << 33 << QPoint(1114, 813) << QPoint(7, 9) << Edges(100, 100, 1122, 823);
    // The two edges of a corner are judged apart: the left one would leave 530 and stays, while
    // the bottom one still goes from 814 to 823.
    QTest::newRow("corner with one edge stopped")
        << narrow << 31 << QPoint(101, 813) << QPoint(10, 9) << Edges(100, 100, 639, 823);
    // The flag decides, not the cursor: the point lies in the corner, but flag 12 moves only the
    // top edge and the -7 in x is ignored.
    QTest::newRow("edge band only") << r << 12 << QPoint(101, 101) << QPoint(-7, -9)
                                    << Edges(100, 91, 1115, 814);
}

void TestFrameRules::resize()
{
    QFETCH(QRect, geometry);
    QFETCH(int, flag);
    QFETCH(QPoint, lastGlobal);
    QFETCH(QPoint, delta);
    QFETCH(QRect, resized);

    QCOMPARE(ml::ResizeGeometry(geometry, flag, lastGlobal, delta, QRect(0, 0, 1920, 1040)), resized);
}

QTEST_APPLESS_MAIN(TestFrameRules)
#include "tst_FrameRules.moc"
