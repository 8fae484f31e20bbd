// Materials copied into the project with their textures, through the real dialog as the view asks
// for them: adding from a library (system, cloud, favourites) and duplicating a project material.

#include "DialogFixture.h"
#include "Unprivileged.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <quillon/Common.h>

namespace
{
// The one event that answers both request types below, adding and copying. That is why the helpers
// count and wait for this name alone.
const QString kAddEvent = QStringLiteral("AddMaterialToProjectEvent");
const QString kAddRequest = QStringLiteral("AddMaterialToProject");
const QString kCopyRequest = QStringLiteral("CopyProjectMaterial");
const QString kCloudLib = QStringLiteral("cloud-demo");
// Well past what is copied on the GUI thread.
constexpr int kLargeImageMb = 48;

// Lies beside the test program. The trailing slash is part of the value, because callers append
// file names directly.
QString SystemTextures()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/MaterialLocal/textures/");
}

QString SampleCloudLibrary()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/cloud-sample/libraries/cloud-demo/");
}

// Where the request handler finds a cloud library: the fixture opens the dialog with "cache".
QString CloudCache(const QString& strLibId = kCloudLib)
{
    return Common::GetMaterialLocalDir() + QStringLiteral("cache/cloud/") + strLibId + QLatin1Char('/');
}

