/*
 * Tests the file helpers in Common against a real file system: JSON text, whole-file writes,
 * content hashes, texture copies and the folders they go to. Before a test or data row runs,
 * init() supplies an empty temporary folder and a newly loaded hash cache, so rows do not see each
 * other's files. Tests plant files, links or modes, make one call, then compare the result and the
 * full folder listing, which exposes leftover temporary files. Expected content names come from
 * ContentName, which hashes apart from the library. Some tests change the environment or the
 * process's file-size limit and put it back.
 */
#include "FileSizeLimit.h"
#include "PlainName.h"
#include "Unprivileged.h"
#include "quillon/Common.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// QtTest runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestCommon final : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row.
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
    void textureSizeLimit_data();
    void textureSizeLimit();
    void killedCopyLeavesNothing();
    void stalePartsAreSwept_data();
    void stalePartsAreSwept();
    void copyFailingMidwayLeavesNothing_data();
    void copyFailingMidwayLeavesNothing();
    void sourceChangingDuringTheCopy();
    void copyTargetFolder_data();
    void copyTargetFolder();
    void copySourceKinds_data();
    void copySourceKinds();
    void copyByContentReusesOnlyUnchanged_data();
    void copyByContentReusesOnlyUnchanged();
    void changedSourceIsHashedAgain();
    void projectTextureDir_data();
    void projectTextureDir();

    void materialLocalDir_data();
    void materialLocalDir();

    void plainName_data();
    void plainName();

private:
    // Returns a path inside the current temporary folder. An empty argument would give the folder
    // itself with a slash, so tests that need an empty path pass QString() instead.
    QString Path(const QString& strRelative) const { return m_pDir->path() + QLatin1Char('/') + strRelative; }
    // Replacing the pointer in init() destroys the previous QTemporaryDir, which removes that
    // folder and its contents.
    std::unique_ptr<QTemporaryDir> m_pDir;
    // The tests pass this cache to each hash and copy call, so results remembered by one call can
    // influence the next within the same row.
    std::shared_ptr<quillon::CHashCache> m_pHashCache;
};

namespace
{
// Makes missing parent folders and writes in place: an existing file is truncated but keeps its
// inode, and a link is followed. Tests that compare inodes rely on this, since a change made here
// does not look like a replacement.
bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The marker keeps a file that cannot be opened apart from an empty one, so a check for empty
// content does not pass on a missing file.
QByteArray ReadBytes(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Random bytes make the content name differ from run to run, so no test can lean on a fixed one.
QByteArray RandomBytes(int nSize)
{
    QByteArray bytes(nSize, Qt::Uninitialized);
    for (int i = 0; i < nSize; ++i)
    {
        bytes[i] = static_cast<char>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

// Hidden entries are listed so that dot-named temporary files show up, and System adds dangling
// links and fifos. A missing folder gives an empty list, just as an empty one does.
QStringList Entries(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// Uses lstat, so a link reports its own mode and not that of its target. The mask keeps the sticky
// and set-id bits along with the permissions; -1 means the entry could not be examined.
int ModeOf(const QString& strPath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(strPath).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 07777)
                                                                     : -1;
}

// The content name, computed apart from the library (one-shot rather than streamed).
QString ContentName(const QByteArray& bytes)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(bytes.constData(), static_cast<size_t>(bytes.size())));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest)).toHex());
}
} // namespace

void TestCommon::init()
{
    // A new cache per row keeps hashes learned in an earlier row from deciding this one.
    m_pHashCache = Common::LoadHashCache();
    m_pDir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pDir->isValid());
}

// Only a JSON object at the top level is accepted. Valid JSON of another kind, such as an array or
// a bare string, is refused, and so is an object followed by more text.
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
    // The object starts with a member of its own, so a parse that merged into the old value
    // instead of replacing it would fail the comparison below.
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
    // The second text is shorter than the first, so a write that did not drop the old content
    // would leave its tail behind.
    QVERIFY(Common::WriteFile(QStringLiteral("short"), strPath));
    QCOMPARE(ReadBytes(strPath), QByteArray("short"));
    // Empty text is a valid write: it succeeds and leaves an empty file, not a missing one.
    QVERIFY(Common::WriteFile(QString(), strPath));
    QCOMPARE(ReadBytes(strPath), QByteArray());
    // The listing includes hidden entries, so a temporary file left by one of the three writes
    // would show here.
    QCOMPARE(Entries(m_pDir->path()), QStringList{QStringLiteral("fav.json")});
}

void TestCommon::writeFileRefuses_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("missing folder") << QStringLiteral("missing/fav.json");
    QTest::newRow("folder is a file") << QStringLiteral("plain/fav.json");
    QTest::newRow("target is a folder") << QStringLiteral("folder");
    QTest::newRow("target is a link to a file") << QStringLiteral("link");
    QTest::newRow("target is a dangling link") << QStringLiteral("dangling");
    QTest::newRow("empty path") << QString();
}

