// Apply, update and delete of project materials, driven by the fake view: what the host sees
// and in which order, the list of edited ids, and requests that arrive while the host holds
// the GUI thread in a nested event loop.

#include "DialogFixture.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

namespace
{
// Message types as the view sends them. The tests send them through the fixture or pack them into
// raw bytes with RequestBytes.
const QString kApply = QStringLiteral("ApplyMaterial");
const QString kUpdate = QStringLiteral("UpdateProjectMaterial");
const QString kDelete = QStringLiteral("DeleteProjectMaterial");
const QString kCopy = QStringLiteral("CopyProjectMaterial");
const QString kDeleteEvent = QStringLiteral("DeleteConfirmEvent");

// Compact and with sorted keys, so two objects with the same members give the same text. The
// comparisons with GetJson rely on this.
QString Json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The default colour marks the state before an update: tests add a red material and send a blue
// one, and the colour found later tells whether the update was taken.
QString Material(const QString& strId, const QString& strName,
                 const QString& strColor = QStringLiteral("red"))
{
    return Json({{"id", strId}, {"name", strName}, {"color", strColor}});
}

// The material travels as text inside the JSON, not as a nested object. The property type "name"
// makes an update a renaming, which also changes the name registry; by default an update leaves
// the registry alone.
QJsonObject UpdateOf(const QString& strMaterialJson, const QString& strPropertyType = QStringLiteral("color"))
{
    return {{"MaterialJson", strMaterialJson}, {"PropertyType", strPropertyType}};
}

// With an empty id no material is applied, but the list of edited ids is still handed over;
// HandedOver depends on this.
QJsonObject ApplyOf(const QString& strId, const QString& strOperateType)
{
    return {{"MaterialId", strId}, {"OperateType", strOperateType}};
}

// The parameter is carried as a string even when it holds JSON itself, so such content is escaped
// once more in the outer object.
QByteArray RequestBytes(const QString& strType, const QString& strParameter)
{
    return Json({{"MessageType", strType}, {"ParameterStr", strParameter}}).toUtf8();
}

// No ids give an empty text, which is how the tests write an empty list.
QString Joined(const QVector<kvt::String>& vecIds)
{
    QStringList listIds;
    for (const kvt::String& strId : vecIds)
    {
        listIds << QString::fromStdString(strId);
    }
    return listIds.join(',');
}

// Sends as a second view connection from a thread while this thread waits in a nested event
// loop, as a host's modal wait would; the dialog's result.
std::optional<std::int64_t> SendInNestedLoop(ml::platform::NativeWindowHandle hTarget,
                                             const QByteArray& baBytes)
{
    // The sender sets the flag and the poll on this thread reads it, hence the atomic. The result
    // itself is read after the join, so it needs no lock.
    std::atomic<bool> bDone{false};
    std::optional<std::int64_t> nResult;
    ml::platform::CCopyDataMessage message;
    message.vecBytes.assign(baBytes.begin(), baBytes.end());
    // The dialog lives on this thread and answers only while the event loop below runs, so the
    // send has to wait on a thread of its own.
    std::thread sender([&] {
        nResult = ml::platform::SendCopyData(hTarget, message, ml::platform::kConnectTimeoutMs, 20000);
        bDone = true;
    });
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (bDone)
        {
            loop.quit();
        }
    });
    // Looks at the flag every 5 ms, so the loop is ended from its own thread rather than by the
    // sender.
    poll.start(5);
    // A limit above the 20 seconds that the send is given, so that the poll normally ends the loop
    // first. With the loop as its context the timer is dropped when this function returns.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    // Needed on the time-out path as well: the thread uses local variables by reference, and
    // destroying a thread that can still be joined would end the program.
    sender.join();
    return nResult;
}

// What the host's directly connected slots saw, in order, with the dialog's visibility.
struct CHostSlots
{
    // One text for each signal, such as "apply A confirm visible" or "list [B] confirm visible",
    // so that a single comparison covers order, arguments and visibility.
    QStringList listSeen;
    // Keeps the applied instance itself, so a test can check its identity and what becomes of it
    // after later updates.
    kvt::CAppearanceInstancePtr pApplied;
    // Runs once inside the slot, after the signal was noted; the tests use it to delete the dialog
    // or to send further requests. fnInUpdate works in the same way.
    std::function<void()> fnInApply;
    std::function<void()> fnInUpdate;

    // The connections hold a plain pointer to this object, so it has to be alive whenever the
    // dialog emits one of the two signals.
    void Connect(CMaterialLibApplication* pDialog)
    {
        // A slot may delete the dialog. The guarded pointer then becomes null and the visibility
        // reads "hidden" instead of reaching into a deleted object.
        const QPointer<CMaterialLibApplication> pWatched(pDialog);
        const auto visibility = [pWatched] {
            return pWatched && pWatched->isVisible() ? QStringLiteral("visible") : QStringLiteral("hidden");
        };
        QObject::connect(
            pDialog, &CMaterialLibApplication::ApplyMaterialSignal,
            [this, visibility](kvt::CAppearanceInstancePtr& pAppearance, const QString& strType) {
                pApplied = pAppearance;
                listSeen << QStringLiteral("apply %1 %2 %3")
                                .arg(QString::fromStdString(pAppearance->GetId()), strType, visibility());
                if (fnInApply)
                {
                    // The hook is emptied before it runs, so a nested signal of the same kind does
                    // not start it again.
                    std::exchange(fnInApply, nullptr)();
                }
            });
        QObject::connect(
            pDialog, &CMaterialLibApplication::UpdateMaterialsSignal,
            [this, visibility](QVector<kvt::String> vecIds, const QString& strType) {
                listSeen << QStringLiteral("list [%1] %2 %3").arg(Joined(vecIds), strType, visibility());
                if (fnInUpdate)
                {
                    std::exchange(fnInUpdate, nullptr)();
                }
            });
    }
};

