// The dialog where the platform cannot wrap the view's window (Qt's offscreen platform has no
// foreign windows): nothing is embedded, yet the dialog keeps talking with the view and ends it.

#include "DialogFixture.h"

#include <QLabel>
#include <QTest>
#include <QWindow>

class TestBridgeNoForeign final : public QObject
{
    Q_OBJECT

private slots:
    void viewWithoutEmbedding()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.View().WindowId() != 0);
        // The platform gives no window for the view's id: the case under test.
        QVERIFY(QWindow::fromWinId(WId(fixture.View().WindowId())) == nullptr);
        CMaterialLibApplication* pDialog = fixture.Dialog();
        QVERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr);

        // Requests still go both ways.
        QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"),
                                 QJsonObject{{"MaterialName", "Oak"}, {"MaterialId", "m1"}}),
                 std::optional<std::int64_t>(1));
        const std::optional<QJsonObject> answer =
            fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("MaterialName")).toString(), QStringLiteral("Oak"));

        // And the view is told to leave with the dialog.
        delete pDialog;
        QVERIFY(fixture.View().WaitForMessageType(QStringLiteral("DeleteWindow")));
    }
};

QTEST_MAIN(TestBridgeNoForeign)
#include "tst_bridge_noforeign.moc"