void TestCommon::writeFileRefuses()
{
    QFETCH(QString, relativePath);
    // All the targets are laid out for each row, so one row also shows that the entries it does
    // not aim at stay as they were.
    QVERIFY(WriteBytes(Path(QStringLiteral("plain")), "x"));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder"))));
    // Links are never written through, nor replaced.
    QVERIFY(QFile::link(Path(QStringLiteral("plain")), Path(QStringLiteral("link"))));
    // The link's target does not exist. A write that followed the link would create it, and the
    // folder listing compared below would then have one more name.
    QVERIFY(QFile::link(Path(QStringLiteral("made-through-link")), Path(QStringLiteral("dangling"))));
    const QStringList before = Entries(m_pDir->path());
    QVERIFY(
        !Common::WriteFile(QStringLiteral("{}"), relativePath.isEmpty() ? QString() : Path(relativePath)));
    QCOMPARE(QFileInfo(Path(QStringLiteral("link"))).symLinkTarget(), Path(QStringLiteral("plain")));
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
    // Reading and entering stay allowed but creating does not. The file itself keeps its write
    // permission, so a helper that wrote in place would succeed and fail this test.
    QVERIFY(QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::ExeOwner));
    const bool bWritten = Common::WriteFile(QStringLiteral("new"), strPath);
    // The permissions come back before the first check, because a failing QVERIFY leaves the
    // function at once and the temporary folder could then not be emptied.
    QFile::setPermissions(strFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(!bWritten);
    QCOMPARE(ReadBytes(strPath), QByteArray("old"));
    QCOMPARE(Entries(strFolder), QStringList{QStringLiteral("fav.json")});
}

void TestCommon::writeFileFailingMidwayKeepsOld()
{
    const QString strPath = Path(QStringLiteral("fav.json"));
    QVERIFY(WriteBytes(strPath, "old"));
    // The text is 1,048,576 bytes and the limit below 65,536, so the write gets started and fails
    // part of the way through.
    const QString strLarge(1 << 20, QLatin1Char('x'));
    // Starts as true, so the check below can pass only if WriteFile really reported a failure.
    bool bWritten = true;
    {
        // The limit counts for the whole process. The block ends it right after the call, before
        // the checks and the test's own output.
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
    // XXH3-128, canonical (big-endian) order: the content names are a fixed format.
    QTest::addColumn<QByteArray>("content");
    // The hash is 128 bits written as 32 lower-case hex digits. Changing the algorithm or byte
    // order would change the names of copies that already exist.
    QTest::addColumn<QString>("hash");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("99aa06d3014798d86001c324468d497f");
    QTest::newRow("abc") << QByteArray("abc") << QStringLiteral("06b05ab6733a618578af5f94892f3950");
    QTest::newRow("two blocks") << QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")
                                << QStringLiteral("3d62d22a5169b016c0d894fd4828a1a7");
    QTest::newRow("million a") << QByteArray(1000000, 'a')
                               << QStringLiteral("a545df8e384a9579b1fd6fae5285c4eb");
}

void TestCommon::hashFileKnownVectors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, hash);
    const QString strPath = Path(QStringLiteral("image.png"));
    QVERIFY(WriteBytes(strPath, content));
    // An empty file has a hash like any other, although copying a zero-length source is refused in
    // copyRefuses.
    QCOMPARE(Common::HashFile(strPath, *m_pHashCache), hash);
}

void TestCommon::hashFileAcrossChunks()
{
    // Several read chunks and a short tail: every byte counts once, in order.
    const QByteArray content = RandomBytes(3 * (1 << 20) + 7);
    const QString strPath = Path(QStringLiteral("large.bin"));
    QVERIFY(WriteBytes(strPath, content));
    // The content is 3 * 1,048,576 + 7 = 3,145,735 bytes. The expected value is hashed in one go
    // from memory, so an error in how the library joins its reads cannot hide in both results.
    QCOMPARE(Common::HashFile(strPath, *m_pHashCache), ContentName(content));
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
    // An empty string is the failure signal, which cannot be mistaken for a hash because a hash
    // has 32 digits.
    QCOMPARE(Common::HashFile(relativePath.isEmpty() ? QString() : Path(relativePath), *m_pHashCache),
             QString());
}

// The copy takes the source's last suffix unless the given name already ends in it. The comparison
// ignores case but needs the dot: "abc.PNG" stays as it is, while "abcpng" becomes "abcpng.png".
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
    // Of "wood.tar.gz" only "gz" counts as the suffix, so "abc" becomes "abc.gz".
    QTest::newRow("last suffix only") << "wood.tar.gz"
                                      << "textures/"
                                      << "abc"
                                      << "textures/abc.gz";
    QTest::newRow("nested folders created") << "wood.jpg"
                                            << "a/b/c/"
                                            << "abc"
                                            << "a/b/c/abc.jpg";
    // The helper supplies the separator when the folder has none, so both spellings lead to the
    // same copy.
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
    // The source lies in its own folder, so the listing of the target folder below holds nothing
    // but what the copy made.
    const QByteArray content = RandomBytes(5000);
    QVERIFY(WriteBytes(Path(QStringLiteral("src/") + sourceName), content));

    const QString strCopy = Common::CopyFileToPath(Path(QStringLiteral("src/") + sourceName), Path(folder),
                                                   fileName, false, *m_pHashCache);
    QCOMPARE(strCopy, Path(expected));
    QCOMPARE(ReadBytes(strCopy), content);
    // Exactly one entry may exist beside the copy's name, which rules out a temporary file left in
    // the folder.
    QCOMPARE(Entries(QFileInfo(strCopy).absolutePath()), QStringList{QFileInfo(strCopy).fileName()});
    // The source is only read.
    QCOMPARE(ReadBytes(Path(QStringLiteral("src/") + sourceName)), content);
}

