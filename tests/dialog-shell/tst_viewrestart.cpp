// A view that stops while the dialog lives: the dialog says why and offers a restart; the next
// use of the dialog starts a new view that is configured as the first was, and the dialog's
// edited ids and names are still there. Real processes: the fake view, killed or leaving.

#include "DialogFixture.h"
#include "ProcessGone.h"
#include "platform/CopyDataFrame.h"

#include <signal.h>

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

enum class EStop
{
    Signal,
    Leave,
    SocketRemoved
};

enum class ERestart
{
    Show,
    Instance,
    Button
};

Q_DECLARE_METATYPE(EStop)
Q_DECLARE_METATYPE(ERestart)

namespace
{
const QString kCheckName = QStringLiteral("CheckMaterialName");
const QString kNameEvent = QStringLiteral("ModifyMaterialNameEvent");

QString Json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject Request(const QString& strType, const QString& strParameter)
{
    return {{"MessageType", strType}, {"ParameterStr", strParameter}};
}

qint64 ViewPid(CFakeViewProcess& view)
{
    const std::optional<QJsonObject> block = view.WaitForLaunchBlock();
    return block ? static_cast<qint64>(block->value(QStringLiteral("Pid")).toDouble()) : 0;
}

QString ReasonOf(CMaterialLibApplication* pDialog)
{
    const auto* pReason = pDialog->findChild<QLabel*>(QStringLiteral("failureReason"));
    return pReason != nullptr ? pReason->text() : QString();
}

QPushButton* RestartButton(CMaterialLibApplication* pDialog)
{
    return pDialog->findChild<QPushButton*>(QStringLiteral("restartButton"));
}

// The dialog holds a view again: its container, and no failure label.
bool HoldsView(CMaterialLibApplication* pDialog)
{
    return pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) != nullptr &&
           pDialog->findChild<QWidget*>(QStringLiteral("failureLabel")) == nullptr;
}

// The customised event of that name that the view received, as its payload; nullopt when none.
std::optional<QString> EventPayload(CFakeViewProcess& view, const QString& strEventName,
                                    int nTimeoutMs = 10000)
{
    CFakeViewProcess::CMessage found;
    if (!view.WaitForMessage(
            [&strEventName](const CFakeViewProcess::CMessage& message) {
                const QJsonObject object = message.Json();
                return object.value(QStringLiteral("MessageType")).toString() ==
                           QStringLiteral("SendCustomizedEvent") &&
                       object.value(QStringLiteral("Parameter1")).toString() == strEventName;
            },
            &found, nTimeoutMs))
        return std::nullopt;
    return found.Json().value(QStringLiteral("Parameter2")).toString();
}

// Stops the fixture's view the given way while the dialog lives.
bool StopView(CDialogFixture& fixture, EStop eStop, int nValue)
{
    const qint64 nPid = ViewPid(fixture.View());
    if (nPid <= 0)
        return false;
    switch (eStop)
    {
    case EStop::Signal:
        return ::kill(static_cast<pid_t>(nPid), nValue) == 0;
    case EStop::Leave:
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("FakeViewLeave"), QString::number(nValue));
        return true;
    case EStop::SocketRemoved:
        return QFile::remove(
            QFile::decodeName(ml::platform::CopyDataSocketPath(fixture.View().WindowId(), false).c_str()));
    }
    return false;
}

void Restart(CDialogFixture& fixture, ERestart eRestart)
{
    CMaterialLibApplication* pDialog = fixture.Dialog();
    switch (eRestart)
    {
    case ERestart::Show:
        pDialog->hide();
        pDialog->show();
        break;
    case ERestart::Instance:
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(QStringLiteral("other-arg"), nullptr,
                                                               QString(), QString(), QStringLiteral("other"),
                                                               QString(), nullptr),
                 pDialog);
        break;
    case ERestart::Button:
        QVERIFY(RestartButton(pDialog));
        RestartButton(pDialog)->click();
        break;
    }
}
} // namespace

