// materiallib-conformance run as a view author or a host developer runs it: real processes,
// real sockets, the X server of the test.

#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// The programs are started by full path from one folder, so no installed copy on PATH can take
// their place. badViews also relies on this path to find leftover processes.
QString Bin(const QString& strName)
{
    return qEnvironmentVariable("MATERIALLIB_TEST_BIN") + QLatin1Char('/') + strName;
}

// goodViews_data turns each entry into an "--expect" for the reference view, so a type added here
// must also be sent by the script that MLKIT_SCRIPT names, or that row fails.
const QStringList& AllRequests()
{
    static const QStringList listTypes{QStringLiteral("RequestConfigurationInfo"),
                                       QStringLiteral("ExitMaterialLibraryDlg"),
                                       QStringLiteral("ApplyMaterial"),
                                       QStringLiteral("DeleteProjectMaterial"),
                                       QStringLiteral("CopyProjectMaterial"),
                                       QStringLiteral("AddMaterialToProject"),
                                       QStringLiteral("UpdateProjectMaterial"),
                                       QStringLiteral("AddMaterialToFavorite"),
                                       QStringLiteral("DeleteFavoriteMaterial"),
                                       QStringLiteral("CheckMaterialName")};
    return listTypes;
}

// The defaults stand for a kit that did not end: -1 matches neither the 0 nor the 1 that the tests
// compare with, so such a run can't pass.
struct CKitRun
{
    int nExit = -1;
    qint64 nMs = 0;
    QString strOut;
};

CKitRun RunKit(const QStringList& listArgs)
{
    QProcess kit;
    // Keeps the kit's error output out of strOut, where the tests look for report lines and
    // counts.
    kit.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer timer;
    timer.start();
    kit.start(Bin(QStringLiteral("materiallib-conformance")), listArgs);
    CKitRun run;
    // The limit of 180 s only catches a hang; the tests set tighter limits on nMs themselves. A
    // kit that can't be started also ends up here. The second wait lets the killed process end
    // before its QProcess is destroyed.
    if (!kit.waitForFinished(180000))
    {
        kit.kill();
        kit.waitForFinished();
        run.strOut = QStringLiteral("(the kit did not end)");
        return run;
    }
    run.nMs = timer.elapsed();
    run.nExit = kit.exitCode();
    run.strOut = QString::fromUtf8(kit.readAllStandardOutput());
    return run;
}

QString RuleLine(const QString& strOut, const QString& strRule)
{
    for (const QString& strLine : strOut.split(QLatin1Char('\n')))
    {
        // The verdicts "PASS ", "FAIL " and "SKIP " are 5 characters each, so mid(5) of "FAIL
        // launch-parent: ..." starts with the rule's name. The colon keeps a rule from matching a
        // longer name that begins the same way.
        if (strLine.mid(5).startsWith(strRule + QLatin1Char(':')))
        {
            return strLine;
        }
    }
    // A rule missing from the report gives an empty line, which fails the callers' checks for a
    // verdict instead of passing unnoticed.
    return {};
}
} // namespace

// Runs the kit against good and bad views and then as the view of a real host, and judges it by
// its report text and exit code. A slot ending in _data fills the rows for the slot of the same
// name, which runs once per row. Most go through RunKit; hostSide and sharedSocketFolderTaken
// start their processes themselves, because there the kit is not the direct child or needs a
// prepared system.
class TestConformance final : public QObject
{
    Q_OBJECT

private slots:
    void goodViews_data();
    void goodViews();
    void badViews_data();
    void badViews();
    void brokenReplyEndsSession_data();
    void brokenReplyEndsSession();
    void namesGrantedAndReserved_data();
    void namesGrantedAndReserved();
    void junit();
    void hostSide_data();
    void hostSide();
    void sharedSocketFolderTaken();
};

