// The view's cloud libraries over HTTP: the real program, started by the stand-in dialog, against
// an HTTP server in the test process that serves the build's sample cloud library.

#include "CCloudHttpSource.h"
#include "CFakeDialog.h"
#include "CLibraryView.h"
#include "SampleFixture.h"
#include "TestHttpServer.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using EMode = CTestHttpServer::EMode;
// Lets EMode be stored in a QVariant, which is how a test table hands its column values to QFETCH.
Q_DECLARE_METATYPE(EMode)

namespace
{
// The "UserToken" of the fixture's configuration.
const QByteArray kToken = "token-not-for-logs";

// Every line, the last one included, ends in a newline: {"a", "b"} becomes "a\nb\n".
QString Script(const QStringList& listLines)
{
    return listLines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Lists the requested paths in the order of Requests(), with repeats kept, so a caller can count
// fetches as well as look for one. The list is a copy: a caller that waits for a path has to call
// this again on each try.
QStringList Paths(const CTestHttpServer& server)
{
    QStringList listPaths;
    for (const CTestHttpServer::CRequest& request : server.Requests())
    {
        listPaths << QString::fromLatin1(request.path);
    }
    return listPaths;
}

QJsonObject Parameter(const CFakeDialog::CRequest& request)
{
    return QJsonDocument::fromJson(request.strParameter.toUtf8()).object();
}

// The view in this process, its requests going to the stand-in dialog's window.
struct CCloudView
{
    CSampleFixture fixture;
    CFakeDialog dialog;
    std::unique_ptr<ml::view::CLibraryView> pView;
    ml::view::CCloudHttpSource* pSource = nullptr;
    QProgressBar* pProgress = nullptr;
    QPushButton* pCancel = nullptr;
};

// Shown, configured with the "cloud-demo" library, its Smoked Oak selected.
void OpenCloudView(CCloudView& cloud)
{
    QVERIFY(cloud.fixture.IsValid());
    ml::view::CViewSettings settings;
    settings.hDialog = cloud.dialog.winId();
    cloud.pView = std::make_unique<ml::view::CLibraryView>(settings);
    ml::view::CLibraryView& view = *cloud.pView;
    QVERIFY(view.Listen());
    view.resize(900, 600);
    view.show();
    QVERIFY(view.HandleDialogMessage(
        CSampleFixture::EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                     cloud.fixture.Configuration(true, QStringLiteral("cloud-demo")))));
    QVERIFY(view.HandleDialogMessage(CSampleFixture::EventMessage(
        QStringLiteral("ConfigFavoriteLibraryEvent"), cloud.fixture.FavoriteConfiguration())));
    QTRY_VERIFY_WITH_TIMEOUT(!view.IsLoading(), 10000);
    QVERIFY(view.SelectMaterial(QStringLiteral("cloud:cloud-demo"), QStringLiteral("Smoked Oak")));
    cloud.pSource = view.findChild<ml::view::CCloudHttpSource*>();
    cloud.pProgress = view.findChild<QProgressBar*>(QStringLiteral("downloadProgress"));
    cloud.pCancel = view.findChild<QPushButton*>(QStringLiteral("cancelDownloads"));
    QVERIFY(cloud.pSource && cloud.pProgress && cloud.pCancel);
}
} // namespace

class TestViewCloud final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cloudTabFromTheServer();
    void downloadsBeforeTheRequest_data();
    void downloadsBeforeTheRequest();
    void offlineUsesTheCache_data();
    void offlineUsesTheCache();
    void unreachableWithoutACopyOffersRetry();
    void retryAsksTheServerAgain();
    void nothingSentWithoutTheMaterial();
    void texturesAtOnceAndCancel();
    void cancelAbortsTheFilesInFlight();

private:
    // Ends in a slash because callers append relative paths such as "textures/smoked_oak.png".
    // Valid for "cloud-demo" only; the tests with other libraries don't use it.
    QString CloudCache(const CSampleFixture& fixture) const
    {
        return fixture.Root() + QStringLiteral("/cache/cloud/cloud-demo/");
    }

    QString m_strSample;
    std::unique_ptr<CTestHttpServer> m_pServer;
};