// A file that cannot be opened gives the same empty array as an empty file. Before comparing two
// reads, make sure that the source exists, as VerifyCopiedByContent does through its hash.
QByteArray ReadAll(const QString& strPath)
{
    QFile file(strPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, so tests can name deep paths freely. A failed mkpath is not
// checked on its own; it shows as a failed open and so as false.
bool WriteBytes(const QString& strPath, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(strPath).absolutePath());
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString Text(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Anything but a JSON object gives an empty object. AnsweredMaterial relies on this: an answer
// without material text becomes an object with no keys, which the checks that follow then reject.
QJsonObject Object(const QString& strText)
{
    return QJsonDocument::fromJson(strText.toUtf8()).object();
}

// "@root/" and "@sys/" in every text of the value, for table rows that name files of the run.
QJsonValue Expand(const QJsonValue& value, const QString& strRoot)
{
    // Works on texts and, by recursion, on objects; numbers, booleans and arrays come back as they
    // are. With a root of "/tmp/r", {"texture_file":"@root/wood.png"} becomes
    // {"texture_file":"/tmp/r/wood.png"}. Rows need this because the root folder is new for each
    // test, and the data functions have no business knowing it.
    if (value.isString())
    {
        QString strText = value.toString();
        strText.replace(QStringLiteral("@root/"), strRoot + QLatin1Char('/'));
        strText.replace(QStringLiteral("@sys/"), SystemTextures());
        return strText;
    }
    if (value.isObject())
    {
        QJsonObject object = value.toObject();
        // keys() returns a separate list, so replacing values in the object during the loop does
        // not disturb the iteration.
        for (const QString& strKey : object.keys())
        {
            object.insert(strKey, Expand(object.value(strKey), strRoot));
        }
        return object;
    }
    return value;
}

// The material goes in as text inside the JSON, not as a nested object, so it is encoded twice.
// The library type and cloud flag are QJsonValue rather than QString and bool, so that rows can
// also send values of the wrong type, such as the text "true".
QJsonObject AddRequest(const QJsonObject& material, const QJsonValue& libType,
                       const QJsonValue& cloud = false, const QString& strLibId = QString(),
                       const QString& strMaterialId = QString())
{
    QJsonObject request;
    request.insert(QStringLiteral("MaterialId"), strMaterialId);
    request.insert(QStringLiteral("MaterialJson"), Text(material));
    request.insert(QStringLiteral("IsCloudMaterial"), cloud);
    request.insert(QStringLiteral("LibType"), libType);
    request.insert(QStringLiteral("LibId"), strLibId);
    return request;
}

// A system material as the view has it: texture names relative to the system texture folder.
QJsonObject SystemOak()
{
    QJsonObject material;
    material.insert(QStringLiteral("id"), QStringLiteral("sys-oak-0001"));
    material.insert(QStringLiteral("name"), QStringLiteral("Oak"));
    material.insert(QStringLiteral("category"), QStringLiteral("Wood"));
    material.insert(QStringLiteral("base_color"), QJsonArray{0.7, 0.5, 0.3});
    // A property that the tests expect to be carried along untouched, nested so that a shallow or
    // selective copy would lose it.
    material.insert(QStringLiteral("vendor_note"), QJsonObject{{QStringLiteral("kept"), true}});
    material.insert(QStringLiteral("diffuse_texture"),
                    QJsonObject{{QStringLiteral("scale"), 2}, {QStringLiteral("texture_file"), "oak.png"}});
    material.insert(QStringLiteral("normal_texture"),
                    QJsonObject{{QStringLiteral("texture_file"), "oak_n.png"}});
    return material;
}

// A key that is absent, or that holds something other than an object, gives an empty text at the
// end of the chain instead of a failure.
QString TextureFile(const QJsonObject& material, const QString& strKey)
{
    return material.value(strKey).toObject().value(QStringLiteral("texture_file")).toString();
}

// The material inside an "AddMaterialToProjectEvent" payload; empty when it carries none as text.
QJsonObject AnsweredMaterial(const QJsonObject& payload)
{
    return Object(payload.value(QStringLiteral("MaterialJson")).toString());
}

// Counts from the view's own log and pumps no events, which lets COrderWatchingLibrary call it
// while the GUI thread is busy inside a host call.
int AnswerCount(CFakeViewProcess& view)
{
    int nCount = 0;
    for (const CFakeViewProcess::CMessage& message : view.Received())
    {
        const QJsonObject object = message.Json();
        if (object.value(QStringLiteral("MessageType")).toString() == QLatin1String("SendCustomizedEvent") &&
            object.value(QStringLiteral("Parameter1")).toString() == kAddEvent)
        {
            ++nCount;
        }
    }
    return nCount;
}

// True when the view got no answer to the requests sent so far: requests are carried out in
// the order they came, so an answer to them comes before that of a later request.
bool NoAnswer(CDialogFixture& fixture)
{
    // A name check serves as the marker request. If the marker itself gets no answer the result is
    // false, so a dialog that has stopped responding is not mistaken for one that stayed silent on
    // purpose. The marker leaves its own name in the registry.
    fixture.Request(QStringLiteral("CheckMaterialName"),
                    QJsonObject{{QStringLiteral("MaterialName"), QStringLiteral("marker")},
                                {QStringLiteral("MaterialId"), QStringLiteral("marker-id")}});
    return fixture.WaitForEvent(QStringLiteral("ModifyMaterialNameEvent")) &&
           fixture.EventCount(kAddEvent) == 0;
}

// The name the project registry grants next for strName; registers it under a throwaway id.
QString NextFreeName(CDialogFixture& fixture, const QString& strName)
{
    // Asking has a side effect: the granted name is taken from then on. With Oak and Oak_1 in use
    // the answer is Oak_2, which tells the caller which names the request under test took. Ask
    // this after the other checks of a test.
    QJsonObject check;
    check.insert(QStringLiteral("MaterialName"), strName);
    check.insert(QStringLiteral("MaterialId"), QStringLiteral("probe-") + strName);
    fixture.Request(QStringLiteral("CheckMaterialName"), check);
    const std::optional<QJsonObject> answer =
        fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
    // A fixed text in place of an empty one, so that a timeout is recognisable in the failure
    // message and cannot pass for a name.
    return answer ? answer->value(QStringLiteral("MaterialName")).toString() : QStringLiteral("<no answer>");
}

// Opens the dialog and waits until it has answered the configuration request. The system texture
// folder is unknown before that, so a system texture sent earlier would be dropped instead of
// copied. Tests that need the early state call Open directly.
bool OpenConfigured(CDialogFixture& fixture, bool bWithLibrary = true)
{
    if (!fixture.Open(std::nullopt, bWithLibrary))
    {
        return false;
    }
    fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt);
    return fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent")).has_value();
}

bool IsNewId(const QString& strId)
{
    // Exactly 32 lower-case hexadecimal digits. Ids carried over from a source, such as "p-oak" or
    // "sys-oak-0001", do not match, so this also proves that a new id was given.
    static const QRegularExpression newId(QStringLiteral("^[0-9a-f]{32}$"));
    return newId.match(strId).hasMatch();
}

// A host that, when told of a new material, notes whether its project already holds it and
// whether the view has the answer by then.
class COrderWatchingLibrary final : public kvt::CMaterialLibrary
{
public:
    // The library made here has the name that OnMaterialChanged looks up later. It has to exist
    // before the dialog adds to the project, or the lookup would have nothing to search.
    COrderWatchingLibrary(CFakeViewProcess& view, int nWaitMs)
        : m_view(view)
        , m_nWaitMs(nWaitMs)
    {
        GetMaterialManager()->AddUserAppearanceLibrary("Customer Library");
    }

    void OnMaterialChanged(const std::wstring& strMaterialId) override
    {
        // The lookup happens before any waiting, so the flag records the project's state at the
        // moment the host is told and not after the pause below.
        const std::string strId = QString::fromStdWString(strMaterialId).toStdString();
        m_bHeldWhenTold =
            GetMaterialManager()->FindUserAppearanceLibrary("Customer Library")->FindInstance(strId) !=
            nullptr;
        // The dialog's GUI thread is inside this call: read the view's log without pumping events.
        QDeadlineTimer deadline(m_nWaitMs);
        // The assignment inside the condition is intended: each round stores the latest finding
        // and then tests it. The loop ends as soon as an answer is logged, leaving true, or when
        // the time is up, leaving false. A wait of 300 ms therefore costs the full 300 ms whenever
        // no answer has left.
        while (!(m_bAnsweredWhenTold = AnswerCount(m_view) > 0) && !deadline.hasExpired())
        {
            QThread::msleep(5);
        }
        ++m_nCalls;
    }

    int m_nCalls = 0;
    bool m_bHeldWhenTold = false;
    bool m_bAnsweredWhenTold = false;

private:
    // Held by reference, so the view must outlive this library. Tests declare the view first,
    // which makes it the last to be destroyed.
    CFakeViewProcess& m_view;
    int m_nWaitMs;
};
// A host that does what it is told to when a material changes (a host may delete the dialog then).
class CHookedLibrary final : public kvt::CMaterialLibrary
{
public:
    CHookedLibrary() { GetMaterialManager()->AddUserAppearanceLibrary("Customer Library"); }
    void OnMaterialChanged(const std::wstring&) override
    {
        // Counted before the hook runs, because the hook may delete the dialog that is making this
        // call. Only members of the library are touched here, and the library outlives the dialog.
        ++m_nChanged;
        if (m_fnChanged)
        {
            m_fnChanged();
        }
    }
    int m_nChanged = 0;
    // Empty until a test sets it, in which case changes are merely counted. It runs inside the
    // dialog's own call to the host.
    std::function<void()> m_fnChanged;
};
} // namespace

// Each test gets a fresh root folder, with the temporary, cache and local folders redirected into
// it by init(). The usual course is to write source files there, open the dialog through the
// fixture, send a request as the view would and wait for the answering event. The checks then
// compare four places that must agree: the answered material, the copy folder, the project library
// and the list of calls the host received. Names left in the registry are probed last.
class TestCopying final : public QObject
{
    Q_OBJECT

private:
    // The environment as it was before the test. init() fills these and cleanup() writes them
    // back, since the variables belong to the whole process and would otherwise reach the next
    // test.
    QByteArray m_baOldTmpDir;
    QByteArray m_baOldCacheDir;
    QByteArray m_baOldLocalDir;
    std::unique_ptr<QTemporaryDir> m_pRoot;

    // Usable only between init() and cleanup(); outside them the pointer is null. The data
    // functions run without a root, which is why their rows write "@root/" instead.
    QString Root() const { return m_pRoot->path(); }
    // The folder that the dialog takes as the system's temporary folder.
    QString TempFolder() const { return Root() + QStringLiteral("/tmp"); }
    // The user's cache folder, and the private folder in it where project copies go.
    QString CacheFolder() const { return Root() + QStringLiteral("/cache"); }
    QString CopyFolder() const { return CacheFolder() + QStringLiteral("/materiallib/project-textures"); }

    // The texture copies (temporary ".part-" files never stay).
    QStringList TextureCopies() const
    {
        // Hidden files are listed on purpose: a leftover ".part-" file starts with a dot and would
        // otherwise go unnoticed by the tests that count copies. A folder that does not exist
        // gives an empty list.
        QStringList listFiles = QDir(CopyFolder()).entryList(QDir::Files | QDir::Hidden);
        // Beside them: the key files of the launch's shared memory.
        listFiles.erase(std::remove_if(listFiles.begin(), listFiles.end(),
                                       [](const QString& strFile) { return strFile.startsWith("qipc_"); }),
                        listFiles.end());
        return listFiles;
    }

    // Fills the redirected cache with the sample library, so cloud requests find their files
    // without any network. QFile::copy refuses to overwrite, so this can run once per test, on the
    // fresh root that init() provides.
    void MirrorCloudLibrary()
    {
        for (const QString& strKind : {QStringLiteral("materials"), QStringLiteral("textures")})
        {
            const QDir source(SampleCloudLibrary() + strKind);
            QVERIFY(QDir().mkpath(CloudCache() + strKind));
            for (const QString& strFile : source.entryList(QDir::Files))
            {
                QVERIFY(QFile::copy(source.filePath(strFile),
                                    CloudCache() + strKind + QLatin1Char('/') + strFile));
            }
        }
    }

    // The copy's texture_file names a copy of strSource in the temporary folder, by content.
    void VerifyCopiedByContent(const QString& strCopyPath, const QString& strSource)
    {
        const QString strHash = Common::HashFile(strSource, *Common::LoadHashCache());
        // Must come before the prefix check: with an empty hash, that check would accept any file
        // in the copy folder.
        QVERIFY2(!strHash.isEmpty(), qPrintable(strSource));
        // A prefix is enough, because the hash is followed by the file's suffix, as in
        // "<hash>.png". The comparison after it proves that the file holds what its name promises.
        QVERIFY2(strCopyPath.startsWith(CopyFolder() + QLatin1Char('/') + strHash), qPrintable(strCopyPath));
        QCOMPARE(ReadAll(strCopyPath), ReadAll(strSource));
    }

private slots:
    void init()
    {
        m_baOldTmpDir = qgetenv("TMPDIR");
        m_baOldCacheDir = qgetenv("XDG_CACHE_HOME");
        m_baOldLocalDir = qgetenv("MATERIALLIB_LOCAL_DIR");
        // Created before TMPDIR is changed, so the root itself lies in the real temporary folder
        // and everything redirected lies inside it.
        m_pRoot = std::make_unique<QTemporaryDir>();
        QVERIFY(m_pRoot->isValid());
        QVERIFY(QDir().mkpath(TempFolder()));
        qputenv("TMPDIR", QFile::encodeName(TempFolder()));
        // The cache folder is only named here, unlike the temporary folder, which is made above.
        // Creating it is left to the code under test.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(CacheFolder()));
        qputenv("MATERIALLIB_LOCAL_DIR", QFile::encodeName(Root() + QStringLiteral("/local/")));
        // Confirms that Qt already follows the new variable. If it did not, files would land
        // outside the root and the later checks would look in the wrong place.
        QCOMPARE(QDir::tempPath(), TempFolder());
    }

    // QTest calls this after a failed test too, so the environment is put back in any case.
    // Dropping the root last deletes all files of the run.
    void cleanup()
    {
        qputenv("TMPDIR", m_baOldTmpDir);
        qputenv("XDG_CACHE_HOME", m_baOldCacheDir);
        qputenv("MATERIALLIB_LOCAL_DIR", m_baOldLocalDir);
        m_pRoot.reset();
    }

    void addingTwiceGivesTwoMaterialsSharingTheirCopies()
    {
        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        const QJsonObject source = SystemOak();
        // Read before the adds and compared at the very end, to show that copying leaves the
        // library's own image as it was.
        const QByteArray baOak = ReadAll(SystemTextures() + QStringLiteral("oak.png"));

        QVector<QJsonObject> vecCopies;
        for (int i = 0; i < 2; ++i)
        {
            fixture.Request(kAddRequest, AddRequest(source, QStringLiteral("system")));
            const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
            QVERIFY(payload);
            // The payload must carry this one key and nothing else, and the next check requires
            // its value to be text rather than a nested object.
            QCOMPARE(payload->keys(), QStringList{QStringLiteral("MaterialJson")});
            QVERIFY(payload->value(QStringLiteral("MaterialJson")).isString());
            vecCopies << AnsweredMaterial(*payload);
        }
        const QJsonObject& first = vecCopies.at(0);
        const QJsonObject& second = vecCopies.at(1);
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Oak"));
        QCOMPARE(second.value(QStringLiteral("name")).toString(), QStringLiteral("Oak_1"));
        const QString strFirstId = first.value(QStringLiteral("id")).toString();
        const QString strSecondId = second.value(QStringLiteral("id")).toString();
        QVERIFY2(IsNewId(strFirstId) && IsNewId(strSecondId), qPrintable(strFirstId + ' ' + strSecondId));
        QVERIFY(strFirstId != strSecondId);

        // Only id, name and the texture paths change.
        for (const QJsonObject& copy : vecCopies)
        {
            for (const QString& strKey : source.keys())
            {
                if (strKey == QLatin1String("id") || strKey == QLatin1String("name") ||
                    strKey.endsWith("_texture"))
                {
                    continue;
                }
                QCOMPARE(copy.value(strKey), source.value(strKey));
            }
            // Equal key lists rule out both a lost property and an added one; the loop above could
            // only find changed values.
            QCOMPARE(copy.keys(), source.keys());
            QCOMPARE(copy.value(QStringLiteral("diffuse_texture")).toObject().value(QStringLiteral("scale")),
                     QJsonValue(2));
            VerifyCopiedByContent(TextureFile(copy, QStringLiteral("diffuse_texture")),
                                  SystemTextures() + QStringLiteral("oak.png"));
            VerifyCopiedByContent(TextureFile(copy, QStringLiteral("normal_texture")),
                                  SystemTextures() + QStringLiteral("oak_n.png"));
        }
        // The second add reuses the first add's copies.
        QCOMPARE(TextureFile(second, QStringLiteral("diffuse_texture")),
                 TextureFile(first, QStringLiteral("diffuse_texture")));
        QCOMPARE(TextureFile(second, QStringLiteral("normal_texture")),
                 TextureFile(first, QStringLiteral("normal_texture")));
        // Two adds of a material with two textures leave two files, not four, since the content
        // decides the name of a copy.
        QCOMPARE(TextureCopies().size(), 2);

        // Both are in the project, exactly as answered, and the host heard of each.
        const kvt::CAppearanceLibraryPtr pProject = fixture.Library().Project();
        QCOMPARE(pProject->size(), std::size_t(2));
        for (const QJsonObject& copy : vecCopies)
        {
            const kvt::CAppearanceInstancePtr pInstance =
                pProject->FindInstance(copy.value(QStringLiteral("id")).toString().toStdString());
            QVERIFY(pInstance);
            // Both sides are compared as parsed objects, so spacing and key order in the stored
            // text do not matter, but every value does.
            QCOMPARE(Object(QString::fromStdString(pInstance->GetJson())), copy);
        }
        // The order matters as well: the host must hear of the copies in the order in which they
        // were requested.
        QCOMPARE(fixture.Library().m_listCalls, (QStringList{QStringLiteral("changed:") + strFirstId,
                                                             QStringLiteral("changed:") + strSecondId}));
        QCOMPARE(ReadAll(SystemTextures() + QStringLiteral("oak.png")), baOak);
    }

    // Each row states one texture entry, the library type it is sent with, and one of two results:
    // a copy of the file in "copiedFrom", or no copy, with "handed" telling what becomes of the
    // entry. The "@root/" and "@sys/" marks are replaced when the row runs.
    void textureEntries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("entry");
        QTest::addColumn<QJsonValue>("libType");
        // The file that the copy must hold; empty when the entry must stay as it was.
        QTest::addColumn<QString>("copiedFrom");

        const QJsonValue project(QStringLiteral("project"));
        const QJsonValue system(QStringLiteral("system"));
        const QJsonValue favorite(QStringLiteral("favorite"));
        // Takes a QJsonValue so that a row can pass something that is no text, such as 7. The
        // scale beside it has to survive whatever happens to the file name.
        const auto texture = [](const QJsonValue& file) {
            return QJsonValue(
                QJsonObject{{QStringLiteral("scale"), 3}, {QStringLiteral("texture_file"), file}});
        };
        const QString diffuse = QStringLiteral("diffuse_texture");

        // Not copied: the entry as it was (undefined), without its "texture_file" ("-"), or with
        // the source's full path instead.
        QTest::addColumn<QJsonValue>("handed");
        // Undefined cannot occur as a real value of an entry, so it is free to mean that the entry
        // stays exactly as sent.
        const QJsonValue same(QJsonValue::Undefined);
        const QJsonValue dropped(QStringLiteral("-"));

        QTest::newRow("project texture, full path")
            << diffuse << texture("@root/wood.png") << project << "@root/wood.png" << same;
        QTest::newRow("missing LibType reads as project")
            << diffuse << texture("@root/wood.png") << QJsonValue() << "@root/wood.png" << same;
        // The library type is matched by its exact letters. "System" is not "system", so the path
        // is taken as a full path, as for a project material.
        QTest::newRow("LibType System counts as project")
            << diffuse << texture("@root/wood.png") << QJsonValue("System") << "@root/wood.png" << same;
        QTest::newRow("system texture, by name")
            << diffuse << texture("oak.png") << system << "@sys/oak.png" << same;
        // Keys other than diffuse_texture and normal_texture are never copied, but they are still
        // looked at. A path to a regular image stays in the entry, while a device, a relative path
        // or a kernel file costs the entry its file name, as the next rows show.
        QTest::newRow("other key") << "bump_texture" << texture("@root/wood.png") << project << "" << same;
        QTest::newRow("other key, device")
            << "bump_texture" << texture("/dev/zero") << project << "" << dropped;
        QTest::newRow("other key, relative path")
            << "bump_texture" << texture("../../../../../../etc/hostname") << project << "" << dropped;
        QTest::newRow("other key, kernel file")
            << "height_texture" << texture("/proc/self/environ") << system << "" << dropped;
        QTest::newRow("key in other case")
            << "Diffuse_texture" << texture("@root/wood.png") << project << "" << same;
        // This row and the next three hold nothing that could be read as a file name, so there is
        // nothing to refuse and the entry stays whole. Compare the rows after them, where a name
        // is present but leads to no usable image.
        QTest::newRow("entry not an object")
            << diffuse << QJsonValue("@root/wood.png") << project << "" << same;
        QTest::newRow("no texture_file")
            << diffuse << QJsonValue(QJsonObject{{"scale", 1}}) << project << "" << same;
        QTest::newRow("empty texture_file") << diffuse << texture("") << project << "" << same;
        QTest::newRow("texture_file not text") << diffuse << texture(7) << project << "" << same;
        QTest::newRow("missing image") << diffuse << texture("@root/missing.png") << project << "" << dropped;
        QTest::newRow("zero-length image")
            << diffuse << texture("@root/empty.png") << project << "" << dropped;
        // Files under /proc report a size of zero although reading them yields bytes, so the
        // expected result here matches that of the zero-length image.
        QTest::newRow("kernel file") << diffuse << texture("/proc/self/environ") << project << "" << dropped;
        QTest::newRow("unreadable image")
            << diffuse << texture("@root/locked.png") << project << "" << dropped;
        QTest::newRow("folder in place of an image")
            << diffuse << texture("@root/folder.png") << project << "" << dropped;
        QTest::newRow("device") << diffuse << texture("/dev/zero") << project << "" << dropped;
        // Opening a FIFO for reading normally waits for a writer, and none comes here. The row can
        // therefore only finish when the entry is refused without such a wait.
        QTest::newRow("FIFO") << diffuse << texture("@root/fifo.png") << project << "" << dropped;
        // Enough steps up to reach /etc/hostname from any working folder.
        QTest::newRow("relative project path")
            << diffuse << texture(QStringLiteral("../").repeated(64) + QStringLiteral("etc/hostname"))
            << project << "" << dropped;
        QTest::newRow("system name climbing out")
            << diffuse << texture("../SystemMaterials.mlib") << system << "" << dropped;
        // The name leads back to an existing image of the library and is refused all the same: a
        // name that steps out of the folder does not count, wherever it ends.
        QTest::newRow("system name climbing out and back")
            << diffuse << texture("../textures/oak.png") << system << "" << dropped;
        QTest::newRow("system name as a full path")
            << diffuse << texture("@root/wood.png") << system << "" << dropped;
        QTest::newRow("favourite name as a full path")
            << diffuse << texture("@root/wood.png") << favorite << "" << dropped;
        QTest::newRow("favourite name climbing out")
            << diffuse << texture("../wood.png") << favorite << "" << dropped;
    }

    // One entry per row beside a normal texture that is always copied: a refused entry stops
    // nothing else.
    void textureEntries()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, entry);
        QFETCH(QJsonValue, libType);
        QFETCH(QString, copiedFrom);
        QFETCH(QJsonValue, handed);
        // File permissions do not bind root.
        if (QTest::currentDataTag() == QByteArray("unreadable image"))
        {
            ML_RUN_UNPRIVILEGED_WHEN_ROOT();
        }

        // All the files are made for every row, whether it uses them or not. Fill byte and length
        // differ from file to file, so a copy taken from the wrong one cannot match.
        QVERIFY(WriteBytes(Root() + QStringLiteral("/wood.png"), QByteArray(5000, 'w')));
        QVERIFY(WriteBytes(Root() + QStringLiteral("/stone.png"), QByteArray(3000, 's')));
        QVERIFY(WriteBytes(Root() + QStringLiteral("/empty.png"), QByteArray()));
        QVERIFY(QDir().mkpath(Root() + QStringLiteral("/folder.png")));
        QVERIFY(QDir().mkpath(Root() + QStringLiteral("/sub")));
        QCOMPARE(::mkfifo(QFile::encodeName(Root() + QStringLiteral("/fifo.png")).constData(), 0600), 0);
        const QString strLocked = Root() + QStringLiteral("/locked.png");
        QVERIFY(WriteBytes(strLocked, QByteArray(100, 'l')));
        // Takes away every permission, including the owner's, which makes the file unreadable to
        // an ordinary user.
        QVERIFY(QFile::setPermissions(strLocked, QFileDevice::Permissions()));
        // Confirms the precondition for the one row that depends on it. The other rows are let
        // through, because they may run as root, who can open the file anyway. The tag is compared
        // with a QByteArray so that the text counts and not the pointer.
        QVERIFY(QTest::currentDataTag() != QByteArray("unreadable image") ||
                !QFile(strLocked).open(QIODevice::ReadOnly));

        QJsonObject material;
        material.insert(QStringLiteral("name"), QStringLiteral("Sample"));
        material.insert(key, Expand(entry, Root()));
        const bool bSystem = libType == QJsonValue("system");
        const bool bFavorite = libType == QJsonValue("favorite");
        // The companion must be valid for the row's library: a name relative to the folder for the
        // system library, a full path for a project material.
        const QString strCompanion =
            bSystem ? QStringLiteral("oak_n.png") : Root() + QStringLiteral("/stone.png");
        // Favourites get no companion. A full path would be refused there, as one of the rows
        // shows, and this test puts no image into the favourites folder.
        if (!bFavorite)
        {
            material.insert(QStringLiteral("normal_texture"), QJsonObject{{"texture_file", strCompanion}});
        }
        QJsonObject request = AddRequest(material, libType);
        if (libType.isUndefined())
        {
            request.remove(QStringLiteral("LibType"));
        }

        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        fixture.Request(kAddRequest, request);
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);

        if (copiedFrom.isEmpty())
        {
            // The expected entry is derived from the one that was sent, so the scale and any other
            // member have to come back unchanged too.
            QJsonValue expected = material.value(key);
            if (!handed.isUndefined())
            {
                QJsonObject entryHanded = expected.toObject();
                if (handed == QJsonValue("-"))
                {
                    entryHanded.remove(QStringLiteral("texture_file"));
                }
                else
                {
                    entryHanded.insert(QStringLiteral("texture_file"), Expand(handed, Root()));
                }
                expected = entryHanded;
            }
            QCOMPARE(copy.value(key), expected);
        }
        else
        {
            QJsonObject copiedEntry = copy.value(key).toObject();
            VerifyCopiedByContent(copiedEntry.value(QStringLiteral("texture_file")).toString(),
                                  Expand(copiedFrom, Root()).toString());
            // The file name was checked just above and differs by design. Putting the original
            // name back lets one comparison prove that nothing else in the entry was altered.
            copiedEntry.insert(QStringLiteral("texture_file"), material.value(key)["texture_file"]);
            QCOMPARE(QJsonValue(copiedEntry), material.value(key));
        }
        if (!bFavorite)
        {
            VerifyCopiedByContent(TextureFile(copy, QStringLiteral("normal_texture")),
                                  bSystem ? SystemTextures() + strCompanion : strCompanion);
        }
        // One file for the row's own entry if it is copied, plus one for the companion if there is
        // one. A copied system texture gives 1 + 1 = 2, a refused project path 0 + 1 = 1 and a
        // refused favourite 0 + 0 = 0.
        QCOMPARE(TextureCopies().size(), (copiedFrom.isEmpty() ? 0 : 1) + (bFavorite ? 0 : 1));
        // A refused texture does not hold the material back: it enters the project in every row.
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(1));
        QCOMPARE(ReadAll(Root() + QStringLiteral("/wood.png")), QByteArray(5000, 'w'));
    }

    // Two files with different names but the same 4096 bytes have the same hash and so the same
    // copy name. Both entries of the answer must point to that single file.
    void sameContentSharesOneCopy()
    {
        QVERIFY(WriteBytes(Root() + QStringLiteral("/a.png"), QByteArray(4096, 'x')));
        QVERIFY(WriteBytes(Root() + QStringLiteral("/b.png"), QByteArray(4096, 'x')));
        QJsonObject material;
        material.insert(QStringLiteral("name"), QStringLiteral("Twin"));
        material.insert(QStringLiteral("diffuse_texture"), QJsonObject{{"texture_file", Root() + "/a.png"}});
        material.insert(QStringLiteral("normal_texture"), QJsonObject{{"texture_file", Root() + "/b.png"}});

        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        fixture.Request(kAddRequest, AddRequest(material, QStringLiteral("project")));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        QCOMPARE(TextureFile(copy, QStringLiteral("normal_texture")), TextureFile(copy, "diffuse_texture"));
        VerifyCopiedByContent(TextureFile(copy, QStringLiteral("diffuse_texture")), Root() + "/a.png");
        QCOMPARE(TextureCopies().size(), 1);
    }

    // Both rows block the cache folder with a regular file, once in its own place and once as its
    // parent. No permissions are involved, so the rows also work for root.
    void textureFolderThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("tempDir");
        QTest::newRow("cache folder is a file") << "blocker";
        QTest::newRow("cache folder cannot be made") << "blocker/cache";
    }

    void textureFolderThatCannotBeUsed()
    {
        QFETCH(QString, tempDir);
        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        QVERIFY(WriteBytes(Root() + QStringLiteral("/blocker"), "a file where a folder would go"));
        // Changed only after the dialog is open, so that the add is what meets the blocked folder.
        // The rows can pass only if the copy folder is looked up at the time of the copy; a path
        // remembered from the start would still be usable.
        qputenv("TMPDIR", QFile::encodeName(Root() + QLatin1Char('/') + tempDir));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(Root() + QLatin1Char('/') + tempDir));

        const QJsonObject source = SystemOak();
        fixture.Request(kAddRequest, AddRequest(source, QStringLiteral("system")));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        // Without a copy the host is handed the library's own files by their full paths.
        for (const QString& strKey : {QStringLiteral("diffuse_texture"), QStringLiteral("normal_texture")})
        {
            QJsonObject expected = source.value(strKey).toObject();
            // A full path is expected because the bare name "oak.png" would mean nothing to a host
            // that does not know the library's folder.
            expected.insert(QStringLiteral("texture_file"),
                            QFileInfo(SystemTextures() + TextureFile(source, strKey)).canonicalFilePath());
            QCOMPARE(copy.value(strKey), QJsonValue(expected));
        }
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(1));
        // Not written to the root instead.
        const QString strHash =
            Common::HashFile(SystemTextures() + QStringLiteral("oak.png"), *Common::LoadHashCache());
        // An empty folder text joined with a copy name would give "/<hash>.png". That is the very
        // path looked for here.
        QVERIFY(!QFile::exists(QDir::rootPath() + strHash + QStringLiteral(".png")));
    }

    // Before the configuration the system texture folder is unknown; a bare name must not be
    // read from the working folder instead.
    void systemTextureBeforeTheConfiguration()
    {
        // A decoy under the same name as the system texture. If the bare name were resolved
        // against the working folder, this file would be found and copied.
        QVERIFY(WriteBytes(Root() + QStringLiteral("/work/oak.png"), QByteArray(64, 'o')));
        const QString strOldCurrent = QDir::currentPath();
        QVERIFY(QDir::setCurrent(Root() + QStringLiteral("/work")));
        CDialogFixture fixture;
        // The result is kept instead of being verified at once. A failing QVERIFY returns from the
        // test, and the changed working folder, which belongs to the whole process, would then
        // stay for later tests.
        const bool bOpened = fixture.Open();
        const QJsonObject source = SystemOak();
        fixture.Request(kAddRequest, AddRequest(source, QStringLiteral("system")));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        // Restored before the first check that can leave the function.
        QDir::setCurrent(strOldCurrent);
        QVERIFY(bOpened);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        // Neither read nor handed to the host as a name it would resolve in its own folder.
        QJsonObject expected = source.value(QStringLiteral("diffuse_texture")).toObject();
        expected.remove(QStringLiteral("texture_file"));
        QCOMPARE(copy.value(QStringLiteral("diffuse_texture")), QJsonValue(expected));
        QCOMPARE(TextureCopies(), QStringList());
    }

    // "answered" tells whether the material is added at all, "diffuseCopied" whether its diffuse
    // image comes along. A bad texture name costs just that texture, while a bad library id,
    // material id or cached text stops the whole request.
    void cloudMaterialOfTheSystemLibrary_data()
    {
        QTest::addColumn<QString>("libId");
        QTest::addColumn<QString>("materialId");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("diffuseCopied");
        // The diffuse "texture_file" that the cached "climber" material carries.
        QTest::addColumn<QString>("climberTexture");

        QTest::newRow("mirrored material") << kCloudLib << "cloud-demo-0001" << true << true << QString();
        QTest::newRow("texture name climbing out of the cache")
            << kCloudLib << "climber" << true << false << "../materials/cloud-demo-0001.json";
        QTest::newRow("absolute texture path") << kCloudLib << "climber" << true << false << "/etc/passwd";
        QTest::newRow("texture path into a home")
            << kCloudLib << "climber" << true << false << "/root/.ssh/id_rsa";
        QTest::newRow("texture name with NUL")
            << kCloudLib << "climber" << true << false << QStringLiteral("smoked_oak.png") + QChar(0) + "x";
        // Longer than the 255 bytes that common Linux file systems allow for a name, so no such
        // file can exist in the cache.
        QTest::newRow("over-long texture name")
            << kCloudLib << "climber" << true << false << QString(300, 'a');
        QTest::newRow("texture not in the cache") << kCloudLib << "climber" << true << false << "missing.png";
        // From the cache's "cloud" folder this id leads back to the real library, and the material
        // id in the next row likewise reaches an existing file. The files can be found, so the
        // refusal has to come from the form of the ids.
        QTest::newRow("library id climbing out") << "../cloud/cloud-demo"
                                                 << "cloud-demo-0001" << false << false << QString();
        QTest::newRow("material id climbing out")
            << kCloudLib << "../materials/cloud-demo-0001" << false << false << QString();
        QTest::newRow("material not in the cache")
            << kCloudLib << "cloud-demo-9999" << false << false << QString();
        QTest::newRow("cached text is no object") << kCloudLib << "broken" << false << false << QString();
    }

    // Taken from the cache folder, even though the request carries a material of its own.
    void cloudMaterialOfTheSystemLibrary()
    {
        QFETCH(QString, libId);
        QFETCH(QString, materialId);
        QFETCH(bool, answered);
        QFETCH(bool, diffuseCopied);
        QFETCH(QString, climberTexture);

        MirrorCloudLibrary();
        QJsonObject climber =
            Object(QString::fromUtf8(ReadAll(CloudCache() + "materials/cloud-demo-0001.json")));
        // Only the diffuse entry is replaced, so the climber still has the sample's name and its
        // normal texture. The checks below can thus be the same for both materials.
        climber.insert(QStringLiteral("diffuse_texture"), QJsonObject{{"texture_file", climberTexture}});
        QVERIFY(WriteBytes(CloudCache() + QStringLiteral("materials/climber.json"), Text(climber).toUtf8()));
        QVERIFY(WriteBytes(CloudCache() + QStringLiteral("materials/broken.json"), "[1]"));
        // Read with the row's own id. For an id without a file this is an empty object, which does
        // no harm because such rows return before it is used.
        const QJsonObject cached =
            Object(QString::fromUtf8(ReadAll(CloudCache() + "materials/" + materialId + ".json")));

        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        // The name serves as a marker: the answer must say "Smoked Oak" from the cache, and "From
        // Request" would show that the request's own material was taken.
        const QJsonObject own{{QStringLiteral("id"), QStringLiteral("own")},
                              {QStringLiteral("name"), "From Request"}};
        // A texture the copy goes without is never a silent loss.
        if (answered && !diffuseCopied)
        {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^cloud texture .* not had; diffuse_texture goes"));
        }
        fixture.Request(kAddRequest, AddRequest(own, QStringLiteral("system"), true, libId, materialId));
        if (!answered)
        {
            // A refused request must leave no trace in any of the four places: no answer, no
            // project entry, no call to the host, and no name taken. The name probe comes last
            // because it takes a name itself.
            QVERIFY(NoAnswer(fixture));
            QCOMPARE(fixture.Library().Project()->size(), std::size_t(0));
            QCOMPARE(fixture.Library().m_listCalls, QStringList());
            QCOMPARE(NextFreeName(fixture, QStringLiteral("From Request")), QStringLiteral("From Request"));
            return;
        }
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        QCOMPARE(copy.value(QStringLiteral("name")).toString(), QStringLiteral("Smoked Oak"));
        QVERIFY(IsNewId(copy.value(QStringLiteral("id")).toString()));
        // Compared with the cached file, since the request's material has no category at all.
        QCOMPARE(copy.value(QStringLiteral("category")), cached.value(QStringLiteral("category")));

        // Named by the cloud's own file name, not by content.
        QCOMPARE(TextureFile(copy, QStringLiteral("normal_texture")), CopyFolder() + "/smoked_oak_n.png");
        QCOMPARE(ReadAll(TextureFile(copy, QStringLiteral("normal_texture"))),
                 ReadAll(CloudCache() + QStringLiteral("textures/smoked_oak_n.png")));
        if (diffuseCopied)
        {
            QCOMPARE(TextureFile(copy, QStringLiteral("diffuse_texture")), CopyFolder() + "/smoked_oak.png");
            QCOMPARE(ReadAll(TextureFile(copy, QStringLiteral("diffuse_texture"))),
                     ReadAll(CloudCache() + QStringLiteral("textures/smoked_oak.png")));
        }
        else
        {
            // The server's text is no local path: the entry keeps everything but the file.
            QJsonObject texture = cached.value(QStringLiteral("diffuse_texture")).toObject();
            texture.remove(QStringLiteral("texture_file"));
            QCOMPARE(copy.value(QStringLiteral("diffuse_texture")).toObject(), texture);
        }
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(1));
        // The host is told once, and under the new id from the answer rather than the id in the
        // cache.
        QCOMPARE(fixture.Library().m_listCalls,
                 QStringList{QStringLiteral("changed:") + copy.value(QStringLiteral("id")).toString()});
    }

    // Another library's different image already holds the cloud file's name: the copy goes under
    // its content name and the other image stays.
    void cloudNameTakenByOtherContent()
    {
        MirrorCloudLibrary();
        QVERIFY(!Common::GetProjectTextureDir().isEmpty());
        const QString strTaken = CopyFolder() + QStringLiteral("/smoked_oak.png");
        // The name is occupied before the dialog makes its copy, with text that cannot equal the
        // cloud image.
        QVERIFY(WriteBytes(strTaken, "another library's smoked oak"));
        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        const QJsonObject own{{QStringLiteral("id"), QStringLiteral("own")}, {QStringLiteral("name"), "Own"}};
        fixture.Request(kAddRequest,
                        AddRequest(own, QStringLiteral("system"), true, kCloudLib, "cloud-demo-0001"));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        const QString strCloudFile = CloudCache() + QStringLiteral("textures/smoked_oak.png");
        QCOMPARE(TextureFile(copy, QStringLiteral("diffuse_texture")),
                 CopyFolder() + QLatin1Char('/') + Common::HashFile(strCloudFile, *Common::LoadHashCache()) +
                     QStringLiteral(".png"));
        QCOMPARE(ReadAll(TextureFile(copy, QStringLiteral("diffuse_texture"))), ReadAll(strCloudFile));
        QCOMPARE(ReadAll(strTaken), QByteArray("another library's smoked oak"));
        // The choice is made for each file by itself. This name was free, so the normal texture
        // keeps the cloud's name although its sibling had to take a content name.
        QCOMPARE(TextureFile(copy, QStringLiteral("normal_texture")), CopyFolder() + "/smoked_oak_n.png");
    }

    // Each row misses the condition for a cloud fetch by one detail: the flag is false, the flag
    // is text instead of a boolean, or the library type is not exactly "system".
    void requestMaterialIsCopied_data()
    {
        QTest::addColumn<QJsonValue>("libType");
        QTest::addColumn<QJsonValue>("cloud");
        QTest::addColumn<QString>("textureFile");
        QTest::addColumn<QString>("copiedFrom");

        QTest::newRow("system, not cloud") << QJsonValue("system") << QJsonValue(false) << "oak.png"
                                           << "@sys/oak.png";
        QTest::newRow("cloud flag as the text true")
            << QJsonValue("system") << QJsonValue("true") << "oak.png"
            << "@sys/oak.png";
        QTest::newRow("LibType System with the cloud flag")
            << QJsonValue("System") << QJsonValue(true) << "@root/wood.png"
            << "@root/wood.png";
        QTest::newRow("cloud material of the project")
            << QJsonValue("project") << QJsonValue(true) << "@root/wood.png"
            << "@root/wood.png";
    }

    // Only a cloud material of the library typed exactly "system" is fetched; all else copies the
    // request's own material, with content-named texture copies.
    void requestMaterialIsCopied()
    {
        QFETCH(QJsonValue, libType);
        QFETCH(QJsonValue, cloud);
        QFETCH(QString, textureFile);
        QFETCH(QString, copiedFrom);

        MirrorCloudLibrary();
        QVERIFY(WriteBytes(Root() + QStringLiteral("/wood.png"), QByteArray(5000, 'w')));
        QJsonObject own{{QStringLiteral("id"), QStringLiteral("own")},
                        {QStringLiteral("name"), "From Request"}};
        own.insert(QStringLiteral("diffuse_texture"),
                   Expand(QJsonObject{{"texture_file", textureFile}}, Root()));

        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        // Library id and material id are valid and the cache is filled, so a fetch made by mistake
        // would succeed and betray itself through the name "Smoked Oak".
        fixture.Request(kAddRequest,
                        AddRequest(own, libType, cloud, kCloudLib, QStringLiteral("cloud-demo-0001")));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        QCOMPARE(copy.value(QStringLiteral("name")).toString(), QStringLiteral("From Request"));
        VerifyCopiedByContent(TextureFile(copy, QStringLiteral("diffuse_texture")),
                              Expand(copiedFrom, Root()).toString());
    }

    // Malformed parameters of both request types. An add wraps the material as text under
    // "MaterialJson", so it can fail at two levels; a copy request is the material itself and has
    // just one.
    void quietStops_data()
    {
        QTest::addColumn<QString>("requestType");
        QTest::addColumn<QString>("parameter");

        QJsonObject nested = AddRequest(QJsonObject(), QStringLiteral("project"));
        // Sent as an object where text is required. Its content would be a usable material, so the
        // row shows that the type alone decides.
        nested.insert(QStringLiteral("MaterialJson"), QJsonObject{{"id", "x"}, {"name", "Oak"}});
        QJsonObject missing = AddRequest(QJsonObject(), QStringLiteral("project"));
        missing.remove(QStringLiteral("MaterialJson"));
        QJsonObject array = AddRequest(QJsonObject(), QStringLiteral("project"));
        // This text is valid JSON, but its top level is an array, so it must be stopped after
        // parsing rather than by a parse error.
        array.insert(QStringLiteral("MaterialJson"), QStringLiteral("[{\"name\":\"Oak\"}]"));

        QTest::newRow("add: parameter not JSON") << kAddRequest << "not json";
        QTest::newRow("add: parameter an array") << kAddRequest << "[]";
        QTest::newRow("add: MaterialJson a nested object") << kAddRequest << Text(nested);
        QTest::newRow("add: MaterialJson missing") << kAddRequest << Text(missing);
        QTest::newRow("add: MaterialJson an array") << kAddRequest << Text(array);
        QTest::newRow("copy: parameter not JSON") << kCopyRequest << "not json";
        QTest::newRow("copy: parameter an array") << kCopyRequest << "[{\"name\":\"Oak\"}]";
    }

    void quietStops()
    {
        QFETCH(QString, requestType);
        QFETCH(QString, parameter);
        CDialogFixture fixture;
        QVERIFY(OpenConfigured(fixture));
        fixture.Request(requestType, parameter);
        QVERIFY(NoAnswer(fixture));
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(0));
        QCOMPARE(fixture.Library().m_listCalls, QStringList());
        // Oak is the name found inside the malformed materials. That it is still free shows that
        // the request stopped before any name was registered.
        QCOMPARE(NextFreeName(fixture, QStringLiteral("Oak")), QStringLiteral("Oak"));
        QCOMPARE(TextureCopies(), QStringList());
    }

    void withoutProjectLibrary_data()
    {
        QTest::addColumn<bool>("withMaterialLibrary");
        QTest::newRow("dialog without a material library") << false;
        QTest::newRow("project without its user library") << true;
    }

    // Adding still answers; copying does not; both keep the name taken.
    void withoutProjectLibrary()
    {
        QFETCH(bool, withMaterialLibrary);
        CDialogFixture fixture;
        // Removed before the dialog opens, so it finds no project library from the start.
        // Project() of the fixture is null from here on, as the last check confirms.
        QVERIFY(fixture.Library().GetMaterialManager()->RemoveUserAppearanceLibrary("Customer Library"));
        QVERIFY(OpenConfigured(fixture, withMaterialLibrary));

        const QJsonObject source = SystemOak();
        fixture.Request(kAddRequest, AddRequest(source, QStringLiteral("system")));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject added = AnsweredMaterial(*payload);
        QCOMPARE(added.value(QStringLiteral("name")).toString(), QStringLiteral("Oak"));
        VerifyCopiedByContent(TextureFile(added, QStringLiteral("diffuse_texture")),
                              SystemTextures() + QStringLiteral("oak.png"));

        fixture.Request(kCopyRequest, Text(added));
        // NoAnswer is no use here, because the add has already been answered and the count is not
        // zero. The marker event is sent after the copy request instead, and the count then has to
        // be still 1.
        fixture.Dialog()->SendCustomizedEvent(QStringLiteral("Marker"), QString());
        QVERIFY(fixture.WaitForEvent(QStringLiteral("Marker")));
        QCOMPARE(fixture.EventCount(kAddEvent), 1);

        // The add took Oak and the unanswered copy took Oak_1, so the next free name is Oak_2. A
        // result of Oak_1 would mean that the copy no longer registers its name.
        QCOMPARE(NextFreeName(fixture, QStringLiteral("Oak")), QStringLiteral("Oak_2"));
        QCOMPARE(fixture.Library().m_listCalls, QStringList());
        QVERIFY(!fixture.Library().Project());
    }

    // Three copies in a row. Rounds 0 and 1 copy Oak and give Oak_1 and Oak_2; round 2 copies
    // Oak_1 and gives Oak_3, not Oak_1_1, because the number is counted from the base name.
    void copyingNumbersTheNameAndKeepsTheRest()
    {
        QJsonObject oak;
        oak.insert(QStringLiteral("id"), QStringLiteral("p-oak"));
        oak.insert(QStringLiteral("name"), QStringLiteral("Oak"));
        oak.insert(QStringLiteral("roughness"), 0.4);
        oak.insert(QStringLiteral("vendor_note"), QJsonArray{1, "two", QJsonObject{{"three", 3}}});
        CDialogFixture fixture;
        QVERIFY(fixture.Library().AddMaterial(Text(oak)));
        QVERIFY(OpenConfigured(fixture));

        QStringList listExpectedCalls;
        QJsonObject copyOfCopy;
        const QStringList listNames{QStringLiteral("Oak_1"), QStringLiteral("Oak_2"),
                                    QStringLiteral("Oak_3")};
        for (int i = 0; i < listNames.size(); ++i)
        {
            // The third copies the first copy: the next number of the base name.
            const QJsonObject source = i < 2 ? oak : copyOfCopy;
            fixture.Request(kCopyRequest, Text(source));
            const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
            QVERIFY(payload);
            QVERIFY(payload->value(QStringLiteral("MaterialJson")).isString());
            const QJsonObject copy = AnsweredMaterial(*payload);
            QCOMPARE(copy.value(QStringLiteral("name")).toString(), listNames.at(i));
            const QString strId = copy.value(QStringLiteral("id")).toString();
            QVERIFY(IsNewId(strId));
            // Id and name are the two values allowed to change and were checked above. With the
            // source's values put back, the whole material has to equal its source, nested arrays
            // included.
            QJsonObject rest = copy;
            rest.insert(QStringLiteral("id"), source.value(QStringLiteral("id")));
            rest.insert(QStringLiteral("name"), source.value(QStringLiteral("name")));
            QCOMPARE(rest, source);

            const kvt::CAppearanceInstancePtr pInstance =
                fixture.Library().Project()->FindInstance(strId.toStdString());
            QVERIFY(pInstance);
            QCOMPARE(Object(QString::fromStdString(pInstance->GetJson())), copy);
            listExpectedCalls << QStringLiteral("changed:") + strId;
            if (i == 0)
            {
                // Keeps Oak_1 as the source for the last round.
                copyOfCopy = copy;
            }
        }
        QCOMPARE(fixture.Library().m_listCalls, listExpectedCalls);
        // The original and its three copies.
        QCOMPARE(fixture.Library().Project()->size(), std::size_t(4));
    }

    void sourceMaterialIsUntouched()
    {
        const QString strImage = Root() + QStringLiteral("/images/oak.png");
        const QByteArray baImage(20000, 'o');
        QVERIFY(WriteBytes(strImage, baImage));
        // Taken before the dialog exists. Comparing it later catches a rewrite of the image with
        // the same bytes, which the content check alone would miss.
        const QDateTime modified = QFileInfo(strImage).lastModified();
        QJsonObject oak;
        oak.insert(QStringLiteral("id"), QStringLiteral("p-oak"));
        oak.insert(QStringLiteral("name"), QStringLiteral("Oak"));
        oak.insert(QStringLiteral("diffuse_texture"), QJsonObject{{"texture_file", strImage}});
        CDialogFixture fixture;
        QVERIFY(fixture.Library().AddMaterial(Text(oak)));
        const std::string strSourceJson = fixture.Library().Project()->FindInstance("p-oak")->GetJson();
        QVERIFY(OpenConfigured(fixture));

        fixture.Request(kCopyRequest, Text(oak));
        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        VerifyCopiedByContent(TextureFile(copy, QStringLiteral("diffuse_texture")), strImage);

        // Compared as raw text and not as parsed objects: the stored source must not even be
        // written again in another layout.
        QCOMPARE(fixture.Library().Project()->FindInstance("p-oak")->GetJson(), strSourceJson);
        QCOMPARE(ReadAll(strImage), baImage);
        QCOMPARE(QFileInfo(strImage).lastModified(), modified);
        // The image must still be alone in its folder, so no copy or temporary file may be placed
        // beside the source.
        QCOMPARE(QDir(Root() + QStringLiteral("/images")).entryList(QDir::Files), QStringList{"oak.png"});
        // Oak keeps its registry entry beside the copy's Oak_1.
        QCOMPARE(NextFreeName(fixture, QStringLiteral("Oak")), QStringLiteral("Oak_2"));
    }

    // An image large enough that its copy runs on the operation worker.
    QString LargeImage()
    {
        const QString strPath = Root() + QStringLiteral("/images/large.png");
        QDir().mkpath(QFileInfo(strPath).absolutePath());
        QFile file(strPath);
        if (!file.open(QIODevice::WriteOnly))
        {
            return QString();
        }
        QByteArray baChunk(1024 * 1024, 'x');
        for (int i = 0; i < kLargeImageMb; ++i)
        {
            // Marks each 1 MiB piece with its own number, 0 to 47. The content check would
            // otherwise accept a copy whose pieces were swapped or repeated.
            baChunk[0] = static_cast<char>(i);
            file.write(baChunk);
        }
        return strPath;
    }

    // A project material whose image is large, and the request that copies it.
    static QJsonObject LargeOak(const QString& strImage)
    {
        return {{QStringLiteral("id"), QStringLiteral("p-oak")},
                {QStringLiteral("name"), QStringLiteral("Oak")},
                {QStringLiteral("diffuse_texture"), QJsonObject{{"texture_file", strImage}}}};
    }
    // Shared rows: the tests of a large copy run once through an add and once through a copy
    // request, since both have to behave alike while the worker is busy.
    static void LargeCopyRequests()
    {
        QTest::addColumn<QString>("requestType");
        QTest::newRow("add") << kAddRequest;
        QTest::newRow("copy") << kCopyRequest;
    }
    static QJsonObject LargeCopyParameter(const QString& strRequestType, const QJsonObject& oak)
    {
        // An add wraps the material in its request object with the type "project"; a copy request
        // takes the bare material. The callers turn either into text through the fixture.
        return strRequestType == kAddRequest ? AddRequest(oak, QStringLiteral("project")) : oak;
    }

    void laterRequestsWaitForALargeCopy_data() { LargeCopyRequests(); }

    // A rename that comes while a large copy runs is carried out after it: the copy is named
    // beside the material's old name, and the host hears of the copy first.
    void laterRequestsWaitForALargeCopy()
    {
        QFETCH(QString, requestType);
        const QString strImage = LargeImage();
        QVERIFY(!strImage.isEmpty());
        const QJsonObject oak = LargeOak(strImage);
        CDialogFixture fixture;
        QVERIFY(fixture.Library().AddMaterial(Text(oak)));
        QVERIFY(OpenConfigured(fixture));

        // Nothing is awaited between this request and the rename, so the rename arrives while the
        // 48 MiB copy is under way.
        fixture.Request(requestType, LargeCopyParameter(requestType, oak));
        QJsonObject renamed = oak;
        renamed.insert(QStringLiteral("name"), QStringLiteral("Pine"));
        fixture.Request(QStringLiteral("UpdateProjectMaterial"),
                        QJsonObject{{QStringLiteral("MaterialJson"), Text(renamed)},
                                    {QStringLiteral("PropertyType"), QStringLiteral("name")}});

        const std::optional<QJsonObject> payload = fixture.WaitForEventObject(kAddEvent);
        QVERIFY(payload);
        const QJsonObject copy = AnsweredMaterial(*payload);
        QCOMPARE(copy.value(QStringLiteral("name")).toString(), QStringLiteral("Oak_1"));
        VerifyCopiedByContent(TextureFile(copy, QStringLiteral("diffuse_texture")), strImage);
        // The answer to the copy can arrive before the rename has been carried out, so the second
        // call to the host is waited for. The order is compared once both calls are in the list.
        QTRY_COMPARE(fixture.Library().m_listCalls.size(), 2);
        QCOMPARE(fixture.Library().m_listCalls,
                 (QStringList{QStringLiteral("changed:") + copy.value(QStringLiteral("id")).toString(),
                              QStringLiteral("changed:p-oak")}));
        // Shows that the delayed rename was carried out and not dropped: Pine is taken, so the
        // probe is given Pine_1.
        QCOMPARE(NextFreeName(fixture, QStringLiteral("Pine")), QStringLiteral("Pine_1"));
    }

    // The dialog deleted while a large copy runs: the copy stops, leaves no file, and nothing of
    // the dialog is touched afterwards (the sanitizer build sees any use after the delete).
    void deletedWhileALargeCopyRuns_data() { LargeCopyRequests(); }

    void deletedWhileALargeCopyRuns()
    {
        QFETCH(QString, requestType);
        const QString strImage = LargeImage();
        QVERIFY(!strImage.isEmpty());
        const QJsonObject oak = LargeOak(strImage);
        auto pFixture = std::make_unique<CDialogFixture>();
        QVERIFY(OpenConfigured(*pFixture));
        pFixture->Request(requestType, LargeCopyParameter(requestType, oak));
        // The dialog must still be there when the request has been sent, or the delete below would
        // test nothing.
        QVERIFY(pFixture->Dialog() != nullptr);
        QElapsedTimer timer;
        timer.start();
        // Deleted on the GUI thread while the copy may still be running. The destructor has to
        // stop the worker and wait for it, and the time limit below keeps that wait short.
        delete pFixture->Dialog();
        // Bounded by one piece of the copy, not by the whole image.
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        // The singleton pointer must be cleared by the delete, or the next request for the
        // instance would hand out a dead dialog.
        QCOMPARE(CMaterialLibApplication::GetSingletonInstance(), nullptr);
        // Whatever was queued for the deleted dialog has its turn now.
        QCoreApplication::processEvents();
        // Delivers events that are still posted, so a late result of the worker would show its
        // effects before the checks below.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(pFixture->Library().m_listCalls, QStringList());
        // The listing includes hidden files, so this also shows that the interrupted copy took its
        // partial file away.
        QCOMPARE(TextureCopies(), QStringList());
        QVERIFY(pFixture->Library().Project()->begin() == pFixture->Library().Project()->end());
    }

    // The host deletes the dialog when told of a large copy, with a request waiting behind the
    // copy: the dialog goes cleanly, and the waiting request dies with it.
    void hostDeletesTheDialogWhenToldOfALargeCopy()
    {
        const QString strImage = LargeImage();
        QVERIFY(!strImage.isEmpty());
        // Built by hand instead of with the fixture, because this test needs a host library of its
        // own whose reaction to a change can be set. The order of declaration matters: the view
        // and the library have to outlive the dialog.
        CFakeViewProcess view;
        view.ExpectLaunch();
        CHookedLibrary library;
        // QPointer turns null by itself when the dialog is destroyed, whoever deletes it. The test
        // needs this because the delete comes from inside the host's callback.
        QPointer<CMaterialLibApplication> pDialog(CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("view-arg"), &library, QString(), QString(), QStringLiteral("cache"), QString(),
            nullptr));
        QVERIFY(pDialog);
        QVERIFY(view.WaitForLaunch());
        // Set once the dialog has launched. It deletes the dialog while the dialog's own code is
        // still on the call stack, so that code must not touch its members after telling the host.
        library.m_fnChanged = [&pDialog]() { delete pDialog; };
        const auto hDialog = static_cast<ml::platform::NativeWindowHandle>(pDialog->winId());
        view.SendJson(hDialog, QJsonObject{{QStringLiteral("MessageType"), kCopyRequest},
                                           {QStringLiteral("ParameterStr"), Text(LargeOak(strImage))}});
        // Sent directly after the copy request, so it is waiting when the dialog goes. Its answer
        // would be a ModifyMaterialNameEvent, which the loop at the end looks for.
        view.SendJson(
            hDialog,
            QJsonObject{{QStringLiteral("MessageType"), QStringLiteral("CheckMaterialName")},
                        {QStringLiteral("ParameterStr"),
                         Text(QJsonObject{{QStringLiteral("MaterialName"), QStringLiteral("Late")},
                                          {QStringLiteral("MaterialId"), QStringLiteral("late")}})}});
        // Waits while events are handled, up to 20 seconds, since the large image has to be copied
        // before the host is told at all.
        QTRY_VERIFY_WITH_TIMEOUT(pDialog.isNull(), 20000);
        QCOMPARE(library.m_nChanged, 1);
        QVERIFY(CMaterialLibApplication::GetSingletonInstance() == nullptr);
        // Waiting for this last message first gives an answer to the waiting request time to show
        // up in the log before it is searched.
        QVERIFY(view.WaitForMessageType(QStringLiteral("DeleteWindow")));
        for (const CFakeViewProcess::CMessage& message : view.Received())
        {
            QVERIFY(message.Json().value(QStringLiteral("Parameter1")).toString() !=
                    QLatin1String("ModifyMaterialNameEvent"));
        }
    }

    // The two requests differ in their order, and the view can notice it: an add answers first and
    // then tells the host, a copy tells the host first and then answers. In both, the project
    // already holds the material when the host is told.
    void orderOfEffects_data()
    {
        QTest::addColumn<QString>("requestType");
        QTest::addColumn<bool>("answeredBeforeHostTold");
        QTest::newRow("add answers before adding") << kAddRequest << true;
        QTest::newRow("copy answers after adding") << kCopyRequest << false;
    }

    void orderOfEffects()
    {
        QFETCH(QString, requestType);
        QFETCH(bool, answeredBeforeHostTold);

        CFakeViewProcess view;
        view.ExpectLaunch();
        // Waits for an answer that is due, or briefly for one that must not have left yet.
        COrderWatchingLibrary library(view, answeredBeforeHostTold ? 10000 : 300);
        std::unique_ptr<CMaterialLibApplication> pDialog(CMaterialLibApplication::GetSingletonInstance(
            QStringLiteral("view-arg"), &library, QStringLiteral("token"), QString(), QStringLiteral("cache"),
            QStringLiteral("engine"), nullptr));
        QVERIFY(view.WaitForLaunch());

        QJsonObject oak{{QStringLiteral("id"), QStringLiteral("p-oak")}, {QStringLiteral("name"), "Oak"}};
        // Both rows send the same small material without textures, so no file copy can influence
        // the order.
        const QString strParameter =
            requestType == kAddRequest ? Text(AddRequest(oak, QStringLiteral("project"))) : Text(oak);
        QJsonObject request;
        request.insert(QStringLiteral("MessageType"), requestType);
        request.insert(QStringLiteral("ParameterStr"), strParameter);
        view.SendJson(static_cast<ml::platform::NativeWindowHandle>(pDialog->winId()), request);

        // Handles events until the answer is logged. The dialog's call to the host, with its wait
        // inside COrderWatchingLibrary, runs on this thread during that time.
        QTRY_COMPARE(AnswerCount(view), 1);
        QCOMPARE(library.m_nCalls, 1);
        // Must hold for both request types: a host that looks up the id it has just been given has
        // to find the material.
        QVERIFY(library.m_bHeldWhenTold);
        QCOMPARE(library.m_bAnsweredWhenTold, answeredBeforeHostTold);
    }
};

// Creates a full application object, which the dialog needs because it is a window with a native
// handle.
QTEST_MAIN(TestCopying)
#include "tst_copying.moc"
