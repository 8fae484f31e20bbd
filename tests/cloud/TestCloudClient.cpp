/*
 * Runs a real CCloudClient, and in the last two tests a CMaterialRequestHandler, against a test
 * HTTP server and judges them from outside: by the returned path or text, by the files left below
 * a temporary folder and by the requests the server recorded. Each test first puts content on the
 * server and picks its mode, then fetches, then compares. Functions ending in _data supply rows to
 * the test of the same name. The folder and the server are new for each row, so request counts and
 * file lists start from zero, while settings passed through the environment are process-wide and
 * have to be removed after each row.
 */
#include "TestHttpServer.h"
#include "quillon/CCloudClient.h"
#include "quillon/CMaterialRequestHandler.h"

#include <atomic>
#include <thread>
#include <vector>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using EMode = CTestHttpServer::EMode;
using EResource = CCloudClient::EResource;
// QtTest keeps row values in QVariant, so both enums need a metatype before addColumn and QFETCH
// can use them. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(EMode)
Q_DECLARE_METATYPE(EResource)

namespace
{
// One distinctive value serves as the server's expected token, as the client's credential and as
// the text searched for in the cached files.
const QByteArray kToken = "secret-token-4711";
// Starts with a slash, while the server's BaseUrl() already ends with one. Code that joins the two
// drops the first character here.
const QByteArray kMaterialPath = "/libraries/lib1/materials/m1.json";
// A complete JSON object of 24 bytes. The failure tests derive a broken body from it by cutting it
// short.
const QByteArray kMaterial = R"({"id":"m1","name":"Oak"})";

// A file that cannot be opened reads as empty, so comparing the result with a body that is not
// empty also proves that the file exists.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below the folder, relative to it.
QStringList FilesBelow(const QString& strFolder)
{
    QStringList listFiles;
    // The client keeps its tags in a folder named .etag. Without QDir::Hidden the iterator would
    // not descend into it on Unix, and a leftover tag would go unnoticed. A folder that does not
    // exist gives an empty list.
    QDirIterator it(strFolder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
    {
        listFiles << QDir(strFolder).relativeFilePath(it.next());
    }
    // The iterator promises no order, and the callers compare whole lists.
    listFiles.sort();
    return listFiles;
}
} // namespace

// QtTest calls init() before and cleanup() after each row of each test, so a test may change the
// server, the folder and the environment freely.
class TestCloudClient final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fetchStoresInCache_data();
    void fetchStoresInCache();
    void failedFetchCachesNothing_data();
    void failedFetchCachesNothing();
    void cachedCopyWhenServerFails_data();
    void cachedCopyWhenServerFails();
    void oversizedBodyIsCutOff_data();
    void oversizedBodyIsCutOff();
    void revalidation();
    void cacheKeepsItsBudget();
    void tokenStaysWithBaseOrigin();
    void unsafeNamesMakeNoRequest_data();
    void unsafeNamesMakeNoRequest();
    void namesAreOneEncodedSegment_data();
    void namesAreOneEncodedSegment();
    void baseUrlAcceptance_data();
    void baseUrlAcceptance();
    void fetchesFromManyThreads();
    void cancelAbortsTheTransfer_data();
    void cancelAbortsTheTransfer();

    void handlerLooksUpThenFetches_data();
    void handlerLooksUpThenFetches();
    void handlerAsksAgainAfterTheQuietTime();

private:
    // Gives a new client on each call, but they share the one cache folder of the current row. The
    // bound is in milliseconds. Tests with a stalling server pass a short one, tests that must not
    // run into it a long one.
    std::unique_ptr<CCloudClient> Client(int nTimeoutMs = 3000) const;
    // Where the client puts its files when given the cache folder that Client() passes. It ends
    // with a slash, so relative names are simply appended.
    QString CloudFolder() const { return m_pDir->path() + QStringLiteral("/cache/cloud/"); }

    // Held by pointer so that init() can replace it for each row. Its destructor removes the
    // folder with its content.
    std::unique_ptr<QTemporaryDir> m_pDir;
    std::unique_ptr<CTestHttpServer> m_pServer;
};

// A QVERIFY that fails here makes QtTest skip the test function, so the tests use both members
// without checking them.
void TestCloudClient::init()
{
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
    m_pServer = std::make_unique<CTestHttpServer>();
    QVERIFY(m_pServer->Listen());
    m_pServer->SetToken(kToken);
}

// Runs after a failed test as well, which is why the variables are removed here and not at the end
// of the tests that set them. Otherwise a small cache budget or a short bound would carry over
// into later rows.
void TestCloudClient::cleanup()
{
    m_pServer.reset();
    m_pDir.reset();
    qunsetenv("MATERIALLIB_CLOUD_URL");
    qunsetenv("MATERIALLIB_CLOUD_TIMEOUT_MS");
    qunsetenv("MATERIALLIB_LOCAL_DIR");
    qunsetenv("MATERIALLIB_CLOUD_RETRY_MS");
    qunsetenv("MATERIALLIB_CLOUD_CACHE_MB");
}