void TestViewCloud::initTestCase()
{
    // With the variable unset this becomes "/cloud-sample/", and the check below stops the whole
    // run and prints the path that was tried.
    m_strSample = qEnvironmentVariable("MATERIALLIB_TEST_BIN") + QStringLiteral("/cloud-sample/");
    QVERIFY2(QFileInfo::exists(m_strSample + QStringLiteral("libraries/cloud-demo/library.json")),
             qPrintable(m_strSample));
}

void TestViewCloud::init()
{
    m_pServer = std::make_unique<CTestHttpServer>();
    QVERIFY(m_pServer->Listen());
    m_pServer->SetRoot(m_strSample);
    m_pServer->SetToken(kToken);
    // The view inherits the environment of the test.
    qputenv("MATERIALLIB_CLOUD_URL", m_pServer->BaseUrl().toLatin1());
}

// Runs after a failed test too, so the short timeout set by the offline tests can't leak into the
// next one.
void TestViewCloud::cleanup()
{
    m_pServer.reset();
    qunsetenv("MATERIALLIB_CLOUD_URL");
    qunsetenv("MATERIALLIB_CLOUD_TIMEOUT_MS");
}

void TestViewCloud::cloudTabFromTheServer()
{
    CSampleFixture fixture;
    QVERIFY(fixture.IsValid());
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("cloud-demo"));
    // Nothing of it is cached: the tab can only come from the server.
    QVERIFY(!QFileInfo::exists(CloudCache(fixture)));
    // The closing wait keeps the script running while the previews are fetched. The test therefore
    // watches for the "ok" line of the show step and not for the end of the script.
    QVERIFY(dialog.Start(QString(),
                         Script({QStringLiteral("expect cloud:cloud-demo \"Smoked Oak\""),
                                 QStringLiteral("expect cloud:cloud-demo 樱桃木"),
                                 QStringLiteral("show cloud:cloud-demo"), QStringLiteral("wait 60000")})));
    QString strRest;
    QVERIFY2(dialog.WaitForErrorLine(QStringLiteral("script: ok show cloud:cloud-demo"), strRest),
             qPrintable(dialog.ErrorLines().join('\n')));
    QVERIFY(Paths(*m_pServer).contains(QStringLiteral("/libraries/cloud-demo/library.json")));
    // Previews are fetched once their tiles are shown.
    const QString strPreview = QStringLiteral("/libraries/cloud-demo/textures/preview_cloud-demo-0001.png");
    // The macro evaluates Paths() anew on each try and handles events in between.
    QTRY_VERIFY_WITH_TIMEOUT(Paths(*m_pServer).contains(strPreview), 10000);
    // The request is logged before the answer has been written to disk, so the file needs a wait
    // of its own.
    QTRY_VERIFY(
        QFileInfo::exists(CloudCache(fixture) + QStringLiteral("textures/preview_cloud-demo-0001.png")));
    // A second fetch of the same preview, made while the first was pending or after it was cached,
    // would raise the count to 2.
    QCOMPARE(Paths(*m_pServer).count(strPreview), 1);
    for (const CTestHttpServer::CRequest& request : m_pServer->Requests())
    {
        // A request without the header yields an empty value and fails here as well.
        QCOMPARE(request.mapHeaders.value("authorization"), "Bearer " + kToken);
    }
    // Listing only: the materials are fetched when they are used.
    QVERIFY(Paths(*m_pServer).filter(QStringLiteral("/materials/")).isEmpty());
    // The token has to reach the server in the header, yet must not appear in what the program
    // prints.
    QVERIFY(!dialog.ErrorLines().join('\n').contains(QString::fromLatin1(kToken)));
}

