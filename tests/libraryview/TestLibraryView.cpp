/*
 * Tests the view from outside, mostly as a separate process embedded in CFakeDialog. A typical
 * test sets up the sample fixture and the dialog's configuration, starts the view with a script of
 * commands and compares the requests that the dialog recorded. For real mouse and keyboard input
 * the script prints widget positions, which the test hands to xdotool, and then waits. Expected
 * requests are written as short texts that Matches checks. The two screenshot tests are skipped
 * unless an environment variable names a folder, and the second of them drives CLibraryView inside
 * this process.
 */
#include "CFakeDialog.h"
#include "CLibraryView.h"
#include "SampleFixture.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QProcess>
#include <QRegularExpression>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

namespace
{
// The path "MaterialJson.diffuse_texture.texture_file" enters "MaterialJson", finds text there,
// parses it and goes on. Only a step into a text parses it: a text at the end of the path is
// returned as text. A missing key gives an undefined value, and so does each step after it.
QJsonValue ReadPath(const QString& strParameter, const QString& strPath)
{
    // A step into a text that holds JSON parses it, as the dialog parses its parameters twice.
    QJsonValue value = QJsonDocument::fromJson(strParameter.toUtf8()).object();
    for (const QString& strKey : strPath.split(QLatin1Char('.')))
    {
        if (value.isString())
        {
            value = QJsonDocument::fromJson(value.toString().toUtf8()).object();
        }
        value = value.toObject().value(strKey);
    }
    return value;
}

QString ValueText(const QJsonValue& value)
{
    switch (value.type())
    {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Rounds to six significant digits, so small floating-point noise does not fail a
        // comparison. Numbers inside arrays are written by QJsonDocument and get no such rounding.
        return QString::number(value.toDouble());
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("<none>");
    }
}

// "Type|key=value|a.b=value|=whole parameter"; true when the request matches every part.
bool Matches(const CFakeDialog::CRequest& request, const QString& strExpected, QString& strWhy)
{
    // An expected value therefore cannot contain a '|' itself.
    const QStringList listParts = strExpected.split(QLatin1Char('|'));
    // strWhy stays untouched when only the type differs, so after a search over several requests
    // it still describes the last one of the right type that failed.
    if (request.strType != listParts.first())
    {
        return false;
    }
    for (int i = 1; i < listParts.size(); ++i)
    {
        // Only the first '=' separates, so the value may contain more of them. In "=fav-brass" the
        // path is empty and the whole parameter is compared, which suits requests that carry a
        // bare id.
        const int nEq = listParts.at(i).indexOf(QLatin1Char('='));
        const QString strPath = listParts.at(i).left(nEq);
        const QString strWanted = listParts.at(i).mid(nEq + 1);
        const QString strActual =
            strPath.isEmpty() ? request.strParameter : ValueText(ReadPath(request.strParameter, strPath));
        if (strActual != strWanted)
        {
            strWhy =
                QStringLiteral("%1: %2 is %3, not %4").arg(request.strType, strPath, strActual, strWanted);
            return false;
        }
    }
    return true;
}

// Ends the last command with a line break too: "a" and "b" become "a\nb\n".
QString Script(const QStringList& listLines)
{
    return listLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The X window's size as the server has it.
QSize WindowSize(ml::platform::NativeWindowHandle hWindow)
{
    // The window belongs to another process, so its real size is asked of the X server and not of
    // the container on this side.
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QString::number(hWindow)});
    xdotool.waitForFinished(3000);
    const QString strOut = QString::fromUtf8(xdotool.readAllStandardOutput());
    // "Geometry: 760x520" gives QSize(760, 520). Without a match, as when the tool fails or is too
    // slow, the size is invalid and a retrying comparison simply asks again.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(strOut);
    return match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
}