void TestCommon::copyOverExisting_data()
{
    // "existing": what sits under the final name already; "result": the copy is that file
    // ("reused"), that file replaced ("replaced"), or a new file under the content name with
    // that file kept ("content").
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("bHashName");
    QTest::addColumn<bool>("bOverwrite");
    QTest::addColumn<QString>("result");
    QTest::newRow("same content reused") << "same" << false << false << "reused";
    QTest::newRow("same content reused, overwrite") << "same" << false << true << "reused";
    QTest::newRow("same content, content name") << "same" << true << false << "reused";
    // Without overwrite a file that differs is left alone, and the copy goes under its content
    // name instead of failing.
    QTest::newRow("different content kept") << "other" << false << false << "content";
    QTest::newRow("different size kept") << "longer" << false << false << "content";
    QTest::newRow("different content, overwrite") << "other" << false << true << "replaced";
    QTest::newRow("different size, content name, overwrite") << "longer" << true << true << "replaced";
    // A file of the right name and size that this library did not write is not taken unread.
    QTest::newRow("planted under the content name") << "other" << true << false << "replaced";
    // A folder cannot be replaced by a file, so even with overwrite the copy falls back to the
    // content name.
    QTest::newRow("folder under the name") << "folder" << false << true << "content";
    QTest::newRow("link under the name") << "link" << false << false << "content";
    // Overwriting replaces the link itself and not what it leads to; the test checks the link's
    // target for that.
    QTest::newRow("link under the name, overwrite") << "link" << false << true << "replaced";
    QTest::newRow("link under the content name") << "link" << true << false << "replaced";
    QTest::newRow("chain of links under the content name") << "chain" << true << false << "replaced";
}

void TestCommon::copyOverExisting()
{
    QFETCH(QString, existing);
    QFETCH(bool, bHashName);
    QFETCH(bool, bOverwrite);
    QFETCH(QString, result);

    const QByteArray content = RandomBytes(4096);
    const QString strSource = Path(QStringLiteral("src/wood.png"));
    QVERIFY(WriteBytes(strSource, content));
    // With bHashName set, the target and the content target are the same path, so there is no
    // second name to fall back to. Those rows therefore expect "reused" or "replaced" only.
    const QString strName = bHashName ? ContentName(content) : QStringLiteral("wood");
    const QString strTarget = Path(QStringLiteral("dst/")) + strName + QStringLiteral(".png");
    const QString strContentTarget =
        Path(QStringLiteral("dst/")) + ContentName(content) + QStringLiteral(".png");
    QVERIFY(QDir().mkpath(Path(QStringLiteral("dst"))));
    // The mode is set by hand because mkpath follows the umask, and a group-writable folder would
    // be refused, as copyTargetFolder shows.
    QVERIFY(QFile::setPermissions(Path(QStringLiteral("dst")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    // What a link leads to, outside the folder: never written.
    const QString strVictim = Path(QStringLiteral("victim"));
    QVERIFY(WriteBytes(strVictim, "victim's own file"));
    QByteArray old = content;
    if (existing == QLatin1String("other"))
    {
        // XOR with a non-zero value changes the byte whatever random value it had, so the size
        // stays 4096 but the content is sure to differ.
        old[100] = static_cast<char>(old[100] ^ 0x5a);
    }
    else if (existing == QLatin1String("longer"))
    {
        // One byte more, 4097 against 4096, is a difference the size alone gives away.
        old.append('!');
    }
    if (existing == QLatin1String("folder"))
    {
        QVERIFY(QDir().mkpath(strTarget));
    }
    else if (existing == QLatin1String("link"))
    {
        QVERIFY(QFile::link(strVictim, strTarget));
    }
    else if (existing == QLatin1String("chain"))
    {
        // Longer than the system resolves: a check by path answers "missing".
        QString strNext = strVictim;
        // Forty-five links plus the one under the target name make 46, while Linux gives up after
        // 40. The entry must still be seen as a link and replaced.
        for (int i = 0; i < 45; ++i)
        {
            const QString strLink = Path(QStringLiteral("chain%1").arg(i));
            QVERIFY(QFile::link(strNext, strLink));
            strNext = strLink;
        }
        QVERIFY(QFile::link(strNext, strTarget));
    }
    else
    {
        QVERIFY(WriteBytes(strTarget, old));
        // The planted file is three days older than the source, so a row that expects reuse shows
        // that equal content is enough and equal times are not needed.
        const QDateTime oldTime = QDateTime::currentDateTimeUtc().addDays(-3);
        QFile target(strTarget);
        // ReadWrite is needed here because WriteOnly would truncate the file just written.
        QVERIFY(target.open(QIODevice::ReadWrite) &&
                target.setFileTime(oldTime, QFileDevice::FileModificationTime));
    }
    struct stat before;
    // The entry itself is examined, not what it leads to, so for link rows the inode is the link's
    // own.
    QCOMPARE(::lstat(QFile::encodeName(strTarget).constData(), &before), 0);

    const QString strCopy =
        Common::CopyFileToPath(strSource, Path(QStringLiteral("dst/")), strName, bOverwrite, *m_pHashCache);
    QCOMPARE(strCopy, result == QLatin1String("content") ? strContentTarget : strTarget);
    QCOMPARE(ReadBytes(strCopy), content);
    QCOMPARE(ReadBytes(strVictim), QByteArray("victim's own file"));
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(strTarget).constData(), &after), 0);
    // Reused: left alone, not rewritten; replaced: a new file in its place; otherwise untouched.
    QCOMPARE(after.st_ino != before.st_ino, result == QLatin1String("replaced"));
    if (result != QLatin1String("reused"))
    {
        // New copies are readable and writable by the owner alone. Reused files are left out
        // because their mode came from the test's own write.
        QCOMPARE(ModeOf(strCopy), 0600);
    }
    QStringList listExpected{QFileInfo(strTarget).fileName()};
    if (result == QLatin1String("content"))
    {
        listExpected << QFileInfo(strContentTarget).fileName();
    }
    // The content name starts with a hex digit and so sorts before "wood.png", although it was
    // appended after it.
    listExpected.sort();
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), listExpected);
}

