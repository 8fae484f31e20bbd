// Favourites that are kept: adding them through the view, the folder they live in, removing
// them, reading them back at each handshake, and copying one on into the project.

#include "DialogFixture.h"
#include "operations/units/FavoriteStore.h"
#include "platform/CopyData.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <quillon/Common.h>

namespace
{
// Names the environment variable that init points at a folder of the test's own before any dialog
// opens. The test that moves the folder sets it a second time.
const char* const kFolderVariable = "MATERIALLIB_FAVORITES_DIR";
// The trailing slash matters: the tests append a file name directly, and the stored texture_file
// values are compared with the joined text.
const QString kTextureFolder = QStringLiteral("UserLib Textures/");

// Malformed text gives an empty object instead of an error, so a broken answer shows up as missing
// members in the comparisons that follow.
QJsonObject Parse(const QString& strText)
{
    return QJsonDocument::fromJson(strText.toUtf8()).object();
}

// QJsonObject keeps its keys sorted and the output is compact, so equal objects give equal bytes.
// The tests rely on this when they compare a stored file with the favourite from the answer.
QString Render(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Returns a marker text rather than an empty array when the file cannot be opened, so a missing
// file cannot pass for an empty one.
QByteArray ReadBytes(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Replaces earlier content, and succeeds only if write accepted every byte. It creates no folders,
// so the parent must exist.
bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
} // namespace

// Each test drives a dialog through the fake view with AddOak, Answered and Handshake, then
// compares the returned JSON with the files on disk. A second CDialogFixture in a test stands for
// a restart: what it knows of favourites must come from the folder.
class TestFavorites final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function, so no favourite or name file carries over from
    // one test to the next.
    void init()
    {
        m_pWork.reset(new QTemporaryDir);
        QVERIFY(m_pWork->isValid());
        // The folder is only named here, not created. The trailing slash is kept because file
        // names are appended directly and the handshake is expected to report the path in this
        // form.
        m_strFolder = m_pWork->path() + QStringLiteral("/favorites/");
        qputenv(kFolderVariable, m_strFolder.toLocal8Bit());
        // Two texture entries of one content, so the favourite needs only one copy.
        m_strImage = m_pWork->path() + QStringLiteral("/oak.png");
        QVERIFY(WriteBytes(m_strImage, "oak image bytes"));
        QVERIFY(WriteBytes(m_pWork->path() + QStringLiteral("/oak-normal.png"), "oak image bytes"));
    }

    // Runs after a failed test too. Dropping the QTemporaryDir removes the whole directory,
    // including the favourites and texture copies written below it.
    void cleanup()
    {
        qunsetenv(kFolderVariable);
        m_pWork.reset();
    }

    void addingKeepsEachFavoriteAsAFile()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // The folder is made when the first favourite is written, not before.
        QVERIFY(Handshake(fixture));
        QVERIFY(!QFileInfo::exists(m_strFolder));

        const QJsonObject first = AddOak(fixture);
        // The same request again: "Oak" is now taken, so the second favourite gets the first free
        // number, "Oak_1", and an id of its own.
        const QJsonObject second = AddOak(fixture);
        QCOMPARE(first.value("name").toString(), QStringLiteral("Oak"));
        QCOMPARE(second.value("name").toString(), QStringLiteral("Oak_1"));
        QVERIFY(first.value("id") != second.value("id"));

        // The expected name is the hash of the image's content plus its extension. oak-normal.png
        // holds the same bytes, so both textures of both favourites must point at this one path.
        const QString strCopy =
            kTextureFolder + Common::HashFile(m_strImage, *Common::LoadHashCache()) + QStringLiteral(".png");
        for (const QJsonObject& favorite : {first, second})
        {
            const QString strId = favorite.value("id").toString();
            QCOMPARE(ReadBytes(m_strFolder + strId + ".json"), Render(favorite).toUtf8());
            // Stored relative to the folder: the folder followed by it is the image.
            for (const char* pKey : {"diffuse_texture", "normal_texture"})
            {
                QCOMPARE(favorite.value(pKey).toObject().value("texture_file").toString(), strCopy);
            }
        }
        QCOMPARE(ReadBytes(m_strFolder + strCopy), QByteArray("oak image bytes"));
        // Two favourites with two textures each make four references, but one file; the JSON files
        // are not shared, hence two of them below.
        QCOMPARE(QDir(m_strFolder + kTextureFolder).entryList(QDir::Files).size(), 1);
        QCOMPARE(QDir(m_strFolder).entryList({"*.json"}, QDir::Files).size(), 2);
    }

