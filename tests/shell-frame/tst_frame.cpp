// The frameless frame on a real X server: moving by the title bar, resizing by the band,
// the limits of both, cursor shapes, the tint; and the initial geometry on screens of chosen
// sizes, each an X server of its own.

#include "DialogFixture.h"
#include "XServer.h"

#include <memory>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>

namespace
{
// Selects the widget that receives a simulated event. The point given with it stays in dialog
// coordinates, so the tests can aim one dialog point at the label, the button or the dialog
// itself.
enum class ETarget
{
    Dialog,
    Title,
    CloseButton
};

// Mouse events as the window system delivers them: to the widget under the cursor, with the
// global position and the buttons held; the widgets pass on what they do not take.
class CMouse final
{
public:
    // The dialog must outlive this object, which keeps a plain pointer to it and reads its
    // position again for each event.
    explicit CMouse(CMaterialLibApplication* pDialog)
        : m_pDialog(pDialog)
    {
    }

    // Looks the widget up by object name on each call. findChild gives null when the form has no
    // such child, and Send would then dereference null.
    QWidget* Widget(ETarget eTarget) const
    {
        switch (eTarget)
        {
        case ETarget::Title:
            return m_pDialog->findChild<QLabel*>(QStringLiteral("titleLabel"));
        case ETarget::CloseButton:
            return m_pDialog->findChild<QToolButton*>(QStringLiteral("closeButton"));
        default:
            return m_pDialog;
        }
    }

    void Send(ETarget eTarget, QEvent::Type type, QPoint ptGlobal, Qt::MouseButton button,
              Qt::MouseButtons buttons) const
    {
        Send(Widget(eTarget), type, ptGlobal, button, buttons);
    }

    // Builds one event and delivers it synchronously with sendEvent, so a test can check the
    // dialog's geometry or cursor right after the call. The origin is worked out anew for each
    // event because a drag or a left or top resize moves the dialog between events.
    void Send(QWidget* pTarget, QEvent::Type type, QPoint ptGlobal, Qt::MouseButton button,
              Qt::MouseButtons buttons) const
    {
        // Local positions from the dialog's own geometry, which moves synchronously.
        const QPoint ptOrigin = m_pDialog->pos() + pTarget->mapTo(m_pDialog, QPoint(0, 0));
        QMouseEvent event(type, ptGlobal - ptOrigin, ptGlobal, button, buttons, Qt::NoModifier);
        QApplication::sendEvent(pTarget, &event);
    }

    // ptDialog in dialog coordinates; the cursor stays at the returned global position.
    QPoint Press(ETarget eTarget, QPoint ptDialog, Qt::MouseButton button = Qt::LeftButton)
    {
        // Taken from the dialog's present position, so a press after a drag lands on the moved
        // dialog. For example, (300, 15) on a dialog at (110, 120) gives the global point (410,
        // 135).
        m_ptCursor = m_pDialog->pos() + ptDialog;
        // Qt's convention for the held buttons: a press already includes its own button, and a
        // release no longer does. Press therefore adds the bit before sending, and Release clears
        // it before sending.
        m_buttons |= button;
        m_pTarget = Widget(eTarget);
        Send(m_pTarget, QEvent::MouseButtonPress, m_ptCursor, button, m_buttons);
        return m_ptCursor;
    }

    // Moves the cursor nSteps times by step, each step one event to the pressed widget.
    void Move(QPoint step, int nSteps = 1)
    {
        for (int i = 0; i < nSteps; ++i)
        {
            // The position adds up over the calls and does not depend on where the dialog went.
            // That lets a test run the cursor past a stopped edge and then bring it back.
            m_ptCursor += step;
            // The moves go to the widget of the last Press or Hover even when the cursor has left
            // it, as with the implicit mouse grab during a real press.
            Send(m_pTarget, QEvent::MouseMove, m_ptCursor, Qt::NoButton, m_buttons);
        }
    }

    // Releases at the last cursor position. The target is kept, so a Move after this is a plain
    // hover over the same widget unless another button is still down.
    void Release(Qt::MouseButton button = Qt::LeftButton)
    {
        m_buttons &= ~button;
        Send(m_pTarget, QEvent::MouseButtonRelease, m_ptCursor, button, m_buttons);
    }