void TestConformance::goodViews_data()
{
    QTest::addColumn<QStringList>("listArgs");
    // Options of the kit come before "--"; what follows it is the view's program and its own
    // arguments. "--view-env" passes one NAME=value pair on to the view.
    QStringList listReference{QStringLiteral("--view-env"), QStringLiteral("MATERIALLIB_VIEW_SCRIPT=") +
                                                                qEnvironmentVariable("MLKIT_SCRIPT")};
    for (const QString& strType : AllRequests())
    {
        listReference << QStringLiteral("--expect") << strType;
    }
    // The stream operator appends to listReference itself, so this has to come after the loop that
    // adds the expected requests.
    QTest::newRow("reference view, every request")
        << (listReference << QStringLiteral("--") << Bin(QStringLiteral("materiallib-view")));
    QTest::newRow("sample view of docs/examples") << QStringList{
        QStringLiteral("--expect"), QStringLiteral("AddMaterialToProject"), QStringLiteral("--"),
        Bin(QStringLiteral("materiallib-sampleview")), QStringLiteral("--add-first")};
    // Sockets in a private folder, named to the view on its command line and in the launch block.
    QTest::newRow("private socket folder") << QStringList{
        QStringLiteral("--socket-dir"), qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/private"),
        QStringLiteral("--expect"),     QStringLiteral("RequestConfigurationInfo"),
        QStringLiteral("--"),           Bin(QStringLiteral("mlkit-badview"))};
    // The receiver evicts its longest-idle connection rather than refusing a new one.
    QTest::newRow("many idle connections first")
        << QStringList{QStringLiteral("--expect"),   QStringLiteral("RequestConfigurationInfo"),
                       QStringLiteral("--view-env"), QStringLiteral("MLKIT_BAD_MODE=hog"),
                       QStringLiteral("--"),         Bin(QStringLiteral("mlkit-badview"))};
}