// The build's sample system library, as the dialog hands it over.
QString BuildSystemLibrary()
{
    // The result is empty when the file cannot be read, which the callers check before they use
    // it.
    QFile file(qEnvironmentVariable("MATERIALLIB_TEST_BIN") +
               QStringLiteral("/MaterialLocal/SystemMaterials.mlib"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The build's sample cloud library as a cached copy; it keeps the sample's age.
bool CopyCloudSample(const QString& strCacheDir)
{
    // The callers pass a new temporary folder, so "cloud" does not exist yet and cp makes it the
    // copy of "libraries" itself. If it existed, cp would put "libraries" inside it instead.
    return QProcess::execute(
               QStringLiteral("cp"),
               {QStringLiteral("-r"), QStringLiteral("--preserve=timestamps"),
                qEnvironmentVariable("MATERIALLIB_TEST_BIN") + QStringLiteral("/cloud-sample/libraries"),
                strCacheDir + QStringLiteral("/cloud")}) == 0;
}

// The configuration of the documentation's pictures: the build's sample libraries and textures.
QJsonObject ShotConfiguration(const CSampleFixture& fixture, const QString& strSystem,
                              const QString& strCacheDir)
{
    // Starts from the fixture's payload and replaces the system library, the texture folder and
    // the cache folder. The project library stays the fixture's.
    QJsonObject jsonConfig = fixture.Configuration(true, QStringLiteral("cloud-demo"));
    jsonConfig.insert(QStringLiteral("SysJsonString"), strSystem);
    jsonConfig.insert(QStringLiteral("TexturePath"), qEnvironmentVariable("MATERIALLIB_TEST_BIN") +
                                                         QStringLiteral("/MaterialLocal/textures/"));
    jsonConfig.insert(QStringLiteral("CacheDir"), strCacheDir + QLatin1Char('/'));
    return jsonConfig;
}

// Blocks until xdotool has ended and handles no events of this process meanwhile. The fake dialog
// therefore answers requests caused by the input only once the test waits in the event loop.
bool RunXdotool(const QStringList& listArgs)
{
    return QProcess::execute(QStringLiteral("xdotool"), listArgs) == 0;
}
} // namespace

class TestLibraryView final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test treats the private slots as tests. A slot whose name ends in "_data" fills a table
    // for the slot it is named after, which then runs once per row.
    void scriptRequests_data();
    void scriptRequests();
    void themeFollowsTheOptions_data();
    void themeFollowsTheOptions();
    void embeddedAndFollowsTheContainer();
    void leaves_data();
    void leaves();
    void realInputDrivesTheWidgets();
    void keysReachTheViewAfterAPress();
    void undoAndRedoSendTheSameRequests();
    void favouriteButtonToggles();
    void favouritesFollowTheirOriginAfterARestart();
    void everyActionReachableWhenSmall();
    void tilesShowTheTrueLookAndEdits();
    void severalTilesDraggedOntoTheProject();
    void returnAppliesTheFields();
    void documentationScreenshots();
    void documentationScreenshotsOfFinding();
};

// Each row checks both sides of an action: the script's own "expect" and "absent" lines look at
// the view after the dialog's answer, and the last column looks at what the view sent to get
// there.
void TestLibraryView::scriptRequests_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("applyButton");
    QTest::addColumn<bool>("scriptOk");
    // Requests after the configuration request, in order ("!Type": no such request at all).
    QTest::addColumn<QStringList>("requests");

    const QString strOak = QStringLiteral("橡木 Oak");
    // The project already holds a "橡木 Oak". The request still carries the plain name, and the
    // numbered one comes back with the dialog's answer.
    QTest::newRow("add from the system library")
        << Script(
               {QStringLiteral("add system \"橡木 Oak\""), QStringLiteral("expect project \"橡木 Oak_1\"")})
        << true << true
        << QStringList{
               QStringLiteral("AddMaterialToProject|MaterialId=sys-oak|LibType=system|IsCloudMaterial=false|"
                              "LibId=Test System Library|MaterialJson.name=") +
               strOak + QStringLiteral("|MaterialJson.diffuse_texture.texture_file=oak.png")};
    // Cloud materials are sent with the library type "system" as well; IsCloudMaterial and LibId
    // are what tells them apart.
    QTest::newRow("add from a cloud library")
        << Script({QStringLiteral("add cloud:demo \"Cloud Slate\""),
                   QStringLiteral("expect project \"Cloud Slate\"")})
        << true << true
        << QStringList{
               QStringLiteral("AddMaterialToProject|MaterialId=cl-slate|LibType=system|IsCloudMaterial=true|"
                              "LibId=demo|MaterialJson.category=Stone")};
    QTest::newRow("add from the favourites")
        << Script(
               {QStringLiteral("add favorite \"Fav Brass\""), QStringLiteral("expect project \"Fav Brass\"")})
        << true << true
        << QStringList{QStringLiteral(
               "AddMaterialToProject|MaterialId=fav-brass|LibType=favorite|IsCloudMaterial=false")};
    // The name is the same in the request and in the favourites afterwards, as no favourite is
    // called that yet.
    QTest::newRow("favourite from the system library")
        << Script({QStringLiteral("favorite system 大理石"), QStringLiteral("expect favorite 大理石")})
        << true << true
        << QStringList{QStringLiteral(
               "AddMaterialToFavorite|MaterialId=sys-marble|LibType=system|MaterialJson.name=大理石")};
    QTest::newRow("favourite from the project")
        << Script({QStringLiteral("favorite project \"Wall Paint\""),
                   QStringLiteral("expect favorite \"Wall Paint\"")})
        << true << true
        << QStringList{QStringLiteral(
               "AddMaterialToFavorite|MaterialId=p-paint|LibType=project|LibId=Customer Library")};
    // The parameter is the bare id and not JSON, hence the empty path before the '='.
    QTest::newRow("remove a favourite")
        << Script(
               {QStringLiteral("unfavorite \"Fav Brass\""), QStringLiteral("absent favorite \"Fav Brass\"")})
        << true << true << QStringList{QStringLiteral("DeleteFavoriteMaterial|=fav-brass")};
    // A rename takes two requests: the view asks for the name first and sends the update only with
    // the answer. The order in the list matters, since the check must come before the update.
    QTest::newRow("rename through the name check")
        << Script({QStringLiteral("rename project \"Wall Paint\" \"墙漆 Wall\""),
                   QStringLiteral("expect project \"墙漆 Wall\""),
                   QStringLiteral("absent project \"Wall Paint\"")})
        << true << true
        << QStringList{QStringLiteral("CheckMaterialName|MaterialName=墙漆 Wall|MaterialId=p-paint"),
                       QStringLiteral("UpdateProjectMaterial|PropertyType=name|MaterialJson.id=p-paint|"
                                      "MaterialJson.name=墙漆 Wall")};
    // The name check is answered with "橡木 Oak_1", because "橡木 Oak" is in the project. The update
    // has to carry that granted name and not the typed one.
    QTest::newRow("rename to a taken name takes the granted one")
        << Script({QStringLiteral("rename project \"Wall Paint\" \"橡木 Oak\""),
                   QStringLiteral("expect project \"橡木 Oak_1\"")})
        << true << true
        << QStringList{
               QStringLiteral("CheckMaterialName|MaterialName=橡木 Oak"),
               QStringLiteral("UpdateProjectMaterial|PropertyType=name|MaterialJson.name=橡木 Oak_1")};
    // Here the script line itself is expected to fail, and nothing may be asked of the dialog.
    QTest::newRow("rename to the same name asks nothing")
        << Script({QStringLiteral("rename project \"Wall Paint\" \"Wall Paint\"")}) << true << false
        << QStringList{QStringLiteral("!CheckMaterialName")};
    QTest::newRow("duplicate") << Script({QStringLiteral("duplicate project \"瓷砖 Floor Tile\""),
                                          QStringLiteral("expect project \"瓷砖 Floor Tile_1\"")})
                               << true << true
                               << QStringList{
                                      QStringLiteral("CopyProjectMaterial|id=p-tile|name=瓷砖 Floor Tile")};
    QTest::newRow("delete accepted") << Script({QStringLiteral("delete project \"Wall Paint\""),
                                                QStringLiteral("absent project \"Wall Paint\"")})
                                     << true << true
                                     << QStringList{QStringLiteral("DeleteProjectMaterial|=p-paint")};
    // scriptRequests puts "p-tile", the id of this tile, among the refused deletions. The request
    // is sent all the same, and the tile must still be listed after the refusal.
    QTest::newRow("delete refused keeps the material")
        << Script({QStringLiteral("delete project \"瓷砖 Floor Tile\""),
                   QStringLiteral("expect project \"瓷砖 Floor Tile\"")})
        << true << true << QStringList{QStringLiteral("DeleteProjectMaterial|=p-tile")};
    // An update carries the whole material, so the roughness, which was not edited, must still be
    // there with its old value 0.7.
    QTest::newRow("edit colour") << Script({QStringLiteral("edit project \"Wall Paint\" color 0.2 0.4 0.6")})
                                 << true << true
                                 << QStringList{QStringLiteral(
                                        "UpdateProjectMaterial|PropertyType=color|MaterialJson.id=p-paint|"
                                        "MaterialJson.base_color=[0.2,0.4,0.6]|MaterialJson.roughness=0.7")};
    // Components given as bytes are divided by 255: 255, 0 and 51 become 1, 0 and 0.2.
    QTest::newRow("edit colour in bytes")
        << Script({QStringLiteral("edit project \"Wall Paint\" color 255 0 51")}) << true << true
        << QStringList{
               QStringLiteral("UpdateProjectMaterial|PropertyType=color|MaterialJson.base_color=[1,0,0.2]")};
    QTest::newRow("edit roughness")
        << Script({QStringLiteral("edit project \"Wall Paint\" roughness 0.25")}) << true << true
        << QStringList{
               QStringLiteral("UpdateProjectMaterial|PropertyType=roughness|MaterialJson.roughness=0.25|"
                              "MaterialJson.name=Wall Paint")};
    QTest::newRow("apply") << Script({QStringLiteral("apply project \"橡木 Oak\"")}) << true << true
                           << QStringList{QStringLiteral("ApplyMaterial|MaterialId=p-oak|OperateType=apply")};
    QTest::newRow("apply and close") << Script({QStringLiteral("apply project \"橡木 Oak\" confirm")}) << true
                                     << true
                                     << QStringList{QStringLiteral(
                                            "ApplyMaterial|MaterialId=p-oak|OperateType=confirm")};
    // With ApplyBtnStatus false the command has to fail, and no request may leave the view.
    QTest::newRow("apply not offered") << Script({QStringLiteral("apply project \"橡木 Oak\"")}) << false
                                       << false << QStringList{QStringLiteral("!ApplyMaterial")};
    QTest::newRow("close") << Script({QStringLiteral("close")}) << true << true
                           << QStringList{QStringLiteral("ExitMaterialLibraryDlg|=close")};
    // "close" after the failing line would send ExitMaterialLibraryDlg, so its absence shows that
    // the script really stopped there.
    QTest::newRow("a failing line stops the script")
        << Script({QStringLiteral("expect project Nothing"), QStringLiteral("close")}) << true << false
        << QStringList{QStringLiteral("!ExitMaterialLibraryDlg")};
    // Without quotes the name is two words, which the command does not take. Neither this line nor
    // the one after it may send a request.
    QTest::newRow("a line out of the grammar stops the script")
        << Script({QStringLiteral("add system Red Brick"), QStringLiteral("close")}) << true << false
        << QStringList{QStringLiteral("!AddMaterialToProject"), QStringLiteral("!ExitMaterialLibraryDlg")};
}

