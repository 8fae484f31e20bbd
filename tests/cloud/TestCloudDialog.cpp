// A cloud material of the system library added to the project end to end: the fake view asks,
// the dialog fetches the material and its textures through the request handler from a real HTTP
// server serving the sample cloud library, and the project gets a copy with its own textures.

#include "DialogFixture.h"
#include "TestHttpServer.h"

#include <algorithm>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <quillon/Common.h>

using EMode = CTestHttpServer::EMode;

namespace
{
// The token that the fixture's dialog is constructed with.
const QByteArray kFixtureToken = "token";

// A file that cannot be opened reads as an empty array.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ids match the sample library's folder and file,
// libraries/cloud-demo/materials/cloud-demo-0001.json. Callers change single fields by insert() on
// the returned object.
QJsonObject AddRequest()
{
    // The request's own JSON must lose against the fetched properties.
    return QJsonObject{{QStringLiteral("MaterialId"), QStringLiteral("cloud-demo-0001")},
                       {QStringLiteral("MaterialJson"), QStringLiteral(R"({"id":"decoy","name":"Decoy"})")},
                       {QStringLiteral("IsCloudMaterial"), true},
                       {QStringLiteral("LibType"), QStringLiteral("system")},
                       {QStringLiteral("LibId"), QStringLiteral("cloud-demo")}};
}

// The material of the answer to one add request; empty when no answer came.
QJsonObject AddAndWait(CDialogFixture& fixture)
{
    if (!fixture.Request(QStringLiteral("AddMaterialToProject"), AddRequest()))
    {
        return QJsonObject();
    }
    // The event carries the material as a string with JSON in it, so it takes a second parse
    // below. Without an answer the string is null, the parse gives no document and the caller gets
    // an empty object, whose missing name then fails the comparison.
    const std::optional<QJsonObject> answer =
        fixture.WaitForEventObject(QStringLiteral("AddMaterialToProjectEvent"));
    const QString strMaterial = answer ? answer->value(QStringLiteral("MaterialJson")).toString() : QString();
    return QJsonDocument::fromJson(strMaterial.toUtf8()).object();
}

// Keeps the order of the log, so comparing the result checks the order of the requests too. The
// paths are still percent-encoded and therefore plain ASCII.
QStringList Paths(const QVector<CTestHttpServer::CRequest>& vecRequests)
{
    QStringList listPaths;
    for (const CTestHttpServer::CRequest& request : vecRequests)
    {
        listPaths << QString::fromLatin1(request.path);
    }
    return listPaths;
}
} // namespace

class TestCloudDialog final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addsFetchedMaterialWithTextures();
    void noAnswerWithoutTheMaterial_data();
    void noAnswerWithoutTheMaterial();
    void serverChosenTextureNames_data();
    void serverChosenTextureNames();
    void textureTheCacheCannotStore();
    void favoriteKeepsTheViewsOrigin();
    void oneDeadlineForTheWholeAdd();

private:
    // Set once for all cases, with a closing slash. It is only read; a case that needs a different
    // library builds one in a folder of its own.
    QString m_strSample;
    // The local folder of the current case, with the cache below it in "cache/cloud/".
    std::unique_ptr<QTemporaryDir> m_pLocal;
    std::unique_ptr<CTestHttpServer> m_pServer;
};

void TestCloudDialog::initTestCase()
{
    // Depends on the environment variable set by whoever starts the test. Unset, it gives
    // "/cloud-sample/", the check below fails, and QtTest then runs none of the cases.
    m_strSample = qEnvironmentVariable("MATERIALLIB_TEST_BIN") + QStringLiteral("/cloud-sample/");
    QVERIFY2(QFileInfo::exists(m_strSample + QStringLiteral("libraries/cloud-demo/library.json")),
             qPrintable(m_strSample));
}

void TestCloudDialog::init()
{
    // A fresh cache for every case, so each one starts with a miss.
    m_pLocal = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pLocal->isValid());
    // The folder and the URL reach the dialog through the environment, so they have to be set
    // before a case opens its fixture.
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(m_pLocal->path()));
    m_pServer = std::make_unique<CTestHttpServer>();
    QVERIFY(m_pServer->Listen());
    m_pServer->SetRoot(m_strSample);
    // The fixture's token is fixed, so the server is the side that adapts; a case can replace it
    // to have the dialog refused.
    m_pServer->SetToken(kFixtureToken);
    qputenv("MATERIALLIB_CLOUD_URL", m_pServer->BaseUrl().toLatin1());
}

