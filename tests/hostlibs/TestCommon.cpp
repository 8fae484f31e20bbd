#include "FileSizeLimit.h"
#include "PlainName.h"
#include "Unprivileged.h"
#include "quillon/Common.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TestCommon final : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void jsonTextToObject_data();
    void jsonTextToObject();
    void objectToCompactText();

    void writeFileReplacesWholly();
    void writeFileRefuses_data();
    void writeFileRefuses();
    void writeFileIntoUnwritableFolderKeepsOld();
    void writeFileFailingMidwayKeepsOld();

    void hashFileKnownVectors_data();
    void hashFileKnownVectors();
    void hashFileAcrossChunks();
    void hashFileUnreadable_data();
    void hashFileUnreadable();

    void copyNamesTheCopy_data();
    void copyNamesTheCopy();
    void copyOverExisting_data();
    void copyOverExisting();
    void copyRefuses_data();
    void copyRefuses();
    void copyFailingMidwayLeavesNothing();

    void materialLocalDir_data();
    void materialLocalDir();

    void plainName_data();
    void plainName();

private:
    QString Path(const QString& strRelative) const { return m_pDir->path() + QLatin1Char('/') + strRelative; }
    std::unique_ptr<QTemporaryDir> m_pDir;
};

namespace
{
bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadBytes(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QByteArray RandomBytes(int nSize)
{
    QByteArray bytes(nSize, Qt::Uninitialized);
    for (int i = 0; i < nSize; ++i)
    {
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

QStringList Entries(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

QString Sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}
} // namespace

void TestCommon::init()
{
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
}

void TestCommon::jsonTextToObject_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("bObject");
    QTest::newRow("object") << QStringLiteral(R"({"id":"a","n":1})") << true;
    QTest::newRow("nested object") << QStringLiteral(R"({"a":{"b":[1,{"c":null}]}})") << true;
    QTest::newRow("empty object") << QStringLiteral("{}") << true;
    QTest::newRow("non-ascii") << QString::fromUtf8(R"({"name":"橡木"})") << true;
    QTest::newRow("array") << QStringLiteral("[1,2]") << false;
    QTest::newRow("string") << QStringLiteral(R"("text")") << false;
    QTest::newRow("junk") << QStringLiteral("{id:1}") << false;
    QTest::newRow("trailing junk") << QStringLiteral("{} x") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestCommon::jsonTextToObject()
{
    QFETCH(QString, text);
    QFETCH(bool, bObject);
    QJsonObject object{{QStringLiteral("stale"), 1}};
    QCOMPARE(Common::QStringToQJsonObject(text, object), bObject);
    if (bObject)
    {
        QCOMPARE(object, QJsonDocument::fromJson(text.toUtf8()).object());
    }
}

void TestCommon::objectToCompactText()
{
    QJsonObject object;
    QVERIFY(Common::QStringToQJsonObject(QString::fromUtf8("{\n \"name\" : \"橡木\",\n \"v\" : [1, 2]\n}"),
                                         object));
    const QString strText = Common::QJsonObjectToQString(object);
    QCOMPARE(strText, QString::fromUtf8(R"({"name":"橡木","v":[1,2]})"));
}

void TestCommon::writeFileReplacesWholly()
{
    const QString strPath = Path(QStringLiteral("fav.json"));
    QVERIFY(Common::WriteFile(QString::fromUtf8("first 橡木 text, rather long"), strPath));
    QCOMPARE(ReadBytes(strPath), QByteArray("first 橡木 text, rather long"));
    QVERIFY(Common::WriteFile(QStringLiteral("short"), strPath));
    QCOMPARE(ReadBytes(strPath), QByteArray("short"));
    QVERIFY(Common::WriteFile(QString(), strPath));
    QCOMPARE(ReadBytes(strPath), QByteArray());
    QCOMPARE(Entries(m_pDir->path()), QStringList{QStringLiteral("fav.json")});
}

void TestCommon::writeFileRefuses_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("missing folder") << QStringLiteral("missing/fav.json");
    QTest::newRow("folder is a file") << QStringLiteral("plain/fav.json");
    QTest::newRow("target is a folder") << QStringLiteral("folder");
    QTest::newRow("empty path") << QString();
}

void TestCommon::writeFileRefuses()
{
    QFETCH(QString, relativePath);
    QVERIFY(WriteBytes(Path(QStringLiteral("plain")), "x"));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder"))));
    const QStringList before = Entries(m_pDir->path());
    QVERIFY(
        !Common::WriteFile(QStringLiteral("{}"), relativePath.isEmpty() ? QString() : Path(relativePath)));
    // Nothing is created on the way, not even the missing folder.
    QCOMPARE(Entries(m_pDir->path()), before);
    QCOMPARE(ReadBytes(Path(QStringLiteral("plain"))), QByteArray("x"));
}

void TestCommon::writeFileIntoUnwritableFolderKeepsOld()
{
    // Folder permissions do not bind root.
    ML_RUN_UNPRIVILEGED_WHEN_ROOT();
    const QString strFolder = Path(QStringLiteral("locked"));
    const QString strPath = strFolder + QStringLiteral("/fav.json");
    QVERIFY(WriteBytes(strPath, "old"));
    QVERIFY(QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::ExeOwner));
    const bool bWritten = Common::WriteFile(QStringLiteral("new"), strPath);
    QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!bWritten);
    QCOMPARE(ReadBytes(strPath), QByteArray("old"));
    QCOMPARE(Entries(strFolder), QStringList{QStringLiteral("fav.json")});
}