// Runs one row: start the view with the script, wait for its end, then compare the outcome and the
// recorded requests with the row.
void TestLibraryView::scriptRequests()
{
    QFETCH(QString, script);
    QFETCH(bool, applyButton);
    QFETCH(bool, scriptOk);
    QFETCH(QStringList, requests);

    CSampleFixture fixture;
    QVERIFY(fixture.IsValid());
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration(applyButton);
    dialog.m_jsonFavoriteConfig = fixture.FavoriteConfiguration();
    // Needed by the row with the refused deletion; the other rows delete nothing with this id.
    dialog.m_setRefusedDeletes.insert(QStringLiteral("p-tile"));
    QVERIFY(dialog.Start(QStringLiteral("{}"), script));
    const bool bScriptOk = dialog.WaitForScript();
    const QStringList listErrors = dialog.ErrorLines();
    // Compared with the row's value and not simply required, because some rows are meant to fail.
    // A timeout gives false as well, so the next check makes sure that the script got at least as
    // far as the configuration.
    QVERIFY2(bScriptOk == scriptOk, qPrintable(listErrors.join('\n')));
    QVERIFY2(listErrors.contains(QStringLiteral("script: ok (configuration)")),
             qPrintable(listErrors.join('\n')));

    // A reference to the dialog's live list. From here on nothing runs the event loop, so the list
    // does not grow while it is walked.
    const QVector<CFakeDialog::CRequest>& vecRequests = dialog.Requests();
    QVERIFY(!vecRequests.isEmpty());
    QCOMPARE(vecRequests.first().strType, QStringLiteral("RequestConfigurationInfo"));
    // The configuration request at index 0 is already checked. The index only moves forward, so
    // the expected requests must come in the given order, while others may lie between them.
    int nNext = 1;
    for (const QString& strExpected : requests)
    {
        if (strExpected.startsWith(QLatin1Char('!')))
        {
            // Looks through all recorded types, wherever the search for the expected requests has
            // got to.
            QVERIFY2(!dialog.RequestTypes().contains(strExpected.mid(1)), qPrintable(strExpected));
            continue;
        }
        QString strWhy;
        bool bFound = false;
        while (!bFound && nNext < vecRequests.size())
        {
            // The index advances on a mismatch too, so a request that was passed over cannot
            // satisfy a later expectation.
            bFound = Matches(vecRequests.at(nNext++), strExpected, strWhy);
        }
        QVERIFY2(bFound, qPrintable(strExpected + QStringLiteral("\n") + strWhy + QStringLiteral("\n") +
                                    dialog.RequestTypes().join(QLatin1Char(' '))));
    }
    // The token is the dialog's secret: the view never writes it out.
    QVERIFY(!listErrors.join('\n').contains(QStringLiteral("token-not-for-logs")));
}

// The theme's value is compared with its case: "Dark" gives the same light background as no
// options at all. The last row starts the view without a launch block, so that it has to manage
// with its defaults.
void TestLibraryView::themeFollowsTheOptions_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<bool>("launchBlock");
    QTest::addColumn<QColor>("background");

    QTest::newRow("dark") << R"({"Theme":"dark"})" << true << QColor(104, 114, 127);
    QTest::newRow("Dark is not dark") << R"({"Theme":"Dark"})" << true << QColor(239, 239, 239);
    QTest::newRow("no options") << "" << true << QColor(239, 239, 239);
    QTest::newRow("no launch block") << "" << false << QColor(239, 239, 239);
}

// Checks the theme through a single pixel of a screenshot that the view takes of itself.
void TestLibraryView::themeFollowsTheOptions()
{
    QFETCH(QString, options);
    QFETCH(bool, launchBlock);
    QFETCH(QColor, background);

    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QTemporaryDir dir;
    const QString strShot = dir.filePath(QStringLiteral("shot.png"));
    // The search of no match leaves the tile area empty but for its sentence in the middle:
    // the pixels below it are the background.
    QVERIFY(dialog.Start(
        options, Script({QStringLiteral("search zzzz"), QStringLiteral("screenshot \"") + strShot + "\""}),
        launchBlock));
    QVERIFY(dialog.WaitForScript());
    // Loaded only after the script has ended, as the view writes the file while the script runs.
    const QImage image(strShot);
    QVERIFY(!image.isNull());
    // Half across and three quarters down: in a picture of 1000 x 680 this is the point (500,
    // 510). The colour has to match exactly.
    QCOMPARE(QColor(image.pixel(image.width() / 2, image.height() * 3 / 4)), background);
}

// Resizes the dialog and expects the other process's window to follow. The comparisons are
// retried, because the new size passes through the container and the X server before it holds.
void TestLibraryView::embeddedAndFollowsTheContainer()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QVERIFY(dialog.Start(QString()));
    // The configuration request shows that the view is up and talking before its window is
    // resized.
    QVERIFY(dialog.WaitForRequest(QStringLiteral("RequestConfigurationInfo")));
    dialog.resize(760, 520);
    QTRY_COMPARE(dialog.Container()->size(), QSize(760, 520));
    // The view's own window follows the container it is embedded in.
    QTRY_COMPARE_WITH_TIMEOUT(WindowSize(dialog.ViewWindow()), QSize(760, 520), 5000);
    // Down to the dialog's own minimum (535 x 328 less its frame), the view holds nothing back.
    dialog.resize(533, 296);
    QTRY_COMPARE_WITH_TIMEOUT(WindowSize(dialog.ViewWindow()), QSize(533, 296), 5000);
}

// The two ways in which a host can end the view: a message, or closing the pipe to its standard
// input. The dialog's destructor relies on the second.
void TestLibraryView::leaves_data()
{
    QTest::addColumn<bool>("byDeleteWindow");
    QTest::newRow("DeleteWindow") << true;
    QTest::newRow("end of standard input") << false;
}