// The ids that the next apply hands over (the list is emptied by it).
QString HandedOver(CDialogFixture& fixture)
{
    // Differs from the empty text on purpose: a missing signal must not look like an empty list.
    QString strIds = QStringLiteral("<no signal>");
    const QMetaObject::Connection connection =
        QObject::connect(fixture.Dialog(), &CMaterialLibApplication::UpdateMaterialsSignal,
                         [&strIds](QVector<kvt::String> vecIds, const QString&) { strIds = Joined(vecIds); });
    // Applies no material, as the id is empty. The call also empties the list, so a second call
    // reports only what was edited since the first.
    fixture.Request(kApply, ApplyOf(QString(), QStringLiteral("probe")));
    // The slot writes to a local variable and must be gone before this function returns.
    QObject::disconnect(connection);
    return strIds;
}

// A name check registers the granted name under the given id, so this is also the way to reserve
// one. Adding a material to the library does not do that by itself, which is why tests call both.
void RegisterName(CDialogFixture& fixture, const QString& strId, const QString& strName)
{
    fixture.Request(QStringLiteral("CheckMaterialName"),
                    QJsonObject{{"MaterialName", strName}, {"MaterialId", strId}});
    fixture.WaitForEvent(QStringLiteral("ModifyMaterialNameEvent"));
}

// True when a name check grants the name unchanged. The check registers it under a probe id,
// so ask once per name.
bool NameIsFree(CDialogFixture& fixture, const QString& strName)
{
    // A fresh id for each question leaves earlier probes registered. With one fixed id each
    // question would rename the probe and release the name asked about before.
    static int s_nProbe = 0;
    fixture.Request(
        QStringLiteral("CheckMaterialName"),
        QJsonObject{{"MaterialName", strName}, {"MaterialId", QStringLiteral("probe-%1").arg(++s_nProbe)}});
    const std::optional<QJsonObject> answer =
        fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
    // A taken name comes back changed, for example with a number added. A missing answer counts as
    // not free.
    return answer && answer->value(QStringLiteral("MaterialName")).toString() == strName;
}

// Stands in for the host's veto on deletions. It notes each id it is asked about, runs a hook once
// if one is set, and refuses the ids on its list.
class CDeleteCallback final : public IDeleteCallback
{
public:
    bool IsDeleteRefused(const QString& matId) override
    {
        m_listAsked << matId;
        if (m_fnInside)
        {
            // Taken out before the call, so neither a nested deletion nor an exception thrown by
            // the hook leads to a second run.
            std::exchange(m_fnInside, nullptr)();
        }
        // Looked up after the hook, so changes that the hook makes to the list count for the
        // current question.
        return m_listRefused.contains(matId);
    }

    // The ids in the order of the questions; a test can tell from it that the callback was asked
    // exactly once, or not at all.
    QStringList m_listAsked;
    QStringList m_listRefused;
    std::function<void()> m_fnInside;
};

// A host library whose calls run test code, for what the recording library cannot show.
class CHookedMaterialLibrary final : public kvt::CMaterialLibrary
{
public:
    // Starts with material A, "Oak" in red, in the project's library, so that tests with this host
    // can update, apply, copy or delete it without preparing anything.
    CHookedMaterialLibrary()
    {
        GetMaterialManager()
            ->AddUserAppearanceLibrary("Customer Library")
            ->AddInstance(kvt::CAppearanceParser::AppearanceFromString(Material("A", "Oak").toStdString()));
    }
    // Unlike the hooks that run once, this one stays in place and runs at each call until a test
    // clears it.
    void OnMaterialChanged(const std::wstring& strMaterialId) override
    {
        if (m_fnChanged)
        {
            m_fnChanged(QString::fromStdWString(strMaterialId));
        }
    }
    void OnMaterialDeleted(const std::wstring& strMaterialId) override
    {
        if (m_fnDeleted)
        {
            m_fnDeleted(QString::fromStdWString(strMaterialId));
        }
    }

    // Called with the id of the material on the thread that runs the dialog's handler; an
    // exception or a deleted dialog thus reaches the handler directly.
    std::function<void(const QString&)> m_fnChanged;
    std::function<void(const QString&)> m_fnDeleted;
};

// Joins the fake view, the hooked library and the dialog without the usual fixture, because here
// the dialog may be deleted in the middle of a request.
struct CHookedHost
{
    CFakeViewProcess view;
    CHookedMaterialLibrary library;
    // Becomes null when a hook deletes the dialog, which the tests check and which makes the
    // second delete in the destructor harmless.
    QPointer<CMaterialLibApplication> pDialog;

    // Runs before the members are destroyed, so the dialog goes while the view and the library it
    // was given still exist.
    ~CHookedHost() { delete pDialog; }
    bool Open()
    {
        // Announced before the dialog is created, since creating it is what starts the view.
        view.ExpectLaunch();
        pDialog = CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("view-arg"), &library, QString(), QString(), QString(), QString(), nullptr);
        return pDialog != nullptr && view.WaitForLaunch();
    }
    // Returns when the request has been handled or has failed. The window handle is read before
    // sending, and pDialog may be null afterwards.
    void Request(const QString& strType, const QString& strParameter)
    {
        view.Send(static_cast<ml::platform::NativeWindowHandle>(pDialog->winId()),
                  RequestBytes(strType, strParameter));
    }
};
} // namespace

// Most tests bring the library into a known state, edit a material so that the list of edited ids
// is not empty, send one request, and then compare signals, library calls and view events.
// HandedOver comes late in them because it empties the list.
class TestProjectOperations final : public QObject
{
    Q_OBJECT

private slots:
    // In every row B has been edited beforehand, so the list signal reads [B] whichever material
    // is applied. Both signals are expected while the dialog is still visible.
    void applyOrderOfEffects_data()
    {
        QTest::addColumn<QJsonObject>("parameter");
        QTest::addColumn<QStringList>("seen");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("confirm") << ApplyOf("A", "confirm")
                                 << QStringList{"apply A confirm visible", "list [B] confirm visible"}
                                 << true;
        // The operation type is compared exactly: "Confirm" reaches the host unchanged but leaves
        // the dialog open.
        QTest::newRow("Confirm in other letter case")
            << ApplyOf("A", "Confirm") << QStringList{"apply A Confirm visible", "list [B] Confirm visible"}
            << false;
        QTest::newRow("no OperateType") << QJsonObject{{"MaterialId", "A"}}
                                        << QStringList{"apply A  visible", "list [B]  visible"} << false;
        // A value that is not a string counts as empty text, which gives the two spaces in the
        // expected entries.
        QTest::newRow("OperateType a number")
            << QJsonObject{{"MaterialId", "A"}, {"OperateType", 1}}
            << QStringList{"apply A  visible", "list [B]  visible"} << false;
        // Without a material to apply the first signal is left out, but the list is still handed
        // over and the dialog still closes.
        QTest::newRow("confirm, id not in the project")
            << ApplyOf("Z", "confirm") << QStringList{"list [B] confirm visible"} << true;
        QTest::newRow("MaterialId a number") << QJsonObject{{"MaterialId", 5}, {"OperateType", "confirm"}}
                                             << QStringList{"list [B] confirm visible"} << true;
    }