void TestCommon::writeFileFailingMidwayKeepsOld()
{
    const QString strPath = Path(QStringLiteral("fav.json"));
    QVERIFY(WriteBytes(strPath, "old"));
    const QString strLarge(1 << 20, QLatin1Char('x'));
    bool bWritten = true;
    {
        CFileSizeLimit limit(64 * 1024);
        if (!limit.IsActive())
        {
            QSKIP("no file size limit on this platform");
        }
        bWritten = Common::WriteFile(strLarge, strPath);
    }
    QVERIFY(!bWritten);
    QCOMPARE(ReadBytes(strPath), QByteArray("old"));
    QCOMPARE(Entries(m_pDir->path()), QStringList{QStringLiteral("fav.json")});
}

void TestCommon::hashFileKnownVectors_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("hash");
    QTest::newRow("empty") << QByteArray()
                           << QStringLiteral(
                                  "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    QTest::newRow("abc") << QByteArray("abc")
                         << QStringLiteral(
                                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QStringLiteral(
                                       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << QStringLiteral(
                                      "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

void TestCommon::hashFileKnownVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, hash);
    const QString strPath = Path(QStringLiteral("image.png"));
    QVERIFY(WriteBytes(strPath, content));
    QCOMPARE(Common::HashFile(strPath), hash);
}

void TestCommon::hashFileAcrossChunks()
{
    // Several read chunks and a short tail: every byte counts once, in order.
    const QByteArray content = RandomBytes(3 * (1 << 20) + 7);
    const QString strPath = Path(QStringLiteral("large.bin"));
    QVERIFY(WriteBytes(strPath, content));
    QCOMPARE(Common::HashFile(strPath), Sha256(content));
}

void TestCommon::hashFileUnreadable_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("missing") << QStringLiteral("missing.png");
    QTest::newRow("folder") << QStringLiteral("folder");
    QTest::newRow("empty path") << QString();
}

void TestCommon::hashFileUnreadable()
{
    QFETCH(QString, relativePath);
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder"))));
    QCOMPARE(Common::HashFile(relativePath.isEmpty() ? QString() : Path(relativePath)), QString());
}

void TestCommon::copyNamesTheCopy_data()
{
    QTest::addColumn<QString>("sourceName");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("suffix added") << "wood.png"
                                  << "textures/"
                                  << "abc"
                                  << "textures/abc.png";
    QTest::newRow("suffix already there") << "wood.png"
                                          << "textures/"
                                          << "abc.png"
                                          << "textures/abc.png";
    QTest::newRow("suffix in other case") << "wood.png"
                                          << "textures/"
                                          << "abc.PNG"
                                          << "textures/abc.PNG";
    QTest::newRow("suffix letters without dot") << "wood.png"
                                                << "textures/"
                                                << "abcpng"
                                                << "textures/abcpng.png";
    QTest::newRow("no suffix, no dot") << "wood"
                                       << "textures/"
                                       << "abc"
                                       << "textures/abc";
    QTest::newRow("last suffix only") << "wood.tar.gz"
                                      << "textures/"
                                      << "abc"
                                      << "textures/abc.gz";
    QTest::newRow("nested folders created") << "wood.jpg"
                                            << "a/b/c/"
                                            << "abc"
                                            << "a/b/c/abc.jpg";
    QTest::newRow("folder without separator") << "wood.jpg"
                                              << "textures"
                                              << "abc"
                                              << "textures/abc.jpg";
    // The favourites' texture folder ends in a backslash, which is a plain name character here.
    QTest::newRow("backslash-ended folder") << "wood.jpg"
                                            << "UserLib Textures\\"
                                            << "abc"
                                            << "UserLib Textures\\/abc.jpg";
}

void TestCommon::copyNamesTheCopy()
{
    QFETCH(QString, sourceName);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, expected);
    const QByteArray content = RandomBytes(5000);
    QVERIFY(WriteBytes(Path(QStringLiteral("src/") + sourceName), content));

    const QString strCopy =
        Common::CopyFileToPath(Path(QStringLiteral("src/") + sourceName), Path(folder), fileName, false);
    QCOMPARE(strCopy, Path(expected));
    QCOMPARE(ReadBytes(strCopy), content);
    QCOMPARE(Entries(QFileInfo(strCopy).absolutePath()), QStringList{QFileInfo(strCopy).fileName()});
    // The source is only read.
    QCOMPARE(ReadBytes(Path(QStringLiteral("src/") + sourceName)), content);
}