void TestViewCloud::downloadsBeforeTheRequest_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("request");
    QTest::newRow("add") << "add cloud:cloud-demo \"Smoked Oak\""
                         << "AddMaterialToProject";
    QTest::newRow("favourite") << "favorite cloud:cloud-demo \"Smoked Oak\""
                               << "AddMaterialToFavorite";
}

void TestViewCloud::downloadsBeforeTheRequest()
{
    QFETCH(QString, line);
    QFETCH(QString, request);
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("cloud-demo"));
    QVERIFY(dialog.Start(QString(), Script({line})));
    CFakeDialog::CRequest found;
    QVERIFY2(dialog.WaitForRequest(request, &found), qPrintable(dialog.ErrorLines().join('\n')));
    // By the time the dialog hears of it, what its handler looks up is in the cache.
    const QString strCache = CloudCache(fixture);
    // Checked at once, without a retry: waiting here would hide a request that was sent before its
    // files were stored.
    QVERIFY(QFileInfo::exists(strCache + QStringLiteral("materials/cloud-demo-0001.json")));
    QVERIFY(QFileInfo::exists(strCache + QStringLiteral("textures/smoked_oak.png")));
    QVERIFY(QFileInfo::exists(strCache + QStringLiteral("textures/smoked_oak_n.png")));
    // Shows that the cached files were fetched in this run and did not come with the fixture.
    const QStringList listPaths = Paths(*m_pServer);
    for (const QString& strPath : {QStringLiteral("/libraries/cloud-demo/materials/cloud-demo-0001.json"),
                                   QStringLiteral("/libraries/cloud-demo/textures/smoked_oak.png"),
                                   QStringLiteral("/libraries/cloud-demo/textures/smoked_oak_n.png")})
    {
        QVERIFY2(listPaths.contains(strPath), qPrintable(strPath));
    }

    const QJsonObject jsonParameter = Parameter(found);
    QCOMPARE(jsonParameter.value(QStringLiteral("MaterialId")).toString(), QStringLiteral("cloud-demo-0001"));
    // Comparing with a JSON true also rejects a missing value and the string "true".
    QCOMPARE(jsonParameter.value(QStringLiteral("IsCloudMaterial")), QJsonValue(true));
    QCOMPARE(jsonParameter.value(QStringLiteral("LibType")).toString(), QStringLiteral("system"));
    QCOMPARE(jsonParameter.value(QStringLiteral("LibId")).toString(), QStringLiteral("cloud-demo"));
    // The material as fetched, not the listing's id and name.
    const QJsonObject jsonMaterial =
        QJsonDocument::fromJson(jsonParameter.value(QStringLiteral("MaterialJson")).toString().toUtf8())
            .object();
    // MaterialJson is JSON text inside the JSON parameter, hence the second parse above.
    QCOMPARE(jsonMaterial.value(QStringLiteral("category")).toString(), QStringLiteral("Wood"));
    // The script line waits for the download and then for the answer.
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
    // Counted only after the script has ended, so that a late duplicate is seen too.
    QCOMPARE(dialog.RequestTypes().count(request), 1);
}

void TestViewCloud::offlineUsesTheCache_data()
{
    QTest::addColumn<EMode>("eMode");
    QTest::addColumn<bool>("bGone");
    // The mode has no effect in this row, because the server is stopped before the program starts.
    QTest::newRow("server gone") << EMode::Serve << true;
    QTest::newRow("server stalls") << EMode::Stall << false;
}

