// The whole system: the demo host opens the dialog, the dialog starts the real library view, and
// the view's script does what a user would; the host's JSON log and saved project show the effect.

#include "CDemoRun.h"
#include "ProcessGone.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The sample system library's Chinese "Oak".
const QString kOak = QString::fromUtf8("橡木");

// Distinct material ids from the OnMaterialChanged events, in order of first appearance: events
// for A, A, B give A, B. The tests read a size of 1 as "one material, however often it changed",
// and twoCopies takes index 0 as the first copy and index 1 as the second, so the order must be
// kept.
QStringList ChangedIds(const CDemoRun& run)
{
    QStringList listIds;
    for (const QJsonObject& event : run.Events(QStringLiteral("OnMaterialChanged")))
    {
        const QString strId = event.value(QStringLiteral("materialId")).toString();
        if (!listIds.contains(strId))
        {
            listIds.append(strId);
        }
    }
    return listIds;
}

QString Name(const QJsonObject& material)
{
    return material.value(QStringLiteral("name")).toString();
}

// A missing or malformed texture entry ends as an empty string, because toObject() and toString()
// fall back to empty values; the caller's absolute path check then fails on it.
QString DiffuseTexture(const QJsonObject& material)
{
    return material.value(QStringLiteral("diffuse_texture"))
        .toObject()
        .value(QStringLiteral("texture_file"))
        .toString();
}

// A missing field or a value that is no array gives an empty list, the same as an empty array
// does.
QStringList Strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
    {
        list.append(item.toString());
    }
    return list;
}

// True for 32 lower-case hex digits without braces or hyphens. Ids of the sample project, such as
// "proj-0001", do not match, so the check tells a newly made id from one that was there before.
bool IsNewId(const QString& strId)
{
    static const QRegularExpression kHex32(QStringLiteral("^[0-9a-f]{32}$"));
    return kHex32.match(strId).hasMatch();
}

// Clicks the host's "Material library…" button, as a user reopening the dialog would.
bool ClickOpenButton()
{
    // The title pattern is anchored at both ends, so a window that merely contains these words in
    // its title does not match.
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                  QStringLiteral("^Material library demo host$")});
    // waitForFinished() is also false when xdotool cannot be started, so a machine without it
    // fails the test here.
    if (!search.waitForFinished(10000))
    {
        return false;
    }
    // xdotool prints one window id per line and the first is taken. With no match the output is
    // empty, the split gives one empty string, and the check below returns false.
    const QString strWindow =
        QString::fromLatin1(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0);
    if (strWindow.isEmpty())
    {
        return false;
    }
    // The button is the first widget of the host's window, at its top left.
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow,
                              QStringLiteral("40"), QStringLiteral("18"), QStringLiteral("click"),
                              QStringLiteral("1")}) == 0;
}
} // namespace

// A macro and not a function: QVERIFY2 returns from the function it stands in, so it has to expand
// inside the test to end it. The argument is evaluated twice, so pass a plain variable. The
// message is the host's error text.
#define VERIFY_SCRIPT(run) QVERIFY2((run).WaitForScript(), qPrintable((run).ErrorText()))
// Ends the host and checks that it left with 0 and wrote nothing but events to standard output.
// The project is written when the host leaves, so SavedProject() belongs after this macro. The
// do/while makes the two checks one statement that takes a semicolon.
#define VERIFY_FINISHED(run)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        QCOMPARE((run).Finish(), 0);                                                                         \
        QVERIFY2((run).StrayLines().isEmpty(), qPrintable((run).StrayLines().join(QLatin1Char('\n'))));      \
    } while (false)

// Each test builds a view script, runs it through CDemoRun, and then compares the event log and
// the saved project. The sample project starts with proj-0001 "Signal Red", proj-0002 "Ocean Blue"
// and proj-0003 "Matte Graphite"; the expected ids and counts below rest on these three.
class TestEndToEnd final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void handshake_data();
    void handshake();
    void twoCopies_data();
    void twoCopies();
    void renameThroughNameCheck_data();
    void renameThroughNameCheck();
    void editThenApply();
    void deleteRefusedThenAccepted_data();
    void deleteRefusedThenAccepted();
    void favoritesAcrossRestart();
    void applyConfirmHides();
    void closeAndReopen();
    void killedViewIsRestartedOnReopen();
    void viewLeavesWithHost_data();
    void viewLeavesWithHost();

private:
    QString Folder() const { return m_pDir->path(); }

    // Replaced by init(), which deletes the previous folder with its contents. The runs are locals
    // of the test functions, so they are gone before their folder is.
    std::unique_ptr<QTemporaryDir> m_pDir;
};