void TestCloudDialog::cleanup()
{
    m_pServer.reset();
    m_pLocal.reset();
    qunsetenv("MATERIALLIB_CLOUD_URL");
    qunsetenv("MATERIALLIB_CLOUD_TIMEOUT_MS");
}

void TestCloudDialog::addsFetchedMaterialWithTextures()
{
    CDialogFixture fixture;
    QVERIFY(fixture.Open());
    // The next answer is the later add's: an answer to the failed one would come first.
    const QJsonObject material = AddAndWait(fixture);
    QCOMPARE(material.value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak"));
    const QString strId = material.value(QStringLiteral("id")).toString();
    QCOMPARE(strId.size(), 32);

    const QString strSampleTextures = m_strSample + QStringLiteral("libraries/cloud-demo/textures/");
    const QString strCache = m_pLocal->path() + QStringLiteral("/cache/cloud/cloud-demo/");
    const QStringList listTextures{QStringLiteral("diffuse_texture"), QStringLiteral("normal_texture")};
    const QStringList listFiles{QStringLiteral("smoked_oak.png"), QStringLiteral("smoked_oak_n.png")};
    for (int i = 0; i < listTextures.size(); ++i)
    {
        const QString strCopy =
            material.value(listTextures.at(i)).toObject().value(QStringLiteral("texture_file")).toString();
        // A copy of its own in the user's private texture folder, not the cached file.
        QCOMPARE(QFileInfo(strCopy).absolutePath() + QLatin1Char('/'), Common::GetProjectTextureDir());
        QCOMPARE(QFileInfo(strCopy).fileName(), listFiles.at(i));
        QCOMPARE(ReadAll(strCopy), ReadAll(strSampleTextures + listFiles.at(i)));
        QCOMPARE(ReadAll(strCache + QStringLiteral("textures/") + listFiles.at(i)),
                 ReadAll(strSampleTextures + listFiles.at(i)));
    }
    QVERIFY(fixture.Library().Project()->FindInstance(strId.toStdString()) != nullptr);
    QCOMPARE(fixture.Library().m_listCalls, QStringList{QStringLiteral("changed:") + strId});

    const QStringList listFetched{QStringLiteral("/libraries/cloud-demo/materials/cloud-demo-0001.json"),
                                  QStringLiteral("/libraries/cloud-demo/textures/smoked_oak.png"),
                                  QStringLiteral("/libraries/cloud-demo/textures/smoked_oak_n.png")};
    QCOMPARE(Paths(m_pServer->Requests()), listFetched);
    for (const CTestHttpServer::CRequest& request : m_pServer->Requests())
    {
        QCOMPARE(request.mapHeaders.value("authorization"), "Bearer " + kFixtureToken);
    }

    // Once cached, the same material is added again without the network.
    m_pServer->Stop();
    QCOMPARE(AddAndWait(fixture).value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak_1"));
    QCOMPARE(m_pServer->Requests().size(), listFetched.size());
}

void TestCloudDialog::noAnswerWithoutTheMaterial_data()
{
    QTest::addColumn<QByteArray>("serverToken");
    QTest::addColumn<bool>("bServerGone");
    QTest::addColumn<QString>("libId");
    // The server expects another token here, so it is reached but refuses the dialog's request.
    QTest::newRow("token refused") << QByteArray("someone else") << false << "cloud-demo";
    QTest::newRow("server gone") << kFixtureToken << true << "cloud-demo";
    QTest::newRow("library climbs out") << kFixtureToken << false << "../cloud-demo";
}

void TestCloudDialog::noAnswerWithoutTheMaterial()
{
    QFETCH(QByteArray, serverToken);
    QFETCH(bool, bServerGone);
    QFETCH(QString, libId);
    // Replaces the token from init(), before the fixture opens and anything is fetched.
    m_pServer->SetToken(serverToken);
    if (bServerGone)
    {
        m_pServer->Stop();
    }
    CDialogFixture fixture;
    QVERIFY(fixture.Open());
    QJsonObject request = AddRequest();
    request.insert(QStringLiteral("LibId"), libId);
    // The request itself is taken and answered; what stays away is the event that would report an
    // added material. Since the test waits for something not to happen, this case always costs the
    // full 1000 ms.
    QVERIFY(fixture.Request(QStringLiteral("AddMaterialToProject"), request).has_value());
    QVERIFY(!fixture.WaitForEvent(QStringLiteral("AddMaterialToProjectEvent"), 1000).has_value());
    // The project is empty and the library was told of no change, so nothing half-added is left
    // behind.
    QVERIFY(fixture.Library().Project()->begin() == fixture.Library().Project()->end());
    QVERIFY(fixture.Library().m_listCalls.isEmpty());
    // Not even the library's folder may be created for a fetch that failed.
    QVERIFY(!QFileInfo::exists(m_pLocal->path() + QStringLiteral("/cache/cloud/cloud-demo")));
    // The library id that climbs out is refused before any request; in the other rows the server
    // may well have been contacted.
    if (libId != QLatin1String("cloud-demo"))
    {
        QCOMPARE(m_pServer->Requests().size(), 0);
    }
}

void TestCloudDialog::serverChosenTextureNames_data()
{
    // The diffuse "texture_file" that the server's material carries.
    QTest::addColumn<QString>("textureFile");
    QTest::newRow("absolute path") << "/etc/passwd";
    QTest::newRow("path into a home") << "/root/.ssh/id_rsa";
    QTest::newRow("climbing out") << "../../../../etc/passwd";
    // A C function would read this name only up to the NUL and open smoked_oak.png, while a check
    // of the whole string sees the path behind it.
    QTest::newRow("NUL inside") << QStringLiteral("smoked_oak.png") + QChar(0) +
                                       QStringLiteral("/etc/passwd");
    // 304 characters, more than the 255 bytes that common file systems allow for one name.
    QTest::newRow("over-long") << QString(300, QLatin1Char('a')) + QStringLiteral(".png");
    // A well-formed name, but the library built below holds no such file, so the failure comes
    // from the server and not from a check of the name.
    QTest::newRow("download fails") << "gone.png";
}

// Whatever the server names, the copy holds no path it chose: a texture that is not fetched
// loses its file, the other texture is copied, and the dialog goes on working.
void TestCloudDialog::serverChosenTextureNames()
{
    QFETCH(QString, textureFile);
    QTemporaryDir served;
    QVERIFY(served.isValid());
    const QString strLibrary = served.path() + QStringLiteral("/libraries/cloud-demo/");
    QVERIFY(QDir().mkpath(strLibrary + QStringLiteral("materials")));
    QVERIFY(QDir().mkpath(strLibrary + QStringLiteral("textures")));
    const QString strSampleLibrary = m_strSample + QStringLiteral("libraries/cloud-demo/");
    QVERIFY(QFile::copy(strSampleLibrary + QStringLiteral("textures/smoked_oak_n.png"),
                        strLibrary + QStringLiteral("textures/smoked_oak_n.png")));
    QJsonObject material =
        QJsonDocument::fromJson(ReadAll(strSampleLibrary + QStringLiteral("materials/cloud-demo-0001.json")))
            .object();
    QJsonObject diffuse = material.value(QStringLiteral("diffuse_texture")).toObject();
    diffuse.insert(QStringLiteral("texture_file"), textureFile);
    material.insert(QStringLiteral("diffuse_texture"), diffuse);
    QFile file(strLibrary + QStringLiteral("materials/cloud-demo-0001.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(material).toJson());
    file.close();
    m_pServer->SetRoot(served.path() + QLatin1Char('/'));

    CDialogFixture fixture;
    QVERIFY(fixture.Open());
    for (const QString& strName : {QStringLiteral("Smoked Oak"), QStringLiteral("Smoked Oak_1")})
    {
        const QJsonObject copy = AddAndWait(fixture);
        QCOMPARE(copy.value(QStringLiteral("name")).toString(), strName);
        QJsonObject expected = diffuse;
        expected.remove(QStringLiteral("texture_file"));
        QCOMPARE(copy.value(QStringLiteral("diffuse_texture")).toObject(), expected);
        const QString strNormal = copy.value(QStringLiteral("normal_texture"))
                                      .toObject()
                                      .value(QStringLiteral("texture_file"))
                                      .toString();
        QCOMPARE(QFileInfo(strNormal).absolutePath() + QLatin1Char('/'), Common::GetProjectTextureDir());
        QCOMPARE(ReadAll(strNormal), ReadAll(strSampleLibrary + QStringLiteral("textures/smoked_oak_n.png")));
    }
    // Nothing of the server's naming reached the cache outside its textures.
    const QString strCache = m_pLocal->path() + QStringLiteral("/cache/cloud/cloud-demo/");
    QCOMPARE(QDir(strCache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{QStringLiteral("materials"), QStringLiteral("textures")}));
    QCOMPARE(QDir(strCache + QStringLiteral("textures")).entryList(QDir::Files),
             QStringList{QStringLiteral("smoked_oak_n.png")});
}

namespace
{
// A file-size limit for this process while it lives, so that the cache cannot store an image;
// writes past it fail with EFBIG instead of raising SIGXFSZ.
class CFileSizeLimit final
{
public:
    explicit CFileSizeLimit(rlim_t nBytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_pOldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = nBytes;
        m_bSet = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~CFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_pOldHandler);
    }
    bool IsSet() const { return m_bSet; }
    CFileSizeLimit(const CFileSizeLimit&) = delete;
    CFileSizeLimit& operator=(const CFileSizeLimit&) = delete;

private:
    rlimit m_old{};
    sighandler_t m_pOldHandler = SIG_DFL;
    bool m_bSet = false;
};
} // namespace

// The server has the images but the cache cannot keep them: nothing joins the project, the view
// is told why, and once there is room the same add goes through under the same name.
void TestCloudDialog::textureTheCacheCannotStore()
{
    CDialogFixture fixture;
    QVERIFY(fixture.Open());
    {
        // The material's text (a few hundred bytes) fits, its images (over 10 KB) do not.
        const CFileSizeLimit limit(4096);
        QVERIFY(limit.IsSet());
        QVERIFY(fixture.Request(QStringLiteral("AddMaterialToProject"), AddRequest()).has_value());
        const std::optional<QJsonObject> failure =
            fixture.WaitForEventObject(QStringLiteral("AddMaterialFailedEvent"));
        QVERIFY(failure.has_value());
        QCOMPARE(failure->value(QStringLiteral("MaterialId")).toString(), QStringLiteral("cloud-demo-0001"));
        QVERIFY2(failure->value(QStringLiteral("Reason")).toString().contains(QStringLiteral("smoked_oak")),
                 qPrintable(failure->value(QStringLiteral("Reason")).toString()));
    }
    QVERIFY(fixture.Library().Project()->begin() == fixture.Library().Project()->end());
    QVERIFY(fixture.Library().m_listCalls.isEmpty());
    QVERIFY(!QFileInfo::exists(m_pLocal->path() +
                               QStringLiteral("/cache/cloud/cloud-demo/textures/smoked_oak.png")));

    // The next answer is the later add's: an answer to the failed one would come first.
    const QJsonObject material = AddAndWait(fixture);
    QCOMPARE(material.value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak"));
    QVERIFY(!material.value(QStringLiteral("diffuse_texture"))
                 .toObject()
                 .value(QStringLiteral("texture_file"))
                 .toString()
                 .isEmpty());
    QCOMPARE(fixture.Library().m_listCalls.size(), 1);
}

// The favourite is the server's copy, but it records where the view found the material, or the
// view could not match it to its cloud tile after a restart.
void TestCloudDialog::favoriteKeepsTheViewsOrigin()
{
    QTemporaryDir favorites;
    QVERIFY(favorites.isValid());
    qputenv("MATERIALLIB_FAVORITES_DIR", QFile::encodeName(favorites.path() + QStringLiteral("/")));
    CDialogFixture fixture;
    QVERIFY(fixture.Open());
    const QJsonObject origin{{QStringLiteral("source_lib_type"), QStringLiteral("cloud")},
                             {QStringLiteral("source_lib_id"), QStringLiteral("cloud-demo")},
                             {QStringLiteral("source_material_id"), QStringLiteral("cloud-demo-0001")}};
    QJsonObject viewed{{QStringLiteral("id"), QStringLiteral("decoy")},
                       {QStringLiteral("name"), QStringLiteral("Decoy")}};
    for (auto it = origin.begin(); it != origin.end(); ++it)
    {
        viewed.insert(it.key(), it.value());
    }
    QJsonObject request = AddRequest();
    request.insert(QStringLiteral("MaterialJson"),
                   QString::fromUtf8(QJsonDocument(viewed).toJson(QJsonDocument::Compact)));
    QVERIFY(fixture.Request(QStringLiteral("AddMaterialToFavorite"), request).has_value());
    const std::optional<QJsonObject> answer =
        fixture.WaitForEventObject(QStringLiteral("AddMaterialToFavoriteEvent"));
    qunsetenv("MATERIALLIB_FAVORITES_DIR");
    QVERIFY(answer.has_value());
    const QJsonObject favorite =
        QJsonDocument::fromJson(answer->value(QStringLiteral("MaterialJson")).toString().toUtf8()).object();
    QCOMPARE(favorite.value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak"));
    for (auto it = origin.begin(); it != origin.end(); ++it)
    {
        QCOMPARE(favorite.value(it.key()), it.value());
    }
    const QString strStored = favorites.path() + QLatin1Char('/') +
                              favorite.value(QStringLiteral("id")).toString() + QStringLiteral(".json");
    QCOMPARE(QJsonDocument::fromJson(ReadAll(strStored)).object(), favorite);
}

// The dialog is a widget, so this test needs the full application object where TestCloudClient
// gets by without one.
QTEST_MAIN(TestCloudDialog)
#include "TestCloudDialog.moc"

// Each image alone comes within the fetch bound, both together not: the add is answered as failed
// at its one deadline, nothing joins the project, and the adds after it use the cache only.
void TestCloudDialog::oneDeadlineForTheWholeAdd()
{
    constexpr int kBoundMs = 1000;
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", QByteArray::number(kBoundMs));
    const QString strTextures = m_strSample + QStringLiteral("libraries/cloud-demo/textures/");
    const qint64 nLarger = std::max(QFileInfo(strTextures + QStringLiteral("smoked_oak.png")).size(),
                                    QFileInfo(strTextures + QStringLiteral("smoked_oak_n.png")).size());
    const qint64 nSmaller = std::min(QFileInfo(strTextures + QStringLiteral("smoked_oak.png")).size(),
                                     QFileInfo(strTextures + QStringLiteral("smoked_oak_n.png")).size());
    // The larger image in 0.8 of the bound, and the two together well past it.
    m_pServer->SetRate(nLarger * 1000 / (kBoundMs * 8 / 10));
    QVERIFY(nSmaller * 10 > nLarger * 4);
    CDialogFixture fixture;
    QVERIFY(fixture.Open());

    QElapsedTimer timer;
    timer.start();
    QVERIFY(fixture.Request(QStringLiteral("AddMaterialToProject"), AddRequest()).has_value());
    const std::optional<QJsonObject> failure =
        fixture.WaitForEventObject(QStringLiteral("AddMaterialFailedEvent"));
    const qint64 nTookMs = timer.elapsed();
    QVERIFY2(failure.has_value(), qPrintable(QString::number(nTookMs)));
    QCOMPARE(failure->value(QStringLiteral("MaterialId")).toString(), QStringLiteral("cloud-demo-0001"));
    QVERIFY2(failure->value(QStringLiteral("Reason")).toString().contains(QStringLiteral("did not send")),
             qPrintable(failure->value(QStringLiteral("Reason")).toString()));
    // The deadline, and what it takes to answer: never one bound per file.
    QVERIFY2(nTookMs < kBoundMs + 700, qPrintable(QString::number(nTookMs)));
    QCOMPARE(fixture.EventCount(QStringLiteral("AddMaterialToProjectEvent")), 0);
    QVERIFY(fixture.Library().Project()->begin() == fixture.Library().Project()->end());
    QVERIFY(fixture.Library().m_listCalls.isEmpty());

    // Cache only now: the next add asks the server nothing, however fast it has become.
    m_pServer->SetRate(0);
    const int nAsked = m_pServer->Requests().size();
    const QJsonObject material = AddAndWait(fixture);
    QCOMPARE(material.value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak"));
    QCOMPARE(m_pServer->Requests().size(), nAsked);
}