void TestCommon::textureSizeLimit_data()
{
    // The limit in MiB (empty: the default), the source's size (sparse), whether it is copied.
    QTest::addColumn<QByteArray>("limitMb");
    QTest::addColumn<qint64>("nSize");
    QTest::addColumn<bool>("bCopied");
    // The limit itself is still allowed: 1,048,576 bytes pass with a limit of 1 MiB, and one byte
    // more is refused.
    QTest::newRow("at a limit that was set") << QByteArray("1") << qint64(1024 * 1024) << true;
    QTest::newRow("past a limit that was set") << QByteArray("1") << qint64(1024 * 1024 + 1) << false;
    QTest::newRow("past the default limit") << QByteArray() << qint64(512) * 1024 * 1024 + 1 << false;
    QTest::newRow("4 GiB, default limit") << QByteArray() << qint64(4) * 1024 * 1024 * 1024 << false;
    // A value that is not a number must not act as a limit of zero or one: 1,048,577 bytes are
    // still copied.
    QTest::newRow("limit that is no number") << QByteArray("lots") << qint64(1024 * 1024 + 1) << true;
}

// A texture past the limit is neither copied nor hashed: nothing is read or written.
void TestCommon::textureSizeLimit()
{
    QFETCH(QByteArray, limitMb);
    QFETCH(qint64, nSize);
    QFETCH(bool, bCopied);
    // Rows for the default pass an empty value, so a variable that is set but empty has to count
    // as no setting.
    qputenv("MATERIALLIB_MAX_TEXTURE_MB", limitMb);
    // The guard removes the variable on every way out, including the early return of a failed
    // check, so later tests see the default again.
    const auto restore = qScopeGuard([]() { qunsetenv("MATERIALLIB_MAX_TEXTURE_MB"); });
    const QString strSource = Path(QStringLiteral("large.png"));
    QFile source(strSource);
    // One byte is written and the rest is a hole made by resize, so even the 4 GiB row takes
    // hardly any disk space where the file system supports sparse files.
    QVERIFY(source.open(QIODevice::WriteOnly) && source.write("x", 1) == 1 && source.resize(nSize));
    source.close();
    const QString strByContent =
        Common::CopyFileByContent(strSource, Path(QStringLiteral("dst")), false, *m_pHashCache);
    const QString strByName = Common::CopyFileToPath(strSource, Path(QStringLiteral("dst")),
                                                     QStringLiteral("named"), false, *m_pHashCache);
    QCOMPARE(!strByContent.isEmpty(), bCopied);
    QCOMPARE(!strByName.isEmpty(), bCopied);
    QCOMPARE(!Common::HashFile(strSource, *m_pHashCache).isEmpty(), bCopied);
    if (!bCopied)
    {
        // The target folder may not exist at all after a refusal; the listing is empty in both
        // cases.
        QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList());
    }
}

// The copying process dies on a write (past its file-size limit, SIGXFSZ): nothing of the copy
// stays in the folder.
void TestCommon::killedCopyLeavesNothing()
{
    const QString strSource = Path(QStringLiteral("big.png"));
    // The source is 4 MiB and the peer may write files of 1 MiB at most, so it is stopped in the
    // middle of the copy.
    QVERIFY(WriteBytes(strSource, QByteArray(4 * 1024 * 1024, 'b')));
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The peer copies into the project texture folder below the user's cache folder, and this
    // moves that folder into the test's own.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), Path(QStringLiteral("cache")));
    peer.setProcessEnvironment(environment);
    // prlimit sets the limit and then becomes the peer, so the exit status seen here is the
    // peer's. The peer program has to lie beside the test program.
    peer.start(QStringLiteral("prlimit"),
               {QStringLiteral("--fsize=1048576"), QStringLiteral("--"),
                QCoreApplication::applicationDirPath() + QStringLiteral("/materiallib-filepeer"),
                QStringLiteral("project"), strSource});
    QVERIFY(peer.waitForFinished(30000));
    // The peer must have died from the signal. A normal exit would mean that it handled the error
    // itself, which is a different case.
    QCOMPARE(peer.exitStatus(), QProcess::CrashExit);
    const QString strCopies = Path(QStringLiteral("cache/materiallib/project-textures"));
    // Needed before the listing, because a missing folder would also list as empty and the test
    // would pass without a copy having been started.
    QVERIFY(QFileInfo(strCopies).isDir());
    QCOMPARE(Entries(strCopies), QStringList());
}

void TestCommon::stalePartsAreSwept_data()
{
    // One entry planted in the folder before the first write of this process into it.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("bSwept");
    // A temporary name is ".part-" followed by 16 lower-case hex digits. The rows with 4 digits
    // and with capitals miss that pattern and must be kept.
    const QString strPart = QStringLiteral(".part-0123456789abcdef");
    QTest::newRow("own, older than the process") << strPart << "old" << true;
    // A newer file may belong to a copy that is still running, so it stays even though the name
    // and owner match.
    QTest::newRow("own, from after the process began") << strPart << "new" << false;
    QTest::newRow("another user's") << strPart << "other" << false;
    QTest::newRow("a link under such a name") << strPart << "link" << false;
    QTest::newRow("a folder under such a name") << strPart << "folder" << false;
    QTest::newRow("another program's name") << ".part-0123"
                                            << "old" << false;
    QTest::newRow("a name with other letters") << ".part-0123456789ABCDEF"
                                               << "old" << false;
}

