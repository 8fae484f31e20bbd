// The real dialog and the fake view as two Windows processes: the view's window embedded by
// its handle, as Win32 reports it (pixels are not relied on: Wine does not paint another
// process's child window), and messages both ways through WM_COPYDATA.

#include "DialogFixture.h"

#include <windows.h>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTest>

namespace
{
HWND Handle(quintptr hWindow)
{
    return reinterpret_cast<HWND>(hWindow);
}

// True when hAncestor is hWindow's parent or a parent of that, by GetParent.
bool HasAncestor(HWND hWindow, HWND hAncestor)
{
    for (HWND hParent = GetParent(hWindow); hParent != nullptr; hParent = GetParent(hParent))
    {
        if (hParent == hAncestor)
        {
            return true;
        }
    }
    return false;
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom && inner.right > inner.left && inner.bottom > inner.top;
}
} // namespace

class TestWinEmbedding final : public QObject
{
    Q_OBJECT

private slots:
    void viewWindowIsAVisibleChildInsideTheDialog()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        CMaterialLibApplication* pDialog = fixture.Dialog();
        pDialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(pDialog));
        const HWND hDialog = Handle(pDialog->winId());
        const HWND hView = Handle(fixture.View().WindowId());
        QVERIFY(IsWindow(hView));
        QTRY_VERIFY(HasAncestor(hView, hDialog));
        QTRY_VERIFY(IsWindowVisible(hView));
        RECT viewRect{};
        RECT dialogRect{};
        QTRY_VERIFY(GetWindowRect(hView, &viewRect) && GetWindowRect(hDialog, &dialogRect) &&
                    Inside(viewRect, dialogRect));
        // Of the other process: the dialog did not make a window of its own in its place.
        DWORD nViewProcess = 0;
        GetWindowThreadProcessId(hView, &nViewProcess);
        QVERIFY(nViewProcess != GetCurrentProcessId());

        const QString strShots = qEnvironmentVariable("MATERIALLIB_SCREENSHOT_DIR");
        if (!strShots.isEmpty())
        {
            QTest::qWait(500);
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(
                0, dialogRect.left, dialogRect.top, dialogRect.right - dialogRect.left,
                dialogRect.bottom - dialogRect.top);
            QVERIFY(QDir().mkpath(strShots));
            QVERIFY(shot.save(strShots + QStringLiteral("/windows-dialog.png")));
        }
    }

    void requestsAndEventsCrossAsCopyData_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ascii") << QStringLiteral("Oak");
        QTest::newRow("chinese") << QString::fromUtf8("\xe6\xa9\xa1\xe6\x9c\xa8");
    }

    void requestsAndEventsCrossAsCopyData()
    {
        QFETCH(QString, name);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // Delivered and handled; the hook never writes the message's result, so the view's
        // SendMessage gives 0 here (the Linux channel replies with the hook's bool instead).
        QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"),
                                 QJsonObject{{"MaterialName", name}, {"MaterialId", "m1"}}),
                 std::optional<std::int64_t>(0));
        const std::optional<QJsonObject> answer =
            fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("MaterialName")).toString(), name);
    }

    void closingTheDialogEndsTheView()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const HWND hView = Handle(fixture.View().WindowId());
        QVERIFY(IsWindow(hView));
        delete fixture.Dialog();
        QVERIFY(fixture.View().WaitForMessageType(QStringLiteral("DeleteWindow")));
        QTRY_VERIFY_WITH_TIMEOUT(!IsWindow(hView), 10000);
    }
};

QTEST_MAIN(TestWinEmbedding)
#include "tst_win_embedding.moc"