    // The folder must come into being for the JSON file alone, while the texture folder must not
    // appear when there is nothing to copy.
    void favoriteWithoutTexturesMakesTheFolder()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const QJsonObject request{{"MaterialJson", R"({"id":"p","name":"Plain"})"}, {"LibType", "project"}};
        const QJsonObject favorite = Answered(fixture, "AddMaterialToFavorite", request);
        QVERIFY(!favorite.isEmpty());
        QCOMPARE(ReadBytes(m_strFolder + favorite.value("id").toString() + ".json"),
                 Render(favorite).toUtf8());
        QVERIFY(!QFileInfo::exists(m_strFolder + kTextureFolder));
    }

    // A favourite that a reload would skip would be announced now and gone after a restart.
    void favoriteLargerThanAReloadReadsIsNotStored()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        // The notes alone already have as many characters as a favourite file may have bytes, so
        // the JSON around them pushes the file over the limit.
        const QString strNotes(ml::kMaxFavoriteFileSize, QLatin1Char('n'));
        const QJsonObject material{{"id", "p"}, {"name", "Big"}, {"notes", strNotes}};
        const QJsonObject request{{"MaterialJson", Render(material)}, {"LibType", "project"}};
        // The request counts as handled although nothing is stored. The refusal shows only in the
        // absence of an answer event.
        QCOMPARE(fixture.Request(QStringLiteral("AddMaterialToFavorite"), request),
                 std::optional<std::int64_t>(ml::platform::HandledReply()));
        // The marker is sent after the request was handled. Once it has arrived, an answer sent
        // earlier would have arrived as well, so a count of zero is meaningful without waiting for
        // a timeout.
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Marker"), QString());
        QVERIFY(fixture.WaitForEvent(QStringLiteral("Marker")));
        QCOMPARE(fixture.EventCount(QStringLiteral("AddMaterialToFavoriteEvent")), 0);
        QCOMPARE(QDir(m_strFolder).entryList({"*.json"}, QDir::Files), QStringList());
        // The name is free again.
        QCOMPARE(AddOak(fixture).value("name").toString(), QStringLiteral("Oak"));
    }

    void reopenedDialogReloadsAndNamesApart()
    {
        QStringList listIds;
        {
            // The inner scope ends the first dialog, so the second one below has to learn ids and
            // names from the files.
            CDialogFixture fixture;
            QVERIFY(fixture.Open());
            listIds << AddOak(fixture).value("id").toString() << AddOak(fixture).value("id").toString();
        }
        // The reload is expected to list the favourites by id, not in the order they were added,
        // so the collected ids are sorted before the comparison.
        listIds.sort();

        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const std::optional<QJsonObject> favorites = Handshake(fixture);
        QVERIFY(favorites);
        QCOMPARE(favorites->value("FavoriteLibPath").toString(), m_strFolder);
        const QJsonObject library = Parse(favorites->value("FavJsonString").toString());
        QCOMPARE(library.value("name").toString(), QStringLiteral("Favorite Library"));
        QCOMPARE(InstanceIds(library), listIds);
        for (const QJsonValue& value : library.value("instances").toArray())
        {
            const QString strId = value.toObject().value("id").toString();
            QCOMPARE(Render(value.toObject()).toUtf8(), ReadBytes(m_strFolder + strId + ".json"));
        }
        // "Oak" and "Oak_1" were granted by the earlier dialog, so reaching "Oak_2" proves that
        // the reload registered the stored names.
        QCOMPARE(AddOak(fixture).value("name").toString(), QStringLiteral("Oak_2"));

        // Every handshake reloads, and finds the newest favourite too.
        const std::optional<QJsonObject> again = Handshake(fixture);
        QVERIFY(again);
        QCOMPARE(InstanceIds(Parse(again->value("FavJsonString").toString())).size(), 3);
    }

    void removedFavoriteIsGoneAfterReload()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const QString strFirst = AddOak(fixture).value("id").toString();
        const QString strSecond = AddOak(fixture).value("id").toString();
        // The parameter is the bare id, not a JSON object as in the other favourite requests.
        QCOMPARE(fixture.Request(QStringLiteral("DeleteFavoriteMaterial"), strFirst),
                 std::optional<std::int64_t>(ml::platform::HandledReply()));
        QVERIFY(!QFile::exists(m_strFolder + strFirst + ".json"));
        // The texture copy stays for the other favourite.
        QCOMPARE(QDir(m_strFolder + kTextureFolder).entryList(QDir::Files).size(), 1);

        const std::optional<QJsonObject> favorites = Handshake(fixture);
        QVERIFY(favorites);
        QCOMPARE(InstanceIds(Parse(favorites->value("FavJsonString").toString())), QStringList{strSecond});
        // Its name is free again.
        QCOMPARE(AddOak(fixture).value("name").toString(), QStringLiteral("Oak"));
    }

    // Covers three files: c0 is cut off in the middle of its JSON, c1 holds an id that differs
    // from its file name, and c2 is well formed. Only c2 may be listed, and the other two must
    // keep their bytes.
    void filesThatAreNoFavoriteAreSkippedAndKept()
    {
        QVERIFY(QDir().mkpath(m_strFolder));
        const QByteArray corrupt("{\"id\":\"c0\",\"name\":\"Oa");
        const QByteArray otherId(R"({"id":"someone-else","name":"Oak"})");
        QVERIFY(WriteBytes(m_strFolder + "c0.json", corrupt));
        QVERIFY(WriteBytes(m_strFolder + "c1.json", otherId));
        QVERIFY(WriteBytes(m_strFolder + "c2.json", R"({"id":"c2","name":"Oak"})"));

        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const std::optional<QJsonObject> favorites = Handshake(fixture);
        QVERIFY(favorites);
        QCOMPARE(InstanceIds(Parse(favorites->value("FavJsonString").toString())), QStringList{"c2"});
        QCOMPARE(ReadBytes(m_strFolder + "c0.json"), corrupt);
        QCOMPARE(ReadBytes(m_strFolder + "c1.json"), otherId);
        // Only the stored favourite's name counts.
        QCOMPARE(AddOak(fixture).value("name").toString(), QStringLiteral("Oak_1"));
    }

    void unwritableFolderGivesNoAnswer()
    {
        // A regular file where the folder should be stops even a user who may write anywhere.
        QVERIFY(WriteBytes(QDir::cleanPath(m_strFolder), "in the way"));
        // cleanPath above drops the trailing slash, which lets a regular file take the very path
        // that the dialog wants to use as a folder.
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        QCOMPARE(fixture.Request(QStringLiteral("AddMaterialToFavorite"), AddRequest()),
                 std::optional<std::int64_t>(ml::platform::HandledReply()));
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Marker"), QString());
        QVERIFY(fixture.WaitForEvent(QStringLiteral("Marker")));
        QCOMPARE(fixture.EventCount(QStringLiteral("AddMaterialToFavoriteEvent")), 0);

        // A folder that cannot be read must not stop the handshake; it still sends a favourites
        // configuration, with no instances in it.
        const std::optional<QJsonObject> favorites = Handshake(fixture);
        QVERIFY(favorites);
        QVERIFY(InstanceIds(Parse(favorites->value("FavJsonString").toString())).isEmpty());

        // Once the folder can be made, the name that failed is free.
        QVERIFY(QFile::remove(QDir::cleanPath(m_strFolder)));
        QCOMPARE(AddOak(fixture).value("name").toString(), QStringLiteral("Oak"));
    }

    void favoriteCopiedOnFindsItsTextures()
    {
        QJsonObject favorite;
        {
            // The dialog that wrote the favourite is gone before the folder is renamed, and the
            // variable names the new place before the next dialog opens.
            CDialogFixture fixture;
            QVERIFY(fixture.Open());
            favorite = AddOak(fixture);
        }
        // The stored paths do not depend on where the folder is: it may move.
        const QString strMoved = m_pWork->path() + QStringLiteral("/moved/");
        QVERIFY(QDir().rename(m_strFolder, strMoved));
        qputenv(kFolderVariable, strMoved.toLocal8Bit());

        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        const std::optional<QJsonObject> favorites = Handshake(fixture);
        QVERIFY(favorites);
        const QJsonArray instances =
            Parse(favorites->value("FavJsonString").toString()).value("instances").toArray();
        QCOMPARE(instances.size(), 1);
        // Comparing the whole object shows that the move changed nothing in it, so no stored
        // member can contain the old folder's path.
        QCOMPARE(instances.at(0).toObject(), favorite);

        QJsonObject request;
        request.insert("MaterialId", favorite.value("id"));
        request.insert("MaterialJson", Render(instances.at(0).toObject()));
        request.insert("LibType", "favorite");
        request.insert("LibId", "");
        const QJsonObject copy = Answered(fixture, "AddMaterialToProject", request);
        QCOMPARE(copy.value("name").toString(), QStringLiteral("Oak"));
        for (const char* pKey : {"diffuse_texture", "normal_texture"})
        {
            const QString strPath = copy.value(pKey).toObject().value("texture_file").toString();
            // In the project the texture paths are full ones again. Reading the bytes back through
            // them proves that the relative path was resolved against the moved folder.
            QVERIFY2(strPath.startsWith(Common::GetProjectTextureDir()), qPrintable(strPath));
            QCOMPARE(ReadBytes(strPath), QByteArray("oak image bytes"));
        }
    }