    void applyOrderOfEffects()
    {
        QFETCH(QJsonObject, parameter);
        QFETCH(QStringList, seen);
        QFETCH(bool, hidden);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        QVERIFY(fixture.Library().AddMaterial(Material("B", "Elm")));
        // Edits B and not A, so that the ids in the two signals cannot be confused.
        fixture.Request(kUpdate, UpdateOf(Material("B", "Elm", "blue")));
        // Shown before the request, as otherwise "visible" in the entries could not prove that
        // hiding comes after both signals.
        fixture.Dialog()->show();
        CHostSlots host;
        host.Connect(fixture.Dialog());

        QCOMPARE(fixture.Request(kApply, parameter), std::optional<std::int64_t>(1));
        QCOMPARE(host.listSeen, seen);
        QCOMPARE(fixture.Dialog()->isVisible(), !hidden);
        // Rows whose id finds no material have nothing to compare here.
        if (host.pApplied)
        {
            // The library's own instance, not a copy.
            QCOMPARE(host.pApplied, fixture.Library().Project()->FindInstance("A"));
        }
        // The apply under test has already emptied the list.
        QCOMPARE(HandedOver(fixture), QString());
        // The one entry stems from the update of B that prepared the test; applying is not
        // reported to the library as a change.
        QCOMPARE(fixture.Library().m_listCalls, QStringList{"changed:B"});
    }

    void ignoredApplyRequests_data()
    {
        QTest::addColumn<QString>("parameter");
        QTest::newRow("not JSON") << "confirm";
        // Looks like a valid request inside an array, but the parameter has to be an object.
        QTest::newRow("JSON array") << "[{\"MaterialId\":\"A\",\"OperateType\":\"confirm\"}]";
        QTest::newRow("JSON string") << "\"confirm\"";
        QTest::newRow("empty") << "";
    }

    // An ignored request must have no part of its effects: no signal, no hiding, and no emptying
    // of the list.
    void ignoredApplyRequests()
    {
        QFETCH(QString, parameter);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        // Puts A on the list; finding it there at the end shows that the ignored request did not
        // take it.
        fixture.Request(kUpdate, UpdateOf(Material("A", "Oak", "blue")));
        fixture.Dialog()->show();
        CHostSlots host;
        host.Connect(fixture.Dialog());
        fixture.Request(kApply, parameter);
        QCOMPARE(host.listSeen, QStringList());
        QVERIFY(fixture.Dialog()->isVisible());
        QCOMPARE(HandedOver(fixture), QStringLiteral("A"));
    }

    // Tokens: "u:X" update X, "d:X" delete X (accepted), "x:X" delete X (refused), "a" apply,
    // "c" close; then the ids that the next apply hands over.
    void editedIdList_data()
    {
        // Each row is a small script of requests, which keeps the rules of the list readable side
        // by side.
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("handedOver");
        QTest::newRow("nothing edited") << ""
                                        << "";
        QTest::newRow("three updates of one material listed once") << "u:A u:A u:A"
                                                                   << "A";
        // Updating B again does not move it behind A: the place in the list is that of the first
        // change.
        QTest::newRow("in order of first change") << "u:B u:A u:B"
                                                  << "B,A";
        QTest::newRow("updated, deleted, not listed") << "u:A u:B d:A"
                                                      << "B";
        QTest::newRow("refused deletion keeps the id") << "u:A x:A"
                                                       << "A";
        // C was not edited, so its deletion must leave the entry for A alone.
        QTest::newRow("deletion of an unlisted id") << "u:A d:C"
                                                    << "A";
        QTest::newRow("updated again after deletion") << "u:A d:A u:A"
                                                      << "A";
        QTest::newRow("apply hands over and empties") << "u:A a u:B"
                                                      << "B";
        QTest::newRow("close hands over and empties") << "u:A c u:B"
                                                      << "B";
    }

    void editedIdList()
    {
        QFETCH(QString, script);
        QFETCH(QString, handedOver);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        for (const QString strId : {"A", "B", "C"})
        {
            QVERIFY(fixture.Library().AddMaterial(Material(strId, strId)));
        }
        CDeleteCallback callback;
        fixture.Dialog()->SetDeleteCallback(&callback);
        // Becomes the colour of the next update, so that each update really differs from the state
        // before it.
        int nEdit = 0;
        // The empty script gives no tokens at all, because empty parts are skipped.
        for (const QString& strToken : script.split(' ', Qt::SkipEmptyParts))
        {
            // "u:A" gives "A"; tokens without an id, such as "a", give an empty text that their
            // cases do not use.
            const QString strId = strToken.mid(2);
            switch (strToken.at(0).toLatin1())
            {
            case 'u':
                fixture.Request(kUpdate, UpdateOf(Material(strId, strId, QString::number(++nEdit))));
                break;
            case 'x':
                // Set just before the request. The id stays refused for the rest of the script.
                callback.m_listRefused << strId;
                fixture.Request(kDelete, strId);
                break;
            case 'd':
                fixture.Request(kDelete, strId);
                break;
            case 'a':
                fixture.Request(kApply, ApplyOf(QString(), QString()));
                break;
            case 'c':
                // Hands the list over like an apply; the dialog object lives on and takes the
                // tokens that follow.
                fixture.Request(QStringLiteral("ExitMaterialLibraryDlg"), QStringLiteral("close"));
                break;
            }
        }
        QCOMPARE(HandedOver(fixture), handedOver);
    }

