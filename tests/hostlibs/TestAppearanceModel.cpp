/*
 * Tests the appearance model from the bottom up: the parser turns JSON text into instances, a
 * library holds instances by id, and a manager holds libraries by name. The Material helper feeds
 * the library and manager tests through the real parser, so a parser fault shows up there as well.
 * The base class hooks and the narrow-to-wide string conversion are checked on their own. The
 * tests share no state; they build the objects they need.
 */
#include "orvane/AppearanceModel.h"
#include "stavel/StdStringTrans.h"

#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

class TestAppearanceModel final : public QObject
{
    Q_OBJECT

private slots:
    void parserAcceptsOnlyMaterials_data();
    void parserAcceptsOnlyMaterials();
    void parserRendersCompactJson();
    void libraryIteratesInIdOrder();
    void libraryAddFindDelete();
    void managerKeepsOneLibraryPerName();
    void baseVirtualsDoNothing();
    void stringToWString_data();
    void stringToWString();
};

namespace
{
// The id and name are pasted into the JSON unescaped, so callers must pass text without quotes or
// backslashes. A text the parser refuses would give a null pointer, which AddInstance turns down.
kvt::CAppearanceInstancePtr Material(const std::string& strId, const std::string& strName = "Oak")
{
    return kvt::CAppearanceParser::AppearanceFromString("{\"id\":\"" + strId + "\",\"name\":\"" + strName +
                                                        "\"}");
}
} // namespace

// A row is accepted when the top level is an object with a non-empty string id and a string name;
// the name may be empty, the id may not. Refused rows leave id and name empty because the test
// stops before it reads them.
void TestAppearanceModel::parserAcceptsOnlyMaterials_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("bAccepted");
    QTest::addColumn<QByteArray>("id");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("id and name") << QByteArray(R"({"id":"a1","name":"Oak"})") << true << QByteArray("a1")
                                 << QByteArray("Oak");
    QTest::newRow("empty name") << QByteArray(R"({"id":"a1","name":""})") << true << QByteArray("a1")
                                << QByteArray("");
    QTest::newRow("nested members kept")
        << QByteArray(
               R"({"id":"a1","name":"Oak","diffuse_texture":{"texture_file":"oak.png","scale":[1,2]}})")
        << true << QByteArray("a1") << QByteArray("Oak");
    QTest::newRow("non-ascii name") << QByteArray(R"({"id":"a1","name":"橡木"})") << true << QByteArray("a1")
                                    << QByteArray("橡木");
    QTest::newRow("missing id") << QByteArray(R"({"name":"Oak"})") << false << QByteArray() << QByteArray();
    QTest::newRow("empty id") << QByteArray(R"({"id":"","name":"Oak"})") << false << QByteArray()
                              << QByteArray();
    QTest::newRow("numeric id") << QByteArray(R"({"id":7,"name":"Oak"})") << false << QByteArray()
                                << QByteArray();
    QTest::newRow("object id") << QByteArray(R"({"id":{"v":"a1"},"name":"Oak"})") << false << QByteArray()
                               << QByteArray();
    QTest::newRow("missing name") << QByteArray(R"({"id":"a1"})") << false << QByteArray() << QByteArray();
    QTest::newRow("non-string name") << QByteArray(R"({"id":"a1","name":3})") << false << QByteArray()
                                     << QByteArray();
    QTest::newRow("null name") << QByteArray(R"({"id":"a1","name":null})") << false << QByteArray()
                               << QByteArray();
    QTest::newRow("array") << QByteArray(R"([{"id":"a1","name":"Oak"}])") << false << QByteArray()
                           << QByteArray();
    QTest::newRow("junk") << QByteArray("not json at all") << false << QByteArray() << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"id":"a1","name":"Oak")") << false << QByteArray()
                               << QByteArray();
    QTest::newRow("empty text") << QByteArray() << false << QByteArray() << QByteArray();
    // Only the top level counts: a valid material one level down does not make its wrapper a
    // material.
    QTest::newRow("material nested in another")
        << QByteArray(R"({"material":{"id":"a1","name":"Oak"}})") << false << QByteArray() << QByteArray();
}

