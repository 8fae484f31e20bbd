// The units a copy of a material is made of: where each texture image is read from, its copy, and
// the favourite's file, on real files.

#include "operations/units/FavoriteStore.h"
#include "operations/units/TextureCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <quillon/Common.h>

namespace
{
// Text that does not parse, or whose top level is an array, ends up here as an empty object rather
// than as an error, so a typing slip in a row shows up as an empty list of sources.
QJsonObject Object(const QByteArray& baJson)
{
    return QJsonDocument::fromJson(baJson).object();
}

// "key=source|copy name" of each source, in order.
QStringList Described(const std::vector<ml::CTextureSource>& vecSources)
{
    // Flattening to text lets one QCOMPARE check order, key, path and copy name together. An empty
    // path still leaves its separators: a refused diffuse entry reads "diffuse_texture=|", which
    // differs from an entry that is not listed at all.
    QStringList listOut;
    for (const ml::CTextureSource& source : vecSources)
    {
        listOut << source.strKey + QLatin1Char('=') + source.strSourcePath + QLatin1Char('|') +
                       source.strCopyName;
    }
    return listOut;
}

// True only when every byte was accepted; the QFile closes and flushes on return, so the content
// is on disk before the caller goes on. The parent folder must already exist, because open() does
// not create one.
bool WriteBytes(const QString& strPath, const QByteArray& baBytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(baBytes) == baBytes.size();
}
} // namespace

class TestTextureCopy final : public QObject
{
    Q_OBJECT

private slots:
    // Expected sources per kind of library. The folders in the rows are invented and the test
    // creates none of them, so the answers have to follow from the names and the origin alone. The
    // part after the bar is filled for cloud rows only.
    void sourcesOfAMaterial_data()
    {
        QTest::addColumn<QString>("libType");
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QByteArray>("material");
        QTest::addColumn<QString>("systemFolder");
        QTest::addColumn<QStringList>("sources");
        // The second name has a subfolder, to show that names below the library folder are
        // accepted and not just bare file names.
        const QByteArray baBoth =
            R"({"diffuse_texture":{"texture_file":"wood.png"},"normal_texture":{"texture_file":"n/wood.png"}})";
        QTest::newRow("system library, inside its folder")
            << "system" << false << baBoth << "/sys/"
            << QStringList{"diffuse_texture=/sys/wood.png|", "normal_texture=/sys/n/wood.png|"};
        // Listed without a source: the entry is then no path the host may be handed.
        QTest::newRow("system library without a known folder")
            << "system" << false << baBoth << "" << QStringList{"diffuse_texture=|", "normal_texture=|"};
        QTest::newRow("a name that climbs out of the folder")
            << "favorite" << false << QByteArray(R"({"diffuse_texture":{"texture_file":"../x.png"}})")
            << "/sys/" << QStringList{"diffuse_texture=|"};
        QTest::newRow("favourite, inside the favourites folder")
            << "favorite" << false << QByteArray(R"({"diffuse_texture":{"texture_file":"t/x.png"}})") << ""
            << QStringList{"diffuse_texture=/fav/t/x.png|"};
        QTest::newRow("project material: a relative path is read from nowhere")
            << "project" << false << QByteArray(R"({"normal_texture":{"texture_file":"../../etc/hostname"}})")
            << "" << QStringList{"normal_texture=|"};
        QTest::newRow("project material: the full path")
            << "project" << false << QByteArray(R"({"normal_texture":{"texture_file":"/home/u/x.png"}})")
            << "" << QStringList{"normal_texture=/home/u/x.png|"};
        QTest::newRow("cloud material: from the cache, under its own name")
            << "system" << true << QByteArray(R"({"diffuse_texture":{"texture_file":"cached.png"}})")
            << "/sys/" << QStringList{"diffuse_texture=/cache/cached.png|cached.png"};
        QTest::newRow("cloud material not in the cache")
            << "system" << true << QByteArray(R"({"diffuse_texture":{"texture_file":"gone.png"}})") << "/sys/"
            << QStringList{"diffuse_texture=|gone.png"};
        // Three reasons for leaving an entry out of the list: a key that is not a texture key, a
        // value that is text instead of an object, and an empty file name. A refused path is
        // different: it stays listed, with an empty source.
        QTest::newRow("other keys, no object, no file")
            << "project" << false
            << QByteArray(R"({"other":{"texture_file":"/a.png"},"diffuse_texture":"/b.png",)"
                          R"("normal_texture":{"texture_file":""}})")
            << "" << QStringList();
    }