    // What the host is handed when the dialog closes: the edited ids in order of first change,
    // and the view's operation type (the close button's is "close").
    void closeHandsOverTheEditedIds_data()
    {
        QTest::addColumn<QStringList>("updated");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("exitType");
        QTest::addColumn<QString>("handed");
        QTest::newRow("exit, two updates") << QStringList{"B", "A", "B"} << ""
                                           << "close"
                                           << "[B,A] close";
        QTest::newRow("exit with the view's own type") << QStringList{"A"} << ""
                                                       << "cancel"
                                                       << "[A] cancel";
        QTest::newRow("exit, deleted id left out") << QStringList{"A", "B"} << "A"
                                                   << "close"
                                                   << "[B] close";
        QTest::newRow("exit, nothing edited") << QStringList() << ""
                                              << "close"
                                              << "[] close";
        // A null type, as opposed to an empty one, tells the test to click the button instead of
        // sending a request.
        QTest::newRow("close button") << QStringList{"C", "A"} << "" << QString() << "[C,A] close";
    }

    void closeHandsOverTheEditedIds()
    {
        QFETCH(QStringList, updated);
        QFETCH(QString, deleted);
        QFETCH(QString, exitType);
        QFETCH(QString, handed);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        for (const QString strId : {"A", "B", "C"})
        {
            QVERIFY(fixture.Library().AddMaterial(Material(strId, strId)));
        }
        // The rising number changes the colour each time, so the second update of B in the first
        // row is a real change too.
        int nEdit = 0;
        for (const QString& strId : updated)
        {
            fixture.Request(kUpdate, UpdateOf(Material(strId, strId, QString::number(++nEdit))));
        }
        if (!deleted.isEmpty())
        {
            CDeleteCallback callback;
            fixture.Dialog()->SetDeleteCallback(&callback);
            fixture.Request(kDelete, deleted);
            // The callback lives only in this block, so it is taken out of the dialog before it is
            // destroyed.
            fixture.Dialog()->SetDeleteCallback(nullptr);
        }
        QStringList listHanded;
        QObject::connect(fixture.Dialog(), &CMaterialLibApplication::UpdateMaterialsSignal,
                         [&listHanded](QVector<kvt::String> vecIds, const QString& strType) {
                             listHanded << QStringLiteral("[%1] %2").arg(Joined(vecIds), strType);
                         });
        if (exitType.isNull())
        {
            // Found by its object name, and checked before use so that a renamed button fails the
            // test instead of crashing it.
            QToolButton* pClose = fixture.Dialog()->findChild<QToolButton*>(QStringLiteral("closeButton"));
            QVERIFY(pClose);
            pClose->click();
        }
        else
        {
            fixture.Request(QStringLiteral("ExitMaterialLibraryDlg"), exitType);
        }
        // Comparing the whole list also proves that closing emitted the signal exactly once.
        QCOMPARE(listHanded, QStringList{handed});
    }

    // An update puts a new instance in place of the old one. A host that kept the pointer from an
    // apply goes on seeing the material as it was then.
    void updateReplacesTheInstance()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        CHostSlots host;
        host.Connect(fixture.Dialog());
        fixture.Request(kApply, ApplyOf("A", QString()));
        QVERIFY(host.pApplied);
        // A second shared pointer to the old instance, so that it can be compared with what the
        // project holds after the update.
        const kvt::CAppearanceInstancePtr pOld = host.pApplied;