// Both ways must lead to an orderly exit, with no crash and exit code 0.
void TestLibraryView::leaves()
{
    QFETCH(bool, byDeleteWindow);
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QVERIFY(dialog.Start(QString()));
    QVERIFY(dialog.WaitForRequest(QStringLiteral("RequestConfigurationInfo")));
    if (byDeleteWindow)
    {
        dialog.SendMessage(QStringLiteral("DeleteWindow"));
    }
    else
    {
        dialog.Process().closeWriteChannel();
    }
    // Blocks without handling this process's events, so the view must be able to leave without an
    // answer from the dialog. The message still goes out, as a worker delivers it.
    QVERIFY(dialog.Process().waitForFinished(5000));
    QCOMPARE(dialog.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(dialog.Process().exitCode(), 0);
}

// Sends real clicks through the X server, so the widgets, the selection and the double-click are
// tested as a person would use them and not through script commands.
void TestLibraryView::realInputDrivesTheWidgets()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    // The script only reports where things are and then waits while real input arrives.
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("locate system \"红砖 Red Brick\""),
                           QStringLiteral("locate button addToProject"), QStringLiteral("wait 60000")})));
    QString strTile;
    QString strButton;
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: at "), strTile));
    // Waiting for the second command's "ok" makes sure that both positions have been printed. The
    // text after the prefix is not needed; the positions are taken from the "script: at " lines
    // below.
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: ok locate button addToProject"), strButton));
    const QStringList listLines = dialog.ErrorLines();
    const QStringList listAt = listLines.filter(QStringLiteral("script: at "));
    QCOMPARE(listAt.size(), 2);
    const QString strWindow = QString::number(dialog.ViewWindow());
    // Eleven is the length of "script: at ", so "script: at 320 210" gives "320" and "210". They
    // are used as coordinates within the view's window.
    const QStringList listTile = listAt.at(0).mid(11).split(QLatin1Char(' '));
    const QStringList listButton = listAt.at(1).mid(11).split(QLatin1Char(' '));

    // Nothing is selected yet, so the button would do nothing: the click on the tile selects.
    QVERIFY(RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow, listTile.at(0),
                        listTile.at(1), QStringLiteral("click"), QStringLiteral("1")}));
    // Gives the view time to make the selection before the button, which acts on it, is pressed.
    QTest::qWait(200);
    QVERIFY(RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow, listButton.at(0),
                        listButton.at(1), QStringLiteral("click"), QStringLiteral("1")}));
    CFakeDialog::CRequest request;
    QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToProject"), &request));
    QString strWhy;
    QVERIFY2(
        Matches(request, QStringLiteral("AddMaterialToProject|MaterialId=sys-brick|LibType=system"), strWhy),
        qPrintable(strWhy));
    // Exactly one: the click that selected the tile must not have sent anything itself.
    QCOMPARE(dialog.RequestTypes().count(QStringLiteral("AddMaterialToProject")), 1);

    // A double-click on the same tile adds it again: the view's double-click path.
    QVERIFY(
        RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow, listTile.at(0),
                    listTile.at(1), QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                    QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")}));
    // The total must be two and not three, so the double-click counts as one action although it
    // has two presses.
    QTRY_COMPARE(dialog.RequestTypes().count(QStringLiteral("AddMaterialToProject")), 2);
}

// One long session at the keyboard. Each step depends on the focus and selection that the one
// before it left, so the order of the key presses matters.
void TestLibraryView::keysReachTheViewAfterAPress()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("locate project \"Wall Paint\""), QStringLiteral("wait 60000")})));
    QString strAt;
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: at "), strAt));
    const QStringList listTile = strAt.trimmed().split(QLatin1Char(' '));
    const QString strWindow = QString::number(dialog.ViewWindow());
    // Splits at spaces, so "shift+Tab space" is two key presses in one xdotool call, 60
    // milliseconds apart. No window is named: the keys go wherever the keyboard focus is, which is
    // what this test is about.
    const auto key = [](const char* szKeys) {
        return RunXdotool(
            QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("60")} +
            QString::fromLatin1(szKeys).split(QLatin1Char(' ')));
    };
    // The press gives the view the keyboard; the pointer then leaves it, and keys still arrive.
    QVERIFY(RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow, listTile.at(0),
                        listTile.at(1), QStringLiteral("click"), QStringLiteral("1")}));
    QTest::qWait(200);
    // Without "--window" the coordinates are those of the whole screen.
    QVERIFY(RunXdotool({QStringLiteral("mousemove"), QStringLiteral("1900"), QStringLiteral("1060")}));
    QTest::qWait(200);
    // Delete asks; Escape answers "keep" (and does not close); Delete again, then the
    // confirmation's Delete button (before Keep, which has the focus) deletes.
    QVERIFY(key("Delete"));
    QVERIFY(key("Escape"));
    QVERIFY(key("Delete"));
    QVERIFY(key("shift+Tab space"));
    CFakeDialog::CRequest request;
    QVERIFY2(dialog.WaitForRequest(QStringLiteral("DeleteProjectMaterial"), &request),
             qPrintable(dialog.ErrorLines().join(QLatin1Char('\n'))));
    QCOMPARE(request.strParameter, QStringLiteral("p-paint"));
    // Ctrl+F, a search by category, Return to its first match and Return to add it.
    QVERIFY(key("ctrl+f"));
    // The text is typed as single key presses into the field that has the focus after Ctrl+F.
    QVERIFY(RunXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"),
                        QStringLiteral("masonry")}));
    // Two presses with different jobs: the first goes from the search field to a match, the second
    // adds that match.
    QVERIFY(key("Return Return"));
    QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToProject"), &request));
    // The project has no masonry: Return went on to the system library's first match.
    QString strWhy;
    QVERIFY2(
        Matches(request, QStringLiteral("AddMaterialToProject|MaterialId=sys-brick|LibType=system"), strWhy),
        qPrintable(strWhy));
    // Escape clears the search first, then closes as the dialog's Escape does.
    QVERIFY(key("ctrl+f Escape Escape"));
    QVERIFY(dialog.WaitForRequest(QStringLiteral("ExitMaterialLibraryDlg"), &request));
    // Still one deletion at the end: the first Delete, answered with Escape, must not have sent a
    // request.
    QCOMPARE(dialog.RequestTypes().count(QStringLiteral("DeleteProjectMaterial")), 1);
    // One exit request, although Escape was pressed three times: in the confirmation and in the
    // search it only cancels.
    QCOMPARE(dialog.RequestTypes().count(QStringLiteral("ExitMaterialLibraryDlg")), 1);
}