    void sourcesOfAMaterial()
    {
        QFETCH(QString, libType);
        QFETCH(bool, cloud);
        QFETCH(QByteArray, material);
        QFETCH(QString, systemFolder);
        QFETCH(QStringList, sources);
        ml::CTextureOrigin origin;
        origin.strLibType = libType;
        origin.bCloudMaterial = cloud;
        origin.strSystemFolder = systemFolder;
        origin.strFavoriteFolder = QStringLiteral("/fav/");
        // Stands in for the cloud cache: it knows a single name and answers an empty path for
        // others. A miss must keep the copy name, so "gone.png" gives "diffuse_texture=|gone.png".
        origin.fnCloudFile = [](const QString& strName, bool&) {
            return strName == QLatin1String("cached.png") ? QStringLiteral("/cache/") + strName : QString();
        };
        QCOMPARE(Described(ml::ChooseTextureSources(Object(material), origin)), sources);
    }

    // The rows follow one pattern: when no copy is made, a local entry is Unchanged but a cloud
    // entry is Removed. The lack of a copy folder counts as a write failure for a cloud image
    // only; a folder that cannot be made counts for both.
    void copyOfOneTexture_data()
    {
        QTest::addColumn<QString>("source"); // "image", "empty file", "missing", "none"
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QString>("folder"); // "folder", "none", "a file"
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("writeFailed");
        // The enum values travel as int, a type that QTest columns and QCOMPARE handle without
        // registering the enum as a meta type.
        const int nCopied = int(ml::CTextureCopy::EEntry::Copied);
        const int nUnchanged = int(ml::CTextureCopy::EEntry::Unchanged);
        const int nRemoved = int(ml::CTextureCopy::EEntry::Removed);
        QTest::newRow("copied by content") << "image" << false << "folder" << nCopied << false;
        QTest::newRow("cloud image copied") << "image" << true << "folder" << nCopied << false;
        QTest::newRow("no image there") << "missing" << false << "folder" << nUnchanged << false;
        QTest::newRow("an empty file is no image")
            << "empty file" << false << "folder" << nUnchanged << false;
        QTest::newRow("no folder for copies") << "image" << false << "none" << nUnchanged << false;
        QTest::newRow("folder cannot be made") << "image" << false << "a file" << nUnchanged << true;
        QTest::newRow("cloud image not in the cache") << "none" << true << "folder" << nRemoved << false;
        QTest::newRow("cloud image without a folder") << "image" << true << "none" << nRemoved << true;
        QTest::newRow("cloud image, folder cannot be made")
            << "image" << true << "a file" << nRemoved << true;
    }