    // A move with no button held, over the widget at that point of the dialog.
    void Hover(ETarget eTarget, QPoint ptDialog)
    {
        // The held buttons are left as they are. After a right press without a release, this sends
        // a move with the right button down, which rightButtonStartsNothing makes use of.
        m_ptCursor = m_pDialog->pos() + ptDialog;
        m_pTarget = Widget(eTarget);
        Send(m_pTarget, QEvent::MouseMove, m_ptCursor, Qt::NoButton, m_buttons);
    }

private:
    CMaterialLibApplication* m_pDialog;
    // Null until the first Press or Hover, so one of them has to come before Move or Release.
    QWidget* m_pTarget = nullptr;
    QPoint m_ptCursor;
    // Buttons held at the moment. Several can be down at once, as when rightReleaseEndsDrag
    // presses the right button during a left drag.
    Qt::MouseButtons m_buttons;
};

// The tests place the dialog relative to this rectangle and not to (0, 0), so the expected
// positions still hold where a panel takes part of the screen.
QRect Available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// QWidget::cursor() falls back to the parent's cursor or the arrow when the widget has none set,
// so the result is a shape in each case.
Qt::CursorShape Shape(const QWidget* pWidget)
{
    return pWidget->cursor().shape();
}

// An X server of its own with screens of the sizes asked for, and the probe run on it; ends with
// the object.
class CFrameServer final
{
public:
    // One X screen per entry, numbered from 0.
    bool Start(const QString& strScreen, const QStringList& listMoreScreens = QStringList())
    {
        if (!m_server.Start(QStringList{strScreen} + listMoreScreens))
        {
            return false;
        }
        // Kept for Probe, which hands it to the child process. Probe therefore needs a successful
        // Start first.
        m_strDisplay = m_server.Display();
        return true;
    }

    // Runs the probe on this server and returns its report; empty on failure.
    QJsonObject Probe(const QStringList& listArgs = QStringList()) const
    {
        QProcess probe;
        // Starts from the test's own environment and replaces three entries, so the probe still
        // finds its libraries while it draws on this object's server. This process's own DISPLAY
        // stays unchanged.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_strDisplay);
        // Overrides a platform inherited from the test run, such as offscreen, which would not
        // show the sizes of this X server's screens.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Names a program that is not expected to exist, so the probe does not depend on a library
        // view starting. The geometry is measured without one.
        env.insert(QStringLiteral("MATERIALLIB_VIEW_PROGRAM"),
                   QDir::currentPath() + QStringLiteral("/no-such-view"));
        probe.setProcessEnvironment(env);
        probe.start(ProbePath(), listArgs);
        // waitForFinished is false both when the program cannot start and when 30 seconds pass. A
        // non-zero exit code is the probe's own report: 3 for a window that was not exposed, 4 for
        // a screenshot not written, 5 for a parent screen that does not exist.
        if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        {
            qWarning() << "probe failed:" << probe.readAllStandardError();
            return QJsonObject();
        }
        // Output that is not a JSON object also ends up as an empty object, so callers need one
        // isEmpty() check for every kind of failure.
        return QJsonDocument::fromJson(probe.readAllStandardOutput().trimmed()).object();
    }

    // MATERIALLIB_TEST_BIN, when set and not empty, names the directory of the probe. Otherwise it
    // is looked for beside the test program.
    static QString ProbePath()
    {
        const QString strBin = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
        return (strBin.isEmpty() ? QCoreApplication::applicationDirPath() : strBin) +
               QStringLiteral("/materiallib-frameprobe");
    }

private:
    mltest::CXvfb m_server;
    QString m_strDisplay;
};

// Turns the probe's [x, y, width, height] back into a rectangle. A missing value or an array of
// another length gives a null QRect, which then fails the comparison with the expected geometry.
QRect RectOf(const QJsonValue& value)
{
    const QJsonArray array = value.toArray();
    return array.size() == 4
               ? QRect(array.at(0).toInt(), array.at(1).toInt(), array.at(2).toInt(), array.at(3).toInt())
               : QRect();
}
} // namespace

// QTest keeps the data columns as QVariant values, so the types used in addColumn and QFETCH have
// to be known to the meta-type system. The macro must stand outside any namespace, hence its place
// after the unnamed one.
Q_DECLARE_METATYPE(ETarget)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestFrame final : public QObject
{
    Q_OBJECT

private slots:
    // QTest calls init and cleanup around each data row and not just around each test function, so
    // every row starts with a new dialog.
    void init();
    void cleanup();

    void dragByTitle_data();
    void dragByTitle();
    void resizeByBand_data();
    void resizeByBand();
    void failureLabelPassesDragsOn();
    void rightButtonStartsNothing();
    void rightReleaseEndsDrag();
    void doubleClickStartsNoDrag();
    void hoverCursor_data();
    void hoverCursor();
    void cursorKeptDuringPress();
    void realPointerDragsAndResizes();
    void tint_data();
    void tint();
    void showKeepsPlace();

    void initialGeometryOnScreen_data();
    void initialGeometryOnScreen();
    void initialGeometryOnTheParentsScreen_data();
    void initialGeometryOnTheParentsScreen();

private:
    // A shown dialog with the fake view (7-argument form unless options are given).
    CMaterialLibApplication* OpenWithView(const std::optional<QString>& options = std::nullopt);

    std::unique_ptr<CDialogFixture> m_pFixture;
};