void TestViewCloud::offlineUsesTheCache()
{
    QFETCH(EMode, eMode);
    QFETCH(bool, bGone);
    m_pServer->SetMode(eMode);
    if (bGone)
    {
        // Only stops serving; the object stays alive, so its request log can still be read at the
        // end and must be empty.
        m_pServer->Stop();
    }
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "500");
    CSampleFixture fixture;
    CFakeDialog dialog;
    // The fixture's cache mirrors "demo".
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("demo"));
    // Started before the program, so the limit at the end covers launch, timeout and the whole
    // script.
    QElapsedTimer timer;
    timer.start();
    // The library says it is the cached copy, how old, and why.
    QVERIFY(dialog.Start(QString(), Script({QStringLiteral("expect cloud:demo \"Cloud Slate\""),
                                            QStringLiteral("show cloud:demo"),
                                            QStringLiteral("notice \"Offline: showing the copy saved\""),
                                            bGone ? QStringLiteral("notice \"cannot be reached\"")
                                                  : QStringLiteral("notice \"not answering\""),
                                            QStringLiteral("add cloud:demo \"Cloud Slate\""),
                                            QStringLiteral("expect project \"Cloud Slate\"")})));
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
    CFakeDialog::CRequest found;
    // The script has finished, so the request must already be recorded; a timeout of 0 allows no
    // further waiting.
    QVERIFY(dialog.WaitForRequest(QStringLiteral("AddMaterialToProject"), &found, 0));
    QCOMPARE(Parameter(found).value(QStringLiteral("IsCloudMaterial")), QJsonValue(true));
    // A stalled server costs one bound: after it the view stays with the cache.
    QCOMPARE(m_pServer->Requests().size(), bGone ? 0 : 1);
    // This limit is coarse: three stalled requests of 500 ms each would add only 1500 ms and could
    // still pass. The request count above is what catches repeated attempts.
    QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestViewCloud::unreachableWithoutACopyOffersRetry()
{
    m_pServer->Stop();
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "500");
    CSampleFixture fixture;
    CFakeDialog dialog;
    // Nothing of "cloud-demo" is cached: no tiles, a sentence, Retry.
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("cloud-demo"));
    // The server stays down throughout, so the retry must fail and lead back to the same notice.
    QVERIFY(dialog.Start(QString(), Script({QStringLiteral("show cloud:cloud-demo"),
                                            QStringLiteral("notice \"is not available right now\""),
                                            QStringLiteral("notice \"nothing of this library is stored\""),
                                            QStringLiteral("title cloud:cloud-demo \"(not available)\""),
                                            QStringLiteral("locate button retry"), QStringLiteral("retry"),
                                            QStringLiteral("notice \"is not available right now\"")})));
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
}

void TestViewCloud::retryAsksTheServerAgain()
{
    m_pServer->SetMode(EMode::Stall);
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "500");
    CSampleFixture fixture;
    CFakeDialog dialog;
    // Nothing of "cloud-demo" is cached; the server has it but does not answer.
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("cloud-demo"));
    // A stall leaves the server alone for 30 s; Retry, pressed by a person, asks it at once.
    QVERIFY(dialog.Start(
        QString(), Script({QStringLiteral("show cloud:cloud-demo"),
                           QStringLiteral("notice \"is not available right now\""),
                           QStringLiteral("wait 1000"), QStringLiteral("retry"), QStringLiteral("notice")})));
    QString strRest;
    QVERIFY(
        dialog.WaitForErrorLine(QStringLiteral("script: ok notice \"is not available right now\""), strRest));
    const int nBefore = m_pServer->Requests().size();
    m_pServer->SetMode(EMode::Serve);
    QVERIFY2(dialog.WaitForScript(), qPrintable(dialog.ErrorLines().join('\n')));
    QVERIFY(m_pServer->Requests().size() > nBefore);
}