std::unique_ptr<CCloudClient> TestCloudClient::Client(int nTimeoutMs) const
{
    auto pClient = std::make_unique<CCloudClient>(m_pServer->BaseUrl(), QString::fromLatin1(kToken),
                                                  m_pDir->path() + QStringLiteral("/cache/"));
    pClient->SetTimeoutMs(nTimeoutMs);
    return pClient;
}

// The column names must match the QFETCH names in the test exactly, since they are looked up as
// strings at run time.
void TestCloudClient::fetchStoresInCache_data()
{
    QTest::addColumn<EResource>("eResource");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("serverPath");
    QTest::addColumn<QString>("cachePath");
    QTest::addColumn<QByteArray>("body");
    QTest::newRow("library") << EResource::Library << QString() << QByteArray("/libraries/lib1/library.json")
                             << "lib1/library.json" << QByteArray(R"({"id":"lib1","materials":[]})");
    QTest::newRow("material") << EResource::Material << "m1" << kMaterialPath << "lib1/materials/m1.json"
                              << kMaterial;
    // The body holds two NUL bytes, so its length of 16 is given. Taken as a plain C string it
    // would end after 8 bytes. It shows that a texture is stored byte for byte.
    QTest::newRow("texture") << EResource::Texture << "oak.png"
                             << QByteArray("/libraries/lib1/textures/oak.png") << "lib1/textures/oak.png"
                             << QByteArray("\x89PNG\r\n\x1a\n\0\0binary", 16);
}

void TestCloudClient::fetchStoresInCache()
{
    QFETCH(EResource, eResource);
    QFETCH(QString, name);
    QFETCH(QByteArray, serverPath);
    QFETCH(QString, cachePath);
    QFETCH(QByteArray, body);
    // The quotes belong to the tag: an HTTP entity tag is a quoted string, and the client stores
    // and sends it back with them.
    m_pServer->Put(serverPath, body, "\"v1\"");

    const auto pClient = Client();
    const QString strPath = pClient->Fetch(eResource, QStringLiteral("lib1"), name);
    QCOMPARE(strPath, CloudFolder() + cachePath);
    QCOMPARE(ReadAll(strPath), body);
    // The lookup without a request must name the same file as the fetch did. The count of one
    // request below also covers this call.
    QCOMPARE(pClient->CachedPath(eResource, QStringLiteral("lib1"), name), strPath);

    const QVector<CTestHttpServer::CRequest> vecRequests = m_pServer->Requests();
    QCOMPARE(vecRequests.size(), 1);
    QCOMPARE(vecRequests.at(0).path, serverPath);
    QCOMPARE(vecRequests.at(0).mapHeaders.value("authorization"), "Bearer " + kToken);
    // The token lives in memory only.
    for (const QString& strFile : FilesBelow(m_pDir->path()))
    {
        QVERIFY2(!ReadAll(m_pDir->path() + QLatin1Char('/') + strFile).contains(kToken), qPrintable(strFile));
    }
}

// Each row is a different way for a fetch to fail, and all of them must end alike: an empty path
// and an empty folder.
void TestCloudClient::failedFetchCachesNothing_data()
{
    QTest::addColumn<EMode>("eMode");
    QTest::addColumn<QByteArray>("token");
    QTest::addColumn<EResource>("eResource");
    QTest::addColumn<QByteArray>("body");
    const QByteArray image(300000, 'i');
    QTest::newRow("wrong token") << EMode::Serve << QByteArray("guess") << EResource::Material << kMaterial;
    QTest::newRow("no token") << EMode::Serve << QByteArray() << EResource::Material << kMaterial;
    QTest::newRow("stalling server") << EMode::Stall << kToken << EResource::Material << kMaterial;
    QTest::newRow("closes mid-body, material")
        << EMode::CloseMidBody << kToken << EResource::Material << kMaterial;
    // Texture bytes are not checked as JSON, so here the broken transfer alone must reveal that
    // the body is incomplete. In the material row above, the half JSON would give it away too.
    QTest::newRow("closes mid-body, texture") << EMode::CloseMidBody << kToken << EResource::Texture << image;
    QTest::newRow("server error") << EMode::ServerError << kToken << EResource::Material << kMaterial;
    QTest::newRow("redirect") << EMode::Redirect << kToken << EResource::Material << kMaterial;
    QTest::newRow("not a JSON object")
        << EMode::Serve << kToken << EResource::Material << QByteArray("<html>sign in first</html>");
    // The first 10 bytes are {"id":"m1" without the closing brace. The transfer itself is
    // complete, so only parsing can reject this body.
    QTest::newRow("truncated JSON") << EMode::Serve << kToken << EResource::Material << kMaterial.left(10);
}