void TestCommon::stalePartsAreSwept()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(bool, bSwept);
    // Giving a file to another user needs root, so this one row is skipped otherwise.
    if (kind == QLatin1String("other") && ::geteuid() != 0)
    {
        QSKIP("a file of another user needs root to make");
    }
    const QString strFolder = Path(QStringLiteral("favorites"));
    QVERIFY(QDir().mkpath(strFolder));
    // The folder is made private whatever the umask is, so the write below is not refused for the
    // folder's mode.
    QCOMPARE(::chmod(QFile::encodeName(strFolder).constData(), 0700), 0);
    const QString strPlanted = strFolder + QLatin1Char('/') + name;
    if (kind == QLatin1String("link"))
    {
        QVERIFY(QFile::link(Path(QStringLiteral("elsewhere")), strPlanted));
    }
    else if (kind == QLatin1String("folder"))
    {
        QVERIFY(QDir().mkpath(strPlanted));
    }
    else
    {
        QVERIFY(WriteBytes(strPlanted, "half a favourite"));
        // The file of the other user is also a day old, so its owner is the one thing that can
        // save it from the sweep.
        const QDateTime time = kind == QLatin1String("new") ? QDateTime::currentDateTimeUtc()
                                                            : QDateTime::currentDateTimeUtc().addDays(-1);
        QFile planted(strPlanted);
        QVERIFY(planted.open(QIODevice::ReadWrite) &&
                planted.setFileTime(time, QFileDevice::FileModificationTime));
        if (kind == QLatin1String("other"))
        {
            // The checks below expect the sweep to keep the file because its owner differs, even
            // where root would have the right to delete it.
            QCOMPARE(::chown(QFile::encodeName(strPlanted).constData(), 65534, 65534), 0);
        }
    }
    // The first write into a folder does the sweeping. The folder is new in each row, so this call
    // counts as the first one.
    QVERIFY(Common::WriteFile(QStringLiteral("{}"), strFolder + QStringLiteral("/f.json")));
    // exists() follows links and answers false for the dangling link planted here, so the link
    // itself has to be asked for separately.
    QCOMPARE(QFileInfo::exists(strPlanted) || QFileInfo(strPlanted).isSymLink(), !bSwept);
    QStringList listExpected{QStringLiteral("f.json")};
    if (!bSwept)
    {
        listExpected << name;
    }
    listExpected.sort();
    QCOMPARE(Entries(strFolder), listExpected);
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
    // The source name ends in ".png" but is a folder, so the suffix alone must not decide what can
    // be copied.
    QTest::newRow("folder as source") << "folder.png"
                                      << "dst/"
                                      << "copy";
    // "plain" is a file, so no folder can be made below it.
    QTest::newRow("folder cannot be made") << "wood.png"
                                           << "plain/dst/"
                                           << "copy";
    QTest::newRow("empty folder") << "wood.png"
                                  << ""
                                  << "copy";
    QTest::newRow("empty name") << "wood.png"
                                << "dst/"
                                << "";
    // If the name were joined to the folder as it stands, the copy would end up beside "dst" as
    // "escape.png", which the test looks for.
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
    // The folder gives "dst" one known entry, so the listing below must show exactly that and
    // nothing added.
    QVERIFY(QDir().mkpath(Path(QStringLiteral("dst/taken.png"))));

    // Overwrite is on, so the refusals hold even in the mode that permits the most.
    QCOMPARE(Common::CopyFileToPath(Path(source), folder.isEmpty() ? QString() : Path(folder), fileName, true,
                                    *m_pHashCache),
             QString());
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList{QStringLiteral("taken.png")});
    // The listing of "dst" cannot show a file that landed outside it, so the two places the
    // climbing and absolute names point to are checked directly.
    QVERIFY(!QFileInfo::exists(Path(QStringLiteral("escape.png"))));
    QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/copy.png")));
}

void TestCommon::copyFailingMidwayLeavesNothing_data()
{
    QTest::addColumn<bool>("bByContent");
    QTest::newRow("under a given name") << false;
    QTest::newRow("by content") << true;
}

// The disk filling up half-way (a file size limit, which binds root too).
void TestCommon::copyFailingMidwayLeavesNothing()
{
    QFETCH(bool, bByContent);
    // At 1,048,576 bytes the content is 16 times the limit of 65,536 set below, so neither way of
    // copying can finish.
    const QByteArray content = RandomBytes(1 << 20);
    const QString strSource = Path(QStringLiteral("wood.png"));
    QVERIFY(WriteBytes(strSource, content));
    QVERIFY(QDir().mkpath(Path(QStringLiteral("dst"))));
    // The same call is used under the limit and after it, so the two results differ only by the
    // room available.
    const auto fnCopy = [&]() {
        return bByContent
                   ? Common::CopyFileByContent(strSource, Path(QStringLiteral("dst/")), false, *m_pHashCache)
                   : Common::CopyFileToPath(strSource, Path(QStringLiteral("dst/")), ContentName(content),
                                            false, *m_pHashCache);
    };
    // Starts with a text that is not empty, so the check for an empty result cannot pass unless
    // the copy was tried.
    QString strCopy = QStringLiteral("<not called>");
    {
        CFileSizeLimit limit(64 * 1024);
        if (!limit.IsActive())
        {
            QSKIP("no file size limit on this platform");
        }
        strCopy = fnCopy();
    }
    QCOMPARE(strCopy, QString());
    // Neither a half image under the final name nor a temporary file stays behind.
    QCOMPARE(Entries(Path(QStringLiteral("dst"))), QStringList());
    // Once there is room, the same call succeeds.
    strCopy = fnCopy();
    // The failed attempt must not leave anything in the hash cache that makes this call return a
    // copy which does not exist.
    QCOMPARE(ReadBytes(strCopy), content);
}