void TestCommon::copyOverExisting_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("bHashName");
    QTest::addColumn<bool>("bOverwrite");
    QTest::addColumn<bool>("bReused");
    QTest::addColumn<bool>("bReplaced");
    // "existing": what sits under the final name already.
    QTest::newRow("same content reused") << "same" << false << false << true << false;
    QTest::newRow("same content reused, overwrite") << "same" << false << true << true << false;
    QTest::newRow("same content, hash name") << "same" << true << false << true << false;
    QTest::newRow("different content kept") << "other" << false << false << false << false;
    QTest::newRow("different size kept") << "longer" << false << false << false << false;
    QTest::newRow("different content, overwrite") << "other" << false << true << false << true;
    QTest::newRow("different size, hash name, overwrite") << "longer" << true << true << false << true;
    // A hash-named file of the right size is trusted without reading it.
    QTest::newRow("hash name trusted by size") << "other" << true << false << true << false;
}

void TestCommon::copyOverExisting()
{
    QFETCH(QString, existing);
    QFETCH(bool, bHashName);
    QFETCH(bool, bOverwrite);
    QFETCH(bool, bReused);
    QFETCH(bool, bReplaced);

    const QByteArray content = RandomBytes(4096);
    const QString strSource = Path(QStringLiteral("src/wood.png"));
    QVERIFY(WriteBytes(strSource, content));
    const QString strName = bHashName ? Sha256(content) : QStringLiteral("wood");
    const QString strTarget = Path(QStringLiteral("dst/")) + strName + QStringLiteral(".png");

    QByteArray old = content;
    if (existing == QLatin1String("other"))
    {
        old[100] = static_cast<char>(old[100] ^ 0x5a);
    }
    else if (existing == QLatin1String("longer"))
    {
        old.append('!');
    }
    QVERIFY(WriteBytes(strTarget, old));
    const QDateTime oldTime = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        QFile target(strTarget);
        QVERIFY(target.open(QIODevice::ReadWrite) &&
                target.setFileTime(oldTime, QFileDevice::FileModificationTime));
    }

    const QString strCopy =
        Common::CopyFileToPath(strSource, Path(QStringLiteral("dst/")), strName, bOverwrite);
    QCOMPARE(strCopy.isEmpty(), !bReused && !bReplaced);
    if (!strCopy.isEmpty())
    {
        QCOMPARE(strCopy, strTarget);
    }
    QCOMPARE(ReadBytes(strTarget), bReplaced ? content : old);
    // A reused copy is left alone, not rewritten.
    const bool bTouched = QFileInfo(strTarget).lastModified().toUTC().secsTo(oldTime) != 0;
    QCOMPARE(bTouched, bReplaced);
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList{QFileInfo(strTarget).fileName()});
}

void TestCommon::copyRefuses_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::newRow("zero-length source") << "empty.png"
                                        << "dst/"
                                        << "copy";
    QTest::newRow("missing source") << "missing.png"
                                    << "dst/"
                                    << "copy";
    QTest::newRow("folder as source") << "folder.png"
                                      << "dst/"
                                      << "copy";
    QTest::newRow("folder cannot be made") << "wood.png"
                                           << "plain/dst/"
                                           << "copy";
    QTest::newRow("empty folder") << "wood.png"
                                  << ""
                                  << "copy";
    QTest::newRow("folder under the final name") << "wood.png"
                                                 << "dst/"
                                                 << "taken";
    QTest::newRow("empty name") << "wood.png"
                                << "dst/"
                                << "";
    QTest::newRow("name climbs out") << "wood.png"
                                     << "dst/"
                                     << "../escape";
    QTest::newRow("name with folder") << "wood.png"
                                      << "dst/"
                                      << "sub/copy";
    QTest::newRow("name is dot-dot") << "wood.png"
                                     << "dst/"
                                     << "..";
    QTest::newRow("absolute name") << "wood.png"
                                   << "dst/"
                                   << "/tmp/copy";
}