void TestFrame::init()
{
    m_pFixture = std::make_unique<CDialogFixture>();
}

void TestFrame::cleanup()
{
    // The fixture goes first. The line after it removes a dialog that was made without the
    // fixture, as in failureLabelPassesDragsOn, so that the next test does not get the old
    // instance. Deleting null does nothing.
    m_pFixture.reset();
    delete CMaterialLibApplication::GetSingletonInstance();
}

// Returns null when the fixture cannot open, the window is not exposed in time or the dialog has
// no view container. Callers check this with QVERIFY, since QVERIFY itself cannot be used in a
// function that returns a value.
CMaterialLibApplication* TestFrame::OpenWithView(const std::optional<QString>& options)
{
    if (!m_pFixture->Open(options))
    {
        return nullptr;
    }
    CMaterialLibApplication* pDialog = m_pFixture->Dialog();
    pDialog->show();
    if (!QTest::qWaitForWindowExposed(pDialog) ||
        pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr)
    {
        return nullptr;
    }
    return pDialog;
}

void TestFrame::dragByTitle_data()
{
    // The dialog starts at (100, 100) of the available area, 900 x 700; the drag is one move.
    QTest::addColumn<QPoint>("offset");
    QTest::addColumn<QPoint>("expected");
    const QRect a = Available();
    const int nStartX = a.left() + 100;
    const int nStartY = a.top() + 100;
    QTest::newRow("inside the area") << QPoint(-30, 40) << QPoint(nStartX - 30, nStartY + 40);
    // The 900 wide dialog ends with its left edge at 35 - 900 = -865 from the area's left side, so
    // 35 pixels of its right part stay within reach.
    QTest::newRow("far left keeps 35 inside") << QPoint(-5000, 0) << QPoint(a.left() + 35 - 900, nStartY);
    QTest::newRow("far right keeps the left edge 35 inside")
        << QPoint(5000, 0) << QPoint(a.left() + a.width() - 35, nStartY);
    // Upwards the limit is stricter than on the other sides: the dialog's top stays inside the
    // area, so the title bar cannot leave the screen. Resizing by the top edge has no such limit,
    // as a row of resizeByBand shows.
    QTest::newRow("far up stops at the top") << QPoint(0, -5000) << QPoint(nStartX, a.top());
    QTest::newRow("far down keeps the top 35 above the bottom")
        << QPoint(0, 5000) << QPoint(nStartX, a.top() + a.height() - 35);
}

void TestFrame::dragByTitle()
{
    QFETCH(QPoint, offset);
    QFETCH(QPoint, expected);
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    pDialog->setGeometry(QRect(Available().topLeft() + QPoint(100, 100), QSize(900, 700)));

    CMouse mouse(pDialog);
    // Fifteen pixels down is the title's interior. A press nearer the top, such as y = 3, falls in
    // the resize band and would change the height instead of moving the dialog.
    mouse.Press(ETarget::Title, QPoint(450, 15));
    // The whole offset arrives as one event, so the limits must hold for a jump far past the edge
    // and not just for small steps.
    mouse.Move(offset);
    QCOMPARE(pDialog->pos(), expected);
    QCOMPARE(pDialog->size(), QSize(900, 700));
    mouse.Release();
    // Released: further moves only change the cursor.
    mouse.Move(QPoint(10, 10));
    QCOMPARE(pDialog->pos(), expected);
}