class TestViewRestart final : public QObject
{
    Q_OBJECT

private slots:
    void stoppedViewIsRestartedInPlace_data()
    {
        QTest::addColumn<EStop>("stop");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<ERestart>("restart");
        QTest::newRow("kill -9, shown again")
            << EStop::Signal << int(SIGKILL) << "killed by signal 9" << ERestart::Show;
        // Not a fault signal: a sanitizer's handler would turn that into an exit or an abort.
        QTest::newRow("terminated, asked for again")
            << EStop::Signal << int(SIGTERM) << "killed by signal 15" << ERestart::Instance;
        QTest::newRow("left with 0, Restart pressed")
            << EStop::Leave << 0 << "it left with exit code 0" << ERestart::Button;
        QTest::newRow("left with 3, shown again")
            << EStop::Leave << 3 << "it left with exit code 3" << ERestart::Show;
        QTest::newRow("socket removed, Restart pressed")
            << EStop::SocketRemoved << 0 << "its connection went away" << ERestart::Button;
    }

    void stoppedViewIsRestartedInPlace()
    {
        QFETCH(EStop, stop);
        QFETCH(int, value);
        QFETCH(QString, reason);
        QFETCH(ERestart, restart);
        CDialogFixture fixture;
        QVERIFY(fixture.Open(QStringLiteral("{\"Theme\":\"dark\"}")));
        CMaterialLibApplication* pDialog = fixture.Dialog();
        pDialog->show();
        const qint64 nFirstPid = ViewPid(fixture.View());
        QVERIFY(nFirstPid > 0);

        // What the dialog holds of the first session: an edited id and a granted name.
        QVERIFY(fixture.Library().AddMaterial(Json({{"id", "A"}, {"name", "Oak"}, {"color", "red"}})));
        QCOMPARE(fixture.Request(
                     QStringLiteral("UpdateProjectMaterial"),
                     QJsonObject{{"MaterialJson", Json({{"id", "A"}, {"name", "Oak"}, {"color", "blue"}})},
                                 {"PropertyType", "color"}}),
                 std::optional<std::int64_t>(1));
        fixture.Request(kCheckName, QJsonObject{{"MaterialName", "Brick"}, {"MaterialId", "held"}});
        const std::optional<QJsonObject> granted = fixture.WaitForEventObject(kNameEvent);
        QVERIFY(granted);
        QCOMPARE(granted->value(QStringLiteral("MaterialName")).toString(), QStringLiteral("Brick"));

        QVERIFY(StopView(fixture, stop, value));
        QTRY_VERIFY_WITH_TIMEOUT(RestartButton(pDialog) != nullptr, 10000);
        QVERIFY2(ReasonOf(pDialog).contains(reason), qPrintable(ReasonOf(pDialog)));
        QVERIFY(!ReasonOf(pDialog).contains(QStringLiteral("again")));
        QTRY_VERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr);
        // A view whose socket went away is ended by the dialog; the others ended by themselves.
        QTRY_VERIFY_WITH_TIMEOUT(mltest::ProcessGone(nFirstPid), 10000);
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), pDialog);

        // The fixture's requests go as the first view; the new one is driven here.
        CFakeViewProcess view;
        view.ExpectLaunch();
        Restart(fixture, restart);
        QVERIFY(view.WaitForLaunch());
        // Launched as at first, with the first call's arguments.
        const std::optional<QJsonObject> block = view.WaitForLaunchBlock();
        QVERIFY(block);
        QCOMPARE(block->value(QStringLiteral("ViewArgument")).toString(), QStringLiteral("view-arg"));
        QCOMPARE(block->value(QStringLiteral("Options")).toString(), QStringLiteral("{\"Theme\":\"dark\"}"));
        QTRY_VERIFY(HoldsView(pDialog));
        QVERIFY(ViewPid(view) != nFirstPid);

        // The handshake as a first view makes it: configuration, then favourites, to the new view.
        QCOMPARE(view.SendJson(fixture.DialogWindow(), {{"MessageType", "RequestConfigurationInfo"}}),
                 std::optional<std::int64_t>(1));
        const std::optional<QString> configuration = EventPayload(view, "ConfigMaterialLibViewEvent");
        QVERIFY(configuration);
        QVERIFY(configuration->contains(QStringLiteral("Oak")));
        QVERIFY(EventPayload(view, "ConfigFavoriteLibraryEvent"));

        // The name granted before the stop is still taken.
        view.SendJson(fixture.DialogWindow(),
                      Request(kCheckName, Json({{"MaterialName", "Brick"}, {"MaterialId", "new"}})));
        const std::optional<QString> answer = EventPayload(view, kNameEvent);
        QVERIFY(answer);
        QVERIFY2(!answer->contains(QStringLiteral("\"MaterialName\":\"Brick\"")), qPrintable(*answer));

        // The edited id is handed over when the dialog closes.
        QStringList listHanded;
        QObject::connect(pDialog, &CMaterialLibApplication::UpdateMaterialsSignal,
                         [&listHanded](QVector<kvt::String> vecIds, const QString&) {
                             for (const kvt::String& strId : vecIds)
                                 listHanded << QString::fromStdString(strId);
                         });
        pDialog->findChild<QToolButton*>(QStringLiteral("closeButton"))->click();
        QCOMPARE(listHanded, QStringList{"A"});
    }

    // A restarted view that stops at once, or does not start, is not started again by showing
    // the dialog or asking for it, only by the Restart button; the label says what happened.
    void quickSecondFailureWaitsForTheButton_data()
    {
        QTest::addColumn<QString>("secondMode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("killed again at once")
            << QString() << "The library view stopped again right after its restart (killed by signal 9).";
        QTest::newRow("did not start") << "exit"
                                       << "The library view did not start.";
    }

    void quickSecondFailureWaitsForTheButton()
    {
        QFETCH(QString, secondMode);
        QFETCH(QString, reason);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        CMaterialLibApplication* pDialog = fixture.Dialog();
        pDialog->show();
        QVERIFY(StopView(fixture, EStop::Signal, SIGKILL));
        QTRY_VERIFY_WITH_TIMEOUT(RestartButton(pDialog) != nullptr, 10000);

        CFakeViewProcess second;
        second.ExpectLaunch(secondMode);
        pDialog->hide();
        pDialog->show();
        if (secondMode.isEmpty())
        {
            QVERIFY(second.WaitForLaunch());
            QTRY_VERIFY(HoldsView(pDialog));
            QVERIFY(::kill(static_cast<pid_t>(ViewPid(second)), SIGKILL) == 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ReasonOf(pDialog).startsWith(reason), 10000);
        QVERIFY(RestartButton(pDialog));
        QTRY_VERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr);

        // A start is synchronous: had one been made, the container would be there on return.
        CFakeViewProcess third;
        third.ExpectLaunch();
        pDialog->hide();
        pDialog->show();
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(QStringLiteral("view-arg"), nullptr, QString(),
                                                               QString(), QString(), QString(), nullptr),
                 pDialog);
        QVERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr);
        QVERIFY(ReasonOf(pDialog).startsWith(reason));

        RestartButton(pDialog)->click();
        QVERIFY(third.WaitForLaunch());
        QTRY_VERIFY(HoldsView(pDialog));
    }

    // With its view dead, the dialog's end is clean: no second end of the view, no stale pointer.
    void destructorWithDeadView()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QPointer<CMaterialLibApplication> pDialog = fixture.Dialog();
        pDialog->show();
        const qint64 nPid = ViewPid(fixture.View());
        QVERIFY(StopView(fixture, EStop::Signal, SIGKILL));
        QTRY_VERIFY_WITH_TIMEOUT(RestartButton(pDialog) != nullptr, 10000);
        QTRY_VERIFY(mltest::ProcessGone(nPid));
        delete pDialog;
        QVERIFY(!pDialog);
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), nullptr);
    }
};

QTEST_MAIN(TestViewRestart)
#include "tst_viewrestart.moc"
