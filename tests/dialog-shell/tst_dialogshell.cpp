// The dialog as a host sees it when no library view can be started: the class's meta-object,
// the singleton rule, the widget tree and theme, closing.

#include "CMaterialLibApplication.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QWindow>

// Drives the real dialog through its static GetSingletonInstance overloads and checks it from
// outside through the meta-object, child lookups, layouts, signals and window ids. The singleton
// is process-wide state shared by the tests: Make7 and Make8 create it, and cleanup deletes it, so
// a test can stop at its first failed check and leave nothing behind. Tests therefore keep plain
// pointers to the dialog and never delete it themselves.
class TestDialogShell final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Qt Test calls this after every test function and every data row, failed ones included.
        // Where no dialog was created the getter returns null and the delete does nothing.
        delete CMaterialLibApplication::GetSingletonInstance();
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
    }

    void metaObjectMethods()
    {
        const QMetaObject& meta = CMaterialLibApplication::staticMetaObject;
        QCOMPARE(QString::fromLatin1(meta.className()), QStringLiteral("CMaterialLibApplication"));
        // The order is part of the check: moc lists signals before slots, each in declaration
        // order. Signatures are normalized, so a const QString& parameter appears as QString while
        // a non-const reference keeps its &.
        const QStringList expected
        {
            QStringLiteral("ApplyMaterialSignal(kvt::CAppearanceInstancePtr&,QString)"),
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
                // QVector is another name of QList in Qt 6.
                QStringLiteral("UpdateMaterialsSignal(QList<kvt::String>,QString)"),
#else
                QStringLiteral("UpdateMaterialsSignal(QVector<kvt::String>,QString)"),
#endif
                QStringLiteral("DeleteConfirmResultSignal(QString,bool)"), QStringLiteral("onCloseDlgSlot()")
        };
        QStringList actual;
        // Starting at methodOffset skips the methods inherited from the base classes.
        for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        {
            actual << QString::fromLatin1(meta.method(i).methodSignature());
        }
        QCOMPARE(actual, expected);
        // Offset 3 is the fourth entry, onCloseDlgSlot(). The list comparison above returns on
        // failure, so the index is known to be valid here.
        QCOMPARE(meta.method(meta.methodOffset() + 3).access(), QMetaMethod::Private);
        QCOMPARE(meta.method(meta.methodOffset() + 3).methodType(), QMetaMethod::Slot);
    }

    void noInstanceBeforeConstruction()
    {
        // The overload without arguments only looks up; it must not create a dialog.
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
    }

    void viewlessInstanceIsReplacedByEitherOverload()
    {
        // QPointer turns null when its object is destroyed, so the replaced dialog can be tested
        // without touching freed memory.
        QPointer<CMaterialLibApplication> pFirst = Make7();
        QVERIFY(pFirst);
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), pFirst.data());
        QVERIFY(pFirst->findChild<QLabel*>(QStringLiteral("failureLabel")) != nullptr);

        QPointer<CMaterialLibApplication> pSecond = Make8(QStringLiteral("{\"Theme\":\"dark\"}"));
        // No event loop runs between the two calls, so the old dialog has to be destroyed before
        // the overload returns; a deferred delete would fail here.
        QVERIFY(pFirst.isNull());
        QVERIFY(pSecond);
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), pSecond.data());

        QPointer<CMaterialLibApplication> pThird = Make7();
        QVERIFY(pSecond.isNull());
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), pThird.data());
        QVERIFY(!pThird->isVisible());
    }

    void theme_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << "{\"Theme\":\"dark\"}" << true;
        // Key and value are both matched case-sensitively. This row and the ones below, including
        // a non-string value, unparsable text and a non-object root, must fall back to the light
        // colours without an error.
        QTest::newRow("capital Dark") << "{\"Theme\":\"Dark\"}" << false;
        QTest::newRow("lower-case key") << "{\"theme\":\"dark\"}" << false;
        QTest::newRow("number") << "{\"Theme\":1}" << false;
        QTest::newRow("empty options") << "" << false;
        QTest::newRow("not JSON") << "Theme=dark" << false;
        QTest::newRow("array") << "[\"dark\"]" << false;
    }

    void theme()
    {
        QFETCH(QString, options);
        QFETCH(bool, dark);
        CMaterialLibApplication* pDialog = Make8(options);
        auto* pTitle = pDialog->findChild<QLabel*>(QStringLiteral("titleLabel"));
        auto* pClose = pDialog->findChild<QToolButton*>(QStringLiteral("closeButton"));
        QVERIFY(pTitle && pClose);
        if (dark)
        {
            QCOMPARE(pDialog->styleSheet(), QStringLiteral("background-color: rgb(104,114,127);"));
            QCOMPARE(pTitle->styleSheet(),
                     QStringLiteral("background-color: rgb(52, 60, 68);color: rgb(255, 255, 255);"));
            QCOMPARE(pClose->styleSheet(),
                     QStringLiteral(
                         "border:none;background-color: rgba(52, 60, 68, 0); color: rgb(255, 255, 255);"));
        }
        else
        {
            QCOMPARE(pDialog->styleSheet(), QStringLiteral("background-color: rgb(239, 239, 239);"));
            QCOMPARE(pTitle->styleSheet(), QStringLiteral("background-color: rgb(218, 221, 229);"));
            QCOMPARE(pClose->styleSheet(),
                     QStringLiteral("border:none;background-color: rgb(218, 221, 229);"));
        }
        // Both themes get a margin of 1 on each side, even with an empty options string. The
        // overload without options gives 3, 2, 3, 3 instead, as widgetTree checks.
        QCOMPARE(pDialog->layout()->contentsMargins(), QMargins(1, 1, 1, 1));
    }

    void widgetTree()
    {
        CMaterialLibApplication* pDialog = Make7();
        QCOMPARE(pDialog->windowFlags(), Qt::FramelessWindowHint | Qt::Tool);
        QVERIFY(pDialog->hasMouseTracking());
        QCOMPARE(pDialog->minimumSize(), QSize(535, 328));
        QCOMPARE(pDialog->styleSheet(), QStringLiteral("background-color: rgb(239, 239, 239);"));

        auto* pLayout = qobject_cast<QVBoxLayout*>(pDialog->layout());
        QVERIFY(pLayout);
        QCOMPARE(pLayout->contentsMargins(), QMargins(3, 2, 3, 3));
        QCOMPARE(pLayout->spacing(), 0);
        QCOMPARE(pLayout->count(), 2);
        // An item's layout() is null when the item holds a widget, so a changed order stops at the
        // next check instead of crashing.
        auto* pTitleBar = qobject_cast<QHBoxLayout*>(pLayout->itemAt(0)->layout());
        QVERIFY(pTitleBar);
        QCOMPARE(pTitleBar->spacing(), 0);
        QCOMPARE(pTitleBar->contentsMargins(), QMargins(0, 0, 0, 0));

        auto* pTitle = qobject_cast<QLabel*>(pTitleBar->itemAt(0)->widget());
        auto* pClose = qobject_cast<QToolButton*>(pTitleBar->itemAt(1)->widget());
        QVERIFY(pTitle && pClose);
        QCOMPARE(pTitle->text(), QStringLiteral("  材质库  "));
        QCOMPARE(pTitle->height(), 30);
        // This is the family requested on the font, not the one resolved by the system, so the
        // check also passes where the font is not installed.
        QCOMPARE(pTitle->font().family(), QStringLiteral("Microsoft YaHei"));
        QVERIFY(pTitle->hasMouseTracking());
        QCOMPARE(pClose->text(), QStringLiteral("×"));
        QCOMPARE(pClose->accessibleName(), QStringLiteral("Close"));
        QCOMPARE(pDialog->windowTitle(), QStringLiteral("材质库"));
        QCOMPARE(pClose->size(), QSize(30, 30));
        QCOMPARE(pClose->font().pointSize(), 15);
        QVERIFY(pClose->hasMouseTracking());

        auto* pFailure = qobject_cast<QLabel*>(pLayout->itemAt(1)->widget());
        QVERIFY(pFailure);
        QCOMPARE(pFailure->text(), QStringLiteral("哎呀！出现了比较严重的问题，尝试重启程序以解决此问题～"));
        QCOMPARE(pFailure->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
        QCOMPARE(pFailure->font().pointSize(), 15);
    }

    void closeButtonEmitsAndHides()
    {
        CMaterialLibApplication* pDialog = Make7();
        // The native window and its QWindow handle are created by showing the dialog, so this must
        // precede the title check below.
        pDialog->show();
        QList<QPair<QVector<kvt::String>, QString>> emitted;
        connect(pDialog, &CMaterialLibApplication::UpdateMaterialsSignal,
                [&](QVector<kvt::String> ids, const QString& type) {
                    emitted.append({ids, type});
                });
        // The title the window manager has for the window is the dialog's own.
        QCOMPARE(pDialog->windowHandle()->title(), QStringLiteral("材质库"));
        auto* pClose = pDialog->findChild<QToolButton*>(QStringLiteral("closeButton"));
        // The click is delivered synchronously, so the signal and the hidden state can be checked
        // without running the event loop.
        QTest::mouseClick(pClose, Qt::LeftButton);
        QCOMPARE(emitted.size(), 1);
        // Closing is reported through the materials signal, as an empty id list with the type
        // "close".
        QVERIFY(emitted.at(0).first.isEmpty());
        QCOMPARE(emitted.at(0).second, QStringLiteral("close"));
        QVERIFY(!pDialog->isVisible());
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), pDialog);

        // The embedded view lives in the dialog's native window and sends to its id: closing
        // only hides, the window and its id stay for the next show.
        const WId hWindow = pDialog->internalWinId();
        // internalWinId() never creates a window, whereas winId() would, and could hide the loss
        // of the old one.
        QVERIFY(hWindow != 0);
        // The QWindow can outlive its platform window, so both levels are checked.
        QVERIFY(pDialog->windowHandle() != nullptr && pDialog->windowHandle()->handle() != nullptr);
        pDialog->show();
        QCOMPARE(pDialog->internalWinId(), hWindow);
        QTest::mouseClick(pClose, Qt::LeftButton);
        // One more click adds exactly one emission, from 1 to 2, so showing the dialog again does
        // not duplicate the connection.
        QCOMPARE(emitted.size(), 2);
        QVERIFY(!pDialog->isVisible());
    }

    void escapeHidesWithoutSignal()
    {
        CMaterialLibApplication* pDialog = Make7();
        pDialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(pDialog));
        pDialog->activateWindow();
        pDialog->setFocus();
        int nEmitted = 0;
        connect(pDialog, &CMaterialLibApplication::UpdateMaterialsSignal, [&] { ++nEmitted; });
        const WId hWindow = pDialog->internalWinId();
        QTest::keyClick(pDialog, Qt::Key_Escape);
        QVERIFY(!pDialog->isVisible());
        // Unlike the close button, Escape gives the host no notice, so the signal does not cover
        // every way of hiding.
        QCOMPARE(nEmitted, 0);
        QCOMPARE(pDialog->internalWinId(), hWindow);
    }

private:
    // A call replaces an existing viewless dialog, so pointers from an earlier call no longer
    // hold.
    static CMaterialLibApplication* Make7()
    {
        return CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("arg"), nullptr, QStringLiteral("token"), QStringLiteral("lib"),
            QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    }
    static CMaterialLibApplication* Make8(const QString& strOptions)
    {
        return CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("arg"), strOptions, nullptr, QStringLiteral("token"), QStringLiteral("lib"),
            QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    }
};

// Supplies main() with the application object that widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestDialogShell)
#include "tst_dialogshell.moc"