void TestCloudClient::failedFetchCachesNothing()
{
    QFETCH(EMode, eMode);
    QFETCH(QByteArray, token);
    QFETCH(EResource, eResource);
    QFETCH(QByteArray, body);
    m_pServer->Put(kMaterialPath, body);
    // The rows all ask for the name m1, as a material or as a texture, so the body is put under
    // both paths.
    m_pServer->Put("/libraries/lib1/textures/m1", body);
    // The second argument is the redirect's target. Following it would show up as a further
    // request in the count below.
    m_pServer->SetMode(eMode, m_pServer->BaseUrl().toLatin1() + "elsewhere");

    const int nTimeoutMs = 600;
    // Built directly because Client() always passes the right token, while two rows need a wrong
    // or an empty one.
    CCloudClient client(m_pServer->BaseUrl(), QString::fromLatin1(token),
                        m_pDir->path() + QStringLiteral("/cache/"));
    client.SetTimeoutMs(nTimeoutMs);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.Fetch(eResource, QStringLiteral("lib1"), QStringLiteral("m1")), QString());
    // With the bound of 600 ms the call has to be back within 2100 ms, which matters most for the
    // stalling server.
    QVERIFY2(timer.elapsed() < nTimeoutMs + 1500, qPrintable(QString::number(timer.elapsed())));
    // Qt sends a request once more when its connection dropped before the answer's head.
    const int nRequests = m_pServer->Requests().size();
    QVERIFY2(nRequests == 1 || (eMode == EMode::CloseMidBody && nRequests == 2),
             qPrintable(QString::number(nRequests)));
    // No whole file, no half file, no temporary file, no tag.
    QCOMPARE(FilesBelow(m_pDir->path()), QStringList());
}

// bServed tells whether the fetch still hands out the earlier copy. A server that is gone, stalls,
// breaks off or reports an error leaves the copy in use, while a redirect gives an empty path. The
// file itself stays in every row.
void TestCloudClient::cachedCopyWhenServerFails_data()
{
    QTest::addColumn<EMode>("eMode");
    QTest::addColumn<bool>("bServerGone");
    QTest::addColumn<bool>("bServed");
    QTest::newRow("server gone") << EMode::Serve << true << true;
    QTest::newRow("stalling server") << EMode::Stall << false << true;
    QTest::newRow("closes mid-body") << EMode::CloseMidBody << false << true;
    QTest::newRow("server error") << EMode::ServerError << false << true;
    // The server answered: the material is not to be had any more, but the copy stays.
    QTest::newRow("redirect") << EMode::Redirect << false << false;
}

void TestCloudClient::cachedCopyWhenServerFails()
{
    QFETCH(EMode, eMode);
    QFETCH(bool, bServerGone);
    QFETCH(bool, bServed);
    m_pServer->Put(kMaterialPath, kMaterial, "\"v1\"");
    // The same client makes the good fetch and the failing one. The short bound keeps the stalling
    // row quick.
    const auto pClient = Client(600);
    const QString strPath = pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1"));
    QVERIFY(!strPath.isEmpty());
    // Taken after the good fetch, so it lists the material together with its tag file.
    const QStringList listCached = FilesBelow(CloudFolder());

    // The server now holds other content under another tag. If anything of the failed exchange
    // reached the cache, the comparison with the first body would show it.
    m_pServer->Put(kMaterialPath, R"({"id":"m1","name":"Changed"})", "\"v2\"");
    m_pServer->SetMode(eMode, m_pServer->BaseUrl().toLatin1() + "elsewhere");
    if (bServerGone)
    {
        m_pServer->Stop();
    }
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")),
             bServed ? strPath : QString());
    QCOMPARE(ReadAll(strPath), kMaterial);
    // The same names as before: the failed attempt added no temporary file and removed neither the
    // copy nor its tag.
    QCOMPARE(FilesBelow(CloudFolder()), listCached);
}

// The limits are per kind of resource: 16 MiB for a material, 64 MiB for a texture and 8 MiB for a
// preview. They must agree with those the client applies.
void TestCloudClient::oversizedBodyIsCutOff_data()
{
    QTest::addColumn<EResource>("eResource");
    QTest::addColumn<qint64>("nLimit");
    QTest::newRow("material") << EResource::Material << qint64(16 * 1024 * 1024);
    QTest::newRow("texture") << EResource::Texture << qint64(64 * 1024 * 1024);
    QTest::newRow("preview") << EResource::Preview << qint64(8 * 1024 * 1024);
}