// Qt Test calls this before every data row as well as every test function, so no row sees
// favourites or materials left by another. When the check fails, the test function is not run.
void TestEndToEnd::init()
{
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
}

void TestEndToEnd::handshake_data()
{
    QTest::addColumn<QStringList>("arguments");
    // The empty list leaves --options out altogether; the other row passes a JSON text with it.
    QTest::newRow("7 arguments") << QStringList();
    QTest::newRow("8 arguments, dark theme")
        << QStringList{QStringLiteral("--options"), QStringLiteral("{\"Theme\":\"dark\"}")};
}

// The script only looks at materials and changes none, so the log must hold the opening of the
// dialog and no other event. Names with a space are quoted in the script.
void TestEndToEnd::handshake()
{
    QFETCH(QStringList, arguments);
    CDemoRun run(Folder());
    QVERIFY(
        run.Start({QStringLiteral("expect system ") + kOak, QStringLiteral("expect project \"Signal Red\""),
                   QStringLiteral("expect project \"Matte Graphite\"")},
                  arguments));
    VERIFY_SCRIPT(run);
    VERIFY_FINISHED(run);
    QCOMPARE(run.EventNames(), QStringList{QStringLiteral("DialogShown")});
    // QMap returns its keys sorted, so the expected ids must be listed in ascending order.
    QCOMPARE(run.SavedProject().keys(), (QStringList{QStringLiteral("proj-0001"), QStringLiteral("proj-0002"),
                                                     QStringLiteral("proj-0003")}));
}

// Two ways to the same result: the second step either adds the system material again or duplicates
// the project's copy. Both must yield the name with "_1", since the plain one is taken.
void TestEndToEnd::twoCopies_data()
{
    QTest::addColumn<QString>("second");
    QTest::newRow("added twice") << QStringLiteral("add system ") + kOak;
    QTest::newRow("duplicated") << QStringLiteral("duplicate project ") + kOak;
}

void TestEndToEnd::twoCopies()
{
    QFETCH(QString, second);
    CDemoRun run(Folder());
    QVERIFY(run.Start({QStringLiteral("add system ") + kOak, second,
                       QStringLiteral("expect project ") + kOak + QStringLiteral("_1")}));
    VERIFY_SCRIPT(run);
    VERIFY_FINISHED(run);

    const QStringList listIds = ChangedIds(run);
    QCOMPARE(listIds.size(), 2);
    const QMap<QString, QJsonObject> mapSaved = run.SavedProject();
    // The three materials of the sample project plus the two copies.
    QCOMPARE(mapSaved.size(), 5);
    // The ids are in order of first change, so index 0 is the material from the first "add" and
    // index 1 the one from the second step. The size check above keeps both indexes in range.
    const QJsonObject first = mapSaved.value(listIds.at(0));
    const QJsonObject copy = mapSaved.value(listIds.at(1));
    QCOMPARE(Name(first), kOak);
    QCOMPARE(Name(copy), kOak + QStringLiteral("_1"));
    QCOMPARE(copy.value(QStringLiteral("category")), first.value(QStringLiteral("category")));
    QCOMPARE(copy.value(QStringLiteral("base_color")), first.value(QStringLiteral("base_color")));
    for (const QString& strId : listIds)
    {
        QVERIFY2(IsNewId(strId), qPrintable(strId));
        // A project material names its texture copy by its full path.
        const QString strTexture = DiffuseTexture(mapSaved.value(strId));
        QVERIFY2(QDir::isAbsolutePath(strTexture) && QFile::exists(strTexture), qPrintable(strTexture));
    }
}

void TestEndToEnd::renameThroughNameCheck_data()
{
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("granted");
    QTest::newRow("free name") << QStringLiteral("Oak Floor") << QStringLiteral("Oak Floor");
    // "Signal Red" belongs to proj-0001, so the request is granted as "Signal Red_1".
    QTest::newRow("name of another project material")
        << QStringLiteral("Signal Red") << QStringLiteral("Signal Red_1");
}

// The script renames the fresh copy and then expects the granted name. That the old name is absent
// shows that the material was renamed and not copied.
void TestEndToEnd::renameThroughNameCheck()
{
    QFETCH(QString, asked);
    QFETCH(QString, granted);
    CDemoRun run(Folder());
    QVERIFY(run.Start(
        {QStringLiteral("add system ") + kOak, QStringLiteral("rename project %1 \"%2\"").arg(kOak, asked),
         QStringLiteral("expect project \"%1\"").arg(granted), QStringLiteral("absent project ") + kOak}));
    VERIFY_SCRIPT(run);
    VERIFY_FINISHED(run);

    const QStringList listIds = ChangedIds(run);
    // Adding and renaming both concern one id: a rename keeps the material's identity.
    QCOMPARE(listIds.size(), 1);
    const QMap<QString, QJsonObject> mapSaved = run.SavedProject();
    QCOMPARE(Name(mapSaved.value(listIds.first())), granted);
    // The material that had the name first keeps it; the suffix goes to the newcomer.
    QCOMPARE(Name(mapSaved.value(QStringLiteral("proj-0001"))), QStringLiteral("Signal Red"));
}