// Lets the script make three changes and then walks back and forth through them with the keyboard,
// comparing the exact requests that each step sends.
void TestLibraryView::undoAndRedoSendTheSameRequests()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    // The changes in order are a new favourite, the roughness from 0.7 to 0.2 and a new name. Undo
    // meets them in reverse. The last lookup uses the new name, so its position is printed only
    // once the rename has gone through.
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("togglefavorite system Concrete"),
                           QStringLiteral("edit project \"Wall Paint\" roughness 0.2"),
                           QStringLiteral("rename project \"Wall Paint\" \"Hall Paint\""),
                           QStringLiteral("locate project \"Hall Paint\""), QStringLiteral("wait 60000")})));
    QString strAt;
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: at "), strAt));
    const QStringList listTile = strAt.trimmed().split(QLatin1Char(' '));
    QVERIFY(RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"),
                        QString::number(dialog.ViewWindow()), listTile.at(0), listTile.at(1),
                        QStringLiteral("click"), QStringLiteral("1")}));
    QTest::qWait(200);
    // The script's own requests lie before this index and stay out of the comparison.
    const int nBefore = dialog.Requests().size();
    // The wanted count is fixed before the key is pressed, and each step is waited for before the
    // next, so that two undo steps cannot overlap. It waits for at least that many requests; the
    // comparison of the whole list at the end catches one too many.
    const auto keyAndWait = [&](const char* szKey, int nRequests) {
        const int nWanted = dialog.Requests().size() + nRequests;
        return RunXdotool({QStringLiteral("key"), QString::fromLatin1(szKey)}) &&
               QTest::qWaitFor([&]() { return dialog.Requests().size() >= nWanted; }, 10000);
    };
    // Undo: the name back through the name check, then the roughness; redo: the roughness again;
    // then back to the favourite, which goes and comes again.
    QVERIFY(keyAndWait("ctrl+z", 2));
    QVERIFY(keyAndWait("ctrl+z", 1));
    QVERIFY(keyAndWait("ctrl+shift+z", 1));
    QVERIFY(keyAndWait("ctrl+z", 1));
    QVERIFY(keyAndWait("ctrl+z", 1));
    QVERIFY(keyAndWait("ctrl+shift+z", 1));
    // A copy, so the list to be compared stays fixed whatever arrives later.
    const QVector<CFakeDialog::CRequest> vecAfter = dialog.Requests().mid(nBefore);
    QStringList listWhat;
    for (const CFakeDialog::CRequest& request : vecAfter)
    {
        listWhat << request.strType + QLatin1Char(' ') +
                        ValueText(ReadPath(request.strParameter, QStringLiteral("MaterialName"))) +
                        QLatin1Char(' ') +
                        ValueText(ReadPath(request.strParameter, QStringLiteral("MaterialJson.name"))) +
                        QLatin1Char(' ') +
                        ValueText(ReadPath(request.strParameter, QStringLiteral("MaterialJson.roughness")));
    }
    const QStringList listExpected = {
        QStringLiteral("CheckMaterialName Wall Paint <none> <none>"),
        QStringLiteral("UpdateProjectMaterial <none> Wall Paint 0.2"),
        QStringLiteral("UpdateProjectMaterial <none> Wall Paint 0.7"),
        QStringLiteral("UpdateProjectMaterial <none> Wall Paint 0.2"),
        QStringLiteral("UpdateProjectMaterial <none> Wall Paint 0.7"),
        QStringLiteral("DeleteFavoriteMaterial <none> <none> <none>"),
        QStringLiteral("AddMaterialToFavorite <none> Concrete 0.9"),
    };
    QCOMPARE(listWhat, listExpected);
}

// Presses the same button twice on a selected tile, with real clicks: first it makes a favourite,
// then it removes that one.
void TestLibraryView::favouriteButtonToggles()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    dialog.m_jsonFavoriteConfig = fixture.FavoriteConfiguration();
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("locate system Concrete"),
                           QStringLiteral("locate button addToFavorite"), QStringLiteral("wait 60000")})));
    QString strLine;
    // The "ok" of the last lookup means that both positions are in the output, first the tile's
    // and then the button's.
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: ok locate button addToFavorite"), strLine));
    const QStringList listAt = dialog.ErrorLines().filter(QStringLiteral("script: at "));
    QCOMPARE(listAt.size(), 2);
    const QStringList listTile = listAt.at(0).mid(11).split(QLatin1Char(' '));
    const QStringList listButton = listAt.at(1).mid(11).split(QLatin1Char(' '));
    const QString strWindow = QString::number(dialog.ViewWindow());
    const auto click = [&](const QStringList& listPoint) {
        return RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow,
                           listPoint.at(0), listPoint.at(1), QStringLiteral("click"), QStringLiteral("1")});
    };
    QVERIFY(click(listTile));
    // The selection has to be in place before the button is pressed.
    QTest::qWait(150);
    QVERIFY(click(listButton));
    CFakeDialog::CRequest request;
    QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToFavorite"), &request));
    // The fake dialog answers at once; give the answer time to be handled.
    QTest::qWait(500);
    // Pressed again, the same button removes the favourite it made, by the favourite's id.
    QVERIFY(click(listButton));
    // The dialog had given the new favourite an id of its own, "copy-1". The removal must name
    // such an id and not "sys-concrete", the material it was made from.
    QVERIFY(dialog.WaitForRequest(QStringLiteral("DeleteFavoriteMaterial"), &request));
    QVERIFY2(request.strParameter != QLatin1String("sys-concrete") && !request.strParameter.isEmpty(),
             qPrintable(request.strParameter));
    // The second press must not have added another favourite on its way to the removal.
    QCOMPARE(dialog.RequestTypes().count(QStringLiteral("AddMaterialToFavorite")), 1);
}

// Plays two sessions. The first collects what the view sends for a favourite and for a project
// copy of the same material; these are then put into the stored libraries by hand, and a second
// view starts from them.
void TestLibraryView::favouritesFollowTheirOriginAfterARestart()
{
    CSampleFixture fixture;
    QJsonObject jsonStoredFavorite;
    QJsonObject jsonProjectCopy;
    {
        // First run: the system Concrete becomes a favourite, then a copy of it goes to the project.
        CFakeDialog dialog;
        // This dialog lives only in the inner block, so its view has ended before the second one
        // starts.
        dialog.m_jsonConfig = fixture.Configuration();
        dialog.m_jsonFavoriteConfig = fixture.FavoriteConfiguration();
        QVERIFY(dialog.Start(QString(), Script({QStringLiteral("togglefavorite system Concrete"),
                                                QStringLiteral("add system Concrete")})));
        QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
        CFakeDialog::CRequest request;
        QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToFavorite"), &request));
        const QJsonValue valueFavorite = ReadPath(request.strParameter, QStringLiteral("MaterialJson"));
        // ReadPath leaves the last value as text, so the material still has to be parsed here.
        jsonStoredFavorite = QJsonDocument::fromJson(valueFavorite.toString().toUtf8()).object();
        // The favourite names its origin by library type, library id and material id. These three
        // members are what the link has to be restored from after the restart.
        QCOMPARE(jsonStoredFavorite.value(QStringLiteral("source_lib_type")).toString(),
                 QStringLiteral("system"));
        QCOMPARE(jsonStoredFavorite.value(QStringLiteral("source_lib_id")).toString(),
                 QStringLiteral("Test System Library"));
        QCOMPARE(jsonStoredFavorite.value(QStringLiteral("source_material_id")).toString(),
                 QStringLiteral("sys-concrete"));
        QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToProject"), &request));
        const QJsonValue valueCopy = ReadPath(request.strParameter, QStringLiteral("MaterialJson"));
        jsonProjectCopy = QJsonDocument::fromJson(valueCopy.toString().toUtf8()).object();
        // The project copy must not carry an origin, or it could be taken for the favourite's
        // relative later.
        QVERIFY(!jsonProjectCopy.contains(QStringLiteral("source_material_id")));
    }
    // The dialog stores both as they came, each under an id of its own.
    jsonStoredFavorite.insert(QStringLiteral("id"), QStringLiteral("fav-concrete"));
    jsonProjectCopy.insert(QStringLiteral("id"), QStringLiteral("p-concrete"));
    // An older favourite without an origin, named as a project material: still listed, marks nothing.
    const QJsonObject jsonOldFavorite{{QStringLiteral("id"), QStringLiteral("fav-old")},
                                      {QStringLiteral("name"), QStringLiteral("Wall Paint")}};
    QJsonObject jsonFavorites =
        QJsonDocument::fromJson(CSampleFixture::ReadSample(QStringLiteral("favorites.json")).toUtf8())
            .object();
    // toArray() returns a value of its own, so the extended array has to be put back into the
    // object below; appending alone would not change the library.
    QJsonArray arrayFavorites = jsonFavorites.value(QStringLiteral("instances")).toArray();
    arrayFavorites << jsonStoredFavorite << jsonOldFavorite;
    jsonFavorites.insert(QStringLiteral("instances"), arrayFavorites);
    QJsonObject jsonProject =
        QJsonDocument::fromJson(CSampleFixture::ReadSample(QStringLiteral("project.json")).toUtf8()).object();
    QJsonArray arrayProject = jsonProject.value(QStringLiteral("instances")).toArray();
    // The project now holds a "Concrete" next to the one in the system library: the same name, but
    // under another id.
    arrayProject << jsonProjectCopy;
    jsonProject.insert(QStringLiteral("instances"), arrayProject);

    // After the restart: the star stays with the system Concrete, not with its project copy, and
    // un-starring the project copy adds a favourite of it instead of removing the other one.
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    // Replaces only the project's text in the payload; the system library and the folders stay the
    // fixture's.
    dialog.m_jsonConfig.insert(QStringLiteral("ProJsonString"),
                               QString::fromUtf8(QJsonDocument(jsonProject).toJson(QJsonDocument::Compact)));
    dialog.m_jsonFavoriteConfig = fixture.FavoriteConfiguration();
    dialog.m_jsonFavoriteConfig.insert(
        QStringLiteral("FavJsonString"),
        QString::fromUtf8(QJsonDocument(jsonFavorites).toJson(QJsonDocument::Compact)));
    // The first five commands only look, which shows that the stars are right before anything is
    // toggled. The two toggles then go in opposite directions: the project's material gains a
    // favourite, the system's loses its own.
    QVERIFY(dialog.Start(
        QString(),
        Script({QStringLiteral("expect favorite Concrete"), QStringLiteral("expect favorite \"Wall Paint\""),
                QStringLiteral("starred system Concrete yes"), QStringLiteral("starred project Concrete no"),
                QStringLiteral("starred project \"Wall Paint\" no"),
                QStringLiteral("togglefavorite project Concrete"),
                QStringLiteral("togglefavorite system Concrete"),
                QStringLiteral("starred system Concrete no")})));
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
    QStringList listRemoved;
    int nAdded = 0;
    // Walks all requests of the second session, so an unexpected extra addition or removal fails
    // the test too.
    for (const CFakeDialog::CRequest& request : dialog.Requests())
    {
        if (request.strType == QLatin1String("DeleteFavoriteMaterial"))
        {
            listRemoved << request.strParameter;
        }
        if (request.strType == QLatin1String("AddMaterialToFavorite"))
        {
            ++nAdded;
            // The only addition allowed is that of the project copy, recognised by the id under
            // which it was stored above.
            QCOMPARE(ReadPath(request.strParameter, QStringLiteral("MaterialId")).toString(),
                     QStringLiteral("p-concrete"));
        }
    }
    QCOMPARE(nAdded, 1);
    // The removal names the stored favourite's id and not that of the system material.
    QCOMPARE(listRemoved, QStringList{QStringLiteral("fav-concrete")});
}