void TestCloudClient::oversizedBodyIsCutOff()
{
    QFETCH(EResource, eResource);
    QFETCH(qint64, nLimit);
    m_pServer->SetMode(EMode::EndlessBody);
    // Long enough that only the size bound can end the transfer early.
    const auto pClient = Client(30000);
    QCOMPARE(pClient->Fetch(eResource, QStringLiteral("lib1"), QStringLiteral("m1")), QString());
    // What the server got rid of: the bound plus what socket buffers hold.
    QVERIFY2(m_pServer->EndlessBytesSent() < nLimit + 16 * 1024 * 1024,
             qPrintable(QString::number(m_pServer->EndlessBytesSent())));
    QCOMPARE(FilesBelow(m_pDir->path()), QStringList());
}

// A budget of 1 MiB and textures of 256 KiB: past it, the least recently used go first, and one
// just handed on from the cache counts as used.
void TestCloudClient::cacheKeepsItsBudget()
{
    // Set before the client is created, so the budget is in place from its first fetch. The value
    // is in MiB.
    qputenv("MATERIALLIB_CLOUD_CACHE_MB", "1");
    // Four of these bodies come to 1,048,576 bytes, exactly the budget. The tag files come on top,
    // so all four cannot stay and one texture has to go.
    const QByteArray body(256 * 1024, 't');
    for (int i = 0; i < 4; ++i)
    {
        m_pServer->Put("/libraries/lib1/textures/t" + QByteArray::number(i), body, "\"v1\"");
    }
    const auto pClient = Client();
    const auto fetch = [&pClient](int i) {
        return pClient->Fetch(EResource::Texture, QStringLiteral("lib1"), QStringLiteral("t%1").arg(i));
    };
    // Fills the cache with t0, t1 and t2, about 768 KiB, which is still within the budget.
    for (int i = 0; i < 3; ++i)
    {
        QVERIFY(!fetch(i).isEmpty());
    }
    // Used an hour ago, t0 first; then t0 is handed on again (unchanged on the server).
    const QDateTime timeBase = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (int i = 0; i < 3; ++i)
    {
        QFile file(CloudFolder() + QStringLiteral("lib1/textures/t%1").arg(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Both times are set alike, so the order is the same whichever of them is used to judge
        // age. setFileTime works only on an open file.
        QVERIFY(file.setFileTime(timeBase.addSecs(60 * i), QFileDevice::FileModificationTime));
        QVERIFY(file.setFileTime(timeBase.addSecs(60 * i), QFileDevice::FileAccessTime));
    }
    // The order matters. Handing on t0 makes it recently used, which leaves t1 as the oldest. Only
    // then does t3 arrive and push the cache past its budget.
    QVERIFY(!fetch(0).isEmpty());
    QVERIFY(!fetch(3).isEmpty());

    QStringList listKept;
    qint64 nTotal = 0;
    for (const QString& strFile : FilesBelow(CloudFolder()))
    {
        // Tag files count towards the total as well, because the sum runs over everything below
        // the cloud folder.
        nTotal += QFileInfo(CloudFolder() + strFile).size();
        if (strFile.startsWith(QLatin1String("lib1/textures/")))
        {
            // 14 is the length of the prefix "lib1/textures/", so the bare name remains. Tag files
            // lie outside that folder and are not listed.
            listKept << strFile.mid(14);
        }
    }
    QVERIFY2(nTotal <= 1024 * 1024, qPrintable(QString::number(nTotal)));
    listKept.sort();
    // t1 is the one removed. Going by the order of the fetches alone, it would have been t0.
    QCOMPARE(listKept, (QStringList{"t0", "t2", "t3"}));
}

// Five fetches of one material by the same client. The index into Requests() is the number of the
// fetch counted from zero, so an added or removed fetch shifts the later checks.
void TestCloudClient::revalidation()
{
    m_pServer->Put(kMaterialPath, kMaterial, "\"v1\"");
    const auto pClient = Client();
    const QString strPath = pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1"));
    QVERIFY(!strPath.isEmpty());
    // The tag lies under .etag at the same relative path as the file it describes.
    QCOMPARE(ReadAll(CloudFolder() + QStringLiteral("lib1/.etag/materials/m1.json")), QByteArray("\"v1\""));

    // Unchanged: 304 keeps the copy.
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")), strPath);
    QCOMPARE(m_pServer->Requests().at(1).mapHeaders.value("if-none-match"), QByteArray("\"v1\""));
    QCOMPARE(ReadAll(strPath), kMaterial);

    // Changed: 200 with a new tag replaces both.
    const QByteArray changed = R"({"id":"m1","name":"Oak, oiled"})";
    m_pServer->Put(kMaterialPath, changed, "\"v2\"");
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")), strPath);
    // The third request still carries the first tag, since that is what the cached copy has. The
    // new tag is stored only with the new body.
    QCOMPARE(m_pServer->Requests().at(2).mapHeaders.value("if-none-match"), QByteArray("\"v1\""));
    QCOMPARE(ReadAll(strPath), changed);
    QCOMPARE(ReadAll(CloudFolder() + QStringLiteral("lib1/.etag/materials/m1.json")), QByteArray("\"v2\""));

    // A server without tags: the old tag must not stay beside content it does not describe.
    const QByteArray untagged = R"({"id":"m1","name":"Oak, waxed"})";
    m_pServer->Put(kMaterialPath, untagged);
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")), strPath);
    QCOMPARE(ReadAll(strPath), untagged);
    QVERIFY(!QFile::exists(CloudFolder() + QStringLiteral("lib1/.etag/materials/m1.json")));
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")), strPath);
    // The fifth fetch comes after the tag file was removed. It must ask without a condition, or a
    // 304 could confirm content that the tag never described.
    QVERIFY(!m_pServer->Requests().at(4).mapHeaders.contains("if-none-match"));
}

// The second server really offers the material, so a client that followed the redirect would
// succeed and return a path. An empty path and no request there show that the redirect is not
// followed, so the token cannot travel with it.
void TestCloudClient::tokenStaysWithBaseOrigin()
{
    // Another port of the same host is another origin.
    CTestHttpServer other;
    QVERIFY(other.Listen());
    other.Put(kMaterialPath, kMaterial);
    m_pServer->SetMode(EMode::Redirect, other.BaseUrl().toLatin1() + kMaterialPath.mid(1));

    const auto pClient = Client();
    QCOMPARE(pClient->FetchMaterial(QStringLiteral("lib1"), QStringLiteral("m1")), QString());
    QCOMPARE(m_pServer->Requests().size(), 1);
    QCOMPARE(m_pServer->Requests().at(0).mapHeaders.value("authorization"), "Bearer " + kToken);
    QCOMPARE(other.Requests().size(), 0);
}

// Names that could leave the cache folder or that are not one plain path segment. The check has to
// come before any use of the name, so the test expects neither a request nor a file.
void TestCloudClient::unsafeNamesMakeNoRequest_data()
{
    QTest::addColumn<EResource>("eResource");
    QTest::addColumn<QString>("libId");
    QTest::addColumn<QString>("name");
    QTest::newRow("library climbs out") << EResource::Library << ".." << QString();
    QTest::newRow("library is the folder") << EResource::Library << "." << QString();
    // Resolved, this path would lead back to lib1 itself. It is refused all the same, because an
    // id must be one segment and not merely end up inside the folder.
    QTest::newRow("library path") << EResource::Material << "lib1/../lib1"
                                  << "m1";
    QTest::newRow("empty library") << EResource::Library << "" << QString();
    QTest::newRow("absolute library") << EResource::Library << "/etc" << QString();
    QTest::newRow("material climbs out") << EResource::Material << "lib1"
                                         << "../../secret";
    QTest::newRow("empty material") << EResource::Material << "lib1"
                                    << "";
    // The backslash separates folders on Windows, so it is refused on every platform, like the
    // slash.
    QTest::newRow("backslash material") << EResource::Material << "lib1"
                                        << "..\\secret";
    QTest::newRow("texture climbs out") << EResource::Texture << "lib1"
                                        << "../../../etc/passwd";
    QTest::newRow("absolute texture") << EResource::Texture << "lib1"
                                      << "/etc/passwd";
    QTest::newRow("drive texture") << EResource::Texture << "lib1"
                                   << "C:secret.png";
    // The length of 3 keeps the NUL inside the string. Without it the name would end after the
    // first letter and be a valid one.
    QTest::newRow("texture with NUL") << EResource::Texture << "lib1" << QString::fromUtf16(u"a\u0000b", 3);
}

void TestCloudClient::unsafeNamesMakeNoRequest()
{
    QFETCH(EResource, eResource);
    QFETCH(QString, libId);
    QFETCH(QString, name);
    const auto pClient = Client();
    QCOMPARE(pClient->Fetch(eResource, libId, name), QString());
    // The pure cache lookup applies the same rules as the fetch, so it cannot be used to reach a
    // file outside the folder either.
    QCOMPARE(pClient->CachedPath(eResource, libId, name), QString());
    QCOMPARE(m_pServer->Requests().size(), 0);
    QCOMPARE(FilesBelow(m_pDir->path()), QStringList());
}

// Characters with a meaning in URLs are valid in names and must reach the server percent-encoded,
// so that library id and name each stay one path segment.
void TestCloudClient::namesAreOneEncodedSegment_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QString>("libId");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("serverPath");
    QTest::newRow("query mark") << ""
                                << "lib1"
                                << "a?b.png" << QByteArray("/libraries/lib1/textures/a%3Fb.png");
    QTest::newRow("fragment mark") << ""
                                   << "lib#1"
                                   << "a.png" << QByteArray("/libraries/lib%231/textures/a.png");
    // The percent sign itself is encoded, as %25. The server thus receives the literal name %2e%2e
    // and not two dots that would climb one folder up.
    QTest::newRow("encoded dots") << ""
                                  << "lib1"
                                  << "%2e%2e" << QByteArray("/libraries/lib1/textures/%252e%252e");
    QTest::newRow("blank and non-ASCII")
        << ""
        << "lib1" << QString::fromUtf8("樱桃 木.png")
        << QByteArray("/libraries/lib1/textures/%E6%A8%B1%E6%A1%83%20%E6%9C%A8.png");
    // The base path comes without a trailing slash, so the client has to put one before
    // "libraries".
    QTest::newRow("base with a path") << "catalog/v1"
                                      << "lib1"
                                      << "a.png" << QByteArray("/catalog/v1/libraries/lib1/textures/a.png");
}

void TestCloudClient::namesAreOneEncodedSegment()
{
    QFETCH(QString, basePath);
    QFETCH(QString, libId);
    QFETCH(QString, name);
    QFETCH(QByteArray, serverPath);
    m_pServer->Put(serverPath, "image");
    CCloudClient client(m_pServer->BaseUrl() + basePath, QString::fromLatin1(kToken),
                        m_pDir->path() + QStringLiteral("/cache/"));
    const QString strPath = client.FetchTexture(libId, name);
    QCOMPARE(m_pServer->Requests().size(), 1);
    QCOMPARE(m_pServer->Requests().at(0).path, serverPath);
    // A name this file system cannot hold ("?" on Windows) is refused, and nothing is cached.
    QFile probe(m_pDir->path() + QStringLiteral("/probe-") + name);
    if (!probe.open(QIODevice::WriteOnly))
    {
        QCOMPARE(strPath, QString());
        QCOMPARE(FilesBelow(CloudFolder() + libId + QStringLiteral("/textures")), QStringList());
        return;
    }
    probe.remove();
    // The file in the cache carries the name as given. Percent encoding applies to the request
    // alone.
    QCOMPARE(strPath, CloudFolder() + libId + QStringLiteral("/textures/") + name);
    QCOMPARE(ReadAll(strPath), QByteArray("image"));
}

// Plain http is accepted for the loopback host only, since the token would otherwise cross the
// network unencrypted. User data, a query, a fragment, another scheme or a missing host make the
// address unusable too.
void TestCloudClient::baseUrlAcceptance_data()
{
    QTest::addColumn<QString>("baseUrl");
    QTest::addColumn<bool>("bOnline");
    QTest::newRow("https") << "https://materials.example.com/catalog" << true;
    QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080/" << true;
    QTest::newRow("http to localhost") << "http://localhost:8080" << true;
    QTest::newRow("http to ::1") << "http://[::1]:8080/" << true;
    QTest::newRow("http to another host: token in clear") << "http://materials.example.com/" << false;
    QTest::newRow("user in the URL") << "https://user:pw@materials.example.com/" << false;
    QTest::newRow("query") << "https://materials.example.com/?lib=" << false;
    QTest::newRow("fragment") << "https://materials.example.com/#x" << false;
    QTest::newRow("other scheme") << "ftp://materials.example.com/" << false;
    QTest::newRow("no host") << "https:///catalog" << false;
    QTest::newRow("empty") << "" << false;
}

void TestCloudClient::baseUrlAcceptance()
{
    QFETCH(QString, baseUrl);
    QFETCH(bool, bOnline);
    // No fetch is made: the client must decide from the address alone whether it is online.
    const CCloudClient client(baseUrl, QStringLiteral("token"), m_pDir->path() + QStringLiteral("/cache/"));
    QCOMPARE(client.IsOnline(), bOnline);
}

void TestCloudClient::fetchesFromManyThreads()
{
    constexpr int kFiles = 6;
    for (int i = 0; i < kFiles; ++i)
    {
        // Each file has its own length and letter, from 100000 times 'a' to 100005 times 'f', so a
        // body stored under another file's name would be noticed.
        m_pServer->Put("/libraries/lib1/textures/t" + QByteArray::number(i),
                       QByteArray(100000 + i, static_cast<char>('a' + i)));
    }
    const auto pClient = Client();
    // Two callers per file: one of them may join the other's transfer.
    std::vector<QString> vecPaths(2 * kFiles);
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < 2 * kFiles; ++i)
    {
        vecThreads.emplace_back([&pClient, &vecPaths, i]() {
            vecPaths[static_cast<std::size_t>(i)] =
                pClient->FetchTexture(QStringLiteral("lib1"), QStringLiteral("t%1").arg(i % kFiles));
        });
    }
    // All threads are joined before the first comparison. A failing QCOMPARE returns from the
    // function, and destroying a thread that is still joinable would end the process.
    for (std::thread& thread : vecThreads)
    {
        thread.join();
    }
    for (int i = 0; i < 2 * kFiles; ++i)
    {
        const QString strExpected = CloudFolder() + QStringLiteral("lib1/textures/t%1").arg(i % kFiles);
        QCOMPARE(vecPaths[static_cast<std::size_t>(i)], strExpected);
        QCOMPARE(ReadAll(strExpected), QByteArray(100000 + i % kFiles, static_cast<char>('a' + i % kFiles)));
    }
}