void TestFrame::resizeByBand_data()
{
    // Rectangles relative to the available area's top-left corner; the press point is in
    // dialog coordinates, then the cursor moves by step1 n1 times and by step2 n2 times.
    QTest::addColumn<QRect>("start");
    QTest::addColumn<ETarget>("target");
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("step1");
    QTest::addColumn<int>("n1");
    QTest::addColumn<QPoint>("step2");
    QTest::addColumn<int>("n2");
    QTest::addColumn<QRect>("expected");
    const QRect r(100, 100, 900, 700);
    const QPoint none(0, 0);
    // The right edge stays at 100 + 900 = 1000, so the smallest width of 535 puts the left edge at
    // 1000 - 535 = 465, although the cursor goes on to 601.
    QTest::newRow("left edge inward stops at 535") << r << ETarget::Dialog << QPoint(1, 350) << QPoint(1, 0)
                                                   << 500 << none << 0 << QRect(465, 100, 535, 700);
    QTest::newRow("left edge outward, past the area")
        << r << ETarget::Dialog << QPoint(1, 350) << QPoint(-1, 0) << 150 << none << 0
        << QRect(-50, 100, 1050, 700);
    // The cursor starts at x = 101, goes to 501 and comes back to 461, while the edge stopped at
    // 465. The edge ends at 456, so 9 of the 40 pixels back moved it and the first 31 merely
    // brought the cursor near it again. An edge that followed the cursor at once would end at 425.
    QTest::newRow("stopped left edge waits for the cursor to come back")
        << r << ETarget::Dialog << QPoint(1, 350) << QPoint(1, 0) << 400 << QPoint(-1, 0) << 40
        << QRect(456, 100, 544, 700);
    QTest::newRow("top edge inward stops at 328") << r << ETarget::Dialog << QPoint(450, 1) << QPoint(0, 1)
                                                  << 500 << none << 0 << QRect(100, 472, 900, 328);
    // The press goes to the title label, but at y = 3 it is in the band and resizes. The bottom
    // stays at 800, so a top of -50 gives a height of 850.
    QTest::newRow("top edge by the title label, above the area")
        << r << ETarget::Title << QPoint(450, 3) << QPoint(0, -1) << 150 << none << 0
        << QRect(100, -50, 900, 850);
    QTest::newRow("right edge inward held at 535")
        << r << ETarget::Dialog << QPoint(898, 350) << QPoint(-1, 0) << 500 << none << 0
        << QRect(100, 100, 535, 700);
    // The right side starts at -900 + 1016 = 116 and 200 steps would carry it to -84. It stops
    // with QRect's inclusive right() at 35: -900 + 936 - 1 = 35. The width is therefore 936, one
    // more than the same 35 pixels give in the drag rows.
    QTest::newRow("right edge stops 35 right of the area's left side")
        << QRect(-900, 100, 1016, 700) << ETarget::Dialog << QPoint(1014, 350) << QPoint(-1, 0) << 200 << none
        << 0 << QRect(-900, 100, 936, 700);
    QTest::newRow("bottom edge below the area") << r << ETarget::Dialog << QPoint(450, 698) << QPoint(0, 1)
                                                << 400 << none << 0 << QRect(100, 100, 900, 1100);
    QTest::newRow("bottom edge inward held at 328")
        << r << ETarget::Dialog << QPoint(450, 698) << QPoint(0, -1) << 500 << none << 0
        << QRect(100, 100, 900, 328);
    QTest::newRow("bottom-right corner outward") << r << ETarget::Dialog << QPoint(898, 698) << QPoint(1, 1)
                                                 << 20 << none << 0 << QRect(100, 100, 920, 720);
    // Both limits apply at once and the bottom-right corner stays at (1000, 800): 1000 - 535 = 465
    // and 800 - 328 = 472.
    QTest::newRow("top-left corner inward stops at the minimum size")
        << r << ETarget::Dialog << QPoint(1, 1) << QPoint(1, 1) << 400 << none << 0
        << QRect(465, 472, 535, 328);
}

void TestFrame::resizeByBand()
{
    QFETCH(QRect, start);
    QFETCH(ETarget, target);
    QFETCH(QPoint, press);
    QFETCH(QPoint, step1);
    QFETCH(int, n1);
    QFETCH(QPoint, step2);
    QFETCH(int, n2);
    QFETCH(QRect, expected);
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    const QPoint ptArea = Available().topLeft();
    pDialog->setGeometry(start.translated(ptArea));
    // Checks that the start rectangle was taken over unchanged. Otherwise the press point could
    // miss the band and the final comparison would mislead.
    QCOMPARE(pDialog->geometry(), start.translated(ptArea));

    CMouse mouse(pDialog);
    mouse.Press(target, press);
    // Sent as single one-pixel events, since the result can depend on the path: the row with the
    // returning cursor needs the edge to stop on the way.
    mouse.Move(step1, n1);
    mouse.Move(step2, n2);
    mouse.Release();
    QCOMPARE(pDialog->geometry(), expected.translated(ptArea));
}

