// The configuration handshake through the fake view: the payload's members and rendering, the
// project library text and the names it registers, and the system library file, read by host
// programs that run from folders of their own.

#include "DialogFixture.h"

#include <memory>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <quillon/Common.h>

namespace
{
// Compared character by character, spaces included. The tests build the expected text as kHead,
// the instances joined by commas, and "]}", so an empty project gives kHead + "]}".
const QString kHead =
    QStringLiteral(R"({ "name" : "Customer Library", "id" : "Customer Library", "instances" : [)");

// The id and name are kept apart from the JSON text so that a case can let them disagree, which
// shows which of the two the dialog goes by.
struct CMaterial
{
    std::string strId;
    std::string strName;
    std::string strJson;
};
using CMaterials = QVector<CMaterial>;

// Works on the fixture's library alone, so it can run before Open() as well as between two
// handshakes.
void AddMaterials(CDialogFixture& fixture, const CMaterials& vecMaterials)
{
    for (const CMaterial& material : vecMaterials)
    {
        // Built directly: the parser would refuse the texts that some cases need.
        fixture.Library().Project()->AddInstance(
            std::make_shared<kvt::CAppearanceInstance>(material.strId, material.strName, material.strJson));
    }
}

// The fake view keeps what it received, so after several handshakes the newest configuration is
// the last match. Without a match the result is an empty array.
QByteArray LastConfigurationMessage(CDialogFixture& fixture)
{
    QByteArray baLast;
    for (const CFakeViewProcess::CMessage& message : fixture.View().Received())
    {
        if (message.Json().value(QStringLiteral("Parameter1")).toString() ==
            QLatin1String("ConfigMaterialLibViewEvent"))
        {
            baLast = message.baBytes;
        }
    }
    return baLast;
}

// Asks for the configuration as the view does; the bytes of the message that came back.
QByteArray Handshake(CDialogFixture& fixture)
{
    if (fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt) != 1 ||
        !fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent")))
    {
        // The empty array passes on the failure: ReadPayload turns it into an empty object, and
        // VerifyMembers then fails on the missing keys.
        return QByteArray();
    }
    return LastConfigurationMessage(fixture);
}

// Checks the message and its payload as the view reads them, and returns the payload.
QJsonObject ReadPayload(const QByteArray& baMessage)
{
    const QJsonObject message = QJsonDocument::fromJson(baMessage).object();
    // Rendered compact as QJsonDocument renders it: parsing and rendering again gives the same bytes.
    if (message.value(QStringLiteral("MessageType")).toString() != QLatin1String("SendCustomizedEvent") ||
        Common::QJsonObjectToQString(message).toUtf8() != baMessage)
    {
        qWarning("message not as rendered by QJsonDocument: %s", baMessage.left(200).constData());
        return QJsonObject();
    }
    // The payload is JSON text inside a JSON string, so it needs a parse of its own after the
    // message has been parsed.
    const QByteArray baPayload = message.value(QStringLiteral("Parameter2")).toString().toUtf8();
    const QJsonObject payload = QJsonDocument::fromJson(baPayload).object();
    // Compact JSON writes a line break inside a string as an escape, so a raw one means indented
    // output. Since QJsonObject keeps its keys sorted, the comparison of the rendered bytes also
    // fixes the order of the members.
    if (baPayload.contains('\n') || QJsonDocument(payload).toJson(QJsonDocument::Compact) != baPayload)
    {
        qWarning("payload not compact: %s", baPayload.left(200).constData());
        return QJsonObject();
    }
    return payload;
}

// The payload must have exactly these eight members, so a new one has to be added here too. A
// failing QCOMPARE leaves this helper but not the calling test, which goes on to its own checks
// even though the failure is recorded.
void VerifyMembers(const QJsonObject& payload)
{
    QStringList listKeys = payload.keys();
    listKeys.sort();
    QCOMPARE(listKeys, QStringList({"ApplyBtnStatus", "CacheDir", "EngineType", "LibIdList", "ProJsonString",
                                    "SysJsonString", "TexturePath", "UserToken"}));
    for (const QString& strKey : listKeys)
    {
        // ApplyBtnStatus is the one boolean; the libraries travel as strings holding their text,
        // not as nested objects.
        QCOMPARE(payload.value(strKey).type(),
                 strKey == QLatin1String("ApplyBtnStatus") ? QJsonValue::Bool : QJsonValue::String);
    }
}

// Asks the dialog whether a name is free and returns the name it grants: the same name if free,
// another if it is registered. The counter gives every probe its own id (probe-1, probe-2), so no
// probe speaks for a material that an earlier one introduced.
QString Probe(CDialogFixture& fixture, const QString& strName)
{
    static int nProbe = 0;
    QJsonObject parameter;
    parameter.insert(QStringLiteral("MaterialId"), QStringLiteral("probe-%1").arg(++nProbe));
    parameter.insert(QStringLiteral("MaterialName"), strName);
    fixture.Request(QStringLiteral("CheckMaterialName"), parameter);
    const std::optional<QJsonObject> answer =
        fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"));
    return answer ? answer->value(QStringLiteral("MaterialName")).toString() : QStringLiteral("<no answer>");
}

// A copy of the host program in a folder of its own, with that folder's MaterialLocal/.
class CHost final
{
public:
    bool Prepare()
    {
        const QString strSource = qEnvironmentVariable("MATERIALLIB_TEST_BIN") + "/materiallib-confighost";
        // The canonical path is needed because tests compare Folder() with the path the host
        // reports for its own executable, and a symbolic link in the temporary path would make the
        // two differ.
        m_strFolder = QFileInfo(m_dir.path()).canonicalFilePath();
        const QString strProgram = m_strFolder + "/materiallib-confighost";
        // Creates the library's folder but no library file, so a host started right after this
        // finds none. The program is copied because a process takes its executable folder from
        // where it was started.
        return QDir(m_strFolder).mkpath("MaterialLocal") && QFile::copy(strSource, strProgram) &&
               QFile::setPermissions(strProgram, QFile::ReadOwner | QFile::ExeOwner);
    }