private:
    // Builds the same request on each call, with both textures given as full paths in the work
    // folder. Differences between two favourites therefore come from the dialog and not from the
    // request.
    QJsonObject AddRequest() const
    {
        const QJsonObject material{
            {"id", "src-oak"},
            {"name", "Oak"},
            {"diffuse_texture", QJsonObject{{"texture_file", m_strImage}}},
            {"normal_texture", QJsonObject{{"texture_file", m_pWork->path() + "/oak-normal.png"}}}};
        return QJsonObject{{"MaterialId", "src-oak"},
                           {"MaterialJson", Render(material)},
                           {"LibType", "project"},
                           {"LibId", ""},
                           {"IsCloudMaterial", false}};
    }

    // Sends the request and returns the material of its answer event (the request's type followed
    // by "Event"); empty when no answer came.
    static QJsonObject Answered(CDialogFixture& fixture, const QString& strType, const QJsonObject& parameter)
    {
        // A request that was not handled returns at once instead of waiting for an event that
        // would not come.
        if (fixture.Request(strType, parameter) != std::optional<std::int64_t>(ml::platform::HandledReply()))
        {
            return QJsonObject();
        }
        const std::optional<QJsonObject> answer =
            fixture.WaitForEventObject(strType + QStringLiteral("Event"));
        return answer ? Parse(answer->value("MaterialJson").toString()) : QJsonObject();
    }

    // Adds the project's Oak as a favourite and returns the favourite from the answer.
    QJsonObject AddOak(CDialogFixture& fixture) const
    {
        return Answered(fixture, QStringLiteral("AddMaterialToFavorite"), AddRequest());
    }

    // Runs a handshake and returns the favourites configuration it sent.
    static std::optional<QJsonObject> Handshake(CDialogFixture& fixture)
    {
        // The parameter is left out altogether. The view's configuration event has to arrive as
        // well; without it the result is empty even if favourites were sent.
        if (fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt) !=
                std::optional<std::int64_t>(ml::platform::HandledReply()) ||
            !fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent")))
        {
            return std::nullopt;
        }
        return fixture.WaitForEventObject(QStringLiteral("ConfigFavoriteLibraryEvent"));
    }

    // Keeps the order of the array. An instance without an id adds an empty string, so it still
    // changes the size and fails a comparison.
    static QStringList InstanceIds(const QJsonObject& library)
    {
        QStringList listIds;
        for (const QJsonValue& value : library.value("instances").toArray())
        {
            listIds << value.toObject().value("id").toString();
        }
        return listIds;
    }

    // Owns the directory on disk; the two paths below point into it and are valid only until
    // cleanup.
    std::unique_ptr<QTemporaryDir> m_pWork;
    QString m_strFolder;
    QString m_strImage;
};

// Creates the application object that the dialog needs. The moc file is included because the
// Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestFavorites)
#include "tst_favorites.moc"