// Adds a material, edits two of its properties and applies it twice, to show what the host is told
// at each apply and that both edits reach the saved project.
void TestEndToEnd::editThenApply()
{
    CDemoRun run(Folder());
    QVERIFY(run.Start({QStringLiteral("add system ") + kOak,
                       QStringLiteral("edit project %1 color 0.2 0.4 0.8").arg(kOak),
                       QStringLiteral("edit project %1 roughness 0.25").arg(kOak),
                       QStringLiteral("apply project %1 apply").arg(kOak),
                       QStringLiteral("apply project %1 apply").arg(kOak)}));
    VERIFY_SCRIPT(run);
    // WaitForScript() follows the script's end, not the host's events, so both signals are awaited
    // before the host is ended.
    QVERIFY(run.WaitForEvents(QStringLiteral("UpdateMaterialsSignal"), 2));
    VERIFY_FINISHED(run);

    const QStringList listIds = ChangedIds(run);
    QCOMPARE(listIds.size(), 1);
    const QString strId = listIds.first();
    const QVector<QJsonObject> vecApplied = run.Events(QStringLiteral("ApplyMaterialSignal"));
    QCOMPARE(vecApplied.size(), 2);
    QCOMPARE(vecApplied.first().value(QStringLiteral("materialId")).toString(), strId);
    QCOMPARE(vecApplied.first().value(QStringLiteral("operateType")).toString(), QStringLiteral("apply"));
    // Two edits of one material are one entry; the host, once told, is not told again.
    const QVector<QJsonObject> vecUpdates = run.Events(QStringLiteral("UpdateMaterialsSignal"));
    QCOMPARE(vecUpdates.size(), 2);
    QCOMPARE(Strings(vecUpdates.at(0).value(QStringLiteral("editedMatIdList"))), QStringList{strId});
    QCOMPARE(vecUpdates.at(0).value(QStringLiteral("operateType")).toString(), QStringLiteral("apply"));
    QCOMPARE(Strings(vecUpdates.at(1).value(QStringLiteral("editedMatIdList"))), QStringList());

    const QJsonObject material = run.SavedProject().value(strId);
    const QJsonArray color = material.value(QStringLiteral("base_color")).toArray();
    QCOMPARE(color.size(), 3);
    // 0.2, 0.4 and 0.8 are 51, 102 and 204 of 255, so even a colour rounded to 8-bit steps stays
    // within the tolerance.
    QVERIFY(qAbs(color.at(0).toDouble() - 0.2) < 1e-3 && qAbs(color.at(1).toDouble() - 0.4) < 1e-3 &&
            qAbs(color.at(2).toDouble() - 0.8) < 1e-3);
    QVERIFY(qAbs(material.value(QStringLiteral("roughness")).toDouble() - 0.25) < 1e-3);
}

// Two grounds for a refusal: the host was started with the id on its list, or a script line put in
// front has applied the material. "arguments" goes to the host, "before" to the start of the
// script.
void TestEndToEnd::deleteRefusedThenAccepted_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("before");
    QTest::newRow("refused by the host's list")
        << QStringList{QStringLiteral("--refuse-delete"), QStringLiteral("proj-0001")} << QStringList();
    QTest::newRow("the applied material")
        << QStringList() << QStringList{QStringLiteral("apply project \"Signal Red\" apply")};
}