    QString Folder() const { return m_strFolder; }
    QString LibraryPath() const { return m_strFolder + "/MaterialLocal/SystemMaterials.mlib"; }

    // Needs the folder made by Prepare(). Truncating leaves no tail of a longer earlier content,
    // and the file is closed on return, so the host's next read sees all of it.
    bool WriteLibrary(const QByteArray& baContent)
    {
        QFile file(LibraryPath());
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(baContent) == baContent.size();
    }

    bool Start()
    {
        // Standard error goes to the test's own output, which keeps standard output for the reply
        // lines and makes the host's warnings visible.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(m_strFolder + "/materiallib-confighost", QStringList());
        return m_process.waitForStarted(10000);
    }

    // The message of the next handshake; empty when none came.
    QByteArray Handshake()
    {
        m_process.write("handshake\n");
        QDeadlineTimer deadline(30000);
        // Waits for a whole line, since a long base64 reply can arrive in several pieces. The
        // short waits of 100 ms let the loop notice soon that the host has ended, and the deadline
        // limits the total to 30 seconds.
        while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() == QProcess::Running)
        {
            m_process.waitForReadyRead(100);
        }
        const QByteArray baLine = m_process.readLine().trimmed();
        // Six characters are the length of "EVENT " with its space. The replies "NONE" and
        // "NOVIEW", or no line at all, give an empty array.
        return baLine.startsWith("EVENT ") ? QByteArray::fromBase64(baLine.mid(6)) : QByteArray();
    }

