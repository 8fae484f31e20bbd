// The dialog and a real second process: embedding, the singleton with a view, both message
// directions on their envelopes, and the request dispatch with its two short requests.

#include "DialogFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Lets addColumn and QFETCH carry an optional text, so that a row can tell an absent parameter
// from an empty one.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace
{
// Children of an X window, as the X server reports them.
QStringList XChildren(WId hWindow)
{
    QProcess process;
    process.start(QStringLiteral("xwininfo"),
                  {QStringLiteral("-children"), QStringLiteral("-id"), QString::number(hWindow)});
    // If the tool can't be started or takes longer than 10 s, the output read so far is used,
    // which may be none; the caller then sees no children.
    process.waitForFinished(10000);
    QStringList listIds;
    for (const QString& strLine : QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n'))
    {
        const QString strTrimmed = strLine.trimmed();
        // The lines for child windows begin with their hex id, while the headings around them
        // begin with words.
        if (strTrimmed.startsWith(QStringLiteral("0x")))
        {
            // Ids are kept in decimal, as the caller parses them with the default base: 0x1a00003
            // becomes "27262979".
            listIds << QString::number(strTrimmed.section(' ', 0, 0).toULongLong(nullptr, 16));
        }
    }
    return listIds;
}

// Searches depth first, down to four levels below hRoot by default, since the view's window may
// sit under windows between it and the dialog. hRoot itself is not compared. The depth limit also
// bounds the number of xwininfo processes, as each window looked into starts one.
bool ContainsDescendant(WId hRoot, WId hWanted, int nDepth = 4)
{
    if (nDepth == 0)
    {
        return false;
    }
    for (const QString& strChild : XChildren(hRoot))
    {
        if (strChild.toULongLong() == hWanted ||
            ContainsDescendant(strChild.toULongLong(), hWanted, nDepth - 1))
        {
            return true;
        }
    }
    return false;
}
} // namespace

class TestBridge final : public QObject
{
    Q_OBJECT

private slots:
    // The options text a host hands the dialog reaches the view unchanged, whichever form made it.
    void optionsReachTheView_data()
    {
        QTest::addColumn<bool>("withOptions");
        QTest::addColumn<QString>("options");
        // Without options the fixture is given nullopt rather than an empty text, so the first two
        // rows take different forms and have to reach the view with the same empty value.
        QTest::newRow("7-argument form") << false << QString();
        QTest::newRow("empty options") << true << QString();
        QTest::newRow("theme") << true << QStringLiteral(R"({"Theme":"dark"})");
        QTest::newRow("any text") << true << QStringLiteral("not json \u00e9");
    }

    void optionsReachTheView()
    {
        QFETCH(bool, withOptions);
        QFETCH(QString, options);
        CDialogFixture fixture;
        QVERIFY(fixture.Open(withOptions ? std::optional<QString>(options) : std::nullopt));
        const std::optional<QJsonObject> block = fixture.View().WaitForLaunchBlock();
        QVERIFY(block);
        QCOMPARE(block->value(QStringLiteral("Options")).toString(), options);
        QCOMPARE(block->value(QStringLiteral("ViewArgument")).toString(), QStringLiteral("view-arg"));
        QCOMPARE(block->value(QStringLiteral("ClientId")).toString(), QStringLiteral("KVT"));
    }

    void embedsTheViewWindow()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        CMaterialLibApplication* pDialog = fixture.Dialog();
        // The container and the failure label stand for the two outcomes of a start: with a
        // running view the first exists and the second doesn't.
        // misbehavingViewGivesTheFailureLabel checks the reverse.
        QVERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) != nullptr);
        QVERIFY(pDialog->findChild<QLabel*>(QStringLiteral("failureLabel")) == nullptr);
        pDialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(pDialog));
        // The X server and the other process work on their own time, so the window tree is asked
        // again, with events processed in between, until the view's window turns up.
        QTRY_VERIFY(ContainsDescendant(pDialog->winId(), fixture.View().WindowId()));
    }

    // Asks for the singleton through both argument forms with another title, other options and a
    // parent. Each call has to return the first dialog, and none of the new arguments may change
    // it.
    void singletonKeepsTheInstanceWithAView()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open(QStringLiteral("{\"Theme\":\"dark\"}")));
        CMaterialLibApplication* pFirst = fixture.Dialog();
        QWidget parent;
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(QStringLiteral("other"), nullptr,
                                                               QStringLiteral("t2"), QString(), QString(),
                                                               QString(), &parent),
                 pFirst);
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(QStringLiteral("other"), QString(), nullptr,
                                                               QStringLiteral("t2"), QString(), QString(),
                                                               QString(), &parent),
                 pFirst);
        // Still the dark theme's dialog style from StyleOf, though the second call passed empty
        // options, which alone would mean light.
        QCOMPARE(pFirst->styleSheet(), QStringLiteral("background-color: rgb(104,114,127);"));
        // The later parent is not taken on, so the dialog's lifetime doesn't become tied to that
        // widget.
        QCOMPARE(pFirst->parentWidget(), nullptr);
    }

    void misbehavingViewGivesTheFailureLabel_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("exits") << "exit";
        QTest::newRow("prints junk") << "junk";
        QTest::newRow("prints zero") << "zero";
        QTest::newRow("prints more than 32 bits") << "big";
    }

    void misbehavingViewGivesTheFailureLabel()
    {
        QFETCH(QString, mode);
        CDialogFixture fixture;
        // The result of Open is not checked, because a view in these modes is not expected to
        // start properly; what matters is the dialog that is left.
        fixture.Open(std::nullopt, true, mode);
        CMaterialLibApplication* pDialog = fixture.Dialog();
        QVERIFY(pDialog->findChild<QLabel*>(QStringLiteral("failureLabel")) != nullptr);
        QVERIFY(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")) == nullptr);

        // The next request of the host retries.
        CFakeViewProcess view;
        // The launch is announced before the request that triggers it, so that the new process is
        // the one WaitForLaunch sees.
        view.ExpectLaunch();
        CMaterialLibApplication* pSecond = CMaterialLibApplication::GetSingletonInstance(
            QString(), nullptr, QString(), QString(), QString(), QString(), nullptr);
        QVERIFY(view.WaitForLaunch());
        QVERIFY(pSecond->findChild<QLabel*>(QStringLiteral("failureLabel")) == nullptr);
        // The dialog from the retry is deleted by hand, after which the singleton has to be empty
        // and not point at the deleted object.
        delete pSecond;
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
    }

    void exitRequestEmitsAndHides_data()
    {
        QTest::addColumn<std::optional<QString>>("parameter");
        QTest::addColumn<QString>("operateType");
        QTest::newRow("confirm") << std::optional<QString>(QStringLiteral("confirm")) << "confirm";
        QTest::newRow("no ParameterStr") << std::optional<QString>() << "";
    }

    void exitRequestEmitsAndHides()
    {
        // A request without ParameterStr and one with "confirm" take the same path; the absent
        // text arrives in the signal as an empty one.
        QFETCH(std::optional<QString>, parameter);
        QFETCH(QString, operateType);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        fixture.Dialog()->show();
        QStringList listTypes;
        connect(fixture.Dialog(), &CMaterialLibApplication::UpdateMaterialsSignal,
                [&](QVector<kvt::String>, const QString& strType) { listTypes << strType; });
        QCOMPARE(fixture.Request(QStringLiteral("ExitMaterialLibraryDlg"), parameter),
                 std::optional<std::int64_t>(1));
        // There is no waiting between the answer and these checks: the signal must have been
        // emitted, exactly once, and the dialog hidden by the time the request returns.
        QCOMPARE(listTypes, QStringList{operateType});
        QVERIFY(!fixture.Dialog()->isVisible());
        // Leaving hides the dialog but doesn't destroy it, so the singleton still gives the same
        // instance.
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), fixture.Dialog());
    }

    // The result says whether the bytes were a JSON object, not whether the request was known: an
    // unknown type, a type in other letter case or a missing one still answers 1 and leaves the
    // dialog open. The last row gives its length, as a plain literal would end at the zero byte:
    // 40 bytes of object, the zero, four of junk and the literal's own terminator make 46.
    void inboundRequests_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<bool>("closes");
        QTest::newRow("not JSON") << QByteArray("hello") << qint64(0) << false;
        QTest::newRow("JSON array") << QByteArray("[1,2]") << qint64(0) << false;
        QTest::newRow("no MessageType") << QByteArray("{\"ParameterStr\":\"x\"}") << qint64(1) << false;
        QTest::newRow("unknown type") << QByteArray("{\"MessageType\":\"Nothing\"}") << qint64(1) << false;
        QTest::newRow("other letter case")
            << QByteArray("{\"MessageType\":\"exitMaterialLibraryDlg\"}") << qint64(1) << false;
        QTest::newRow("MessageType a number") << QByteArray("{\"MessageType\":7}") << qint64(1) << false;
        QTest::newRow("exit") << QByteArray("{\"MessageType\":\"ExitMaterialLibraryDlg\"}") << qint64(1)
                              << true;
        // Exactly cbData bytes are decoded: a zero byte and junk after the object end it.
        QTest::newRow("trailing junk is part of the text")
            << QByteArray("{\"MessageType\":\"ExitMaterialLibraryDlg\"}\0junk", 46) << qint64(0) << false;
    }

    void inboundRequests()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, result);
        QFETCH(bool, closes);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        fixture.Dialog()->show();
        QCOMPARE(fixture.View().Send(fixture.DialogWindow(), bytes), std::optional<std::int64_t>(result));
        QCOMPARE(fixture.Dialog()->isVisible(), !closes);
    }

    void parameterThatIsAnObjectReadsAsEmpty()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // Starts with a text the dialog doesn't send, so that an empty value at the end proves
        // that the signal came and carried an empty text.
        QString strOperateType = QStringLiteral("unset");
        connect(fixture.Dialog(), &CMaterialLibApplication::UpdateMaterialsSignal,
                [&](QVector<kvt::String>, const QString& strType) { strOperateType = strType; });
        QVERIFY(
            fixture.View().Send(fixture.DialogWindow(),
                                "{\"MessageType\":\"ExitMaterialLibraryDlg\",\"ParameterStr\":{\"a\":1}}"));
        QCOMPARE(strOperateType, QString());
    }

    void outboundEnvelopes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("no payload")
            << "Event"
            << "" << QByteArray("{\"MessageType\":\"SendCustomizedEvent\",\"Parameter1\":\"Event\"}");
        QTest::newRow("object payload is a string")
            << "Event"
            << "{\"a\":\"b\"}"
            << QByteArray("{\"MessageType\":\"SendCustomizedEvent\",\"Parameter1\":\"Event\",\"Parameter2\":"
                          "\"{\\\"a\\\":\\\"b\\\"}\"}");
        QTest::newRow("Chinese counts UTF-8 bytes")
            << "Event"
            << "橡木"
            << QByteArray(
                   "{\"MessageType\":\"SendCustomizedEvent\",\"Parameter1\":\"Event\",\"Parameter2\":\"") +
                   QStringLiteral("橡木").toUtf8() + QByteArray("\"}");
    }

    void outboundEnvelopes()
    {
        QFETCH(QString, name);
        QFETCH(QString, payload);
        QFETCH(QByteArray, expected);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        fixture.Dialog()->SendCustomizedEvent(name, payload);
        CFakeViewProcess::CMessage message;
        // Picks the message by its event name, so other messages the view may have received don't
        // disturb the check.
        QVERIFY(fixture.View().WaitForMessage(
            [&](const CFakeViewProcess::CMessage& m) {
                return m.Json().value("Parameter1").toString() == name;
            },
            &message));
        // Compares raw bytes rather than parsed JSON, which also fixes the order of the members
        // and their escaping.
        QCOMPARE(message.baBytes, expected);
        QCOMPARE(message.nDwData, std::uint64_t(0));
        QCOMPARE(message.hSender, ml::platform::NativeWindowHandle(0));
    }

    void destructionSaysDeleteWindow()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // The view is reached through a reference taken before the dialog is deleted, and is still
        // asked afterwards for its last message and its exit.
        CFakeViewProcess& view = fixture.View();
        delete fixture.Dialog();
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
        CFakeViewProcess::CMessage message;
        QVERIFY(view.WaitForMessage(
            [](const CFakeViewProcess::CMessage& m) { return m.MessageType() == "DeleteWindow"; }, &message));
        // Both parameters are empty for this message, so the type is its one member.
        QCOMPARE(message.baBytes, QByteArray("{\"MessageType\":\"DeleteWindow\"}"));
        QVERIFY(view.WaitForExit());
    }

    // A view that takes its time with each message while many wait for it: the dialog's end
    // does not queue "DeleteWindow" behind them all.
    void deleteWindowOvertakesWhatWaits()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open(std::nullopt, true, QStringLiteral("slow"), 200));
        CFakeViewProcess& view = fixture.View();
        constexpr int kEvents = 40;
        // Queues far more than a slow view can take in before the dialog is deleted, so that some
        // events are still waiting at that point.
        for (int i = 0; i < kEvents; ++i)
            fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Waiting"), QString::number(i));
        // Waits until the view has received its first event, so the deletion falls while it is
        // busy and not before it has begun.
        QVERIFY(view.WaitForMessage([](const CFakeViewProcess::CMessage& m) {
            return m.Json().value("Parameter1").toString() == QLatin1String("Waiting");
        }));
        // Has to be set before the deletion that logs the warning. It is also a check: the test
        // fails if no such message appears.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("message SendCustomizedEvent Waiting, .*cancelled"));
        delete fixture.Dialog();
        QVERIFY(view.WaitForMessageType(QStringLiteral("DeleteWindow")));
        QVERIFY(view.WaitForExit());
        // Only what was on the connection came before it, and nothing after.
        const QVector<CFakeViewProcess::CMessage> vecReceived = view.Received();
        QCOMPARE(vecReceived.back().MessageType(), QStringLiteral("DeleteWindow"));
        // DeleteWindow is counted too, so fewer than 40 messages means that at most 38 of the 40
        // events got through.
        QVERIFY2(vecReceived.size() < kEvents, qPrintable(QString::number(vecReceived.size())));
    }

    // A view that hangs in its handler: the dialog's end neither waits for it on the GUI thread
    // nor leaves it running; it is killed and reaped once its time to leave has passed.
    void hungViewDoesNotHoldTheDestructor()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open(std::nullopt, true, QStringLiteral("slow"), 60000));
        const std::optional<QJsonObject> block = fixture.View().WaitForLaunchBlock();
        QVERIFY(block);
        const qint64 nPid = block->value(QStringLiteral("Pid")).toVariant().toLongLong();
        QVERIFY(nPid > 0);
        const QString strProcessEntry = QStringLiteral("/proc/%1").arg(nPid);
        // Makes sure the entry exists while the view runs; otherwise its absence at the end would
        // prove nothing.
        QVERIFY(QFile::exists(strProcessEntry));
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Hang"), QString());
        // Hung from its first message on.
        QVERIFY(fixture.View().WaitForMessage([](const CFakeViewProcess::CMessage&) { return true; }));

        // Registered ahead of the deletion, and required: without the warning that the view is
        // killed, the test fails.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("library view .* did not leave; it is killed"));
        QElapsedTimer timer;
        timer.start();
        delete fixture.Dialog();
        const qint64 nDestructorMs = timer.elapsed();
        // Measures the destructor alone. The killing comes later, while the wait below processes
        // events.
        QVERIFY2(nDestructorMs < 150, qPrintable(QString::number(nDestructorMs)));
        // A killed process keeps its /proc entry until its parent has collected it, so a vanished
        // entry shows that it was reaped as well as killed.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(strProcessEntry), 15000);
    }

    // The names build on one another in one dialog, so the order of the checks matters: id a takes
    // Oak, b then gets Oak_1, and a asking for Oak again finds both taken and gets Oak_2. Moving
    // or dropping a check changes the suffixes after it.
    void nameCheck()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // Sends one request and waits for the event that answers it. If none comes, the empty
        // object makes the comparison fail instead of an empty optional being read.
        const auto check = [&](const QJsonObject& request) {
            fixture.Request(QStringLiteral("CheckMaterialName"), request);
            return fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"))
                .value_or(QJsonObject());
        };
        // The answer echoes every member, with only the name changed.
        QJsonObject answer = check({{"MaterialName", "Oak"}, {"MaterialId", "a"}, {"Extra", 5}});
        // Comparing the whole object also shows that no member was added or dropped and that Extra
        // stayed a number.
        QCOMPARE(answer, QJsonObject({{"MaterialName", "Oak"}, {"MaterialId", "a"}, {"Extra", 5}}));
        // A second id asking for the same name sees the first registration.
        QCOMPARE(check({{"MaterialName", "Oak"}, {"MaterialId", "b"}}).value("MaterialName").toString(),
                 QStringLiteral("Oak_1"));
        // The id's own name counts as taken.
        QCOMPARE(check({{"MaterialName", "Oak"}, {"MaterialId", "a"}}).value("MaterialName").toString(),
                 QStringLiteral("Oak_2"));
        // A missing id comes back as null and registers under the empty id.
        answer = check({{"MaterialName", "Elm"}});
        QVERIFY(answer.contains("MaterialId"));
        // A missing member reads as undefined, which is not null, so this holds just for a member
        // that is present with the value null.
        QVERIFY(answer.value("MaterialId").isNull());
        // Shows that the registration under the empty id counts against other ids: Elm is taken,
        // so c gets Elm_1.
        QCOMPARE(check({{"MaterialName", "Elm"}, {"MaterialId", "c"}}).value("MaterialName").toString(),
                 QStringLiteral("Elm_1"));
        // A missing name asks for the empty one.
        QCOMPARE(check({{"MaterialId", "d"}}).value("MaterialName").toString(), QString());
    }

    void brokenUtf8IsReadWithReplacementCharacters()
    {
        // Bytes that are no UTF-8 stand for U+FFFD, as when the message is decoded before parsing.
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QCOMPARE(fixture.View().Send(
                     fixture.DialogWindow(),
                     "{\"MessageType\":\"CheckMaterialName\",\"ParameterStr\":"
                     "\"{\\\"MaterialName\\\":\\\"Oak\xff\xc3\\\",\\\"MaterialId\\\":\\\"u\\\"}\"}"),
                 std::optional<std::int64_t>(1));
        const std::optional<QJsonObject> answer =
            fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
        QVERIFY(answer);
        // 0xff can't occur in UTF-8, and 0xc3 opens a two-byte sequence that is broken off by the
        // next character. The expected text comes from Qt's own decoder, so each stands for one
        // replacement character, and the name is otherwise kept.
        QCOMPARE(answer->value("MaterialName").toString(), QString::fromUtf8("Oak\xff\xc3"));
    }

    void nameCheckWithoutObjectAnswersNothing()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // Oak is a plain text and not a JSON object, so the request is refused with 0; the same
        // goes for a request without a parameter.
        QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"), QStringLiteral("Oak")),
                 std::optional<std::int64_t>(0));
        QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"), std::nullopt),
                 std::optional<std::int64_t>(0));
        // An event sent after the refused requests. Once it has arrived, an answer to them would
        // have arrived too, so the count of 0 isn't merely a matter of looking too early.
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Marker"), QString());
        QVERIFY(fixture.WaitForEvent(QStringLiteral("Marker")));
        QCOMPARE(fixture.EventCount(QStringLiteral("ModifyMaterialNameEvent")), 0);
    }

    // An id that holds a slash, a backslash or a colon must not delete anything, so that a request
    // can't reach beyond plain file names in the folder.
    void favoriteRemoval_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("removed");
        QTest::newRow("plain id") << "0123abcd" << true;
        QTest::newRow("slash") << "sub/0123abcd" << false;
        QTest::newRow("backslash") << "sub\\0123abcd" << false;
        QTest::newRow("colon") << "c:0123abcd" << false;
    }

    void favoriteRemoval()
    {
        QFETCH(QString, id);
        QFETCH(bool, removed);
        const QString strFolder = FavoritesFolder();
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // The subfolder has to exist, or the file for the id with a slash could not be created.
        QVERIFY(QDir().mkpath(strFolder + QStringLiteral("sub")));
        // Both files the id could name: the one below "sub" and, where "\\" is no separator, the
        // one of that very name in the folder itself.
        QStringList listFiles{strFolder + QString(id).replace('\\', '/') + QStringLiteral(".json"),
                              strFolder + id + QStringLiteral(".json")};
        // For ids without a backslash both names are the same. Left twice in the list, a file that
        // must survive would be removed by the first pass of the checking loop and then be missed
        // by the second.
        listFiles.removeDuplicates();
        for (const QString& strFile : listFiles)
        {
            QFile file(strFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{}");
        }
        // The answer is 1 for a refused id as well, so the files alone show whether something was
        // deleted.
        QCOMPARE(fixture.Request(QStringLiteral("DeleteFavoriteMaterial"), id),
                 std::optional<std::int64_t>(1));
        for (const QString& strFile : listFiles)
        {
            QCOMPARE(!QFile::exists(strFile), removed);
            // Clears away what a refused id left behind, since all rows share one folder.
            QFile::remove(strFile);
        }
    }

private:
    // Where the dialog keeps favourites in this test's environment: a folder of the test's own,
    // named before the dialog is made.
    static QString FavoritesFolder()
    {
        // Static, so every call gives the same folder, which is made at the first call and removed
        // when the program ends.
        static QTemporaryDir dir;
        qputenv("MATERIALLIB_FAVORITES_DIR", dir.path().toLocal8Bit());
        // Ends in a slash because the caller appends file names directly.
        return dir.path() + QStringLiteral("/");
    }
};

// Makes the application object that widgets and the event loop need before the tests run.
QTEST_MAIN(TestBridge)
#include "tst_bridge.moc"