void TestFrame::failureLabelPassesDragsOn()
{
    // Must be set before the dialog is created, and is unset right after so that later tests in
    // this process do not inherit it. With this program the dialog shows its failure label in
    // place of a view.
    qputenv("MATERIALLIB_VIEW_PROGRAM",
            QFile::encodeName(QDir::currentPath() + QStringLiteral("/no-such-view")));
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("view-arg"), nullptr, QString(), QString(), QString(), QString(), nullptr);
    qunsetenv("MATERIALLIB_VIEW_PROGRAM");
    auto* pFailure = pDialog->findChild<QLabel*>(QStringLiteral("failureLabel"));
    QVERIFY(pFailure != nullptr);
    pDialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(pDialog));
    pDialog->move(Available().topLeft() + QPoint(100, 100));

    CMouse mouse(pDialog);
    const QPoint ptStart = pDialog->pos() + pFailure->geometry().center();
    // Sent straight to the label because ETarget has no entry for it. The dialog moves only if the
    // label lets the events through to it, and the centre of the label is far from the title bar.
    mouse.Send(pFailure, QEvent::MouseButtonPress, ptStart, Qt::LeftButton, Qt::LeftButton);
    mouse.Send(pFailure, QEvent::MouseMove, ptStart + QPoint(20, 30), Qt::NoButton, Qt::LeftButton);
    mouse.Send(pFailure, QEvent::MouseButtonRelease, ptStart + QPoint(20, 30), Qt::LeftButton, Qt::NoButton);
    QCOMPARE(pDialog->pos(), Available().topLeft() + QPoint(120, 130));
}

void TestFrame::rightButtonStartsNothing()
{
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    const QRect rcStart = pDialog->geometry();
    CMouse mouse(pDialog);
    mouse.Press(ETarget::Title, QPoint(300, 15), Qt::RightButton);
    mouse.Move(QPoint(40, 40));
    QCOMPARE(pDialog->geometry(), rcStart);
    // Moves with only the right button held set the cursor as hovering does.
    mouse.Hover(ETarget::Dialog, QPoint(1, 1));
    QCOMPARE(Shape(pDialog), Qt::SizeFDiagCursor);
    // The cursor goes from (1, 1) to (6, 1), out of the corner's range but still in the top band,
    // so the diagonal shape gives way to the vertical one.
    mouse.Move(QPoint(5, 0));
    QCOMPARE(pDialog->geometry(), rcStart);
    QCOMPARE(Shape(pDialog), Qt::SizeVerCursor);
    mouse.Release(Qt::RightButton);
    // A release sets the arrow although the cursor is still over the top band. The band's shape
    // returns with the next move.
    QCOMPARE(Shape(pDialog), Qt::ArrowCursor);
}

void TestFrame::rightReleaseEndsDrag()
{
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    pDialog->move(Available().topLeft() + QPoint(100, 100));
    CMouse mouse(pDialog);
    mouse.Press(ETarget::Title, QPoint(300, 15));
    mouse.Move(QPoint(10, 20));
    QCOMPARE(pDialog->pos(), Available().topLeft() + QPoint(110, 120));
    // The dialog has moved by (10, 20) together with the cursor, so the same dialog point is the
    // cursor's present place and the second press makes no jump.
    mouse.Press(ETarget::Title, QPoint(300, 15), Qt::RightButton);
    mouse.Release(Qt::RightButton);
    QCOMPARE(Shape(pDialog), Qt::ArrowCursor);
    // The left button is still held, but the drag is over.
    mouse.Move(QPoint(10, 20));
    QCOMPARE(pDialog->pos(), Available().topLeft() + QPoint(110, 120));
}

void TestFrame::doubleClickStartsNoDrag()
{
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    pDialog->move(Available().topLeft() + QPoint(100, 100));
    CMouse mouse(pDialog);
    QWidget* pTitle = mouse.Widget(ETarget::Title);
    const QPoint ptAt = pDialog->pos() + QPoint(300, 15);
    // The window system's order for a double click: press, release, double click, release.
    mouse.Send(pTitle, QEvent::MouseButtonPress, ptAt, Qt::LeftButton, Qt::LeftButton);
    mouse.Send(pTitle, QEvent::MouseButtonRelease, ptAt, Qt::LeftButton, Qt::NoButton);
    mouse.Send(pTitle, QEvent::MouseButtonDblClick, ptAt, Qt::LeftButton, Qt::LeftButton);
    mouse.Send(pTitle, QEvent::MouseMove, ptAt + QPoint(25, 25), Qt::NoButton, Qt::LeftButton);
    QCOMPARE(pDialog->pos(), Available().topLeft() + QPoint(100, 100));
    mouse.Send(pTitle, QEvent::MouseButtonRelease, ptAt + QPoint(25, 25), Qt::LeftButton, Qt::NoButton);
}