    ~CHost()
    {
        // End of input ends the host's read loop, so it normally exits by itself; it is killed
        // only if that takes more than ten seconds.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
        {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

private:
    // Declared before the process and therefore destroyed after it: the folder is removed once the
    // program running from it is gone.
    QTemporaryDir m_dir;
    QString m_strFolder;
    QProcess m_process;
};
} // namespace

// addColumn and QFETCH pass values through Qt's meta-type system, which has to know these types.
// The macro must stand outside the unnamed namespace.
Q_DECLARE_METATYPE(CMaterials)
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class TestConfiguration final : public QObject
{
    Q_OBJECT

private slots:
    void payloadCarriesTheConfiguration_data()
    {
        QTest::addColumn<bool>("applyButton");
        QTest::newRow("apply button shown") << true;
        QTest::newRow("apply button hidden") << false;
    }

    void payloadCarriesTheConfiguration()
    {
        QFETCH(bool, applyButton);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        fixture.Dialog()->SetApplyBtnStatus(applyButton);
        const QJsonObject payload = ReadPayload(Handshake(fixture));
        VerifyMembers(payload);
        // The default is the opposite of the expected value, so a missing or non-boolean member
        // fails instead of passing by chance.
        QCOMPARE(payload.value("ApplyBtnStatus").toBool(!applyButton), applyButton);
        QCOMPARE(payload.value("UserToken").toString(), QStringLiteral("token"));
        QCOMPARE(payload.value("LibIdList").toString(), QStringLiteral("libA,libB"));
        QCOMPARE(payload.value("EngineType").toString(), QStringLiteral("engine"));
        QCOMPARE(payload.value("CacheDir").toString(), Common::GetMaterialLocalDir() + "cache/");

        // The sample system library beside the test, as its text.
        const QString strFolder = QCoreApplication::applicationDirPath();
        QCOMPARE(payload.value("TexturePath").toString(), strFolder + "/MaterialLocal/textures/");
        QFile library(strFolder + "/MaterialLocal/SystemMaterials.mlib");
        QVERIFY(library.open(QIODevice::ReadOnly));
        const QString strSystem = payload.value("SysJsonString").toString();
        QCOMPARE(strSystem, QString::fromLocal8Bit(library.readAll()));
        // Makes sure the sample holds a real library, so the comparison before it was not between
        // two empty texts.
        QVERIFY(QJsonDocument::fromJson(strSystem.toUtf8()).object().value("instances").isArray());
        QCOMPARE(payload.value("ProJsonString").toString(), kHead + "]}");
    }

    void projectLibraryText_data()
    {
        QTest::addColumn<CMaterials>("materials");
        QTest::addColumn<QString>("instances");
        QTest::newRow("no materials") << CMaterials() << QString();
        QTest::newRow("one material, no comma")
            << CMaterials{{"m1", "Oak", R"({"id":"m1","name":"Oak"})"}} << R"({"id":"m1","name":"Oak"})";
        // Added as b, a, c and expected as a, b, c: the order comes from the ids.
        QTest::newRow("in id order, not in order of adding")
            << CMaterials{{"b", "B", R"({"id":"b","name":"B"})"},
                          {"a", "A", R"({"id":"a","name":"A"})"},
                          {"c", "C", R"({"id":"c","name":"C"})"}}
            << R"({"id":"a","name":"A"},{"id":"b","name":"B"},{"id":"c","name":"C"})";
        // The spaces and the line break inside the material's text survive, so it is not parsed
        // and rendered again. In the payload the break is escaped, which is why ReadPayload still
        // finds no raw one.
        QTest::newRow("texts inserted as they come")
            << CMaterials{{"x", "\xe6\x9c\xa8", "{ \"id\" : \"x\",\n  \"name\" : \"\xe6\x9c\xa8\" }"}}
            << QString::fromLocal8Bit("{ \"id\" : \"x\",\n  \"name\" : \"\xe6\x9c\xa8\" }");
        // The project text as a whole is then no valid JSON, but it travels as a string and leaves
        // the payload itself valid.
        QTest::newRow("a text that is no JSON is carried all the same")
            << CMaterials{{"a", "Oak", R"({"id":"a","name":"Oak"})"}, {"b", "Bad", "not json {"}}
            << R"({"id":"a","name":"Oak"},not json {)";
    }

    void projectLibraryText()
    {
        QFETCH(CMaterials, materials);
        QFETCH(QString, instances);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        AddMaterials(fixture, materials);
        const QJsonObject payload = ReadPayload(Handshake(fixture));
        VerifyMembers(payload);
        // The comma is part of the row's expected text: one material has none, three materials
        // have two.
        QCOMPARE(payload.value("ProJsonString").toString(), kHead + instances + "]}");
        // An unchanged project gives the same text again.
        QCOMPARE(ReadPayload(Handshake(fixture)).value("ProJsonString").toString(), kHead + instances + "]}");
    }

    void projectWithoutItsLibrary_data()
    {
        QTest::addColumn<bool>("withMaterialLibrary");
        QTest::newRow("no material library, so no manager") << false;
        QTest::newRow("no Customer Library in the manager") << true;
    }

    void projectWithoutItsLibrary()
    {
        QFETCH(bool, withMaterialLibrary);
        CDialogFixture fixture;
        // A material is present in both cases, so the empty list expected below shows that the
        // project library was not reached, rather than that it had no content.
        AddMaterials(fixture, {{"m1", "Oak", R"({"id":"m1","name":"Oak"})"}});
        if (withMaterialLibrary)
        {
            fixture.Library().GetMaterialManager()->RemoveUserAppearanceLibrary("Customer Library");
        }
        QVERIFY(fixture.Open(std::nullopt, withMaterialLibrary));
        const QJsonObject payload = ReadPayload(Handshake(fixture));
        VerifyMembers(payload);
        QCOMPARE(payload.value("ProJsonString").toString(), kHead + "]}");
        // Nothing was sent, so nothing was registered and the name is still free.
        QCOMPARE(Probe(fixture, "Oak"), QStringLiteral("Oak"));
    }

    // Which names the handshake registers, seen through the name check: a registered name is
    // granted under another name, a free one as asked.
    void registersTheProjectsNames_data()
    {
        QTest::addColumn<CMaterials>("materials");
        QTest::addColumn<QStringList>("taken");
        QTest::addColumn<QStringList>("free");
        QTest::newRow("names of the materials") << CMaterials{{"m1", "Oak", R"({"id":"m1","name":"Oak"})"},
                                                              {"m2", "Ash", R"({"id":"m2","name":"Ash"})"}}
                                                << QStringList{"Oak", "Ash"} << QStringList{"Elm", ""};
        // The registry takes each instance's own id and name; its text is not read for them.
        QTest::newRow("the name as the instance has it, not as its text has it")
            << CMaterials{{"m1", "Instance", R"({"id":"m1","name":"Text"})"}} << QStringList{"Instance"}
            << QStringList{"Text"};
        QTest::newRow("a text without a name or id: the instance's")
            << CMaterials{{"m1", "Oak", R"({"id":"m1"})"}, {"m2", "Pine", R"({"name":"Fir"})"}}
            << QStringList{"Oak", "Pine"} << QStringList{"", "Fir"};
        QTest::newRow("texts that are no objects: the instances' names")
            << CMaterials{{"m1", "Elm", "5"}, {"m2", "Yew", R"([{"id":"q","name":"Nested"}])"}}
            << QStringList{"Elm", "Yew"} << QStringList{"Nested"};
        QTest::newRow("a project text that is no JSON: the instances' names")
            << CMaterials{{"a", "Oak", R"({"id":"a","name":"Oak"})"},
                          {"b", "Bad", R"({"id":"b","name":"Bad")"}}
            << QStringList{"Oak", "Bad"} << QStringList{"Elm"};
    }

    void registersTheProjectsNames()
    {
        QFETCH(CMaterials, materials);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, free);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        AddMaterials(fixture, materials);
        QVERIFY(!Handshake(fixture).isEmpty());
        for (const QString& strName : free)
        {
            QCOMPARE(Probe(fixture, strName), strName);
        }
        for (const QString& strName : taken)
        {
            QVERIFY2(Probe(fixture, strName) != strName, qPrintable(strName));
        }
    }