// The script's result is the whole test: if one of these lookups fails, the script stops there and
// WaitForScript returns false.
void TestLibraryView::everyActionReachableWhenSmall()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    // The dialog's minimum size less its title bar.
    dialog.resize(535, 290);
    dialog.m_jsonConfig = fixture.Configuration(true);
    QVERIFY(dialog.Start(
        QString(),
        Script({QStringLiteral("select project \"Wall Paint\""), QStringLiteral("locate button close"),
                QStringLiteral("locate button extension"), QStringLiteral("locate project \"Wall Paint\""),
                QStringLiteral("locate button search")})));
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join(QLatin1Char('\n'))));
}

// Compares single pixels of three screenshots taken within one script, so the view and the tile's
// place are the same in all of them.
void TestLibraryView::tilesShowTheTrueLookAndEdits()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QTemporaryDir dir;
    // Builds the command with the path in quotes, so a folder name with a space stays one word.
    const auto shot = [&](const char* szName) {
        return QStringLiteral("screenshot \"%1\"").arg(dir.filePath(QLatin1String(szName)));
    };
    // Unselected, selected, then selected after a colour edit: the same tile each time.
    QVERIFY(dialog.Start(
        QString(),
        Script({QStringLiteral("locate project \"Wall Paint\""), shot("plain.png"),
                QStringLiteral("select project \"Wall Paint\""), shot("selected.png"),
                QStringLiteral("edit project \"Wall Paint\" color 0.9 0.05 0.05"), shot("edited.png")})));
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join(QLatin1Char('\n'))));
    // The filter keeps the one line with the position; the other commands print no such line.
    const QStringList listLines = dialog.ErrorLines().filter(QStringLiteral("script: at "));
    QCOMPARE(listLines.size(), 1);
    const QStringList listAt = listLines.first().mid(11).trimmed().split(QLatin1Char(' '));
    const QImage imagePlain(dir.filePath(QStringLiteral("plain.png")));
    const QImage imageSelected(dir.filePath(QStringLiteral("selected.png")));
    const QImage imageEdited(dir.filePath(QStringLiteral("edited.png")));
    // A missing or unreadable file gives a null image, whose pixels could not be compared.
    QVERIFY(!imagePlain.isNull() && !imageSelected.isNull() && !imageEdited.isNull());
    // The tile's centre is on its name; its picture is above it.
    const QPoint ptBall(listAt.at(0).toInt() - 10, listAt.at(1).toInt() - 40);
    // Selection outlines the tile and leaves its picture as it is.
    QCOMPARE(QColor(imageSelected.pixel(ptBall)), QColor(imagePlain.pixel(ptBall)));
    // The pictures as a whole must differ, or the selection would not have been visible at all and
    // the check above would prove nothing.
    QVERIFY(imageSelected != imagePlain);
    // The edit shows on the tile at once: the off-white paint is red now.
    const QColor colorEdited(imageEdited.pixel(ptBall));
    // A lead of more than 60 levels over green leaves room for the shading of the picture.
    QVERIFY2(colorEdited.red() > colorEdited.green() + 60, qPrintable(colorEdited.name()));
    // Before the edit green was high at the same point, so the red really comes from the edit.
    QVERIFY(QColor(imagePlain.pixel(ptBall)).green() > 120);
}

