// The favourites folder and reading stored favourites back: which files count as favourites,
// their order, and the bounds that keep a large or hostile folder from taking unbounded memory.

#include "library/units/ConfigurationPayload.h"
#include "operations/units/FavoriteStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace
{
// Opening with WriteOnly truncates a file that already exists, which the tests that replace a
// favourite's content rely on. The file is closed when the function returns, so the bytes are out
// of Qt's buffer before a later read. A short write counts as failure.
bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// QJsonObject keeps its keys sorted, so the text is the same each time, with id before name.
// Favorite("f1", "Oak") gives {"id":"f1","name":"Oak"}, which is 24 bytes; several byte counts
// below build on that length.
QByteArray Favorite(const QString& strId, const QString& strName)
{
    return QJsonDocument(QJsonObject{{"id", strId}, {"name", strName}}).toJson(QJsonDocument::Compact);
}

// The material's text with a "pad" member that makes it exactly nSize bytes long.
QByteArray Padded(QByteArray bytes, int nSize)
{
    // The closing brace goes so that another member can follow. The 10 in the next line is what
    // the padding adds besides its p's: 8 bytes of key and opening quote, and 2 of closing quote
    // and brace. Padding 24 bytes to 100 gives 23 + 8 + 67 + 2. The input must be a non-empty
    // object, and nSize at least 9 bytes more than its length.
    bytes.chop(1);
    return bytes + ",\"pad\":\"" + QByteArray(nSize - bytes.size() - 10, 'p') + "\"}";
}

// Gives the ids in the order of the array, so that a comparison checks order as well as content.
// Text that does not parse, or has no instances, gives an empty list instead of an error; tests
// that must tell those apart look at the library object themselves.
QStringList InstanceIds(const QString& strLibraryText)
{
    QStringList listIds;
    const QJsonObject library = QJsonDocument::fromJson(strLibraryText.toUtf8()).object();
    for (const QJsonValue& value : library.value(QStringLiteral("instances")).toArray())
    {
        listIds << value.toObject().value(QStringLiteral("id")).toString();
    }
    return listIds;
}

// The library as the view gets it: the message the sender makes from the listed files, decoded.
// Empty when the message is not as long as its size pass counted or is no JSON.
QString SentLibrary(const QString& strFolder, const ml::CStoredFavorites& stored,
                    std::size_t nMaxBytes = ml::platform::kMaxCopyDataBytes, int* pPastLimit = nullptr)
{
    ml::CFavoriteConfigurationStream stream(strFolder, stored.listFiles, nMaxBytes);
    // Prepare() has to come before Write(): it counts the bytes that Write() is then held to, and
    // PastLimit() is read once that count is done.
    const std::size_t nSize = stream.Prepare();
    if (pPastLimit != nullptr)
    {
        *pPastLimit = stream.PastLimit();
    }
    QByteArray message;
    // The message arrives in pieces, and the pointer is used only during the call, so each piece
    // is copied at once. Returning true asks for the next one. The result of Write() is not looked
    // at here, because a message cut short fails the size comparison below.
    stream.Write([&message](const char* pData, std::size_t nPiece) {
        message.append(pData, static_cast<int>(nPiece));
        return true;
    });
    // JSON sits inside JSON three deep: the message holds Parameter2 as a string, that string is
    // an object holding FavJsonString, and that again is the text of the library. Each level is
    // unescaped once by its parser, so an escaping mistake at one level shows up as a failed parse
    // further in.
    const QJsonObject outer = QJsonDocument::fromJson(message).object();
    const QJsonObject payload =
        QJsonDocument::fromJson(outer.value("Parameter2").toString().toUtf8()).object();
    if (static_cast<std::size_t>(message.size()) != nSize || !payload.contains("FavJsonString"))
    {
        return QString();
    }
    return payload.value("FavJsonString").toString();
}

// Sets the variable that chooses the favourites folder for the length of a scope and puts the
// earlier state back in the destructor. That also covers a failing QCOMPARE, which returns from
// the test function early.
class CFolderVariable final
{
public:
    // The old state is taken in the member initialisers, which run before the body overwrites the
    // variable.
    explicit CFolderVariable(const QByteArray& value)
        : m_bHad(qEnvironmentVariableIsSet(ml::kFavoritesFolderVariable))
        , m_old(qgetenv(ml::kFavoritesFolderVariable))
    {
        qputenv(ml::kFavoritesFolderVariable, value);
    }
    ~CFolderVariable()
    {
        if (m_bHad)
        {
            qputenv(ml::kFavoritesFolderVariable, m_old);
        }
        else
        {
            qunsetenv(ml::kFavoritesFolderVariable);
        }
    }

private:
    // Kept apart from the value because qgetenv() gives an empty array both for a variable that is
    // unset and for one set to nothing, and the destructor has to restore whichever it was.
    bool m_bHad;
    QByteArray m_old;
};
} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table of rows for
// the slot of the same name. Tests that touch files work in a QTemporaryDir of their own, so they
// depend neither on each other's order nor on the user's real favourites.
class TestFavoriteStore final : public QObject
{
    Q_OBJECT

private slots:
    // Whatever form the variable has, the folder must come out absolute, cleaned and with exactly
    // one separator at the end, because file names are appended to it directly.
    void folder_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QString>("folder");
        // Asked for at run time, since the per-user location depends on the platform and the
        // environment the test runs in.
        const QString strData = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QTest::newRow("per-user by default") << QByteArray() << strData + "/MaterialLibrary/Favorites/";
        QTest::newRow("chosen, with separator") << QByteArray("/srv/fav/") << "/srv/fav/";
        QTest::newRow("chosen, without separator") << QByteArray("/srv/fav") << "/srv/fav/";
        // Both the step back and the doubled separator have to go: /srv/x/../fav// becomes
        // /srv/fav/.
        QTest::newRow("chosen, with steps back") << QByteArray("/srv/x/../fav//") << "/srv/fav/";
        QTest::newRow("chosen, relative") << QByteArray("rel/fav") << QDir::currentPath() + "/rel/fav/";
        // The root already ends in its separator; adding one without a check would give two.
        QTest::newRow("root") << QByteArray("/") << "/";
    }

    void folder()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QString, folder);
        // Must stay alive until the comparison is done, as FavoritesFolder() reads the variable
        // when it is called.
        CFolderVariable guard(variable);
        QCOMPARE(ml::FavoritesFolder(), folder);
    }

    void folderIsMadeWhenNeeded()
    {
        QTemporaryDir dir;
        // Two levels are missing, so that making the folder also has to make its parent.
        const QString strFolder = dir.path() + "/a/b/";
        // Reading a folder that is not there gives no names and must not create it; only
        // EnsureFavoritesFolder() may do that.
        QVERIFY(ml::ReadStoredFavorites(strFolder).mapNames.isEmpty());
        QVERIFY(!QDir(strFolder).exists());
        QVERIFY(ml::EnsureFavoritesFolder(strFolder));
        QVERIFY(QDir(strFolder).exists());
        // Made for the user alone.
        for (const QString& strMade : {dir.path() + "/a", dir.path() + "/a/b"})
        {
            QCOMPARE(QFileInfo(strMade).permissions() &
                         (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                          QFile::WriteOther | QFile::ExeOther),
                     QFile::Permissions());
        }
        // A second call finds the folder in place and has to succeed just the same.
        QVERIFY(ml::EnsureFavoritesFolder(strFolder));

        // A regular file where the folder should be: refused even for a user who may write anywhere.
        QVERIFY(WriteBytes(dir.path() + "/file", "x"));
        QVERIFY(!ml::EnsureFavoritesFolder(dir.path() + "/file/"));
    }

    void readingSkipsWhatIsNoFavorite_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("listed");
        // The name alone fills the limit, and the 22 bytes around it push the file over.
        const QByteArray big = Favorite("big", QString(ml::kMaxFavoriteFileSize, QLatin1Char('x')));
        // Around the name stand 23 bytes: braces, keys, quotes and the id "fits". With a name 30
        // short of the limit the file ends up 7 bytes below it.
        const QByteArray justFits =
            Favorite("fits", QString(ml::kMaxFavoriteFileSize - 30, QLatin1Char('x')));
        QTest::newRow("favourite") << "f1.json" << Favorite("f1", "Oak") << true;
        QTest::newRow("byte order mark in front") << "f1.json"
                                                  << "\xef\xbb\xbf" + Favorite("f1", "Oak") << true;
        QTest::newRow("favourite with more members")
            << "f1.json" << QByteArray(R"({"id":"f1","name":"Oak","color":[1,2,3]})") << true;
        QTest::newRow("favourite laid out over lines")
            << "f1.json" << QByteArray("\n  {\n  \"id\" : \"f1\",\n  \"name\" : \"Oak\"\n}\n\n") << true;
        QTest::newRow("empty name") << "f1.json" << Favorite("f1", "") << true;
        // Qt's parser takes raw control characters inside strings; the library text must stay whole.
        QTest::newRow("raw zero byte in the name")
            << "f1.json" << QByteArray("{\"id\":\"f1\",\"name\":\"O\0k\"}", 24) << true;
        QTest::newRow("zero byte between members")
            << "f1.json" << QByteArray("{\"id\":\"f1\",\0\"name\":\"Oak\"}", 26) << false;
        // The length is passed because a QByteArray made from a bare char pointer stops at the
        // first zero byte. Here 29 bytes come before the zero, then the zero itself and the brace,
        // which makes 31.
        QTest::newRow("zero byte in a number")
            << "f1.json" << QByteArray("{\"id\":\"f1\",\"name\":\"Oak\",\"n\":1\0}", 31) << false;
        // The object takes 24 bytes, and the 25th is the zero that must make the file no
        // favourite.
        QTest::newRow("zero byte after the object")
            << "f1.json" << QByteArray("{\"id\":\"f1\",\"name\":\"Oak\"}\0", 25) << false;
        QTest::newRow("raw control character in the name")
            << "f1.json" << QByteArray("{\"id\":\"f1\",\"name\":\"O\x01k\"}") << true;
        QTest::newRow("not JSON") << "f1.json" << QByteArray("{\"id\":\"f1\",\"name\":") << false;
        QTest::newRow("text after the object")
            << "f1.json" << QByteArray(R"({"id":"f1","name":"Oak"}])") << false;
        QTest::newRow("empty file") << "f1.json" << QByteArray() << false;
        QTest::newRow("JSON array") << "f1.json" << QByteArray(R"([{"id":"f1","name":"Oak"}])") << false;
        QTest::newRow("no name") << "f1.json" << QByteArray(R"({"id":"f1"})") << false;
        QTest::newRow("name not a string") << "f1.json" << QByteArray(R"({"id":"f1","name":7})") << false;
        QTest::newRow("id differs from the stem") << "f1.json" << Favorite("f2", "Oak") << false;
        QTest::newRow("id in other letter case") << "f1.json" << Favorite("F1", "Oak") << false;
        QTest::newRow("no id") << "f1.json" << QByteArray(R"({"name":"Oak"})") << false;
        // The stem is the digit itself, so a reader that turned the number into text would find a
        // match; the row proves that the type is checked.
        QTest::newRow("id not a string") << "1.json" << QByteArray(R"({"id":1,"name":"Oak"})") << false;
        // The id equals the whole file name, so that the suffix, and not a differing id, is what
        // keeps the file out.
        QTest::newRow("other suffix") << "f1.txt" << Favorite("f1.txt", "Oak") << false;
        QTest::newRow("suffix in other letter case") << "f1.JSON" << Favorite("f1", "Oak") << false;
        QTest::newRow("only the suffix") << ".json" << Favorite("", "Oak") << false;
        // The id matches the stem here, which leaves the backslash as the only reason to refuse
        // the file.
        QTest::newRow("backslash in the stem") << "a\\b.json" << Favorite("a\\b", "Oak") << false;
        QTest::newRow("over the size limit") << "big.json" << big << false;
        QTest::newRow("just within the size limit") << "fits.json" << justFits << true;
    }

    void readingSkipsWhatIsNoFavorite()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(bool, listed);
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        // A good favourite beside the file under test shows that one bad file does not end the
        // listing. Its id sorts after the stems used in the table, so the expected order is fixed.
        QVERIFY(WriteBytes(strFolder + "zz.json", Favorite("zz", "Kept")));
        QVERIFY(WriteBytes(strFolder + fileName, content));

        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        // Cut at the last dot, as a stem may hold dots itself. For ".json" this gives an empty
        // stem.
        const QString strStem = fileName.left(fileName.lastIndexOf('.'));
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored)),
                 listed ? QStringList({strStem, "zz"}) : QStringList({"zz"}));
        QCOMPARE(stored.mapNames.contains(strStem), listed);
        QCOMPARE(stored.mapNames.value("zz"), QStringLiteral("Kept"));
        // A file named as a favourite that is left out is counted, and so logged.
        const bool bCandidate = fileName.endsWith(".json") && !fileName.startsWith('.');
        // The two counters are added up because the table does not say which of them a refused
        // file belongs to. Files with another suffix, or with a leading dot, were never candidates
        // and must leave both at zero.
        QCOMPARE(stored.nUnreadable + stored.nNoFavorite, !listed && bCandidate ? 1 : 0);
        // What a strict parser in the view takes: no raw control character.
        for (const QChar ch : SentLibrary(strFolder, stored))
        {
            QVERIFY(ch.unicode() >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t');
        }
        // Skipped files are left as they are.
        QFile file(strFolder + fileName);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reading must not repair, rewrite or remove a file it refuses.
        QCOMPARE(file.readAll(), content);
    }

    void readingSkipsFoldersNamedLikeFavorites()
    {
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        // The name passes as a favourite's, so only the kind of entry can keep the folder out.
        QVERIFY(QDir().mkpath(strFolder + "d1.json"));
        QVERIFY(WriteBytes(strFolder + "f1.json", Favorite("f1", "Oak")));
        QCOMPARE(InstanceIds(SentLibrary(strFolder, ml::ReadStoredFavorites(strFolder))),
                 QStringList({"f1"}));
    }

    // The folder is listed without a look at each entry: what QDir::Files took is still all that
    // counts (regular files and links to them, no hidden ones), and nothing blocks on a pipe.
    void readingTakesRegularFilesOnly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("listed");
        QTest::newRow("link to a favourite file") << "link" << true;
        QTest::newRow("link to nothing") << "dangling" << false;
        QTest::newRow("link to a folder") << "folderlink" << false;
        QTest::newRow("named pipe") << "fifo" << false;
        QTest::newRow("hidden file") << "hidden" << false;
    }

    void readingTakesRegularFilesOnly()
    {
        QFETCH(QString, kind);
        QFETCH(bool, listed);
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        QVERIFY(WriteBytes(strFolder + "zz.json", Favorite("zz", "Kept")));
        QVERIFY(QDir().mkpath(dir.path() + "/elsewhere"));
        // The target lies outside the folder that is read, and its suffix is not a favourite's.
        // When the link is followed, the id must therefore be compared with the link's own name,
        // f1.json.
        const QString strTarget = dir.path() + "/elsewhere/f1.txt";
        QVERIFY(WriteBytes(strTarget, Favorite("f1", "Oak")));
        QString strId = "f1";
        if (kind == "link")
        {
            QVERIFY(QFile::link(strTarget, strFolder + "f1.json"));
        }
        else if (kind == "dangling")
        {
            QVERIFY(QFile::link(dir.path() + "/elsewhere/none", strFolder + "f1.json"));
        }
        else if (kind == "folderlink")
        {
            QVERIFY(QFile::link(dir.path() + "/elsewhere", strFolder + "f1.json"));
        }
        else if (kind == "fifo")
        {
#ifdef Q_OS_UNIX
            // Opening a pipe for reading normally waits until a writer appears, and none ever does
            // here. Code that opened it that way would hang the test instead of failing it.
            QCOMPARE(::mkfifo(QFile::encodeName(strFolder + "f1.json").constData(), 0600), 0);
#else
            QSKIP("no named pipes in a folder here");
#endif
        }
        else if (kind == "hidden")
        {
            // The id is given the leading dot as well, so that it matches the stem and only being
            // hidden can rule the file out.
            strId = ".f1";
            QVERIFY(WriteBytes(strFolder + ".f1.json", Favorite(".f1", "Oak")));
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored)),
                 listed ? QStringList({strId, "zz"}) : QStringList({"zz"}));
        // An id that is not in the map gives a null string, which is what the rows that are not
        // listed expect.
        QCOMPARE(stored.mapNames.value(strId), listed ? QStringLiteral("Oak") : QString());
    }

    // The scan moves over plain string bytes many at a time: whatever byte stops it, wherever it
    // falls, the name read is the parser's.
    void namesAreReadAsTheParserReadsThem_data()
    {
        // The bytes are put into the file as they stand. A doubled backslash in the source is a
        // single one in the file, so the first row writes a backslash and a quote, while the rows
        // with \x write raw bytes, several of them invalid UTF-8.
        QTest::addColumn<QByteArray>("special");
        QTest::newRow("escaped quote") << QByteArray("\\\"");
        QTest::newRow("escaped backslash") << QByteArray("\\\\");
        QTest::newRow("escaped line break") << QByteArray("\\n");
        QTest::newRow("escape by code") << QByteArray("\\u00e9");
        QTest::newRow("two-byte letter") << QByteArray("\xc3\xa9");
        QTest::newRow("four-byte letter") << QByteArray("\xf0\x9f\x98\x80");
        QTest::newRow("noncharacter") << QByteArray("\xef\xbf\xbe");
        QTest::newRow("lone continuation byte") << QByteArray("\x80");
        QTest::newRow("overlong sequence") << QByteArray("\xc0\xaf");
        QTest::newRow("sequence cut short") << QByteArray("\xe2\x82");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80");
        QTest::newRow("raw control character") << QByteArray("\x01");
        QTest::newRow("raw tab") << QByteArray("\t");
        QTest::newRow("DEL") << QByteArray("\x7f");
    }

    void namesAreReadAsTheParserReadsThem()
    {
        QFETCH(QByteArray, special);
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        // Filled from QJsonDocument and not written out by hand: for malformed bytes the parser's
        // own verdict and replacement characters are the standard to meet.
        QMap<QString, QString> mapWanted;
        // The name first, and last, where the scan is near the end of the text.
        for (const bool bNameLast : {false, true})
        {
            // The special bytes move through 40 offsets while the plain letters around them stay
            // 40 in number. With nBefore at 3 the name is three a's, the special bytes and 37 b's.
            // A block-wise scan thus meets them at the start, inside and at the edge of its
            // blocks.
            for (int nBefore = 0; nBefore < 40; ++nBefore)
            {
                // The letter keeps the two rounds apart and the padding keeps the ids in order:
                // m00 to m39 have the name last, n00 to n39 have it first.
                const QString strId =
                    QStringLiteral("%1%2").arg(bNameLast ? 'm' : 'n').arg(nBefore, 2, 10, QLatin1Char('0'));
                const QByteArray name =
                    "\"name\":\"" + QByteArray(nBefore, 'a') + special + QByteArray(40 - nBefore, 'b') + "\"";
                const QByteArray id = "\"id\":\"" + strId.toUtf8() + "\"";
                // Put together by hand because QJsonDocument would sort the members and escape the
                // special bytes again, which would lose both the position and the raw form under
                // test.
                const QByteArray bytes = "{" + (bNameLast ? id + "," + name : name + "," + id) + "}";
                QVERIFY(WriteBytes(strFolder + strId + ".json", bytes));
                // What the parser refuses is no favourite.
                const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
                if (parsed.isObject())
                {
                    mapWanted.insert(strId, parsed.object().value("name").toString());
                }
            }
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        QCOMPARE(stored.mapNames, mapWanted);
        // QMap hands out its keys sorted, which is also the order the library has to have.
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored)), mapWanted.keys());
        // Raw control characters are escaped wherever they stand.
        for (const QChar ch : SentLibrary(strFolder, stored))
        {
            QVERIFY(ch.unicode() >= 0x20 || ch == '\n' || ch == '\r' || ch == '\t');
        }
    }

    void libraryIsShapedAsTheProjectLibraryAndOrderedById()
    {
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        // "a1" comes before "a1-b" although "a1.json" sorts after "a1-b.json".
        for (const QString strId : {"c3", "a1-b", "a1", "b2"})
        {
            // The ids are written out of order, so that a listing in order of creation would not
            // pass.
            QVERIFY(WriteBytes(strFolder + strId + ".json", Favorite(strId, "Name " + strId)));
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        const QJsonObject library = QJsonDocument::fromJson(SentLibrary(strFolder, stored).toUtf8()).object();
        QCOMPARE(library.value("name").toString(), QStringLiteral("Favorite Library"));
        QCOMPARE(library.value("id").toString(), QStringLiteral("Favorite Library"));
        // The dot (0x2e) sorts after the hyphen (0x2d), so going by file names would put a1-b
        // first. Compared as ids, a1 is a prefix of a1-b and comes before it.
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored)), QStringList({"a1", "a1-b", "b2", "c3"}));
        // An instance is the favourite's own object, with nothing added to it or taken away.
        QCOMPARE(library.value("instances").toArray().at(0).toObject(),
                 QJsonObject({{"id", "a1"}, {"name", "Name a1"}}));
        const QMap<QString, QString> mapWanted{
            {"a1", "Name a1"}, {"a1-b", "Name a1-b"}, {"b2", "Name b2"}, {"c3", "Name c3"}};
        QCOMPARE(stored.mapNames, mapWanted);
        QVERIFY(!SentLibrary(strFolder, stored).contains('\n'));
    }

    void missingFolderGivesAnEmptyLibrary()
    {
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/none/";
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        QVERIFY(stored.mapNames.isEmpty());
        const QJsonObject library = QJsonDocument::fromJson(SentLibrary(strFolder, stored).toUtf8()).object();
        // Compared as a value and not through InstanceIds(), which gives an empty list for a
        // missing member too. The view is to get an array even when there is nothing in it.
        QCOMPARE(library.value("instances"), QJsonValue(QJsonArray()));
    }

    // The library is made from the files as it is sent: a folder past what one read could hold
    // (half the frame limit) is listed whole.
    void folderPastHalfTheFrameIsListedWhole()
    {
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        const int nPerFile = ml::kMaxFavoriteFileSize;
        // The division rounds down, so the extra files make sure that the total is past half the
        // limit.
        const int nFiles = static_cast<int>(ml::platform::kMaxCopyDataBytes / 2 / nPerFile) + 4;
        QStringList listIds;
        for (int i = 0; i < nFiles; ++i)
        {
            // Zeros in front keep the order by id the same as the order of the loop: f0009 comes
            // before f0010, where f9 would come after f10.
            const QString strId = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
            const QByteArray bytes = Padded(Favorite(strId, "Oak"), nPerFile);
            QCOMPARE(bytes.size(), nPerFile);
            QVERIFY(WriteBytes(strFolder + strId + ".json", bytes));
            listIds << strId;
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        QCOMPARE(stored.listFiles.size(), nFiles);
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored)), listIds);
    }

    // Past the frame limit the first favourites by id are listed and the rest are counted and logged.
    void favoritesPastTheLimitAreLeftOutAndLogged_data()
    {
        QTest::addColumn<int>("sizeOf"); // the limit is the size of the message with that many
        QTest::addColumn<int>("offset"); // plus this
        QTest::addColumn<int>("listed");
        QTest::newRow("limit at the full size") << 6 << 0 << 6;
        QTest::newRow("one byte below it") << 6 << -1 << 5;
        QTest::newRow("room for one") << 1 << 0 << 1;
        QTest::newRow("one byte short of the first") << 1 << -1 << 0;
    }

    void favoritesPastTheLimitAreLeftOutAndLogged()
    {
        QFETCH(int, sizeOf);
        QFETCH(int, offset);
        QFETCH(int, listed);
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        QStringList listIds;
        for (int i = 0; i < 6; ++i)
        {
            const QString strId = QStringLiteral("f%1").arg(i);
            QVERIFY(WriteBytes(strFolder + strId + ".json", Favorite(strId, "Oak")));
            listIds << strId;
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        ml::CFavoriteConfigurationStream some(strFolder, stored.listFiles.mid(0, sizeOf));
        // The limit is measured instead of written down, so it follows the message's format. A
        // negative offset turns into a huge unsigned number, and the unsigned addition wraps
        // round: a size of 500 with an offset of -1 gives 499.
        const std::size_t nLimit =
            some.Prepare() + static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset));
        if (listed < 6)
        {
            // Has to be set up before the library is sent. Qt Test fails the test if the announced
            // message never comes, so this checks the warning and its count as well: with five of
            // six listed it must begin with "1 favourites of".
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression(QStringLiteral("^%1 favourites of .* are not "
                                                                   "listed: with those before them")
                                                        .arg(6 - listed)));
        }
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored, nLimit)), listIds.mid(0, listed));
    }

    // The message's size is fixed once it is counted: a favourite that changes before it is written
    // is listed in its place when it still fits, otherwise left out; the message stays whole.
    void favoritesChangedWhileSentKeepTheMessageWhole_data()
    {
        QTest::addColumn<QString>("changed");    // the id of the one changed
        QTest::addColumn<QByteArray>("content"); // its new content; empty: removed
        QTest::addColumn<QStringList>("listed");
        const QStringList listAll{"f0", "f1", "f2"};
        QTest::newRow("first removed") << "f0" << QByteArray() << QStringList{"f1", "f2"};
        QTest::newRow("middle removed") << "f1" << QByteArray() << QStringList{"f0", "f2"};
        QTest::newRow("last removed") << "f2" << QByteArray() << QStringList{"f0", "f1"};
        // Fewer bytes than were counted for it still fit its place, so the favourite is listed
        // with its new name.
        QTest::newRow("first shorter") << "f0" << Favorite("f0", "O") << listAll;
        QTest::newRow("middle as long") << "f1" << Favorite("f1", "Elm") << listAll;
        // The new name is 5 bytes longer than Oak, more than was counted for this favourite. The
        // one after it must still be listed.
        QTest::newRow("middle longer") << "f1" << Favorite("f1", "Oak tree") << QStringList{"f0", "f2"};
        QTest::newRow("first no favourite") << "f0" << Favorite("xx", "Oak") << QStringList{"f1", "f2"};
        // Three characters, the same as Oak, but each quote needs a backslash in the file and more
        // escaping at every level of the message. What has to fit is the length as sent, not the
        // length of the name.
        QTest::newRow("last with quotes") << "f2" << Favorite("f2", "\"k\"") << QStringList{"f0", "f1"};
    }

    void favoritesChangedWhileSentKeepTheMessageWhole()
    {
        QFETCH(QString, changed);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, listed);
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        for (const QString strId : {"f0", "f1", "f2"})
        {
            QVERIFY(WriteBytes(strFolder + strId + ".json", Favorite(strId, "Oak")));
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        // The stream gets the file list from before the change and reads the files itself, so it
        // is the stream that has to notice the difference.
        ml::CFavoriteConfigurationStream stream(strFolder, stored.listFiles);
        const std::size_t nSize = stream.Prepare();
        // The change must fall between Prepare() and Write(): earlier it would simply be counted,
        // later it would not be seen.
        QVERIFY(content.isEmpty() ? QFile::remove(strFolder + changed + ".json")
                                  : WriteBytes(strFolder + changed + ".json", content));
        if (listed.size() < 3)
        {
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression("^1 favourites of .* are not listed: they changed while"));
        }
        QByteArray message;
        // A favourite that is left out does not make sending fail; Write() still has to report
        // success.
        QVERIFY(stream.Write([&message](const char* pData, std::size_t nPiece) {
            message.append(pData, static_cast<int>(nPiece));
            return true;
        }));
        // The size holds even when a favourite drops out, so its bytes have to be made up with
        // something the parsers pass over; the checks below show that the text still parses.
        QCOMPARE(static_cast<std::size_t>(message.size()), nSize);
        // Counts the favourites left out, not those altered: one that changed but still fits adds
        // nothing.
        QCOMPARE(stream.Changed(), 3 - listed.size());
        const QJsonObject payload =
            QJsonDocument::fromJson(
                QJsonDocument::fromJson(message).object().value("Parameter2").toString().toUtf8())
                .object();
        // The error is asked for explicitly, because a separator left over from a dropped
        // favourite would otherwise show only as an empty list of ids.
        QJsonParseError error;
        QJsonDocument::fromJson(payload.value("FavJsonString").toString().toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(InstanceIds(payload.value("FavJsonString").toString()), listed);
    }

    // A large collection of ordinary favourites is listed whole, in a message the transport carries.
    void manyFavoritesAreAllListed()
    {
        QTemporaryDir dir;
        const QString strFolder = dir.path() + "/";
        constexpr int kFiles = 20000;
        constexpr int kFileBytes = 6 * 1024;
        // Members as a material has them: short keys, quoted texts and numbers.
        QJsonObject members;
        // Adds members until the text is within 200 bytes of the target. The remainder has to hold
        // the last member's overshoot, the 32-digit id, the name and the 10 fixed bytes of the
        // padding.
        for (int nMember = 0; QJsonDocument(members).toJson(QJsonDocument::Compact).size() < kFileBytes - 200;
             ++nMember)
        {
            members.insert(QStringLiteral("p%1").arg(nMember), nMember % 2 == 0
                                                                   ? QJsonValue(QStringLiteral("value"))
                                                                   : QJsonValue(0.25 * nMember));
        }
        QStringList listIds;
        for (int i = 0; i < kFiles; ++i)
        {
            // Hexadecimal with zeros in front to 32 digits: 26 ends in 1a. Digits sort before the
            // letters a to f, so the order by id is the order of the loop.
            const QString strId = QStringLiteral("%1").arg(i, 32, 16, QLatin1Char('0'));
            QJsonObject material = members;
            material.insert("id", strId);
            material.insert("name", QStringLiteral("Material %1").arg(i));
            const QByteArray bytes =
                Padded(QJsonDocument(material).toJson(QJsonDocument::Compact), kFileBytes);
            QCOMPARE(bytes.size(), kFileBytes);
            QVERIFY(WriteBytes(strFolder + strId + ".json", bytes));
            listIds << strId;
        }
        const ml::CStoredFavorites stored = ml::ReadStoredFavorites(strFolder);
        // Starts at a value that is no count, so the zero compared below must have come from the
        // stream.
        int nPastLimit = -1;
        QCOMPARE(InstanceIds(SentLibrary(strFolder, stored, ml::platform::kMaxCopyDataBytes, &nPastLimit)),
                 listIds);
        QCOMPARE(nPastLimit, 0);
        QCOMPARE(stored.mapNames.size(), kFiles);
    }
};

// Runs the tests without creating an application object, so what they call has to work without an
// event loop.
QTEST_APPLESS_MAIN(TestFavoriteStore)
#include "tst_FavoriteStore.moc"