void TestViewCloud::nothingSentWithoutTheMaterial()
{
    // The listing names a material that neither the server nor the cache has.
    m_pServer->SetRoot(QString());
    // The id "g1" leads the view to materials/g1.json, which is never put on the server.
    m_pServer->Put("/libraries/ghosts/library.json",
                   R"({"id":"ghosts","name":"Ghosts","materials":[{"id":"g1","name":"Ghost"}]})");
    CSampleFixture fixture;
    CFakeDialog dialog;
    dialog.m_jsonConfig = fixture.Configuration(true, QStringLiteral("ghosts"));
    QVERIFY(dialog.Start(QString(), Script({QStringLiteral("add cloud:ghosts Ghost")})));
    // A false result alone doesn't tell why the script failed; the exact line checked next pins it
    // to the download.
    QVERIFY(!dialog.WaitForScript());
    QVERIFY2(dialog.ErrorLines().contains(
                 QStringLiteral("script: FAIL add cloud:ghosts Ghost: could not download \"Ghost\"")),
             qPrintable(dialog.ErrorLines().join('\n')));
    // Proves that the download was tried and that the step didn't fail earlier, for example on an
    // unknown tile.
    QVERIFY(Paths(*m_pServer).contains(QStringLiteral("/libraries/ghosts/materials/g1.json")));
    QVERIFY(!dialog.RequestTypes().contains(QStringLiteral("AddMaterialToProject")));
}

void TestViewCloud::texturesAtOnceAndCancel()
{
    using ml::view::CLibraryView;
    // Textures are asked for and never answered: each holds its worker for the bound.
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "2000");
    CCloudView cloud;
    OpenCloudView(cloud);
    if (QTest::currentTestFailed())
    {
        return;
    }
    const QString strCache = CloudCache(cloud.fixture);
    CFakeDialog& dialog = cloud.dialog;
    CLibraryView& view = *cloud.pView;
    auto* pSource = cloud.pSource;
    auto* pProgress = cloud.pProgress;
    auto* pCancel = cloud.pCancel;
    QSignalSpy spyFinished(pSource, &ml::view::CCloudHttpSource::downloadFinished);
    m_pServer->StallPathsWith("/textures/smoked_oak");

    view.Action(QStringLiteral("addToProject"))->trigger();
    QTRY_VERIFY(pCancel->isVisible());
    // One after the other, the second texture would be asked for only when the first's bound is up.
    const QString strDiffuse = QStringLiteral("/libraries/cloud-demo/textures/smoked_oak.png");
    const QString strNormal = QStringLiteral("/libraries/cloud-demo/textures/smoked_oak_n.png");
    QTRY_VERIFY_WITH_TIMEOUT(Paths(*m_pServer).contains(strDiffuse) || Paths(*m_pServer).contains(strNormal),
                             8000);
    QTRY_VERIFY_WITH_TIMEOUT(Paths(*m_pServer).contains(strDiffuse) && Paths(*m_pServer).contains(strNormal),
                             1000);
    // The JSON is done, its two textures are not; the text fits the bar.
    QTRY_COMPARE(pProgress->text(), QStringLiteral("1 of 3 files"));
    QVERIFY(pProgress->width() > pProgress->fontMetrics().horizontalAdvance(pProgress->text()));

    QTest::mouseClick(pCancel, Qt::LeftButton);
    QVERIFY(!pCancel->isVisible());
    QVERIFY(!pProgress->isVisible());
    QCOMPARE(view.PendingWork(), 0);
    QVERIFY2(view.findChild<QStatusBar*>()->currentMessage().contains(QStringLiteral("cancelled")),
             qPrintable(view.findChild<QStatusBar*>()->currentMessage()));
    // Its workers end at once; then it is over, and it ended in nothing.
    QTRY_COMPARE_WITH_TIMEOUT(pSource->PendingDownloads(), 0, 10000);
    QCOMPARE(spyFinished.count(), 0);
    QVERIFY(!pProgress->isVisible());
    // Nothing reached the dialog: a later request arrives alone.
    view.Action(QStringLiteral("close"))->trigger();
    QVERIFY(dialog.WaitForRequest(QStringLiteral("ExitMaterialLibraryDlg")));
    QCOMPARE(dialog.RequestTypes(), QStringList{QStringLiteral("ExitMaterialLibraryDlg")});
    // No file of the textures, whole or in part, nor a temporary one.
    const QStringList listLeft =
        QDir(strCache + QStringLiteral("textures")).entryList(QDir::Files | QDir::Hidden | QDir::System);
    QVERIFY2(listLeft.filter(QStringLiteral("smoked_oak")).isEmpty(), qPrintable(listLeft.join(' ')));
}