void TestCloudClient::cancelAbortsTheTransfer_data()
{
    QTest::addColumn<bool>("otherWaits");
    QTest::newRow("alone") << false;
    QTest::newRow("another caller waits for the file") << true;
}

// A cancelled caller must return at once, but the transfer may only be dropped when nobody else
// waits for the file.
void TestCloudClient::cancelAbortsTheTransfer()
{
    QFETCH(bool, otherWaits);
    const QByteArray path = "/libraries/lib1/textures/slow.png";
    const QByteArray body(6000, 't');
    m_pServer->Put(path, body, "\"v1\"");
    // Three seconds for the file, far less than the bound.
    m_pServer->SetRate(2000);
    const auto pClient = Client(20000);
    const QString strCached = CloudFolder() + QStringLiteral("lib1/textures/slow.png");

    QString strOther;
    std::thread threadOther;
    if (otherWaits)
    {
        threadOther = std::thread([&pClient, &strOther]() {
            strOther = pClient->FetchTexture(QStringLiteral("lib1"), QStringLiteral("slow.png"));
        });
        // Waits until the first caller's request has reached the server, so that its transfer is
        // under way before the caller to be cancelled starts.
        QTRY_COMPARE(m_pServer->Requests().size(), 1);
    }
    // Written here while the other thread's fetch looks at it through a pointer, hence atomic. It
    // must outlive that fetch, which the join below ensures.
    std::atomic<bool> bCancelled{false};
    // A start value that is not empty, so the empty result checked later must come from the fetch.
    QString strCancelled = QStringLiteral("not yet");
    std::thread threadCancelled([&pClient, &bCancelled, &strCancelled]() {
        CCloudClient::CBound bound;
        bound.pCancelled = &bCancelled;
        bool bNotStored = false;
        strCancelled = pClient->Fetch(EResource::Texture, QStringLiteral("lib1"), QStringLiteral("slow.png"),
                                      bNotStored, bound);
    });
    QTRY_COMPARE(m_pServer->Requests().size(), 1);
    QElapsedTimer timer;
    timer.start();
    bCancelled = true;
    threadCancelled.join();
    // One second is well below the three the file needs and the twenty of the bound, so only the
    // cancellation explains such an early return.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(strCancelled, QString());

    if (otherWaits)
    {
        // Its transfer goes on for the caller still waiting.
        threadOther.join();
        QCOMPARE(strOther, strCached);
        QCOMPARE(ReadAll(strCached), body);
        // A single request for two callers: the cancelled one had no transfer of its own, and the
        // remaining one did not have to start again.
        QCOMPARE(m_pServer->Requests().size(), 1);
        return;
    }
    // Nothing of it stays; asked again, the file comes afresh and whole.
    QCOMPARE(FilesBelow(m_pDir->path()), QStringList());
    m_pServer->SetRate(0);
    QCOMPARE(pClient->FetchTexture(QStringLiteral("lib1"), QStringLiteral("slow.png")), strCached);
    QCOMPARE(ReadAll(strCached), body);
    const QVector<CTestHttpServer::CRequest> vecRequests = m_pServer->Requests();
    QCOMPARE(vecRequests.size(), 2);
    // The aborted transfer left no tag, so the second request is unconditional and brings the
    // whole body.
    QVERIFY(!vecRequests.at(1).mapHeaders.contains("if-none-match"));
}