    // The view builds its lists from the configuration first; the favourites go into them, and a
    // name check asked at once is answered after both.
    void handshakeEventsComeInOrder_data()
    {
        QTest::addColumn<int>("materials");
        QTest::newRow("small project") << 3;
        QTest::newRow("project whose text takes a while") << 20000;
    }

    void handshakeEventsComeInOrder()
    {
        QFETCH(int, materials);
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        CMaterials vecMaterials;
        for (int nIndex = 0; nIndex < materials; ++nIndex)
        {
            const std::string strId = "m" + std::to_string(nIndex);
            const std::string strName = "Oak " + std::to_string(nIndex);
            vecMaterials.push_back(
                {strId, strName, "{\"id\":\"" + strId + "\",\"name\":\"" + strName + "\"}"});
        }
        AddMaterials(fixture, vecMaterials);
        QJsonObject check;
        check.insert(QStringLiteral("MaterialId"), QStringLiteral("new"));
        // The last material's name: filed last when the project's names are filed in slices.
        const QString strLast = QStringLiteral("Oak %1").arg(materials - 1);
        check.insert(QStringLiteral("MaterialName"), strLast);
        const QStringList listWanted = {"ConfigMaterialLibViewEvent", "ConfigFavoriteLibraryEvent",
                                        "ModifyMaterialNameEvent"};
        for (int nRound = 1; nRound <= 2; ++nRound)
        {
            QCOMPARE(fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt),
                     std::optional<std::int64_t>(1));
            QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"), check),
                     std::optional<std::int64_t>(1));
            const std::optional<QJsonObject> answer =
                fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"), 30000);
            QVERIFY(answer);
            // The project's names were in the registry for the check.
            QVERIFY(answer->value("MaterialName").toString().startsWith(strLast + QLatin1Char('_')));
            QStringList listEvents;
            for (const CFakeViewProcess::CMessage& message : fixture.View().Received())
            {
                const QString strEvent = message.Json().value(QStringLiteral("Parameter1")).toString();
                if (listWanted.contains(strEvent))
                {
                    listEvents << strEvent;
                }
            }
            QStringList listExpected;
            for (int nDone = 0; nDone < nRound; ++nDone)
            {
                listExpected << listWanted;
            }
            QCOMPARE(listEvents, listExpected);
        }
    }

    // A large project's names are filed in slices between other events; once the view has the
    // handshake, every one of them is taken, and a later handshake's edits replace them.
    void largeProjectsNamesAreAllFiled()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        CMaterials vecMaterials;
        for (int nIndex = 0; nIndex < 10000; ++nIndex)
        {
            const std::string strId = "m" + std::to_string(100000 + nIndex);
            const std::string strName = "Ash " + std::to_string(nIndex);
            vecMaterials.push_back({strId, strName, "{}"});
        }
        AddMaterials(fixture, vecMaterials);
        QVERIFY(!Handshake(fixture).isEmpty());
        // The slices are filed while the fixture waits for the favourites.
        QVERIFY(fixture.WaitForEvent(QStringLiteral("ConfigFavoriteLibraryEvent")));
        for (const QString& strName :
             {QStringLiteral("Ash 0"), QStringLiteral("Ash 5000"), QStringLiteral("Ash 9999")})
        {
            QVERIFY2(Probe(fixture, strName) != strName, qPrintable(strName));
        }
        QVERIFY(fixture.Library().Project()->DeleteInstance("m109999"));
        AddMaterials(fixture, {{"m109999", "Elm", "{}"}});
        QVERIFY(!Handshake(fixture).isEmpty());
        QCOMPARE(Probe(fixture, "Ash 9999"), QStringLiteral("Ash 9999"));
        QVERIFY(Probe(fixture, "Elm") != QLatin1String("Elm"));
    }

    void secondHandshakeRefreshesTheRegistry()
    {
        CDialogFixture fixture;
        QVERIFY(fixture.Open());
        AddMaterials(fixture, {{"m1", "Oak", R"({"id":"m1","name":"Oak"})"},
                               {"m2", "Ash", R"({"id":"m2","name":"Ash"})"}});
        QVERIFY(!Handshake(fixture).isEmpty());

        // The host renames m1 and removes m2.
        const kvt::CAppearanceLibraryPtr pProject = fixture.Library().Project();
        // Deleting m1 and adding it again with another name stands for a rename, because the id
        // stays the same. m2 is deleted and not replaced.
        pProject->DeleteInstance("m1");
        pProject->DeleteInstance("m2");
        AddMaterials(fixture, {{"m1", "Birch", R"({"id":"m1","name":"Birch"})"}});
        const QJsonObject payload = ReadPayload(Handshake(fixture));
        QCOMPARE(payload.value("ProJsonString").toString(), kHead + R"({"id":"m1","name":"Birch"}]})");

        // The second handshake stores Birch under m1 in place of Oak, so Oak is free and Birch
        // taken. No entry for m2 arrives, so its old name Ash stays registered.
        QCOMPARE(Probe(fixture, "Oak"), QStringLiteral("Oak"));
        QVERIFY(Probe(fixture, "Birch") != QLatin1String("Birch"));
        // The registry is not cleared: the removed material keeps its name.
        QVERIFY(Probe(fixture, "Ash") != QLatin1String("Ash"));
    }

    // The host goes on editing while the message waits its turn: what is sent, and registered, is
    // the library as it was when the view asked.
    void hostEditsAfterTheRequestStayOutOfIt()
    {
        CDialogFixture fixture;
        // Each message holds the sender until the view has handled it, half a second later.
        QVERIFY(fixture.Open(std::nullopt, true, QStringLiteral("slow"), 500));
        AddMaterials(fixture, {{"m1", "Oak", R"({"id":"m1","name":"Oak"})"}});
        // This request comes first to keep the sender busy: its answer occupies the view for half
        // a second, and the configuration asked for next has to wait behind it.
        QJsonObject check;
        check.insert(QStringLiteral("MaterialId"), QStringLiteral("first"));
        check.insert(QStringLiteral("MaterialName"), QStringLiteral("Pine"));
        QCOMPARE(fixture.Request(QStringLiteral("CheckMaterialName"), check), std::optional<std::int64_t>(1));
        QCOMPARE(fixture.Request(QStringLiteral("RequestConfigurationInfo"), std::nullopt),
                 std::optional<std::int64_t>(1));
        const kvt::CAppearanceLibraryPtr pProject = fixture.Library().Project();
        // The edits follow directly on the request, while its message still waits. If the text
        // were built at sending time, it would contain Ash instead of Oak.
        QVERIFY(pProject->DeleteInstance("m1"));
        AddMaterials(fixture, {{"m2", "Ash", R"({"id":"m2","name":"Ash"})"}});

        QVERIFY(fixture.WaitForEvent(QStringLiteral("ConfigMaterialLibViewEvent"), 20000));
        // Reads the message that has already arrived; calling Handshake() here would ask again and
        // get the edited library.
        const QJsonObject payload = ReadPayload(LastConfigurationMessage(fixture));
        QCOMPARE(payload.value("ProJsonString").toString(), kHead + R"({"id":"m1","name":"Oak"}]})");
        QVERIFY(fixture.WaitForEventObject(QStringLiteral("ModifyMaterialNameEvent"))); // "first"'s answer
        // The registry matches the text that was sent: Oak is taken although the project no longer
        // has it, and Ash is free although the project does.
        QVERIFY(Probe(fixture, "Oak") != QLatin1String("Oak"));
        QCOMPARE(Probe(fixture, "Ash"), QStringLiteral("Ash"));
    }

    void systemLibraryFile_data()
    {
        // An optional without a value means that no file is written, which differs from an empty
        // file, though both are expected to give an empty text.
        QTest::addColumn<std::optional<QByteArray>>("content");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << std::optional<QByteArray>() << QString();
        QTest::newRow("empty") << std::optional<QByteArray>("") << QString();
        QTest::newRow("one byte") << std::optional<QByteArray>("x") << QStringLiteral("x");
        // The length 15 is given explicitly, as 7 + 1 + 7 bytes, because a plain C string would
        // end at the zero byte. The expected text is the seven characters before it.
        QTest::newRow("zero byte ends the text")
            << std::optional<QByteArray>(QByteArray("{\"a\":1}\0{\"b\":2}", 15))
            << QStringLiteral("{\"a\":1}");
        QTest::newRow("zero byte first") << std::optional<QByteArray>(QByteArray("\0{}", 3)) << QString();
        // Broken on purpose, with control characters and a CR LF pair, so a parse, a clean-up or a
        // line-end conversion on the way would change the text.
        const QByteArray baBroken("{\"instances\": [ \\ \" \x01\x7f\r\n\t}}}");
        QTest::newRow("no JSON, passed on unchanged")
            << std::optional<QByteArray>(baBroken) << QString::fromLocal8Bit(baBroken);
        // Contains bytes that are not valid UTF-8. The expected text is produced by the same local
        // 8-bit decoding, so the row does not depend on one particular locale.
        const QByteArray baWide("{\"name\":\"\xe6\x9c\xa8 \xff\xfe\"}");
        QTest::newRow("decoded with the local 8-bit encoding")
            << std::optional<QByteArray>(baWide) << QString::fromLocal8Bit(baWide);
    }

    void systemLibraryFile()
    {
        QFETCH(std::optional<QByteArray>, content);
        QFETCH(QString, text);
        CHost host;
        QVERIFY(host.Prepare());
        // Without content the file stays absent, since Prepare() creates just its folder.
        if (content)
        {
            QVERIFY(host.WriteLibrary(*content));
        }
        QVERIFY(host.Start());
        const QJsonObject payload = ReadPayload(host.Handshake());
        VerifyMembers(payload);
        QCOMPARE(payload.value("SysJsonString").toString(), text);
        // The folder of the host program, not that of the dialog's library.
        QCOMPARE(payload.value("TexturePath").toString(), host.Folder() + "/MaterialLocal/textures/");
    }

    // One host process serves all four handshakes while the file goes from missing to v 1, to v 2
    // and to unreadable. A text kept from an earlier handshake would show up as a wrong value at
    // the next step.
    void systemLibraryIsReadAtEveryHandshake()
    {
        CHost host;
        QVERIFY(host.Prepare());
        QVERIFY(host.Start());
        QCOMPARE(ReadPayload(host.Handshake()).value("SysJsonString").toString(), QString());
        QVERIFY(host.WriteLibrary("{\"v\":1}"));
        QCOMPARE(ReadPayload(host.Handshake()).value("SysJsonString").toString(),
                 QStringLiteral("{\"v\":1}"));
        QVERIFY(host.WriteLibrary("{\"v\":2}"));
        QCOMPARE(ReadPayload(host.Handshake()).value("SysJsonString").toString(),
                 QStringLiteral("{\"v\":2}"));
        // A folder in the file's place cannot be read: the text is empty again.
        QVERIFY(QFile::remove(host.LibraryPath()) && QDir().mkpath(host.LibraryPath()));
        const QJsonObject payload = ReadPayload(host.Handshake());
        VerifyMembers(payload);
        QCOMPARE(payload.value("SysJsonString").toString(), QString());
    }

    void systemLibraryPastTheFrameLimitIsLeftOut()
    {
        // Sparse, so the test costs no disk: the dialog must know from the size alone.
        CHost host;
        QVERIFY(host.Prepare());
        QFile file(host.LibraryPath());
        // Writes the nine bytes of {"big":1} and then extends the file to 257 MiB, where the added
        // part reads as zeros. Since a zero byte ends the text, a dialog that did read the file
        // would send {"big":1}; the empty text expected below therefore shows that the file was
        // left out.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("{\"big\":1}") == 9 &&
                file.resize(257ll << 20));
        file.close();
        QVERIFY(host.Start());
        const QJsonObject payload = ReadPayload(host.Handshake());
        VerifyMembers(payload);
        QCOMPARE(payload.value("SysJsonString").toString(), QString());
        // Only the library's text is dropped; the message still arrives with its other members.
        QCOMPARE(payload.value("TexturePath").toString(), host.Folder() + "/MaterialLocal/textures/");
        // The next handshake with a file that fits carries it again.
        QVERIFY(host.WriteLibrary("{\"v\":1}"));
        QCOMPARE(ReadPayload(host.Handshake()).value("SysJsonString").toString(),
                 QStringLiteral("{\"v\":1}"));
    }
};

// Creates the application object that the dialog opened by the fixture needs, before any test
// function runs.
QTEST_MAIN(TestConfiguration)
#include "tst_Configuration.moc"