void TestAppearanceModel::parserAcceptsOnlyMaterials()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, bAccepted);
    QFETCH(QByteArray, id);
    QFETCH(QByteArray, name);

    const kvt::CAppearanceInstancePtr pInstance =
        kvt::CAppearanceParser::AppearanceFromString(json.toStdString());
    // A refusal is a null pointer, so the instance may be read only after this check and the early
    // return below.
    QCOMPARE(static_cast<bool>(pInstance), bAccepted);
    if (!bAccepted)
    {
        return;
    }
    QCOMPARE(QByteArray::fromStdString(pInstance->GetId()), id);
    QCOMPARE(QByteArray::fromStdString(pInstance->GetName()), name);
    // What comes back out is the same material, not merely some JSON.
    const std::string strOut = kvt::CAppearanceParser::AppearanceToString(pInstance);
    // Comparing parsed documents ignores spacing and member order, while a lost nested member such
    // as diffuse_texture would still fail.
    QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(strOut)), QJsonDocument::fromJson(json));
}

void TestAppearanceModel::parserRendersCompactJson()
{
    const kvt::CAppearanceInstancePtr pInstance = kvt::CAppearanceParser::AppearanceFromString(
        "{\n  \"id\" : \"a1\",\n  \"name\" : \"Oak\",\n  \"roughness\" : 0.5\n}\n");
    QVERIFY(pInstance);
    const std::string strOut = kvt::CAppearanceParser::AppearanceToString(pInstance);
    QCOMPARE(QByteArray::fromStdString(strOut), QByteArray(R"({"id":"a1","name":"Oak","roughness":0.5})"));
    // A null instance renders as an empty string, which no JSON object can be confused with.
    QCOMPARE(kvt::CAppearanceParser::AppearanceToString(kvt::CAppearanceInstancePtr()), std::string());
}

void TestAppearanceModel::libraryIteratesInIdOrder()
{
    kvt::CAppearanceLibrary library("Customer Library");
    // The ids go in unsorted, so a library that kept insertion order would fail the comparison
    // below.
    for (const char* szId : {"m3", "a9", "m10", "b", "A"})
    {
        QVERIFY(library.AddInstance(Material(szId)));
    }
    std::vector<std::string> vecIds;
    for (const auto& entry : library)
    {
        QCOMPARE(entry.first, entry.second->GetId());
        vecIds.push_back(entry.first);
    }
    // Ids are ordered as text and not as numbers: "A" comes before the lower-case ids, and "m10"
    // before "m3" because '1' is less than '3'.
    QCOMPARE(vecIds, (std::vector<std::string>{"A", "a9", "b", "m10", "m3"}));
    QCOMPARE(library.size(), std::size_t(5));
}

void TestAppearanceModel::libraryAddFindDelete()
{
    kvt::CAppearanceLibrary library("Customer Library");
    const kvt::CAppearanceInstancePtr pOak = Material("a1", "Oak");
    QVERIFY(library.AddInstance(pOak));
    QCOMPARE(library.FindInstance("a1"), pOak);
    QVERIFY(!library.FindInstance("a2"));

    // A second instance under a taken id does not replace the library's own.
    QVERIFY(!library.AddInstance(Material("a1", "Pine")));
    // This compares pointers, not contents: the library must still hold the very instance that was
    // added first.
    QCOMPARE(library.FindInstance("a1"), pOak);
    QVERIFY(!library.AddInstance(kvt::CAppearanceInstancePtr()));
    QCOMPARE(library.size(), std::size_t(1));

    QVERIFY(library.DeleteInstance("a1"));
    QVERIFY(!library.FindInstance("a1"));
    QVERIFY(!library.DeleteInstance("a1"));
    // The caller's pointer outlives the library entry.
    QCOMPARE(pOak->GetName(), std::string("Oak"));
    // Deleting frees the id, so the name refused above is now accepted under it.
    QVERIFY(library.AddInstance(Material("a1", "Pine")));
    QCOMPARE(library.FindInstance("a1")->GetName(), std::string("Pine"));
}