// nRequests counts the material and the texture together: none when both are cached, two when both
// are asked for. A stalled material request silences the texture request, while a server error,
// which is an answer, does not.
void TestCloudClient::handlerLooksUpThenFetches_data()
{
    QTest::addColumn<bool>("bCached");
    QTest::addColumn<EMode>("eMode");
    QTest::addColumn<bool>("bFound");
    QTest::addColumn<int>("nRequests");
    QTest::newRow("cached: no request") << true << EMode::Serve << true << 0;
    QTest::newRow("cached, server stalls: no wait") << true << EMode::Stall << true << 0;
    QTest::newRow("miss: fetched") << false << EMode::Serve << true << 2;
    // The texture is not asked for: one add waits for one bound at most.
    QTest::newRow("miss, server stalls: bounded once") << false << EMode::Stall << false << 1;
    QTest::newRow("miss, server fails") << false << EMode::ServerError << false << 2;
}

void TestCloudClient::handlerLooksUpThenFetches()
{
    QFETCH(bool, bCached);
    QFETCH(EMode, eMode);
    QFETCH(bool, bFound);
    QFETCH(int, nRequests);
    const QByteArray texture = "pixels";
    m_pServer->Put(kMaterialPath, kMaterial);
    m_pServer->Put("/libraries/lib1/textures/oak.png", texture);
    m_pServer->SetMode(eMode);
    // The handler has to arrive at this same folder from MATERIALLIB_LOCAL_DIR and the "cache" it
    // is constructed with, or the prepared files would not be found.
    const QString strCloud = m_pDir->path() + QStringLiteral("/local/cache/cloud/");
    if (bCached)
    {
        // QFile creates no missing folders, so they have to exist before the files are opened for
        // writing.
        QVERIFY(QDir().mkpath(strCloud + QStringLiteral("lib1/materials")));
        QVERIFY(QDir().mkpath(strCloud + QStringLiteral("lib1/textures")));
        QFile material(strCloud + QStringLiteral("lib1/materials/m1.json"));
        QVERIFY(material.open(QIODevice::WriteOnly) && material.write(kMaterial) == kMaterial.size());
        material.close();
        QFile image(strCloud + QStringLiteral("lib1/textures/oak.png"));
        // The image is closed when the block ends, so both files are fully written before the
        // handler looks for them. They are stored without tags, and the lookup must accept them
        // nevertheless.
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write(texture) == texture.size());
    }
    // The handler takes no address or bound as an argument, so these are set before it is created.
    // qputenv wants bytes, hence encodeName for the path.
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(m_pDir->path() + QStringLiteral("/local")));
    qputenv("MATERIALLIB_CLOUD_URL", m_pServer->BaseUrl().toLatin1());
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "500");

    CMaterialRequestHandler handler(QStringLiteral("Engine"), QString::fromLatin1(kToken),
                                    QStringLiteral("cache"), QString());
    QElapsedTimer timer;
    timer.start();
    // Here the handler returns the text of the material, while for the texture below it returns a
    // path.
    QCOMPARE(handler.GetMaterialProperties(QStringLiteral("lib1"), QStringLiteral("m1")),
             bFound ? QString::fromLatin1(kMaterial) : QString());
    const QString strTexture =
        handler.GetMaterialResourcePath(QStringLiteral("lib1"), QStringLiteral("oak.png"));
    QCOMPARE(strTexture, bFound ? strCloud + QStringLiteral("lib1/textures/oak.png") : QString());
    // The limit of 1500 ms covers both lookups together, with a bound of 500 ms for a request.
    QVERIFY2(timer.elapsed() < 500 + 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_pServer->Requests().size(), nRequests);
    for (const CTestHttpServer::CRequest& request : m_pServer->Requests())
    {
        QCOMPARE(request.mapHeaders.value("authorization"), "Bearer " + kToken);
    }
}