void TestFrame::hoverCursor_data()
{
    // Dialog coordinates on the 7-argument form (margins 3, 2, 3, 3), 900 x 700; each row
    // first hovers a spot of another shape, so that the shape asked for is really set.
    QTest::addColumn<ETarget>("target");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<Qt::CursorShape>("shape");
    QTest::newRow("top-left corner") << ETarget::Dialog << QPoint(1, 1) << Qt::SizeFDiagCursor;
    QTest::newRow("bottom-right corner") << ETarget::Dialog << QPoint(898, 698) << Qt::SizeFDiagCursor;
    QTest::newRow("top-right corner") << ETarget::Dialog << QPoint(898, 1) << Qt::SizeBDiagCursor;
    QTest::newRow("bottom-left corner") << ETarget::Dialog << QPoint(1, 698) << Qt::SizeBDiagCursor;
    QTest::newRow("left side") << ETarget::Dialog << QPoint(1, 350) << Qt::SizeHorCursor;
    QTest::newRow("bottom side") << ETarget::Dialog << QPoint(450, 697) << Qt::SizeVerCursor;
    QTest::newRow("title band") << ETarget::Title << QPoint(450, 4) << Qt::SizeVerCursor;
    QTest::newRow("title interior") << ETarget::Title << QPoint(450, 15) << Qt::ArrowCursor;
    QTest::newRow("close button band") << ETarget::CloseButton << QPoint(880, 3) << Qt::SizeVerCursor;
    QTest::newRow("close button interior") << ETarget::CloseButton << QPoint(880, 20) << Qt::ArrowCursor;
}

void TestFrame::hoverCursor()
{
    QFETCH(ETarget, target);
    QFETCH(QPoint, at);
    QFETCH(Qt::CursorShape, shape);
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    pDialog->setGeometry(QRect(Available().topLeft() + QPoint(100, 100), QSize(900, 700)));
    CMouse mouse(pDialog);
    // The starting spot must give another shape than the one asked for: the corner when the arrow
    // is expected, the title's interior, which gives the arrow, for the rest.
    const QPoint ptOther = shape == Qt::ArrowCursor ? QPoint(1, 1) : QPoint(450, 15);
    mouse.Hover(shape == Qt::ArrowCursor ? ETarget::Dialog : ETarget::Title, ptOther);
    QVERIFY(Shape(pDialog) != shape);
    mouse.Hover(target, at);
    QCOMPARE(Shape(pDialog), shape);
}

void TestFrame::cursorKeptDuringPress()
{
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    pDialog->setGeometry(QRect(Available().topLeft() + QPoint(100, 100), QSize(535, 328)));
    CMouse mouse(pDialog);
    mouse.Hover(ETarget::Dialog, QPoint(1, 1));
    QCOMPARE(Shape(pDialog), Qt::SizeFDiagCursor);
    // At the minimum size the corner stays, so the cursor ends over the interior.
    mouse.Press(ETarget::Dialog, QPoint(1, 1));
    // The cursor ends at (101, 101) in the dialog, where a hover would show the arrow. The resize
    // shape must stay until the button is released.
    mouse.Move(QPoint(1, 1), 100);
    QCOMPARE(pDialog->geometry(), QRect(Available().topLeft() + QPoint(100, 100), QSize(535, 328)));
    QCOMPARE(Shape(pDialog), Qt::SizeFDiagCursor);
    mouse.Release();
    QCOMPARE(Shape(pDialog), Qt::ArrowCursor);
}