void TestAppearanceModel::managerKeepsOneLibraryPerName()
{
    kvt::CMaterialLibrary materialLibrary;
    kvt::CAppearanceLibraryManager* pManager = materialLibrary.GetMaterialManager();
    QVERIFY(pManager != nullptr);
    QCOMPARE(materialLibrary.GetMaterialManager(), pManager);
    QVERIFY(!pManager->FindUserAppearanceLibrary("Customer Library"));

    const kvt::CAppearanceLibraryPtr pLibrary = pManager->AddUserAppearanceLibrary("Customer Library");
    QVERIFY(pLibrary);
    QCOMPARE(pLibrary->GetName(), std::string("Customer Library"));
    QVERIFY(pLibrary->AddInstance(Material("a1")));
    // Adding a name that exists hands back the library already there, neither null nor a fresh
    // one, so the material added above is not lost.
    QCOMPARE(pManager->AddUserAppearanceLibrary("Customer Library"), pLibrary);
    QCOMPARE(pManager->FindUserAppearanceLibrary("Customer Library"), pLibrary);
    // Library names are matched with case.
    QVERIFY(!pManager->FindUserAppearanceLibrary("customer library"));

    QVERIFY(pManager->RemoveUserAppearanceLibrary("Customer Library"));
    QVERIFY(!pManager->FindUserAppearanceLibrary("Customer Library"));
    QVERIFY(!pManager->RemoveUserAppearanceLibrary("Customer Library"));
}

// The hooks are called through a base reference. The overridden one must reach the derived class,
// which shows it is virtual, and the other two run the base bodies, which must simply return.
void TestAppearanceModel::baseVirtualsDoNothing()
{
    class CRecordingLibrary final : public kvt::CMaterialLibrary
    {
    public:
        void OnMaterialDeleted(const std::wstring& strId) override { m_vecDeleted.push_back(strId); }
        std::vector<std::wstring> m_vecDeleted;
    };
    CRecordingLibrary library;
    kvt::CMaterialLibrary& base = library;
    base.OnMaterialChanged(L"a1");
    base.OnLibraryReloaded(L"Customer Library");
    base.OnMaterialDeleted(L"a1");
    QCOMPARE(library.m_vecDeleted, std::vector<std::wstring>{L"a1"});
}

void TestAppearanceModel::stringToWString_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii id") << QByteArray("0123456789abcdef") << QStringLiteral("0123456789abcdef");
    QTest::newRow("utf-8") << QByteArray("橡木") << QString::fromUtf8("橡木");
    // The byte 0xFF cannot occur in UTF-8 and must come out as one U+FFFD, written here as ef bf
    // bd. The literals are split because a hex escape would otherwise take the following 'b' as
    // another digit.
    QTest::newRow("invalid byte") << QByteArray("a\xff"
                                                "b")
                                  << QString::fromUtf8("a\xef\xbf\xbd"
                                                       "b");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestAppearanceModel::stringToWString()
{
    QFETCH(QByteArray, local);
    QFETCH(QString, expected);
    if (qEnvironmentVariableIsSet("MATERIALLIB_TEST_WINE"))
    {
        // The expected failure is tied to this one row, and Continue lets the comparison run.
        // Should the row pass under Wine after all, QtTest reports that as a failure.
        QEXPECT_FAIL("invalid byte", "Wine drops an invalid byte where Windows puts U+FFFD", Continue);
    }
    QCOMPARE(QString::fromStdWString(kvt::StdStringTrans::StringToWString(local.toStdString())), expected);
}

QTEST_APPLESS_MAIN(TestAppearanceModel)
#include "TestAppearanceModel.moc"