// Tries to delete "Signal Red" (proj-0001), which must stay, then "Matte Graphite" (proj-0003),
// which must go. The second deletion shows that a refusal does not block later ones.
void TestEndToEnd::deleteRefusedThenAccepted()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, before);
    CDemoRun run(Folder());
    QVERIFY(run.Start(before + QStringList{QStringLiteral("delete project \"Signal Red\""),
                                           QStringLiteral("expect project \"Signal Red\""),
                                           QStringLiteral("delete project \"Matte Graphite\""),
                                           QStringLiteral("absent project \"Matte Graphite\"")},
                      arguments));
    VERIFY_SCRIPT(run);
    VERIFY_FINISHED(run);

    // The host is asked once per deletion, in script order, so index 0 is the refused one and
    // index 1 the accepted one.
    const QVector<QJsonObject> vecAsked = run.Events(QStringLiteral("IsDeleteRefused"));
    QCOMPARE(vecAsked.size(), 2);
    QCOMPARE(vecAsked.at(0).value(QStringLiteral("materialId")).toString(), QStringLiteral("proj-0001"));
    QCOMPARE(vecAsked.at(0).value(QStringLiteral("refused")).toBool(), true);
    QCOMPARE(vecAsked.at(1).value(QStringLiteral("materialId")).toString(), QStringLiteral("proj-0003"));
    QCOMPARE(vecAsked.at(1).value(QStringLiteral("refused")).toBool(), false);
    // The refused deletion must not be reported as done: only proj-0003 appears.
    const QVector<QJsonObject> vecDeleted = run.Events(QStringLiteral("OnMaterialDeleted"));
    QCOMPARE(vecDeleted.size(), 1);
    QCOMPARE(vecDeleted.first().value(QStringLiteral("materialId")).toString(), QStringLiteral("proj-0003"));
    const QMap<QString, QJsonObject> mapSaved = run.SavedProject();
    QVERIFY(mapSaved.contains(QStringLiteral("proj-0001")));
    QVERIFY(!mapSaved.contains(QStringLiteral("proj-0003")));
    QCOMPARE(mapSaved.size(), 2);
}