    void copyOfOneTexture()
    {
        QFETCH(QString, source);
        QFETCH(bool, cloud);
        QFETCH(QString, folder);
        QFETCH(int, entry);
        QFETCH(bool, writeFailed);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString strImage = dir.filePath(QStringLiteral("wood.png"));
        // Only two of the four kinds write a file. "missing" still passes the path of a file that
        // was never written, while "none" passes an empty path further down.
        if (source == QLatin1String("image"))
        {
            QVERIFY(WriteBytes(strImage, QByteArray(1000, 'w')));
        }
        else if (source == QLatin1String("empty file"))
        {
            QVERIFY(WriteBytes(strImage, QByteArray()));
        }
        QString strFolder;
        if (folder == QLatin1String("folder"))
        {
            // The folder is named but not created, so a row that expects Copied also proves that
            // CopyTexture makes it. The trailing slash matters because the path serves as a prefix
            // below.
            strFolder = dir.filePath(QStringLiteral("copies")) + QLatin1Char('/');
        }
        else if (folder == QLatin1String("a file"))
        {
            // A regular file where a parent folder should be makes the folder impossible to
            // create. Unlike removed permissions, this also holds when the test runs as root.
            QVERIFY(WriteBytes(dir.filePath(QStringLiteral("blocked")), "x"));
            strFolder = dir.filePath(QStringLiteral("blocked/copies")) + QLatin1Char('/');
        }
        ml::CTextureSource texture;
        texture.strKey = QStringLiteral("diffuse_texture");
        texture.strSourcePath = source == QLatin1String("none") ? QString() : strImage;
        texture.strCopyName = cloud ? QStringLiteral("wood.png") : QString();
        if (writeFailed)
        {
            // Has to be set before the call that warns. QTest also fails the test when an
            // announced message never comes, so this proves the warning as well as hiding it.
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^texture .* not copied into ")));
        }
        const ml::CTextureCopy copy = ml::CopyTexture(texture, strFolder, false, *Common::LoadHashCache());
        QCOMPARE(int(copy.eEntry), entry);
        QCOMPARE(copy.bWriteFailed, writeFailed);
        if (copy.eEntry == ml::CTextureCopy::EEntry::Copied)
        {
            QVERIFY2(copy.strPath.startsWith(strFolder), qPrintable(copy.strPath));
            QFile copied(copy.strPath);
            QVERIFY(copied.open(QIODevice::ReadOnly));
            QCOMPARE(copied.readAll(), QByteArray(1000, 'w'));
        }
        else
        {
            QVERIFY(copy.strPath.isEmpty());
        }
    }

    // The two size rows sit on either side of the limit: kMaxFavoriteFileSize bytes are stored,
    // one byte more is TooLarge.
    void favouritesFile_data()
    {
        QTest::addColumn<bool>("texturesComplete");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("folderThere");
        QTest::addColumn<int>("stored");
        QTest::newRow("stored") << true << 100 << true << int(ml::EFavoriteStored::Stored);
        QTest::newRow("largest that a reload reads")
            << true << int(ml::kMaxFavoriteFileSize) << true << int(ml::EFavoriteStored::Stored);
        QTest::newRow("an image missing") << false << 100 << true << int(ml::EFavoriteStored::TextureMissing);
        QTest::newRow("larger than a reload reads")
            << true << int(ml::kMaxFavoriteFileSize) + 1 << true << int(ml::EFavoriteStored::TooLarge);
        QTest::newRow("no folder") << true << 100 << false << int(ml::EFavoriteStored::WriteFailed);
    }

    void favouritesFile()
    {
        QFETCH(bool, texturesComplete);
        QFETCH(int, bytes);
        QFETCH(bool, folderThere);
        QFETCH(int, stored);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // In the "no folder" row the parent does not exist either. The folder "fav" is made in
        // every row, but that row does not point to it, so StoreFavorite has to report WriteFailed
        // instead of creating the path.
        const QString strFolder =
            dir.filePath(folderThere ? QStringLiteral("fav") : QStringLiteral("missing/fav")) +
            QLatin1Char('/');
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("fav"))));
        // The text need not be JSON for this check. Each "m" takes one byte in UTF-8, so the
        // number of characters equals the file size and the limit is met exactly.
        const QString strText = QString(bytes, QLatin1Char('m'));
        if (stored != int(ml::EFavoriteStored::Stored))
        {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^favourite .* not stored")));
        }
        QCOMPARE(int(ml::StoreFavorite(strFolder, QStringLiteral("f1"), strText, texturesComplete)), stored);
        const QString strFile = strFolder + QStringLiteral("f1.json");
        // Checked for each outcome: a refused or failed store must leave no file under the
        // favourite's name, not even a partial one.
        QCOMPARE(QFileInfo::exists(strFile), stored == int(ml::EFavoriteStored::Stored));
    }
};

// No GUI application is created, so these tests need no display.
QTEST_GUILESS_MAIN(TestTextureCopy)
#include "tst_TextureCopy.moc"