// Drives the X server's pointer with xdotool, so events take the real way through the window
// system and arrive later. That is why the checks here poll with QTRY_COMPARE where the simulated
// tests compare at once.
void TestFrame::realPointerDragsAndResizes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    {
        QSKIP("xdotool is not installed");
    }
    CMaterialLibApplication* pDialog = OpenWithView();
    QVERIFY(pDialog);
    const QPoint ptStart = Available().topLeft() + QPoint(100, 100);
    pDialog->setGeometry(QRect(ptStart, QSize(900, 700)));
    QTest::qWait(100);
    const auto xdotool = [](const QStringList& listArgs) {
        return QProcess::execute(QStringLiteral("xdotool"), listArgs) == 0;
    };
    const auto pointerTo = [&](QPoint pt) {
        return xdotool({QStringLiteral("mousemove"), QString::number(pt.x()), QString::number(pt.y())});
    };

    // Hover over the title's band, then its interior.
    QVERIFY(pointerTo(ptStart + QPoint(450, 3)));
    QTRY_COMPARE(Shape(pDialog), Qt::SizeVerCursor);
    QVERIFY(pointerTo(ptStart + QPoint(450, 15)));
    QTRY_COMPARE(Shape(pDialog), Qt::ArrowCursor);

    // Drag by the title in a few steps.
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    for (int i = 1; i <= 5; ++i)
    {
        // The last of the five steps is at (450 + 50, 15 + 30), which gives the expected shift of
        // (50, 30). The short waits let the dialog handle moves one by one.
        QVERIFY(pointerTo(ptStart + QPoint(450 + 10 * i, 15 + 6 * i)));
        QTest::qWait(20);
    }
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    QTRY_COMPARE(pDialog->pos(), ptStart + QPoint(50, 30));
    QCOMPARE(pDialog->size(), QSize(900, 700));

    // Widen by the right margin.
    const QPoint ptRight = pDialog->pos() + QPoint(898, 350);
    QVERIFY(pointerTo(ptRight));
    QTRY_COMPARE(Shape(pDialog), Qt::SizeHorCursor);
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    for (int i = 1; i <= 4; ++i)
    {
        QVERIFY(pointerTo(ptRight + QPoint(5 * i, 0)));
        QTest::qWait(20);
    }
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    // Four steps of 5 pixels widen the dialog by 20, from 900 to 920.
    QTRY_COMPARE(pDialog->size(), QSize(920, 700));
    QTRY_COMPARE(Shape(pDialog), Qt::ArrowCursor);
    // The X server agrees on where the window is.
    QProcess geometry;
    geometry.start(QStringLiteral("xdotool"),
                   {QStringLiteral("getwindowgeometry"), QString::number(pDialog->winId())});
    QVERIFY(geometry.waitForFinished(10000));
    const QString strReport = QString::fromLocal8Bit(geometry.readAllStandardOutput());
    QVERIFY2(strReport.contains(QStringLiteral("Position: %1,%2").arg(pDialog->x()).arg(pDialog->y())),
             qPrintable(strReport));
    QVERIFY2(strReport.contains(QStringLiteral("Geometry: 920x700")), qPrintable(strReport));

    // Inside the band but over the library view, which is another process's window: nothing.
    const QRect rcBefore = pDialog->geometry();
    // With a left margin of 3 pixels, x = 4 is already over the view. Pulling 20 pixels left from
    // here would widen the dialog if it received the press.
    const QPoint ptOverView = rcBefore.topLeft() + QPoint(4, 350);
    QVERIFY(pointerTo(ptOverView));
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QVERIFY(pointerTo(ptOverView - QPoint(20, 0)));
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    // A change that should not happen cannot be polled for, so a fixed wait gives the events time
    // to arrive before the comparison.
    QTest::qWait(200);
    QCOMPARE(pDialog->geometry(), rcBefore);
}

void TestFrame::tint_data()
{
    QTest::addColumn<std::optional<QString>>("options");
    QTest::addColumn<QColor>("background");
    QTest::newRow("7-argument form, light") << std::optional<QString>() << QColor(239, 239, 239);
    QTest::newRow("dark") << std::optional<QString>(QStringLiteral("{\"Theme\":\"dark\"}"))
                          << QColor(104, 114, 127);
}

void TestFrame::tint()
{
    QFETCH(std::optional<QString>, options);
    QFETCH(QColor, background);
    CMaterialLibApplication* pDialog = OpenWithView(options);
    QVERIFY(pDialog);
    const QImage image = pDialog->grab().toImage();
    // The left margin, 1 pixel wide in the 8-argument form.
    const QColor actual = image.pixelColor(0, image.height() / 2);
    // Blends a tint of alpha 10 out of 255 over the background, and adding 255 / 2 rounds to the
    // nearest value. The tint has no red or green and a blue of 150. For the light background of
    // 239, red and green become 58682 / 255 = 230 and blue becomes 60182 / 255 = 236.
    const auto blend = [](int nUnder) { return (nUnder * (255 - 10) + 255 / 2) / 255; };
    const QColor expected(blend(background.red()), blend(background.green()),
                          (150 * 10 + background.blue() * (255 - 10) + 255 / 2) / 255);
    // One step of difference per channel is allowed, as the painting may round differently from
    // this formula.
    QVERIFY2(qAbs(actual.red() - expected.red()) <= 1 && qAbs(actual.green() - expected.green()) <= 1 &&
                 qAbs(actual.blue() - expected.blue()) <= 1,
             qPrintable(QStringLiteral("%1 against %2").arg(actual.name(), expected.name())));
}