void TestConformance::goodViews()
{
    QFETCH(QStringList, listArgs);
    // The row with "--socket-dir" needs this folder to exist before the kit starts. For the other
    // rows it makes no difference, and mkpath also succeeds when the folder is already there.
    QDir().mkpath(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/private"));
    const CKitRun run = RunKit(listArgs);
    QVERIFY2(!run.strOut.contains(QLatin1String("FAIL ")), qPrintable(run.strOut));
    QVERIFY2(!run.strOut.contains(QLatin1String("SKIP ")), qPrintable(run.strOut));
    // Proves that the kit got as far as its summary; empty output would pass the two checks above.
    // The leading space keeps "10 failed" from matching.
    QVERIFY2(run.strOut.contains(QLatin1String(" 0 failed, 0 skipped")), qPrintable(run.strOut));
    QCOMPARE(run.nExit, 0);
}

void TestConformance::badViews_data()
{
    // Each row names a mode of the bad view, extra kit options, the rule that must fail and a part
    // of the reason given. The reasons quote numbers from the options and from the view, so both
    // sides have to change together.
    QTest::addColumn<QString>("strMode");
    QTest::addColumn<QStringList>("listKitArgs");
    QTest::addColumn<QString>("strRule");
    QTest::addColumn<QString>("strReason");
    const QStringList listNone;
    // Shortens the wait for views that never print an id or never send a request. The 1500 comes
    // back in the expected reasons of those rows.
    const QStringList listQuickStart{QStringLiteral("--start-timeout"), QStringLiteral("1500")};
    QTest::newRow("exits at once") << "exit" << listNone << "launch-id-line"
                                   << "exited with code 3";
    QTest::newRow("never prints") << "silent" << listQuickStart << "launch-id-line"
                                  << "no window id line within 1500 ms";
    QTest::newRow("prints garbage") << "garbage" << listNone << "launch-id-line"
                                    << "not a decimal number";
    QTest::newRow("prints 0") << "zero" << listNone << "launch-id-line"
                              << "no X11 window id";
    QTest::newRow("endless first line") << "endless" << listNone << "launch-id-line"
                                        << "more than 64 bytes";
    QTest::newRow("not reparented") << "no-parent" << listNone << "launch-parent"
                                    << "its parent is";
    QTest::newRow("launch block read late") << "late-block" << listNone << "launch-block-order"
                                            << "after the window id";
    QTest::newRow("never asks for the configuration") << "no-config" << listQuickStart << "request-config"
                                                      << "none within 1500 ms";
    // The view would send up to 100000 requests, so the kit has to stop it long before the flood
    // ends by itself.
    QTest::newRow("floods") << "flood" << listNone << "request-rate"
                            << "more than 2000 frames";
    QTest::newRow("frame above the limit") << "oversize" << listNone << "request-frames"
                                           << "above the limit";
    // The view cuts its frame to 60 bytes and keeps the connection open, which is why the report
    // can name the exact count.
    QTest::newRow("stalls mid-frame") << "stall" << listNone << "request-frames"
                                      << "stalled after 60 bytes";
    QTest::newRow("request from a process the view did not start")
        << "foreign-peer" << listNone << "request-peer"
        << "which the view";
    // 58 is the hexadecimal code of "X": the view overwrites the first four bytes of a sound frame
    // with "XXXX".
    QTest::newRow("bad magic") << "bad-magic" << listNone << "request-frames"
                               << "bad magic: 58 58 58 58";
    // This row and the next run the same mode, whose two broken requests each fail a rule of their
    // own.
    QTest::newRow("parameter as an object") << "bad-request" << listNone << "request-envelope"
                                            << "\"ParameterStr\" of \"AddMaterialToProject\"";
    QTest::newRow("parameter of the wrong form")
        << "bad-request" << listNone << "request-parameters"
        << "AddMaterialToFavorite: \"MaterialJson\" is not a JSON string";
    // The view holds a frame for up to 60 s, so a reply time of 1 s is enough to show the failure
    // and keeps the row short.
    QTest::newRow("no reply") << "no-reply"
                              << QStringList{QStringLiteral("--reply-timeout"), QStringLiteral("1000")}
                              << "reply-per-frame"
                              << "no reply";
    QTest::newRow("leaves before replying to DeleteWindow")
        << "leave-unreplied" << listNone << "reply-per-frame"
        << "no reply: the connection was closed for \"{\"MessageType\":\"DeleteWindow\"}\"";
    QTest::newRow("ignores DeleteWindow") << "stay" << listNone << "leave-on-delete"
                                          << "still running 1500 ms";
    // The mode "stay" ignores both ways of being told to leave, so it serves this row and the one
    // above, each looking at a different rule.
    QTest::newRow("ignores end of input") << "stay" << listNone << "leave-on-eof"
                                          << "still running 500 ms";
    QTest::newRow("dies on an unknown event") << "crash-on-unknown" << listNone << "survive-unknown-event"
                                              << "input 0";
    QTest::newRow("dies on a large configuration")
        << "crash-on-large" << listNone << "survive-large-configuration"
        << "input 0";
}

void TestConformance::badViews()
{
    QFETCH(QString, strMode);
    QFETCH(QStringList, listKitArgs);
    QFETCH(QString, strRule);
    QFETCH(QString, strReason);
    // The extra options have to stand before "--", or they would go to the view instead of the
    // kit.
    const CKitRun run = RunKit(
        listKitArgs + QStringList{QStringLiteral("--view-env"), QStringLiteral("MLKIT_BAD_MODE=") + strMode,
                                  QStringLiteral("--"), Bin(QStringLiteral("mlkit-badview"))});
    // Only the expected rule is looked at, because one fault may fail others too: "stay" breaks
    // two. The exit code is 1 however many fail.
    const QString strLine = RuleLine(run.strOut, strRule);
    QVERIFY2(strLine.startsWith(QLatin1String("FAIL ")), qPrintable(run.strOut));
    QVERIFY2(strLine.contains(strReason), qPrintable(strLine));
    QCOMPARE(run.nExit, 1);
    // Every wait is bounded: the slowest bad view costs a few reply and start waits, not a hang.
    QVERIFY2(run.nMs < 60000, qPrintable(QString::number(run.nMs)));
    // The kit ends what it started: no bad view is left running beside the test.
    QProcess all;
    // The pattern is anchored to the start of the command line, so a process that merely has the
    // path among its arguments doesn't match. It does match each bad view of this user from this
    // folder, so another run of this test at the same time would make it fail.
    all.start(QStringLiteral("pgrep"), {QStringLiteral("-u"), QString::number(getuid()), QStringLiteral("-f"),
                                        QStringLiteral("^") + Bin(QStringLiteral("mlkit-badview"))});
    all.waitForFinished();
    QVERIFY2(all.readAllStandardOutput().trimmed().isEmpty(), "a bad view outlived the kit");
}

void TestConformance::brokenReplyEndsSession_data()
{
    QTest::addColumn<QString>("strMode");
    QTest::addColumn<QString>("strReason");
    // No "--reply-timeout" is given here, so the 10000 ms in both reasons is the kit's default and
    // has to follow it.
    QTest::newRow("no reply") << "no-reply"
                              << "no reply within 10000 ms";
    // The view sends only the 4 bytes of the magic and keeps the connection open, so the kit runs
    // into its time limit instead of seeing a close.
    QTest::newRow("4 of the reply's bytes") << "short-reply"
                                            << "a short reply: 4 of 12 bytes, then nothing within 10000 ms";
}

// At the kit's own reply time: one broken reply is one FAIL, what needs sound replies is skipped
// for it, and the session ends instead of waiting out every later message.
void TestConformance::brokenReplyEndsSession()
{
    QFETCH(QString, strMode);
    QFETCH(QString, strReason);
    const CKitRun run = RunKit({QStringLiteral("--view-env"), QStringLiteral("MLKIT_BAD_MODE=") + strMode,
                                QStringLiteral("--"), Bin(QStringLiteral("mlkit-badview"))});
    QVERIFY2(RuleLine(run.strOut, QStringLiteral("reply-per-frame")).contains(strReason),
             qPrintable(run.strOut));
    // These rules depend on sound replies. Each must be reported as skipped with its cause, not
    // left out: a missing line is empty and fails the check.
    for (const char* pRule :
         {"answers-accepted", "survive-unknown-event", "survive-large-configuration", "leave-on-delete"})
    {
        const QString strLine = RuleLine(run.strOut, QLatin1String(pRule));
        QVERIFY2(strLine.startsWith(QLatin1String("SKIP ")) &&
                     strLine.contains(QLatin1String("(because reply-per-frame failed)")),
                 qPrintable(run.strOut));
    }
    // Together with the skips above this shows that the fault is counted once. The space and the
    // comma delimit the number, so "11 failed," doesn't match.
    QVERIFY2(run.strOut.contains(QLatin1String(" 1 failed,")), qPrintable(run.strOut));
    QCOMPARE(run.nExit, 1);
    // One reply wait of 10 s, two starts and the leaves: far below a wait per later message.
    QVERIFY2(run.nMs < 30000, qPrintable(QString::number(run.nMs)));
}

void TestConformance::namesGrantedAndReserved_data()
{
    // The kit's project holds "Painted Wall"; the view checks the names in order.
    QTest::addColumn<QString>("strNames");
    QTest::addColumn<QStringList>("listGranted");
    QTest::newRow("a free name is granted as asked") << "Oak" << QStringList{"names-0=Oak"};
    // All three ask for "Oak" under different ids. The first gets it, and as it is then held for
    // names-0, the next get the suffixes _1 and _2.
    QTest::newRow("a granted name is reserved")
        << "Oak|Oak|Oak" << QStringList{"names-0=Oak", "names-1=Oak_1", "names-2=Oak_2"};
    // The project already holds "Painted Wall", so the first request gets _1. The second differs
    // only in case, which makes both the plain name and _1 taken, so it gets _2 and keeps its own
    // lower case.
    QTest::newRow("a project material's name, in any case")
        << "Painted Wall|painted wall" << QStringList{"names-0=Painted Wall_1", "names-1=painted wall_2"};
}

// The kit answers a name check as the dialog does: a free name, then held for that id.
void TestConformance::namesGrantedAndReserved()
{
    QFETCH(QString, strNames);
    QFETCH(QStringList, listGranted);
    // The view writes its names to a file in this folder, as its stdout is taken up by the window
    // id line. The folder and the file go away at the end of each row.
    QTemporaryDir folder;
    const QString strOut = folder.filePath(QStringLiteral("names.txt"));
    const CKitRun run = RunKit({QStringLiteral("--expect"), QStringLiteral("CheckMaterialName"),
                                QStringLiteral("--view-env"), QStringLiteral("MLKIT_BAD_MODE=names"),
                                QStringLiteral("--view-env"), QStringLiteral("MLKIT_NAMES=") + strNames,
                                QStringLiteral("--view-env"), QStringLiteral("MLKIT_NAMES_OUT=") + strOut,
                                QStringLiteral("--"), Bin(QStringLiteral("mlkit-badview"))});
    QVERIFY2(run.strOut.contains(QLatin1String(" 0 failed")), qPrintable(run.strOut));
    QFile file(strOut);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The second start (the leave on end of input) may file its own; the first session's come first.
    const QStringList listLines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Only as many lines as expected are compared, which leaves out later lines and the empty
    // string after the last line end. If too few were written, mid gives a shorter list and the
    // comparison fails.
    QCOMPARE(listLines.mid(0, listGranted.size()), listGranted);
}

void TestConformance::junit()
{
    QTemporaryDir folder;
    const QString strPath = folder.filePath(QStringLiteral("report.xml"));
    // "stay" is used because its number of failures is known: leave-on-delete and leave-on-eof,
    // hence the failures="2" below.
    const CKitRun run = RunKit({QStringLiteral("--junit"), strPath, QStringLiteral("--view-env"),
                                QStringLiteral("MLKIT_BAD_MODE=stay"), QStringLiteral("--"),
                                Bin(QStringLiteral("mlkit-badview"))});
    QCOMPARE(run.nExit, 1);
    QFile file(strPath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString strXml = QString::fromUtf8(file.readAll());
    QVERIFY2(strXml.contains(QLatin1String("failures=\"2\"")), qPrintable(strXml));
    QVERIFY2(strXml.contains(QLatin1String(
                 "<testcase classname=\"materiallib-conformance.view\" name=\"leave-on-delete\">")),
             qPrintable(strXml));
    // The closing quote is left out of the searched text because the message may go on after the
    // time.
    QVERIFY2(strXml.contains(QLatin1String("<failure message=\"still running 1500 ms")), qPrintable(strXml));
}

void TestConformance::hostSide_data()
{
    QTest::addColumn<QString>("strRefusedByKit");
    QTest::addColumn<QString>("strFailing");
    // "kit-keep" is the id that the host is told to refuse, so here the kit expects just what the
    // host does. An empty second column means that every rule has to pass.
    QTest::newRow("the host's veto holds") << "kit-keep" << QString();
    // The kit expects a veto the host never gives: the rule must fail.
    QTest::newRow("a veto the host does not give") << "kit-other"
                                                   << "host-delete-veto";
}

void TestConformance::hostSide()
{
    // The roles are turned round: the demo host starts the kit as its view, and the kit checks the
    // host. The test sees the kit only through the host's error output and the report file.
    QFETCH(QString, strRefusedByKit);
    QFETCH(QString, strFailing);
    QTemporaryDir folder;
    const QString strProject = folder.filePath(QStringLiteral("project.json"));
    QFile project(strProject);
    QVERIFY(project.open(QIODevice::WriteOnly));
    project.write(R"({"instances":[{"id":"kit-keep","name":"Kept"},{"id":"kit-other","name":"Other"}]})");
    // Closing writes out the buffered text, so that the host finds the whole project when it
    // starts.
    project.close();
    const QString strReport = folder.filePath(QStringLiteral("host-report.txt"));

    QProcess host;
    // Starts from the test's own environment, so that the display and library paths still reach
    // the host and, through it, the kit.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MATERIALLIB_VIEW_PROGRAM"),
                       Bin(QStringLiteral("materiallib-conformance")));
    environment.insert(QStringLiteral("MATERIALLIB_CONFORMANCE_REPORT"), strReport);
    // Tells the kit which deletion to expect a veto for, while "--refuse-delete" below fixes the
    // one the host really refuses. In the second row the two differ.
    environment.insert(QStringLiteral("MATERIALLIB_CONFORMANCE_REFUSED"), strRefusedByKit);
    // Local materials and favorites go to the temporary folder, so a run neither finds nor changes
    // those of the user.
    environment.insert(QStringLiteral("MATERIALLIB_LOCAL_DIR"), folder.filePath(QStringLiteral("local/")));
    environment.insert(QStringLiteral("MATERIALLIB_FAVORITES_DIR"),
                       folder.filePath(QStringLiteral("favorites/")));
    host.setProcessEnvironment(environment);
    host.start(Bin(QStringLiteral("materiallib-demohost")),
               {QStringLiteral("--open"), QStringLiteral("--project"), strProject,
                QStringLiteral("--refuse-delete"), QStringLiteral("kit-keep"),
                QStringLiteral("--quit-at-eof")});
    QVERIFY(host.waitForStarted());
    QByteArray baErr;
    QElapsedTimer timer;
    timer.start();
    // Ends on the marker, after 90 s or when the host has died, and the check below tells these
    // apart. The output is gathered in baErr because the marker may arrive split over two reads.
    while (!baErr.contains("conformance: requests done") && timer.elapsed() < 90000 &&
           host.state() == QProcess::Running)
    {
        host.waitForReadyRead(100);
        baErr += host.readAllStandardError();
    }
    QVERIFY2(baErr.contains("conformance: requests done"), baErr.constData());
    // The host ends as a user ends it: its dialog is deleted and must say so to its view.
    host.closeWriteChannel();
    // "--quit-at-eof" makes the closed input end the host. The report is opened only after that,
    // since the checks on leaving are made while the host shuts down.
    QVERIFY(host.waitForFinished(30000));
    QFile report(strReport);
    QVERIFY2(report.open(QIODevice::ReadOnly), baErr.constData());
    const QString strText = QString::fromUtf8(report.readAll());
    QVERIFY2(!strText.contains(QLatin1String("SKIP ")), qPrintable(strText));
    for (const QString& strLine : strText.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
    {
        if (strLine.startsWith(QLatin1String("summary:")))
        {
            continue;
        }
        // True only for the one rule that the row expects to fail; each other line has to be a
        // PASS, so an unexpected failure is caught in both rows.
        const bool bShouldFail =
            !strFailing.isEmpty() && strLine.mid(5).startsWith(strFailing + QLatin1Char(':'));
        QVERIFY2(strLine.startsWith(bShouldFail ? QLatin1String("FAIL ") : QLatin1String("PASS ")),
                 qPrintable(strText));
    }
    if (!strFailing.isEmpty())
    {
        // The loop only judges lines that are present. This catches a report in which the expected
        // rule doesn't appear at all.
        QVERIFY2(RuleLine(strText, strFailing).startsWith(QLatin1String("FAIL ")), qPrintable(strText));
    }
}

// Another user holds "/tmp/materiallib-<uid>": the kit says so, makes a private folder, hands it
// to the view, and the view still passes. Runs in a mount namespace of its own, with a /tmp and
// a display of its own, so that nothing else sees the planted folder.
void TestConformance::sharedSocketFolderTaken()
{
    // Root also fixes the folder name: with user id 0 it is /tmp/materiallib-0, which the script
    // creates and gives to user 65534.
    if (::geteuid() != 0)
    {
        QSKIP("a /tmp of its own (a mount namespace) and a folder of another user need root");
    }
    // The build tree may lie below /tmp (a clone in mktemp -d): its folder is bound, before the
    // new /tmp hides it, below a tmpfs of this namespace alone, and run from there.
    const QString strScript =
        QStringLiteral("mount -t tmpfs tmpfs /mnt && mkdir /mnt/ml-bin && mount --bind \"$0\" /mnt/ml-bin && "
                       "mount -t tmpfs tmpfs /tmp && mkdir -m 0777 /tmp/materiallib-0 && "
                       "chown 65534:65534 /tmp/materiallib-0 && unset XDG_RUNTIME_DIR && "
                       "export LD_LIBRARY_PATH=/mnt/ml-bin MATERIALLIB_TEST_BIN=/mnt/ml-bin && "
                       "exec xvfb-run -a -s '-screen 0 1920x1080x24 -nolisten tcp' "
                       "/mnt/ml-bin/materiallib-conformance -- /mnt/ml-bin/materiallib-view");
    QProcess kit;
    // With "sh -c" the first argument after the script becomes $0, which is how the script gets
    // the build folder without pasting it into its text. The mounts belong to the namespace of
    // "unshare -m" and vanish with its last process. The script's exec makes the exit code of
    // xvfb-run the one read below.
    kit.start(QStringLiteral("unshare"), {QStringLiteral("-m"), QStringLiteral("sh"), QStringLiteral("-c"),
                                          strScript, qEnvironmentVariable("MATERIALLIB_TEST_BIN")});
    QVERIFY(kit.waitForFinished(180000));
    const QString strOut = QString::fromUtf8(kit.readAllStandardOutput());
    const QString strErrors = QString::fromUtf8(kit.readAllStandardError());
    // Both outputs are shown on failure, because a mount or chown that failed reports only on the
    // error output.
    QVERIFY2(kit.exitCode() == 0 && strOut.contains(QLatin1String(" 0 failed")),
             qPrintable(strOut + strErrors));
    // The expected text stops after the dash because the rest of the private folder's name differs
    // from run to run.
    QVERIFY2(strErrors.contains(
                 QLatin1String("belongs to another user or is open to others; using the private folder "
                               "/tmp/materiallib-0-")),
             qPrintable(strErrors));
}

// The test process opens no window itself, so it needs no QGuiApplication; the programs it starts
// connect to the display on their own.
QTEST_GUILESS_MAIN(TestConformance)
#include "tst_conformance.moc"