// Selects two tiles and drags them with the real pointer onto the project's entry in the list of
// libraries.
void TestLibraryView::severalTilesDraggedOntoTheProject()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("locate library project"), QStringLiteral("locate system Concrete"),
                           QStringLiteral("locate system \"Clear Glass\""), QStringLiteral("wait 60000")})));
    QString strLine;
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: ok locate system \"Clear Glass\""), strLine));
    // The positions come in the order of the script: 0 is the project's entry, 1 is Concrete and 2
    // is Clear Glass.
    const QStringList listAt = dialog.ErrorLines().filter(QStringLiteral("script: at "));
    QCOMPARE(listAt.size(), 3);
    QVector<QStringList> vecPoints;
    for (const QString& strAt : listAt)
    {
        vecPoints << strAt.mid(11).trimmed().split(QLatin1Char(' '));
    }
    const QString strWindow = QString::number(dialog.ViewWindow());
    // Returns arguments and does not run anything, so that a whole gesture can be put together for
    // a single xdotool call.
    const auto moveTo = [&](const QStringList& listPoint) {
        return QStringList{QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow,
                           listPoint.at(0), listPoint.at(1)};
    };
    // Ctrl+click selects both tiles; dragging one of them onto "Project" adds both.
    QVERIFY(RunXdotool(moveTo(vecPoints.at(1)) + QStringList{QStringLiteral("click"), QStringLiteral("1")}));
    QTest::qWait(150);
    // Ctrl is pressed and released within the same call, so it cannot stay down and affect the
    // drag that follows.
    QVERIFY(RunXdotool(moveTo(vecPoints.at(2)) +
                       QStringList{QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"),
                                   QStringLiteral("1"), QStringLiteral("keyup"), QStringLiteral("ctrl")}));
    // Past the double-click interval: a press now starts a drag, not a double-click.
    QTest::qWait(QApplication::doubleClickInterval() + 200);
    // The button goes down here and comes up only in the last arguments, so the complete drag is
    // one call of xdotool.
    QStringList listDrag =
        moveTo(vecPoints.at(2)) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
    // In steps, so that the drag starts and follows the pointer.
    for (int i = 1; i <= 10; ++i)
    {
        // A straight line in ten steps. From (400, 300) to (100, 200) the fifth step is (250,
        // 250), and the tenth is exactly the target. Multiplying before the division keeps the
        // whole-number arithmetic from losing the small steps.
        const int nX = vecPoints.at(2).at(0).toInt() +
                       (vecPoints.at(0).at(0).toInt() - vecPoints.at(2).at(0).toInt()) * i / 10;
        const int nY = vecPoints.at(2).at(1).toInt() +
                       (vecPoints.at(0).at(1).toInt() - vecPoints.at(2).at(1).toInt()) * i / 10;
        listDrag << QStringLiteral("sleep") << QStringLiteral("0.05")
                 << moveTo({QString::number(nX), QString::number(nY)});
    }
    // Rests on the target for a moment, so the view can notice the pointer there before the button
    // is released.
    listDrag << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mouseup")
             << QStringLiteral("1");
    QVERIFY(RunXdotool(listDrag));
    // One request for each selected tile, not just for the one under the pointer.
    QTRY_COMPARE(dialog.RequestTypes().count(QStringLiteral("AddMaterialToProject")), 2);
    QStringList listIds;
    for (const CFakeDialog::CRequest& request : dialog.Requests())
    {
        if (request.strType == QLatin1String("AddMaterialToProject"))
        {
            listIds << QJsonDocument::fromJson(request.strParameter.toUtf8())
                           .object()
                           .value(QStringLiteral("MaterialId"))
                           .toString();
        }
    }
    // The order in which the two are added does not matter here, so the ids are sorted before they
    // are compared.
    listIds.sort();
    QCOMPARE(listIds, (QStringList{QStringLiteral("sys-concrete"), QStringLiteral("sys-glass")}));
}

// Types into the name and roughness fields and checks that Return alone applies the text.
void TestLibraryView::returnAppliesTheFields()
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration();
    QVERIFY(dialog.Start(
        QString(),
        Script({QStringLiteral("select project \"Wall Paint\""), QStringLiteral("locate button nameField"),
                QStringLiteral("locate button roughnessField"), QStringLiteral("wait 60000")})));
    QString strLine;
    // The last lookup's "ok" means that both positions have been printed, the name field's first.
    QVERIFY(dialog.WaitForErrorLine(QStringLiteral("script: ok locate button roughnessField"), strLine));
    const QStringList listAt = dialog.ErrorLines().filter(QStringLiteral("script: at "));
    QCOMPARE(listAt.size(), 2);
    const QString strWindow = QString::number(dialog.ViewWindow());
    // The click gives the field the focus, Ctrl+A selects its old text so that typing replaces it,
    // and Return applies it. The chain stops at the first call that fails.
    const auto typeInto = [&](const QString& strAt, const char* szText) {
        const QStringList listPoint = strAt.mid(11).trimmed().split(QLatin1Char(' '));
        return RunXdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), strWindow,
                           listPoint.at(0), listPoint.at(1), QStringLiteral("click"), QStringLiteral("1")}) &&
               RunXdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")}) &&
               RunXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"),
                           QString::fromUtf8(szText)}) &&
               RunXdotool({QStringLiteral("key"), QStringLiteral("Return")});
    };
    // A name another material has: the check grants a numbered one and the update carries it.
    QVERIFY(typeInto(listAt.at(0), "Floor"));
    CFakeDialog::CRequest request;
    QVERIFY(dialog.WaitForRequest(QStringLiteral("CheckMaterialName"), &request));
    QString strWhy;
    QVERIFY2(
        Matches(request, QStringLiteral("CheckMaterialName|MaterialName=Floor|MaterialId=p-paint"), strWhy),
        qPrintable(strWhy));
    // Waits for the update that follows the name check. This has to happen before the roughness is
    // typed, so that the rename is over by then.
    QVERIFY(dialog.WaitForRequest(QStringLiteral("UpdateProjectMaterial"), &request));
    QVERIFY2(request.strParameter.contains(QStringLiteral("name")), qPrintable(request.strParameter));
    // Return in the roughness field applies the typed value, once.
    QVERIFY(typeInto(listAt.at(1), "0.15"));
    // Searches all updates for the value, because WaitForRequest would return the earlier one that
    // the rename sent.
    QTRY_VERIFY(
        std::any_of(dialog.Requests().begin(), dialog.Requests().end(), [](const CFakeDialog::CRequest& r) {
            return r.strType == QLatin1String("UpdateProjectMaterial") &&
                   r.strParameter.contains(QStringLiteral("0.15"));
        }));
}