void TestFrame::showKeepsPlace()
{
    // Opens through the fixture directly because OpenWithView would already show the dialog, and
    // the move has to come before the first show.
    QVERIFY(m_pFixture->Open());
    CMaterialLibApplication* pDialog = m_pFixture->Dialog();
    // Moved by the host before the first show: construction's centred place would not tell a
    // show that re-centres apart.
    const QPoint ptPlaced = pDialog->pos() + QPoint(-37, 23);
    pDialog->move(ptPlaced);
    pDialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(pDialog));
    QTest::qWait(100);
    QCOMPARE(pDialog->pos(), ptPlaced);
    // Hidden by the close button and shown again by the host: where the user left it.
    CMouse mouse(pDialog);
    mouse.Press(ETarget::Title, QPoint(300, 15));
    mouse.Move(QPoint(-40, 25));
    mouse.Release();
    const QPoint ptDragged = ptPlaced + QPoint(-40, 25);
    QCOMPARE(pDialog->pos(), ptDragged);
    QTest::mouseClick(mouse.Widget(ETarget::CloseButton), Qt::LeftButton);
    QTRY_VERIFY(!pDialog->isVisible());
    pDialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(pDialog));
    QTest::qWait(100);
    QCOMPARE(pDialog->pos(), ptDragged);
}

void TestFrame::initialGeometryOnScreen_data()
{
    QTest::addColumn<QString>("screen");
    QTest::addColumn<QRect>("expected");
    // The place is the screen's centre minus half the size, in whole numbers: 1919 / 2 - 1016 / 2
    // = 959 - 508 = 451 and 1039 / 2 - 715 / 2 = 519 - 357 = 162. The heights fit three quarters
    // of the screen up to 715, so 728 gives 546 and 984 gives 715 instead of 738.
    QTest::newRow("1920 x 1040") << "1920x1040x24" << QRect(451, 162, 1016, 715);
    QTest::newRow("1366 x 728") << "1366x728x24" << QRect(174, 90, 1016, 546);
    QTest::newRow("1280 x 984") << "1280x984x24" << QRect(197, 134, 884, 715);
    QTest::newRow("1024 x 728") << "1024x728x24" << QRect(155, 90, 712, 546);
    QTest::newRow("800 x 560") << "800x560x24" << QRect(132, 69, 535, 420);
    // Three quarters of 400 is 300, and the top is centred for that height: 199 - 150 = 49. The
    // height then grows to the minimum of 328 with the top left in place. Centring the final
    // height would give 35.
    QTest::newRow("800 x 400 grows down to 328") << "800x400x24" << QRect(132, 49, 535, 328);
}

void TestFrame::initialGeometryOnScreen()
{
    QFETCH(QString, screen);
    QFETCH(QRect, expected);
    CFrameServer server;
    QVERIFY(server.Start(screen));
    const QJsonObject report = server.Probe();
    QVERIFY2(!report.isEmpty(), "no report from the probe");
    // Xvfb has no task bar: the available area is the whole screen.
    QCOMPARE(RectOf(report.value(QStringLiteral("screens")).toArray().at(0)).topLeft(), QPoint(0, 0));
    QCOMPARE(RectOf(report.value(QStringLiteral("shown"))), expected);
}

// Two X screens, 800 x 600 (the primary) and 1920 x 1080: the dialog is sized and placed on the
// screen of its parent, or on the primary one without a parent.
void TestFrame::initialGeometryOnTheParentsScreen_data()
{
    QTest::addColumn<QStringList>("probeArgs");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("no parent") << QStringList() << QRect(132, 74, 535, 450);
    QTest::newRow("parent on the primary screen")
        << QStringList{"--parent-screen", "0"} << QRect(132, 74, 535, 450);
    // Each expected rectangle is relative to a screen that starts at (0, 0), so the size shows
    // which screen was used: 600 pixels of height give 450, while 1080 reach the largest height of
    // 715.
    QTest::newRow("parent on the large screen")
        << QStringList{"--parent-screen", "1"} << QRect(451, 182, 1016, 715);
}

void TestFrame::initialGeometryOnTheParentsScreen()
{
    QFETCH(QStringList, probeArgs);
    QFETCH(QRect, expected);
    CFrameServer server;
    QVERIFY(server.Start(QStringLiteral("800x600x24"), {QStringLiteral("1920x1080x24")}));
    const QJsonObject report = server.Probe(probeArgs);
    QVERIFY2(!report.isEmpty(), "no report from the probe");
    // Makes sure the server really offered both screens. With one screen, the row without a parent
    // could pass without testing the choice.
    QCOMPARE(report.value(QStringLiteral("screens")).toArray().size(), 2);
    QCOMPARE(RectOf(report.value(QStringLiteral("shown"))), expected);
}

QTEST_MAIN(TestFrame)
#include "tst_frame.moc"