// Another process appends to the source while it is copied: each copy is skipped or holds one
// whole version under that version's content name, and once the source rests, the copy is right.
void TestCommon::sourceChangingDuringTheCopy()
{
    const QString strSource = Path(QStringLiteral("growing.png"));
    // Four MiB make a copy last long enough for an append to fall into it.
    QVERIFY(WriteBytes(strSource, RandomBytes(4 << 20)));
    QProcess appender;
    // The shell adds 16 bytes per turn without a pause until it is killed.
    appender.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("while :; do printf 0123456789abcdef >> '%1'; done").arg(strSource)});
    QVERIFY(appender.waitForStarted());
    int nSkipped = 0;
    for (int i = 0; i < 50; ++i)
    {
        const QString strCopy =
            Common::CopyFileByContent(strSource, Path(QStringLiteral("dst")), false, *m_pHashCache);
        // An empty result is a valid outcome here: the source changed while it was read, and the
        // copy was given up.
        if (strCopy.isEmpty())
        {
            ++nSkipped;
            continue;
        }
        const QByteArray copy = ReadBytes(strCopy);
        // The name is checked against the copy's own bytes, because the source has already moved
        // on and can no longer be compared.
        QCOMPARE(QFileInfo(strCopy).fileName(), ContentName(copy) + QStringLiteral(".png"));
    }
    appender.kill();
    // The source rests only once the shell has ended; without this wait an append could still
    // reach the final comparison.
    QVERIFY(appender.waitForFinished());
    const QString strCopy =
        Common::CopyFileByContent(strSource, Path(QStringLiteral("dst")), false, *m_pHashCache);
    QCOMPARE(ReadBytes(strCopy), ReadBytes(strSource));
    // At least one copy has to be given up. Otherwise the loop never met the case it is for, and
    // its checks would say little.
    QVERIFY2(nSkipped > 0, "the source never changed during a copy");
    for (const QString& strEntry : Entries(Path(QStringLiteral("dst"))))
    {
        // Temporary files begin with a dot, so a given-up copy that was not removed would be found
        // here.
        QVERIFY2(!strEntry.startsWith(QLatin1Char('.')), qPrintable(strEntry));
    }
}

void TestCommon::copyTargetFolder_data()
{
    // Mode of an existing target folder (0: missing, made by the copy); whether copies go there.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("bAccepted");
    QTest::newRow("made by the copy") << 0 << true;
    QTest::newRow("private") << 0700 << true;
    // Others may read the folder but not write to it, which is enough: write permission for group
    // or others is what leads to a refusal.
    QTest::newRow("readable by others") << 0755 << true;
    QTest::newRow("group-writable") << 0770 << false;
    QTest::newRow("world-writable") << 0777 << false;
    // The sticky bit does not help: the folder is still writable by everyone, so it is refused
    // like 0777.
    QTest::newRow("shared like the temporary folder") << 01777 << false;
}