void TestCommon::copyRefuses()
{
    QFETCH(QString, source);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QVERIFY(WriteBytes(Path(QStringLiteral("wood.png")), "content"));
    QVERIFY(WriteBytes(Path(QStringLiteral("empty.png")), QByteArray()));
    QVERIFY(WriteBytes(Path(QStringLiteral("plain")), "x"));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.png"))));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("dst/taken.png"))));

    QCOMPARE(
        Common::CopyFileToPath(Path(source), folder.isEmpty() ? QString() : Path(folder), fileName, true),
        QString());
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList{QStringLiteral("taken.png")});
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("escape.png"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/copy.png")));
}

void TestCommon::copyFailingMidwayLeavesNothing()
{
    const QByteArray content = RandomBytes(1 << 20);
    const QString strSource = Path(QStringLiteral("wood.png"));
    QVERIFY(WriteBytes(strSource, content));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("dst"))));
    QString strCopy = QStringLiteral("<not called>");
    {
        CFileSizeLimit limit(64 * 1024);
        if (!limit.IsActive())
        {
            QSKIP("no file size limit on this platform");
        }
        strCopy = Common::CopyFileToPath(strSource, Path(QStringLiteral("dst/")), Sha256(content), false);
    }
    QCOMPARE(strCopy, QString());
    // Neither a half image under the final name nor a temporary file stays behind.
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList());
    // Once there is room, the same call succeeds.
    strCopy = Common::CopyFileToPath(strSource, Path(QStringLiteral("dst/")), Sha256(content), false);
    QCOMPARE(ReadBytes(strCopy), content);
}

void TestCommon::materialLocalDir_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QString>("expected");
    QTest::newRow("override with separator") << QByteArray("/srv/materials/") << "/srv/materials/";
    QTest::newRow("override without separator") << QByteArray("/srv/materials") << "/srv/materials/";
    QTest::newRow("default") << QByteArray()
                             << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                    QStringLiteral("/MaterialLibrary/");
}

void TestCommon::materialLocalDir()
{
    QFETCH(QByteArray, env);
    QFETCH(QString, expected);
    const QByteArray old = qgetenv("MATERIALLIB_LOCAL_DIR");
    if (env.isEmpty())
    {
        qunsetenv("MATERIALLIB_LOCAL_DIR");
    }
    else
    {
        qputenv("MATERIALLIB_LOCAL_DIR", env);
    }
    const QString strDir = Common::GetMaterialLocalDir();
    if (old.isEmpty())
    {
        qunsetenv("MATERIALLIB_LOCAL_DIR");
    }
    else
    {
        qputenv("MATERIALLIB_LOCAL_DIR", old);
    }
    QCOMPARE(strDir, expected);
}

void TestCommon::plainName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("bPlain");
    QTest::newRow("hex id") << "0123456789abcdef0123456789abcdef" << true;
    QTest::newRow("file name") << "oak wood.png" << true;
    QTest::newRow("dots inside") << "a..b" << true;
    QTest::newRow("three dots") << "..." << true;
    QTest::newRow("hidden file") << ".png" << true;
    QTest::newRow("non-ascii") << QString::fromUtf8("橡木.png") << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "." << false;
    QTest::newRow("dot-dot") << ".." << false;
    QTest::newRow("climbs out") << "../secret" << false;
    QTest::newRow("sub-folder") << "a/b.png" << false;
    QTest::newRow("absolute") << "/etc/passwd" << false;
    QTest::newRow("backslash") << "..\\secret" << false;
    QTest::newRow("drive") << "C:secret" << false;
    QTest::newRow("nul") << QString::fromLatin1("a\0b", 3) << false;
}

void TestCommon::plainName()
{
    QFETCH(QString, name);
    QFETCH(bool, bPlain);
    QCOMPARE(quillon::IsPlainName(name), bPlain);
}

QTEST_GUILESS_MAIN(TestCommon)
#include "TestCommon.moc"