void TestViewCloud::cancelAbortsTheFilesInFlight()
{
    using ml::view::CLibraryView;
    // A bound far beyond the waits below: only an abort ends the transfers that soon.
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "30000");
    CCloudView cloud;
    OpenCloudView(cloud);
    if (QTest::currentTestFailed())
    {
        return;
    }
    const QString strCache = CloudCache(cloud.fixture);
    CLibraryView& view = *cloud.pView;
    auto* pSource = cloud.pSource;
    auto* pProgress = cloud.pProgress;
    auto* pCancel = cloud.pCancel;
    auto* pStatus = view.findChild<QStatusBar*>(QStringLiteral("status"));
    QVERIFY(pStatus);
    QSignalSpy spyFinished(pSource, &ml::view::CCloudHttpSource::downloadFinished);
    const QStringList listTextures{QStringLiteral("smoked_oak.png"), QStringLiteral("smoked_oak_n.png")};
    // A slow line: each texture takes seconds, the material's JSON a fraction of one.
    constexpr qint64 kRate = 2000;
    for (const QString& strFile : listTextures)
    {
        const qint64 nSize =
            QFileInfo(m_strSample + QStringLiteral("libraries/cloud-demo/textures/") + strFile).size();
        QVERIFY2(nSize * 1000 / kRate > 4000, qPrintable(strFile));
    }
    m_pServer->SetRate(kRate);

    view.Action(QStringLiteral("addToProject"))->trigger();
    const auto asked = [this](const QString& strFile) {
        return Paths(*m_pServer).count(QStringLiteral("/libraries/cloud-demo/textures/") + strFile);
    };
    QTRY_VERIFY_WITH_TIMEOUT(asked(listTextures.at(0)) == 1 && asked(listTextures.at(1)) == 1, 5000);
    QTRY_COMPARE(pProgress->text(), QStringLiteral("1 of 3 files"));

    QTest::mouseClick(pCancel, Qt::LeftButton);
    QVERIFY2(pStatus->currentMessage().contains(QStringLiteral("cancelled")),
             qPrintable(pStatus->currentMessage()));
    // Its workers are free well before either texture could have arrived.
    QTRY_COMPARE_WITH_TIMEOUT(pSource->PendingDownloads(), 0, 2000);
    QCOMPARE(spyFinished.count(), 0);
    const auto cached = [&strCache]() {
        return QDir(strCache + QStringLiteral("textures"))
            .entryList(QDir::Files | QDir::Hidden | QDir::System)
            .filter(QStringLiteral("smoked_oak"));
    };
    QVERIFY2(cached().isEmpty(), qPrintable(cached().join(' ')));

    // Asked for again, afresh, the textures come whole; the dialog hears of this download only.
    m_pServer->SetRate(0);
    view.Action(QStringLiteral("addToProject"))->trigger();
    QVERIFY(cloud.dialog.WaitForRequest(QStringLiteral("AddMaterialToProject")));
    QCOMPARE(cloud.dialog.RequestTypes(), QStringList{QStringLiteral("AddMaterialToProject")});
    QCOMPARE(spyFinished.count(), 1);
    for (const QString& strFile : listTextures)
    {
        QCOMPARE(asked(strFile), 2);
        QCOMPARE(QFileInfo(strCache + QStringLiteral("textures/") + strFile).size(),
                 QFileInfo(m_strSample + QStringLiteral("libraries/cloud-demo/textures/") + strFile).size());
    }
    for (const CTestHttpServer::CRequest& request : m_pServer->Requests())
    {
        if (request.path.contains("/textures/smoked_oak"))
        {
            QVERIFY2(!request.mapHeaders.contains("if-none-match"), request.path.constData());
        }
    }
}

// The moc output is included below because a Q_OBJECT class is declared in this source file;
// without it the program would not link.
QTEST_MAIN(TestViewCloud)
#include "TestViewCloud.moc"