void TestCommon::copyTargetFolder()
{
    QFETCH(int, mode);
    QFETCH(bool, bAccepted);
    const QByteArray content = RandomBytes(3000);
    QVERIFY(WriteBytes(Path(QStringLiteral("wood.png")), content));
    const QString strFolder = Path(QStringLiteral("a/b"));
    if (mode != 0)
    {
        QVERIFY(QDir().mkpath(strFolder));
        // The mode is set with chmod because one given at creation would be cut down by the umask.
        QCOMPARE(::chmod(QFile::encodeName(strFolder).constData(), static_cast<mode_t>(mode)), 0);
    }
    // Both ways of copying must judge the folder alike. With mode 0 the first copy makes the
    // folder and the second finds it there.
    for (const bool bByContent : {false, true})
    {
        const QString strCopy =
            bByContent
                ? Common::CopyFileByContent(Path(QStringLiteral("wood.png")), strFolder, false, *m_pHashCache)
                : Common::CopyFileToPath(Path(QStringLiteral("wood.png")), strFolder, QStringLiteral("c"),
                                         false, *m_pHashCache);
        QCOMPARE(!strCopy.isEmpty(), bAccepted);
        if (bAccepted)
        {
            QCOMPARE(ReadBytes(strCopy), content);
            QCOMPARE(ModeOf(strCopy), 0600);
        }
    }
    if (mode == 0)
    {
        // Both levels were missing, so the parent "a" must be private as well, not only the folder
        // that receives the copy.
        for (const QString& strMade : {Path(QStringLiteral("a")), strFolder})
        {
            struct stat st;
            QCOMPARE(::stat(QFile::encodeName(strMade).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
        }
    }
    if (!bAccepted)
    {
        QCOMPARE(Entries(strFolder), QStringList());
    }
}

void TestCommon::copySourceKinds_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("bCopied");
    QTest::newRow("regular file") << "wood.png" << true;
    QTest::newRow("link to a regular file") << "link.png" << true;
    // Opening a fifo for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    QTest::newRow("fifo") << "fifo.png" << false;
    // This device never reports an end, so a helper that read until the end would not return.
    QTest::newRow("device") << "/dev/zero" << false;
    QTest::newRow("folder") << "folder.png" << false;
    QTest::newRow("dangling link") << "dangling.png" << false;
}

// Only a regular file is copied, as checked on what was opened; nothing waits on a fifo or
// reads a device without end.
void TestCommon::copySourceKinds()
{
    QFETCH(QString, source);
    QFETCH(bool, bCopied);
    QVERIFY(WriteBytes(Path(QStringLiteral("wood.png")), "some image bytes"));
    QVERIFY(QFile::link(Path(QStringLiteral("wood.png")), Path(QStringLiteral("link.png"))));
    QVERIFY(QFile::link(Path(QStringLiteral("gone.png")), Path(QStringLiteral("dangling.png"))));
    QCOMPARE(::mkfifo(QFile::encodeName(Path(QStringLiteral("fifo.png"))).constData(), 0600), 0);
    QVERIFY(QDir().mkpath(Path(QStringLiteral("folder.png"))));
    // The device row carries an absolute path that must be used as it is; the other rows name
    // entries in the temporary folder.
    const QString strSource = source.startsWith(QLatin1Char('/')) ? source : Path(source);
    const QString strFolder = Path(QStringLiteral("dst"));
    const QString strByName =
        Common::CopyFileToPath(strSource, strFolder, QStringLiteral("c"), false, *m_pHashCache);
    const QString strByContent = Common::CopyFileByContent(strSource, strFolder, false, *m_pHashCache);
    QCOMPARE(!strByName.isEmpty(), bCopied);
    QCOMPARE(!strByContent.isEmpty(), bCopied);
    // Hashing alone follows the same rule as copying, so a source that cannot be copied has no
    // hash either.
    QCOMPARE(!Common::HashFile(strSource, *m_pHashCache).isEmpty(), bCopied);
    if (bCopied)
    {
        QCOMPARE(ReadBytes(strByName), QByteArray("some image bytes"));
        QCOMPARE(ReadBytes(strByContent), QByteArray("some image bytes"));
        // The suffix comes from the name that was asked for and the rest from the bytes, so the
        // link gives the same copy name as the file it leads to.
        QCOMPARE(QFileInfo(strByContent).fileName(),
                 ContentName("some image bytes") + QStringLiteral(".png"));
    }
    else
    {
        QCOMPARE(Entries(strFolder), QStringList());
    }
}

void TestCommon::copyByContentReusesOnlyUnchanged_data()
{
    // What happens to the first copy before the second copy of the same source.
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("bReused");
    QTest::newRow("nothing") << "nothing" << true;
    QTest::newRow("bytes changed, size and time kept") << "bytes" << false;
    QTest::newRow("truncated") << "truncate" << false;
    QTest::newRow("removed") << "remove" << false;
    // The planted link points to a file with other content, so following it would return wrong
    // bytes or write into that file.
    QTest::newRow("replaced by a link") << "link" << false;
}

void TestCommon::copyByContentReusesOnlyUnchanged()
{
    QFETCH(QString, change);
    QFETCH(bool, bReused);
    const QByteArray content = RandomBytes(5000);
    const QString strSource = Path(QStringLiteral("wood.png"));
    QVERIFY(WriteBytes(strSource, content));
    const QString strFolder = Path(QStringLiteral("dst"));
    const QString strFirst = Common::CopyFileByContent(strSource, strFolder, false, *m_pHashCache);
    QCOMPARE(ReadBytes(strFirst), content);
    // Kept so that the "bytes" row can put the old modification time back and leave size and time
    // as they were.
    const QDateTime time = QFileInfo(strFirst).lastModified();
    QVERIFY(WriteBytes(Path(QStringLiteral("victim")), "victim"));
    if (change == QLatin1String("bytes"))
    {
        QByteArray other = content;
        other[10] = static_cast<char>(other[10] ^ 1);
        // This rewrites the copy in place with the same 5000 bytes of size and the same inode, so
        // a check by size and modification time would miss the change.
        QVERIFY(WriteBytes(strFirst, other));
        QFile file(strFirst);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    else if (change == QLatin1String("truncate"))
    {
        QVERIFY(QFile::resize(strFirst, 100));
    }
    else if (change == QLatin1String("remove"))
    {
        QVERIFY(QFile::remove(strFirst));
    }
    else if (change == QLatin1String("link"))
    {
        QVERIFY(QFile::remove(strFirst));
        // The link takes over the copy's name, and the check on "victim" below shows that the
        // second copy did not write through it.
        QVERIFY(QFile::link(Path(QStringLiteral("victim")), strFirst));
    }
    struct stat before;
    // After a removal there is nothing to examine, and the flag keeps the unset structure from
    // being read later.
    const bool bThere = ::lstat(QFile::encodeName(strFirst).constData(), &before) == 0;

    const QString strSecond = Common::CopyFileByContent(strSource, strFolder, false, *m_pHashCache);
    // The name comes from the source's content, which did not change, so the second copy has the
    // same path whether it was reused or made again.
    QCOMPARE(strSecond, strFirst);
    QCOMPARE(ReadBytes(strSecond), content);
    QCOMPARE(ReadBytes(Path(QStringLiteral("victim"))), QByteArray("victim"));
    struct stat after;
    QCOMPARE(::lstat(QFile::encodeName(strSecond).constData(), &after), 0);
    // Reuse means that the same file is still there. A removed file's inode number can be given
    // out again, which is why bThere is checked first.
    QCOMPARE(bThere && after.st_ino == before.st_ino, bReused);
    QCOMPARE(Entries(strFolder), QStringList{QFileInfo(strFirst).fileName()});
}

void TestCommon::changedSourceIsHashedAgain()
{
    const QByteArray first = RandomBytes(4000);
    QByteArray second = first;
    // Flipping one bit is sure to change the first byte, and the size stays at 4000.
    second[0] = static_cast<char>(second[0] ^ 0x80);
    const QString strSource = Path(QStringLiteral("wood.png"));
    QVERIFY(WriteBytes(strSource, first));
    const QDateTime time = QFileInfo(strSource).lastModified();
    // This call fills the cache with the first hash; without it the check after the change would
    // not test the cache.
    QCOMPARE(Common::HashFile(strSource, *m_pHashCache), ContentName(first));
    // Same size, the modification time put back: the change time still tells.
    QVERIFY(WriteBytes(strSource, second));
    {
        QFile file(strSource);
        QVERIFY(file.open(QIODevice::ReadWrite) && file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    QCOMPARE(Common::HashFile(strSource, *m_pHashCache), ContentName(second));
    const QString strCopy =
        Common::CopyFileByContent(strSource, Path(QStringLiteral("dst")), false, *m_pHashCache);
    // The copy also goes through the cache, and a stale entry would have put the new bytes under
    // the old name.
    QCOMPARE(ReadBytes(strCopy), second);
    QCOMPARE(QFileInfo(strCopy).fileName(), ContentName(second) + QStringLiteral(".png"));
}

void TestCommon::projectTextureDir_data()
{
    // What sits at "materiallib" in the user's cache folder before the first copy.
    QTest::addColumn<QString>("planted");
    // True when the entry in the way cannot be used and a folder of another name has to be taken
    // beside it.
    QTest::addColumn<bool>("bAside");
    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("own private folder") << "private" << false;
    QTest::newRow("folder open to everyone") << "open" << true;
    QTest::newRow("link to a private folder") << "link" << true;
    QTest::newRow("file") << "file" << true;
}

void TestCommon::projectTextureDir()
{
    QFETCH(QString, planted);
    QFETCH(bool, bAside);
    const QString strTemp = Path(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(strTemp));
    QCOMPARE(::chmod(QFile::encodeName(strTemp).constData(), 0700), 0);
    const QByteArray oldTemp = qgetenv("XDG_CACHE_HOME");
    // The cache folder is looked up through this variable, so the test never touches the user's
    // real one.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(strTemp));
    const QString strName = QStringLiteral("materiallib");
    const QString strPlain = strTemp + QLatin1Char('/') + strName;
    QVERIFY(QDir().mkpath(Path(QStringLiteral("elsewhere"))));
    QCOMPARE(::chmod(QFile::encodeName(Path(QStringLiteral("elsewhere"))).constData(), 0700), 0);
    if (planted == QLatin1String("private") || planted == QLatin1String("open"))
    {
        // The private and the open row both plant the two levels and differ only in the mode,
        // which is what must decide between using the folder and going aside.
        QVERIFY(QDir().mkpath(strPlain + QStringLiteral("/project-textures")));
        const int nMode = planted == QLatin1String("open") ? 0777 : 0700;
        QCOMPARE(::chmod(QFile::encodeName(strPlain).constData(), static_cast<mode_t>(nMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(strPlain + QStringLiteral("/project-textures")).constData(),
                         static_cast<mode_t>(nMode)),
                 0);
    }
    else if (planted == QLatin1String("link"))
    {
        // The target is itself a private folder, so the refusal can only be due to the link.
        QVERIFY(QFile::link(Path(QStringLiteral("elsewhere")), strPlain));
    }
    else if (planted == QLatin1String("file"))
    {
        QVERIFY(WriteBytes(strPlain, "x"));
    }
    const QString strDir = Common::GetProjectTextureDir();
    // The second call must find the folder chosen by the first one. If it went aside anew, project
    // textures would be scattered over several folders.
    const QString strAgain = Common::GetProjectTextureDir();
    // The variable is restored before the first check, since a failing check returns at once.
    qputenv("XDG_CACHE_HOME", oldTemp);

    QVERIFY(strDir.endsWith(QStringLiteral("/project-textures/")));
    QCOMPARE(strAgain, strDir);
    // The trailing slash has to go first, or path() would give the texture folder itself. From
    // "cache/materiallib/project-textures/" this leaves "cache/materiallib".
    const QString strUser = QFileInfo(strDir.chopped(1)).path();
    QCOMPARE(QFileInfo(strUser).path(), strTemp);
    // The plain name is used exactly when nothing unusable is in the way. Otherwise the folder
    // stays in the same cache folder under a name that begins with "materiallib".
    QCOMPARE(strUser == strPlain, !bAside);
    QVERIFY(QFileInfo(strUser).fileName().startsWith(strName));
    for (const QString& strFolder : {strUser, strDir.chopped(1)})
    {
        struct stat st;
        // With lstat a link fails the folder check below, even when it leads to a private folder.
        QCOMPARE(::lstat(QFile::encodeName(strFolder).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        QCOMPARE(st.st_uid, ::geteuid());
    }
    // Nothing may have been made through the planted link.
    QCOMPARE(Entries(Path(QStringLiteral("elsewhere"))), QStringList());
}

void TestCommon::materialLocalDir_data()
{
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QString>("expected");
    // The result ends in one slash whether or not the variable does, so callers can append a name
    // directly.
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
    // The old value returns before the comparison, which may leave the function. An empty old
    // value is removed, so the variable does not stay behind set but empty.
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

// A plain name is a single path component. Dots inside or in front are fine; only the whole names
// "." and ".." are refused for them.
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
    // The backslash is refused here too, although on this system it is an ordinary character in a
    // file name.
    QTest::newRow("backslash") << "..\\secret" << false;
    QTest::newRow("drive") << "C:secret" << false;
    // The length is given because the text would otherwise end at the zero byte and the row would
    // test the plain name "a".
    QTest::newRow("nul") << QString::fromLatin1("a\0b", 3) << false;
}

void TestCommon::plainName()
{
    QFETCH(QString, name);
    QFETCH(bool, bPlain);
    QCOMPARE(quillon::IsPlainName(name), bPlain);
}

// The tests need an application object, for applicationDirPath() among others, but no display.
QTEST_GUILESS_MAIN(TestCommon)
#include "TestCommon.moc"