void TestLibraryView::documentationScreenshots()
{
    // Pictures for docs/, from the build's sample data: MATERIALLIB_VIEW_SHOTS names the folder.
    const QString strFolder = qEnvironmentVariable("MATERIALLIB_VIEW_SHOTS");
    // Skipped in an ordinary run; the pictures are made only on request.
    if (strFolder.isEmpty())
    {
        QSKIP("MATERIALLIB_VIEW_SHOTS not set");
    }
    const QString strBin = qEnvironmentVariable("MATERIALLIB_TEST_BIN");
    const QString strSystem = BuildSystemLibrary();
    QVERIFY(!strSystem.isEmpty());
    // All pictures share this one copy of the cloud library, which is removed when the function
    // ends.
    QTemporaryDir dirCache;
    QVERIFY(CopyCloudSample(dirCache.path()));
    // One picture: its file, the theme and size of the dialog, whether the cloud server can be
    // reached, and the script lines that set the scene before the shot.
    struct CShot
    {
        const char* szFile;
        bool bDark;
        QSize size;
        bool bOffline;
        QStringList listLines;
        bool bBrokenSystem = false; // the system library's text cut short
    };
    // Most entries leave out the last member and so get false; only the picture of the broken
    // library sets it.
    const QVector<CShot> vecShots = {
        {"view-light.png",
         false,
         QSize(1016, 685),
         false,
         {QStringLiteral("show system"), QStringLiteral("select system 胡桃木")}},
        {"view-dark.png",
         true,
         QSize(1016, 685),
         false,
         {QStringLiteral("favorite system Maple"), QStringLiteral("show system"),
          QStringLiteral("select system Maple")}},
        {"view-search.png",
         false,
         QSize(1016, 685),
         false,
         {QStringLiteral("show system"), QStringLiteral("search wood")}},
        {"view-offline.png",
         false,
         QSize(1016, 685),
         true,
         {QStringLiteral("show cloud:cloud-demo"), QStringLiteral("notice Offline")}},
        {"view-rename.png",
         false,
         QSize(1016, 685),
         false,
         {QStringLiteral("rename project \"Wall Paint\" \"橡木 Oak\""),
          QStringLiteral("hint \"already called\"")}},
        {"view-small.png",
         true,
         QSize(535, 290),
         false,
         {QStringLiteral("show system"), QStringLiteral("select system Maple"),
          QStringLiteral("locate button extension")}},
        {"view-close.png",
         false,
         QSize(1016, 685),
         false,
         {QStringLiteral("show system"), QStringLiteral("search mapple"),
          QStringLiteral("notice \"Showing close matches\""), QStringLiteral("select system Maple")}},
        {"view-broken.png",
         false,
         QSize(1016, 685),
         false,
         {QStringLiteral("show system"), QStringLiteral("notice \"could not be read\"")},
         true},
    };
    // Each picture gets a new fixture, dialog and view process, so no selection, search or rename
    // carries over to the next one.
    for (const CShot& shot : vecShots)
    {
        // Set in this process because Start copies its environment for the child. Both variables
        // are taken out again after the picture, so the next view starts without them.
        if (shot.bOffline)
        {
            // A server that is not there: the view shows the cached copy.
            qputenv("MATERIALLIB_CLOUD_URL", "http://127.0.0.1:9/");
            qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "500");
        }
        CSampleFixture fixture;
        CFakeDialog dialog;
        dialog.resize(shot.size);
        // Half of the text is no complete JSON, so the view has to show what it does with a system
        // library that it cannot parse.
        dialog.m_jsonConfig = ShotConfiguration(
            fixture, shot.bBrokenSystem ? strSystem.left(strSystem.size() / 2) : strSystem, dirCache.path());
        dialog.m_jsonFavoriteConfig = fixture.FavoriteConfiguration();
        const QString strShot = strFolder + QLatin1Char('/') + QLatin1String(shot.szFile);
        // Taken once every shown picture has loaded.
        const QStringList listScript =
            shot.listLines +
            QStringList{QStringLiteral("settle"), QStringLiteral("screenshot \"") + strShot + "\""};
        QVERIFY2(
            dialog.Start(shot.bDark ? QStringLiteral(R"({"Theme":"dark"})") : QString(), Script(listScript)),
            qPrintable(dialog.ErrorLines().join(QLatin1Char('\n'))));
        // A line of the scene that fails also fails the test, so a picture of the wrong state does
        // not go unnoticed.
        QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join(QLatin1Char('\n'))));
        qunsetenv("MATERIALLIB_CLOUD_URL");
        qunsetenv("MATERIALLIB_CLOUD_TIMEOUT_MS");
    }
}

// Uses the view's class directly, without a child process or a fake dialog. That allows setting
// the combo boxes, the slider and the focus on the widgets themselves.
void TestLibraryView::documentationScreenshotsOfFinding()
{
    // The view's own window in this process, set as a person sets it: a category, an order, the
    // keyboard's place. MATERIALLIB_VIEW_SHOTS names the folder.
    const QString strFolder = qEnvironmentVariable("MATERIALLIB_VIEW_SHOTS");
    if (strFolder.isEmpty())
    {
        QSKIP("MATERIALLIB_VIEW_SHOTS not set");
    }
    using ml::view::CLibraryView;
    // The null and zero values mean "leave it alone", so an entry states only what its picture is
    // about.
    struct CShot
    {
        const char* szFile;
        const char* szCategory; // null: all
        int nSort;              // index of the order
        const char* szSelect;   // null: nothing selected
        bool bFocusGrid;
        int nTileSize; // 0: as it is
    };
    const QVector<CShot> vecShots = {
        {"view-filter.png", "Metal", 0, nullptr, false, 0},
        {"view-sort.png", nullptr, 1, nullptr, false, 0},
        {"view-preview.png", "Wood", 0, "胡桃木", false, 0},
        {"view-focus.png", "Stone", 0, "Granite", true, 0},
        {"view-size.png", nullptr, 0, nullptr, false, 160},
    };
    const QString strSystem = BuildSystemLibrary();
    QVERIFY(!strSystem.isEmpty());
    QTemporaryDir dirCache;
    QVERIFY(CopyCloudSample(dirCache.path()));
    for (const CShot& shot : vecShots)
    {
        CSampleFixture fixture;
        CLibraryView view(ml::view::CViewSettings{});
        view.resize(1016, 685);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Does the dialog's part by hand, in the same order: first the configuration, then the
        // favourites.
        QVERIFY(view.HandleDialogMessage(
            CSampleFixture::EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                         ShotConfiguration(fixture, strSystem, dirCache.path()))));
        QVERIFY(view.HandleDialogMessage(CSampleFixture::EventMessage(
            QStringLiteral("ConfigFavoriteLibraryEvent"), fixture.FavoriteConfiguration())));
        QVERIFY(view.ShowLibrary(QStringLiteral("system")));
        // The widgets are found by their object names, so renaming them in the view breaks this
        // test.
        auto* pCategory = view.findChild<QComboBox*>(QStringLiteral("categoryFilter"));
        auto* pSort = view.findChild<QComboBox*>(QStringLiteral("sortOrder"));
        auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
        QVERIFY(pCategory && pSort && pTiles);
        if (shot.szCategory)
        {
            const int nIndex = pCategory->findText(QString::fromUtf8(shot.szCategory));
            // Rejects -1, which means that the category is not in the list, and also the first
            // entry.
            QVERIFY(nIndex > 0);
            pCategory->setCurrentIndex(nIndex);
        }
        // Set for every picture; index 0 keeps the first order.
        pSort->setCurrentIndex(shot.nSort);
        if (shot.nTileSize != 0)
        {
            auto* pTileSize = view.findChild<QSlider*>(QStringLiteral("tileSize"));
            QVERIFY(pTileSize);
            pTileSize->setValue(shot.nTileSize);
        }
        if (shot.szSelect)
        {
            // Comes after the category and the order are set, so the selection is made in the
            // final arrangement of the tiles.
            QVERIFY(view.SelectMaterial(QStringLiteral("system"), QString::fromUtf8(shot.szSelect)));
        }
        if (shot.bFocusGrid)
        {
            // The ring follows the keyboard: Tab from the order, past the tile size, to the grid.
            view.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&view));
            // The Tab reason makes the widget see this as keyboard focus, not as a click or a call
            // from code.
            pSort->setFocus(Qt::TabFocusReason);
            // At most three presses, ending as soon as the grid has the focus. Each press goes to
            // the widget that holds the focus at that moment, so the walk continues from where the
            // last one ended.
            for (int nTab = 0; nTab < 3 && !pTiles->hasFocus(); ++nTab)
            {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QTRY_VERIFY(pTiles->hasFocus());
            // An arrow key moves on within the grid, so the picture shows the keyboard's place
            // after a real step.
            QTest::keyClick(pTiles, Qt::Key_Right);
        }
        // The previews are made while events are handled, so a picture taken earlier could show
        // tiles without them.
        QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading() && view.PendingPreviews() == 0, 15000);
        // Delivers the layout requests that are still queued, so the picture shows the final
        // arrangement.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QString strShot = strFolder + QLatin1Char('/') + QLatin1String(shot.szFile);
        // grab() renders the widget itself, so other windows on the screen cannot get into the
        // picture.
        QVERIFY2(view.grab().save(strShot), qPrintable(strShot));
    }
}

// Creates the QApplication that the widgets need and runs the slots. The moc file is included
// below because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestLibraryView)
#include "TestLibraryView.moc"