// After a request that timed out, the handler leaves the server alone for the quiet time, here
// 1500 ms, and then tries again without being created anew.
void TestCloudClient::handlerAsksAgainAfterTheQuietTime()
{
    m_pServer->Put(kMaterialPath, kMaterial);
    m_pServer->SetMode(EMode::Stall);
    qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(m_pDir->path() + QStringLiteral("/local")));
    qputenv("MATERIALLIB_CLOUD_URL", m_pServer->BaseUrl().toLatin1());
    qputenv("MATERIALLIB_CLOUD_TIMEOUT_MS", "300");
    qputenv("MATERIALLIB_CLOUD_RETRY_MS", "1500");
    CMaterialRequestHandler handler(QStringLiteral("Engine"), QString::fromLatin1(kToken),
                                    QStringLiteral("cache"), QString());
    const auto properties = [&handler]() {
        return handler.GetMaterialProperties(QStringLiteral("lib1"), QStringLiteral("m1"));
    };
    QCOMPARE(properties(), QString());
    QCOMPARE(m_pServer->Requests().size(), 1);

    // The server is back, but the handler stays with the cache for the quiet time.
    m_pServer->SetMode(EMode::Serve);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(properties(), QString());
    QCOMPARE(m_pServer->Requests().size(), 1);
    // Less than the bound of 300 ms: the call did not wait for the network at all.
    QVERIFY(timer.elapsed() < 300);

    // 100 ms more than the quiet time, which began with the first failure and so is over by now.
    QTest::qWait(1600);
    QCOMPARE(properties(), QString::fromLatin1(kMaterial));
    // Exactly one more request: the call during the quiet time sent nothing.
    QCOMPARE(m_pServer->Requests().size(), 2);
}

// Needs no display, since it creates a QCoreApplication. QTRY_COMPARE and qWait still have an
// event loop to run.
QTEST_GUILESS_MAIN(TestCloudClient)
#include "TestCloudClient.moc"