void TestEndToEnd::favoritesAcrossRestart()
{
    {
        // The inner block destroys the first run before the second starts, so the second can know
        // the favourite only from the shared folder.
        CDemoRun run(Folder());
        QVERIFY(
            run.Start({QStringLiteral("favorite system Maple"), QStringLiteral("expect favorite Maple")}));
        VERIFY_SCRIPT(run);
        VERIFY_FINISHED(run);
        // Each favourite is a JSON file of its own: one after this run, two after the next.
        QCOMPARE(QDir(run.FavoritesFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 1);
    }
    CDemoRun again(Folder());
    QVERIFY(
        again.Start({QStringLiteral("expect favorite Maple"), QStringLiteral("add favorite Maple"),
                     QStringLiteral("favorite system Maple"), QStringLiteral("expect favorite Maple_1")}));
    VERIFY_SCRIPT(again);
    VERIFY_FINISHED(again);
    // The reloaded favourite is a source like any other; its name stays taken in the favourites.
    const QStringList listIds = ChangedIds(again);
    // Of the second script's steps only "add favorite" changes the project; making a favourite
    // does not count as a material change.
    QCOMPARE(listIds.size(), 1);
    // Names are kept unique per library: the project had no "Maple", so the copy has no suffix,
    // while the second favourite became "Maple_1".
    QCOMPARE(Name(again.SavedProject().value(listIds.first())), QStringLiteral("Maple"));
    QCOMPARE(QDir(again.FavoritesFolder()).entryList({QStringLiteral("*.json")}, QDir::Files).size(), 2);
}

// Applying with "confirm" also hides the dialog, without a "close" in the script.
void TestEndToEnd::applyConfirmHides()
{
    CDemoRun run(Folder());
    QVERIFY(run.Start({QStringLiteral("apply project \"Ocean Blue\" confirm")}));
    VERIFY_SCRIPT(run);
    QVERIFY(run.WaitForEvents(QStringLiteral("DialogHidden"), 1));
    VERIFY_FINISHED(run);

    // The exact sequence matters: the host hears of the applied material and of the edited ones
    // before the dialog hides. The comparison also guarantees that the first() calls below find an
    // event.
    QCOMPARE(run.EventNames(),
             (QStringList{QStringLiteral("DialogShown"), QStringLiteral("ApplyMaterialSignal"),
                          QStringLiteral("UpdateMaterialsSignal"), QStringLiteral("DialogHidden")}));
    const QJsonObject applied = run.Events(QStringLiteral("ApplyMaterialSignal")).first();
    QCOMPARE(applied.value(QStringLiteral("materialId")).toString(), QStringLiteral("proj-0002"));
    QCOMPARE(applied.value(QStringLiteral("operateType")).toString(), QStringLiteral("confirm"));
    QCOMPARE(run.Events(QStringLiteral("UpdateMaterialsSignal"))
                 .first()
                 .value(QStringLiteral("operateType"))
                 .toString(),
             QStringLiteral("confirm"));
}

void TestEndToEnd::closeAndReopen()
{
    CDemoRun run(Folder());
    // The view keeps its script going while the dialog is hidden; the wait leaves time to reopen.
    QVERIFY(run.Start({QStringLiteral("close"), QStringLiteral("wait 3000"),
                       QStringLiteral("add system Maple"), QStringLiteral("expect project Maple")}));
    // Waits for the event and not for the script, which is still in its 3000 ms pause; the
    // reopening has to fall into that pause.
    QVERIFY2(run.WaitForEvents(QStringLiteral("DialogHidden"), 1), qPrintable(run.ErrorText()));
    // Read while the dialog is hidden: a positive id shows that closing did not end the view, and
    // it is compared again after the reopening.
    const qint64 nView = run.ViewPid();
    QVERIFY(nView > 0);
    QVERIFY(ClickOpenButton());
    // The count covers the whole run, so 2 means the first opening plus this one.
    QVERIFY(run.WaitForEvents(QStringLiteral("DialogShown"), 2));
    VERIFY_SCRIPT(run);
    // The same dialog with the same view: no second view was started, the first still answers.
    QCOMPARE(run.ViewPid(), nView);
    QCOMPARE(ChangedIds(run).size(), 1);
    QCOMPARE(run.Events(QStringLiteral("UpdateMaterialsSignal"))
                 .first()
                 .value(QStringLiteral("operateType"))
                 .toString(),
             QStringLiteral("close"));
    VERIFY_FINISHED(run);
    // Only the first four events are compared, because the material added after the reopening logs
    // more behind them.
    QCOMPARE(run.EventNames().mid(0, 4),
             (QStringList{QStringLiteral("DialogShown"), QStringLiteral("UpdateMaterialsSignal"),
                          QStringLiteral("DialogHidden"), QStringLiteral("DialogShown")}));
    QCOMPARE(Name(run.SavedProject().value(ChangedIds(run).first())), QStringLiteral("Maple"));
}

// VERIFY_SCRIPT is not used here: the first view is killed inside its 30000 ms wait and never
// finishes its script, and the second enters the same wait.
void TestEndToEnd::killedViewIsRestartedOnReopen()
{
    CDemoRun run(Folder());
    // Each view runs the script: the first is killed while it waits; the one that the reopen
    // starts must get its configuration as the first did.
    QVERIFY(run.Start(
        {QStringLiteral("expect system Maple"), QStringLiteral("close"), QStringLiteral("wait 30000")}));
    QVERIFY2(run.WaitForEvents(QStringLiteral("DialogHidden"), 1), qPrintable(run.ErrorText()));
    const qint64 nFirst = run.ViewPid();
    QVERIFY(nFirst > 0);
    QVERIFY(mltest::KillProcess(nFirst));
    // The host has seen it go (its log says so) before the user reopens the dialog.
    QVERIFY2(WaitUntil(
                 [&run] {
                     return run.ErrorText().contains(
                         QStringLiteral("The library view stopped (killed by signal 9)."));
                 },
                 10000),
             qPrintable(run.ErrorText()));
    QVERIFY(ClickOpenButton());
    QVERIFY(run.WaitForEvents(QStringLiteral("DialogShown"), 2));
    // The error text is that of the whole run, so the line must appear twice, once from each view.
    QVERIFY2(
        WaitUntil([&run] { return run.ErrorText().count(QStringLiteral("script: ok (configuration)")) == 2; },
                  20000),
        qPrintable(run.ErrorText()));
    // Both halves are needed: 0 would also differ from the first id, but means that there is no
    // view.
    QVERIFY(run.ViewPid() > 0 && run.ViewPid() != nFirst);
    VERIFY_FINISHED(run);
}

void TestEndToEnd::viewLeavesWithHost_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("host quits") << false;
    QTest::newRow("host killed") << true;
}

void TestEndToEnd::viewLeavesWithHost()
{
    QFETCH(bool, kill);
    CDemoRun run(Folder());
    QVERIFY(run.Start({QStringLiteral("expect system Maple")}));
    VERIFY_SCRIPT(run);
    // The id is looked up through the host, so it must be taken while the host still runs.
    const qint64 nView = run.ViewPid();
    QVERIFY(nView > 0);
    // Without this check a view that had already gone would pass the final one.
    QVERIFY(ProcessAlive(nView));
    if (kill)
    {
        // The view is told nothing: it leaves when its standard input from the host ends.
        run.Kill();
    }
    else
    {
        VERIFY_FINISHED(run);
    }
    // The view ends some time after its host, hence the polling. A zombie counts as gone, so a
    // view that has exited but was not yet reaped does not fail the test.
    QVERIFY2(WaitUntil([nView] { return !ProcessAlive(nView); }, 10000), qPrintable(QString::number(nView)));
}

// The test itself creates no widgets, since dialog and view live in other processes; a core
// application is enough to run the event loop that QProcess needs.
QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