        fixture.Request(kUpdate, UpdateOf(Material("A", "Oak", "blue")));
        QCOMPARE(QString::fromStdString(pOld->GetJson()), Material("A", "Oak"));
        const kvt::CAppearanceInstancePtr pNew = fixture.Library().Project()->FindInstance("A");
        QVERIFY(pNew && pNew != pOld);
        QCOMPARE(QString::fromStdString(pNew->GetJson()), Material("A", "Oak", "blue"));
        // Still one entry: the new instance took the place of the old one and was not added beside
        // it.
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(1));
    }

    // The view names the textures of an updated material; the host's project keeps only the full
    // paths of readable regular files ("-": the member is left out).
    void updateTexturesForTheHost_data()
    {
        // "@dir" stands for the temporary folder, whose name is known only when the test runs.
        QTest::addColumn<QString>("textureFile");
        QTest::addColumn<QString>("kept");
        QTest::newRow("a regular file") << "@dir/wood.png"
                                        << "@dir/wood.png";
        // The expected path has no relative step left, so the host gets a cleaned path and not the
        // text that the view sent.
        QTest::newRow("a regular file through a relative step") << "@dir/sub/../wood.png"
                                                                << "@dir/wood.png";
        QTest::newRow("a device") << "/dev/zero"
                                  << "-";
        QTest::newRow("a process's environment") << "/proc/self/environ"
                                                 << "-";
        // Opening a FIFO for reading blocks until somebody writes to it, so a handler that opened
        // this path without checking its kind would hang the dialog.
        QTest::newRow("a FIFO") << "@dir/fifo.png"
                                << "-";
        QTest::newRow("a folder") << "@dir/sub"
                                  << "-";
        QTest::newRow("a relative path") << "../../../../../../etc/hostname"
                                         << "-";
        QTest::newRow("missing") << "@dir/missing.png"
                                 << "-";
    }

    void updateTexturesForTheHost()
    {
        QFETCH(QString, textureFile);
        QFETCH(QString, kept);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The system's temporary folder may be reached through a symbolic link. Starting from the
        // resolved path keeps the expected text equal to a resolved result.
        const QString strDir = QFileInfo(dir.path()).canonicalFilePath();
        // Needed both by the row that names a folder and by the one that goes through "sub/..",
        // which resolves only if that folder exists.
        QVERIFY(QDir().mkpath(strDir + QStringLiteral("/sub")));
        QFile wood(strDir + QStringLiteral("/wood.png"));
        QVERIFY(wood.open(QIODevice::WriteOnly) && wood.write("wood") == 4);
        // Flushes the content, so the file is complete when the update looks at it.
        wood.close();
        QCOMPARE(::mkfifo(QFile::encodeName(strDir + QStringLiteral("/fifo.png")).constData(), 0600), 0);
        textureFile.replace(QStringLiteral("@dir"), strDir);
        kept.replace(QStringLiteral("@dir"), strDir);

        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // The second member shows that dropping an unsuitable path leaves the rest of the texture
        // object as it was.
        const QJsonObject texture{{QStringLiteral("scale"), 2},
                                  {QStringLiteral("texture_file"), textureFile}};
        const QJsonObject material{{QStringLiteral("id"), QStringLiteral("A")},
                                   {QStringLiteral("name"), QStringLiteral("Oak")},
                                   {QStringLiteral("diffuse_texture"), texture}};
        // The project does not hold A yet, so the update adds it. The reply is 1 even where the
        // path is dropped.
        QCOMPARE(fixture.Request(kUpdate, UpdateOf(Json(material))), std::optional<std::int64_t>(1));
        const kvt::CAppearanceInstancePtr pHeld = fixture.Library().Project()->FindInstance("A");
        QVERIFY(pHeld);
        const QJsonObject held = QJsonDocument::fromJson(QByteArray::fromStdString(pHeld->GetJson()))
                                     .object()
                                     .value("diffuse_texture")
                                     .toObject();
        QCOMPARE(held.value(QStringLiteral("scale")).toInt(), 2);
        if (kept == QLatin1String("-"))
        {
            // The member must be missing altogether; an empty string in its place would fail here.
            QVERIFY(!held.contains(QStringLiteral("texture_file")));
        }
        else
        {
            QCOMPARE(held.value(QStringLiteral("texture_file")).toString(), kept);
        }
    }

    // The project holds A (red); what an update does to the project, the host and the list.
    void updateEffects_data()
    {
        // A row with blue was taken by the project. A row that stays red was refused and must then
        // show no library call and no edited id either.
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<QString>("colorOfA");
        QTest::addColumn<bool>("holdsN");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QString>("handedOver");
        QTest::newRow("replaces a held material") << Json(UpdateOf(Material("A", "Oak", "blue"))) << "blue"
                                                  << false << QStringList{"changed:A"} << "A";
        // A stays red because the update concerns N, which is added and then reported and listed
        // like any changed material.
        QTest::newRow("adds an id the project does not hold")
            << Json(UpdateOf(Material("N", "New"))) << "red" << true << QStringList{"changed:N"} << "N";
        // The property type matters only for the registry, so a wrong or missing one does not keep
        // the material out of the project.
        QTest::newRow("PropertyType a number")
            << Json({{"MaterialJson", Material("A", "Oak", "blue")}, {"PropertyType", 3}}) << "blue" << false
            << QStringList{"changed:A"} << "A";
        QTest::newRow("no PropertyType") << Json({{"MaterialJson", Material("A", "Oak", "blue")}}) << "blue"
                                         << false << QStringList{"changed:A"} << "A";
        QTest::newRow("material with an empty id")
            << Json(UpdateOf(Material("", "Oak", "blue"))) << "red" << false << QStringList() << "";
        // The model needs a name. Without one even an update for a known id is refused as a whole,
        // and the colour is not taken over.
        QTest::newRow("material without a name") << Json(UpdateOf(Json({{"id", "A"}, {"color", "blue"}})))
                                                 << "red" << false << QStringList() << "";
        QTest::newRow("material text that is no JSON")
            << Json(UpdateOf("{\"id\":\"A\",")) << "red" << false << QStringList() << "";
        // The material has to arrive as text; the same content as a nested object is not accepted.
        QTest::newRow("MaterialJson an object, not text")
            << Json({{"MaterialJson", QJsonObject{{"id", "A"}, {"name", "Oak"}, {"color", "blue"}}},
                     {"PropertyType", "color"}})
            << "red" << false << QStringList() << "";
        QTest::newRow("parameter no JSON") << "MaterialJson"
                                           << "red" << false << QStringList() << "";
        QTest::newRow("parameter a JSON array") << "[" + Json(UpdateOf(Material("A", "Oak", "blue"))) + "]"
                                                << "red" << false << QStringList() << "";
    }

    void updateEffects()
    {
        QFETCH(QString, parameter);
        QFETCH(QString, colorOfA);
        QFETCH(bool, holdsN);
        QFETCH(QStringList, calls);
        QFETCH(QString, handedOver);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        // Refused updates are answered with 1 as well, so the reply cannot be used to tell the
        // outcome.
        QCOMPARE(fixture.Request(kUpdate, parameter), std::optional<std::int64_t>(1));
        const kvt::CAppearanceLibraryPtr pProject = fixture.Library().Project();
        // Compares the full text and not just the colour, so a change that was taken only in part
        // would show.
        QCOMPARE(QString::fromStdString(pProject->FindInstance("A")->GetJson()),
                 Material("A", "Oak", colorOfA));
        QCOMPARE(bool(pProject->FindInstance("N")), holdsN);
        QCOMPARE(fixture.Library().m_listCalls, calls);
        QCOMPARE(HandedOver(fixture), handedOver);
        // An update is never answered.
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Marker"), QString());
        // The event goes out after the requests above, so once it has arrived, answers to them
        // would be among the received messages too.
        QVERIFY(fixture.WaitForEvent(QStringLiteral("Marker")));
        for (const CFakeViewProcess::CMessage& message : fixture.View().Received())
        {
            // Also covers the apply that HandedOver sent: neither request may have produced an
            // event.
            QCOMPARE(message.Json().value("Parameter1").toString(), QStringLiteral("Marker"));
        }
    }

    // A is registered as "Oak"; whether "Oak" and "Elm" are free after the update.
    void updateAndNames_data()
    {
        // The registry and the project are separate: the first two columns tell which names are
        // taken in the registry, the last what the project holds.
        QTest::addColumn<QJsonObject>("parameter");
        QTest::addColumn<bool>("oakFree");
        QTest::addColumn<bool>("elmFree");
        QTest::addColumn<QString>("colorOfA");
        QTest::newRow("renaming frees the old name")
            << UpdateOf(Material("A", "Elm", "blue"), "name") << true << false << "blue";
        // The project takes the new name along with the colour, yet the registry keeps "Oak" for A
        // and knows nothing of "Elm".
        QTest::newRow("other property keeps the registry")
            << UpdateOf(Material("A", "Elm", "blue"), "color") << false << true << "blue";
        QTest::newRow("Name in other letter case is another property")
            << UpdateOf(Material("A", "Elm", "blue"), "Name") << false << true << "blue";
        // The appearance model refuses it, but the renaming stays.
        QTest::newRow("renaming without id registers under the empty id")
            << UpdateOf(Json({{"name", "Elm"}}), "name") << false << false << "red";
        // The array holds a valid material, but neither the registry nor the project may act on
        // it.
        QTest::newRow("renaming whose material is no JSON object changes nothing")
            << UpdateOf("[" + Material("A", "Elm", "blue") + "]", "name") << false << true << "red";
        // Afterwards neither name is taken: the old registration is given up although the model
        // refuses the material.
        QTest::newRow("renaming with a name that is no text")
            << UpdateOf(Json({{"id", "A"}, {"name", 7}}), "name") << true << true << "red";
    }

    void updateAndNames()
    {
        QFETCH(QJsonObject, parameter);
        QFETCH(bool, oakFree);
        QFETCH(bool, elmFree);
        QFETCH(QString, colorOfA);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        // Uses the same id as the material, so that a renaming of A replaces this entry instead of
        // adding one.
        RegisterName(fixture, "A", "Oak");
        fixture.Request(kUpdate, parameter);
        // In every row that is taken the material is sent as "Elm" in blue, so a red result also
        // means the old name.
        QCOMPARE(QString::fromStdString(fixture.Library().Project()->FindInstance("A")->GetJson()),
                 Material("A", colorOfA == "red" ? "Oak" : "Elm", colorOfA));
        // Each question registers a probe under the name asked for. The two names have different
        // bases, so the first question cannot influence the second.
        QCOMPARE(NameIsFree(fixture, "Oak"), oakFree);
        QCOMPARE(NameIsFree(fixture, "Elm"), elmFree);
    }

    // The renaming takes effect in the registry even when there is no library to update. The host
    // is then told nothing and no id is listed.
    void updateWithoutProjectLibraryKeepsTheRenaming()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        RegisterName(fixture, "A", "Oak");
        // Removed after the name was registered, so the update meets a filled registry and a
        // missing library.
        fixture.Library().GetMaterialManager()->RemoveUserAppearanceLibrary("Customer Library");
        fixture.Request(kUpdate, UpdateOf(Material("A", "Elm"), "name"));
        QCOMPARE(fixture.Library().m_listCalls, QStringList());
        QCOMPARE(HandedOver(fixture), QString());
        QVERIFY(NameIsFree(fixture, "Oak"));
    }

    // A is in the project, registered as "Oak" and edited.
    void deleteAnswers_data()
    {
        // The flag is the view's answer. The last two columns show whether the name and the mark
        // as edited were given up, which belongs to an accepted deletion of A itself.
        QTest::addColumn<QString>("parameter");
        QTest::addColumn<bool>("withCallback");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("oakFree");
        QTest::addColumn<QString>("handedOver");
        QTest::newRow("no callback") << "A" << false << false << "true" << true << "";
        QTest::newRow("accepting callback") << "A" << true << false << "true" << true << "";
        QTest::newRow("refusing callback") << "A" << true << true << "false" << false << "A";
        // The parameter is used as the id just as it is and is not parsed, so A keeps its name and
        // its place in the list.
        QTest::newRow("JSON text is the id")
            << "{\"MaterialId\":\"A\"}" << true << false << "true" << false << "A";
        QTest::newRow("empty id") << "" << true << false << "true" << false << "A";
        // Answered like a successful deletion, though nothing that belongs to A is touched.
        QTest::newRow("id not in the project") << "Z" << true << false << "true" << false << "A";
    }

    void deleteAnswers()
    {
        QFETCH(QString, parameter);
        QFETCH(bool, withCallback);
        QFETCH(bool, refuse);
        QFETCH(QString, flag);
        QFETCH(bool, oakFree);
        QFETCH(QString, handedOver);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        RegisterName(fixture, "A", "Oak");
        fixture.Request(kUpdate, UpdateOf(Material("A", "Oak", "blue")));
        CDeleteCallback callback;
        if (refuse)
        {
            // Refuses whatever id the row sends, so the row needs no list of its own.
            callback.m_listRefused << parameter;
        }
        if (withCallback)
        {
            // Without a callback nobody is asked, and the deletion goes ahead.
            fixture.Dialog()->SetDeleteCallback(&callback);
        }

        QCOMPARE(fixture.Request(kDelete, parameter), std::optional<std::int64_t>(1));
        const std::optional<QString> answer = fixture.WaitForEvent(kDeleteEvent);
        QVERIFY(answer);
        // Both members are JSON strings.
        QCOMPARE(QJsonDocument::fromJson(answer->toUtf8()).object(),
                 QJsonObject({{"MaterialId", parameter}, {"DeleteFlag", flag}}));
        // Asked once, with the id exactly as the view sent it, and also for an empty or unknown
        // id.
        QCOMPARE(callback.m_listAsked, withCallback ? QStringList{parameter} : QStringList());
        QStringList listCalls{"changed:A"};
        if (!refuse)
        {
            // The library is told of each deletion that was not refused, even when the project
            // held no such material.
            listCalls << "deleted:" + parameter;
        }
        QCOMPARE(fixture.Library().m_listCalls, listCalls);
        // Asked only now, because the probe itself takes the name "Oak".
        QCOMPARE(NameIsFree(fixture, "Oak"), oakFree);
        QCOMPARE(HandedOver(fixture), handedOver);
        QCOMPARE(fixture.EventCount(kDeleteEvent), 1);
    }

    // Once told of a deletion, a host may keep the GUI thread busy for long. The test holds it
    // inside that call and expects the view to receive the answer all the same.
    void hostIsToldOfTheDeletionAfterTheAnswerLeft()
    {
        CHookedHost host;
        QVERIFY(host.Open());
        bool bAnswerArrived = false;
        int nCalls = 0;
        host.library.m_fnDeleted = [&](const QString&) {
            ++nCalls;
            // The GUI thread stays here, so only an answer already handed to the transport's
            // worker can reach the view meanwhile.
            QDeadlineTimer deadline(10000);
            // Looks for the answer every 5 ms without running an event loop, for at most ten
            // seconds. An answer queued behind the host's call would not arrive in that time.
            while (!bAnswerArrived && !deadline.hasExpired())
            {
                bAnswerArrived = host.view.WaitForMessage(
                    [](const CFakeViewProcess::CMessage& message) {
                        return message.Json().value("Parameter1").toString() == kDeleteEvent;
                    },
                    nullptr, 0);
                QThread::msleep(5);
            }
        };
        host.Request(kDelete, QStringLiteral("A"));
        // The request returns after the hook has run, so the count can be read directly.
        QCOMPARE(nCalls, 1);
        QVERIFY(bAnswerArrived);
    }

    // The host deletes the dialog from one of its calls; the handler must not touch it after.
    void hostDeletesTheDialog_data()
    {
        // "where" names the host call that deletes the dialog; the other two columns form the
        // request that leads there.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameter");
        QTest::newRow("ApplyMaterialSignal") << "apply" << kApply << Json(ApplyOf("A", "confirm"));
        QTest::newRow("UpdateMaterialsSignal") << "list" << kApply << Json(ApplyOf("A", "confirm"));
        QTest::newRow("IsDeleteRefused") << "callback" << kDelete << "A";
        QTest::newRow("OnMaterialChanged")
            << "changed" << kUpdate << Json(UpdateOf(Material("A", "Elm"), "name"));
        // The copy is told to the host before its answer goes to the view.
        QTest::newRow("OnMaterialChanged of a copy") << "changed" << kCopy << Material("A", "Oak");
    }

    // After each call to the host the handler must check whether the dialog still exists. What is
    // left to do, such as hiding it, emitting the second signal or sending an answer, has to be
    // dropped.
    void hostDeletesTheDialog()
    {
        QFETCH(QString, where);
        QFETCH(QString, type);
        QFETCH(QString, parameter);
        CHookedHost host;
        QVERIFY(host.Open());
        host.pDialog->show();
        // Deletes through the guarded pointer, which becomes null at once.
        const auto deleteDialog = [&host] { delete host.pDialog; };
        CHostSlots hostSlots;
        hostSlots.Connect(host.pDialog);
        CDeleteCallback callback;
        host.pDialog->SetDeleteCallback(&callback);
        if (where == "apply")
        {
            hostSlots.fnInApply = deleteDialog;
        }
        else if (where == "list")
        {
            hostSlots.fnInUpdate = deleteDialog;
        }
        else if (where == "callback")
        {
            callback.m_fnInside = deleteDialog;
        }
        else
        {
            // Wrapped because this hook takes the id and deleteDialog takes no argument.
            host.library.m_fnChanged = [&](const QString&) { deleteDialog(); };
        }
        host.Request(type, parameter);
        // Control only gets here if the handler came back without using the deleted dialog.
        QVERIFY(host.pDialog.isNull());
        // Called without arguments, this asks for the existing instance; the deletion must have
        // cleared it so that a new dialog can be made.
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
        // The view still has to hear that its window is gone, although the dialog went away in the
        // middle of a request.
        QVERIFY(host.view.WaitForMessageType(QStringLiteral("DeleteWindow")));
    }

    // A handler that fails with an exception is logged with its request type; the dialog and the
    // host go on, and the next request is answered.
    void failingHandlerLeavesTheDialogRunning_data()
    {
        // One failure comes from the library and one from the delete callback, so two different
        // handlers are covered.
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("parameter");
        QTest::newRow("OnMaterialChanged")
            << "changed" << kUpdate << Json(UpdateOf(Material("A", "Elm"), "name"));
        QTest::newRow("IsDeleteRefused") << "callback" << kDelete << "A";
    }

    // An exception from the host's code has to be caught around the handler. If it escaped into
    // Qt's event handling, the program could not be expected to go on.
    void failingHandlerLeavesTheDialogRunning()
    {
        QFETCH(QString, where);
        QFETCH(QString, type);
        QFETCH(QString, parameter);
        CHookedHost host;
        QVERIFY(host.Open());
        CDeleteCallback callback;
        host.pDialog->SetDeleteCallback(&callback);
        const auto fail = [] { throw std::runtime_error("the host failed"); };
        if (where == "changed")
        {
            host.library.m_fnChanged = [&](const QString&) { fail(); };
        }
        else
        {
            callback.m_fnInside = fail;
        }
        // Must be announced before the request. Qt Test also fails the test when the message does
        // not appear, so this checks the log entry with its request type.
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable(QStringLiteral("request %1 failed: the host failed").arg(type)));
        // The sender gets the normal reply even though the handler failed.
        QCOMPARE(host.view.Send(static_cast<ml::platform::NativeWindowHandle>(host.pDialog->winId()),
                                RequestBytes(type, parameter)),
                 std::optional<std::int64_t>(1));
        // This hook would fail again at the next change; the callback's hook has already emptied
        // itself.
        host.library.m_fnChanged = nullptr;

        QVERIFY(host.pDialog);
        // Any request that is answered would do; this one shows that the answer still travels all
        // the way to the view.
        host.Request(QStringLiteral("CheckMaterialName"),
                     Json({{"MaterialId", "n"}, {"MaterialName", "Ash"}}));
        QVERIFY(host.view.WaitForMessage([](const CFakeViewProcess::CMessage& message) {
            return message.Json().value("Parameter1").toString() == QLatin1String("ModifyMaterialNameEvent");
        }));
    }

    // While the host is being asked about A, a second view connection renames B. The deletion must
    // afterwards go on with the current state and not with one remembered from before the
    // question.
    void requestsInsideTheDeleteCallback()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        QVERIFY(fixture.Library().AddMaterial(Material("B", "Ash")));
        RegisterName(fixture, "A", "Oak");
        RegisterName(fixture, "B", "Ash");
        fixture.Request(kUpdate, UpdateOf(Material("A", "Oak", "blue")));
        CDeleteCallback callback;
        std::optional<std::int64_t> nNestedResult;
        const ml::platform::NativeWindowHandle hDialog = fixture.DialogWindow();
        callback.m_fnInside = [&] {
            // Returns only when the nested update has been handled, so it lies completely inside
            // the deletion of A.
            nNestedResult = SendInNestedLoop(
                hDialog, RequestBytes(kUpdate, Json(UpdateOf(Material("B", "Elm"), "name"))));
        };
        fixture.Dialog()->SetDeleteCallback(&callback);

        QCOMPARE(fixture.Request(kDelete, QStringLiteral("A")), std::optional<std::int64_t>(1));
        QCOMPARE(nNestedResult, std::optional<std::int64_t>(1));
        // The nested change stands between the two entries for A, which proves that it was handled
        // during the question and not put off.
        QCOMPARE(fixture.Library().m_listCalls, QStringList({"changed:A", "changed:B", "deleted:A"}));
        QCOMPARE(fixture.WaitForEventObject(kDeleteEvent).value_or(QJsonObject()),
                 QJsonObject({{"MaterialId", "A"}, {"DeleteFlag", "true"}}));
        // The list was A, then A and B during the question. The deletion takes out A alone and
        // must not lose B.
        QCOMPARE(HandedOver(fixture), QStringLiteral("B"));
        // "Oak" was released by the deletion and "Ash" by the nested renaming, while "Elm" now
        // belongs to B.
        QVERIFY(NameIsFree(fixture, "Oak"));
        QVERIFY(NameIsFree(fixture, "Ash"));
        QVERIFY(!NameIsFree(fixture, "Elm"));
        QCOMPARE(QString::fromStdString(fixture.Library().Project()->FindInstance("B")->GetName()),
                 QStringLiteral("Elm"));
        QVERIFY(!fixture.Library().Project()->FindInstance("A"));
        QCOMPARE(fixture.EventCount(kDeleteEvent), 1);
    }

    // A is edited; the host's slot waits in a nested event loop in which the view sends more
    // ("u:X" update X, "d:X" delete X, "a" apply). Every list the host saw, then the next one.
    void requestsInsideTheApplySlots_data()
    {
        // "lists" holds each list that the host saw, in the order of the signals, and "next" what
        // an apply after all of this still hands over.
        QTest::addColumn<QString>("slot");
        QTest::addColumn<QStringList>("nested");
        QTest::addColumn<QStringList>("lists");
        QTest::addColumn<QString>("next");
        QTest::newRow("update inside the list's slot")
            << "list" << QStringList{"u:B"} << QStringList{"A"} << "B";
        // The nested apply sees A again, since the outer one has not emptied the list yet. B is
        // added after that and is kept for the next apply.
        QTest::newRow("apply, then update inside the list's slot")
            << "list" << QStringList{"a", "u:B"} << QStringList{"A", "A"} << "B";
        // The field still holds the list while the host's slot runs.
        QTest::newRow("update, then apply inside the list's slot")
            << "list" << QStringList{"u:B", "a"} << QStringList{"A", "A,B"} << "";
        // The host has already received A. Its deletion inside the slot must not bring it back, so
        // nothing is left over.
        QTest::newRow("delete inside the list's slot")
            << "list" << QStringList{"d:A"} << QStringList{"A"} << "";
        // The material's signal comes before the list's, so B is added in time and goes out
        // together with A.
        QTest::newRow("update inside the material's slot")
            << "apply" << QStringList{"u:B"} << QStringList{"A,B"} << "";
    }

    void requestsInsideTheApplySlots()
    {
        QFETCH(QString, slot);
        QFETCH(QStringList, nested);
        QFETCH(QStringList, lists);
        QFETCH(QString, next);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QVERIFY(fixture.Library().AddMaterial(Material("A", "Oak")));
        QVERIFY(fixture.Library().AddMaterial(Material("B", "Ash")));
        fixture.Request(kUpdate, UpdateOf(Material("A", "Oak", "blue")));
        const ml::platform::NativeWindowHandle hDialog = fixture.DialogWindow();
        int nHandled = 0;
        // Sends the tokens one after the other, each in an event loop of its own, so the second
        // request starts only after the first one was handled.
        const auto sendNested = [&] {
            for (const QString& strToken : nested)
            {
                const QString strId = strToken.mid(2);
                // "u:B" becomes an update and "d:A" a deletion; anything else is an apply with an
                // empty id, which hands over the list without a material.
                const QByteArray baBytes =
                    strToken.startsWith('u')
                        ? RequestBytes(kUpdate, Json(UpdateOf(Material(strId, strId, "blue"))))
                    : strToken.startsWith('d') ? RequestBytes(kDelete, strId)
                                               : RequestBytes(kApply, Json(ApplyOf(QString(), "nested")));
                // Counts only requests that the dialog answered with 1; a time-out or a failed
                // connection leaves the count short.
                nHandled += SendInNestedLoop(hDialog, baBytes) == std::optional<std::int64_t>(1) ? 1 : 0;
            }
        };
        QStringList listLists;
        // Connected before the host's slots, because slots run in the order of connection. The
        // outer list is thus noted before the nested requests start; the other way round "A,B"
        // would be noted ahead of "A".
        connect(fixture.Dialog(), &CMaterialLibApplication::UpdateMaterialsSignal,
                [&](QVector<kvt::String> vecIds, const QString&) { listLists << Joined(vecIds); });
        CHostSlots host;
        (slot == "list" ? host.fnInUpdate : host.fnInApply) = sendNested;
        host.Connect(fixture.Dialog());

        fixture.Request(kApply, ApplyOf("A", "confirm"));
        // Each nested request was handled while the slot waited.
        QCOMPARE(nHandled, nested.size());
        QCOMPARE(listLists, lists);
        // Proves that the outer apply, when it finally empties the list, takes out only what was
        // handed over and keeps an id added in the meantime.
        QCOMPARE(HandedOver(fixture), next);
    }
};

// Creates the application object that the dialog's widgets and the nested event loops need.
QTEST_MAIN(TestProjectOperations)
#include "tst_ProjectOperations.moc"
