#include "CLibraryView.h"
#include "CMaterialModel.h"
#include "CPreviewCache.h"
#include "MaterialLook.h"
#include "SampleFixture.h"
#include "ScriptLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QListView>
#include <QListWidget>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace ml::view;

namespace
{
QByteArray EventMessage(const QString& strEvent, const QJsonObject& jsonPayload)
{
    const QJsonObject jsonMessage{
        {QStringLiteral("MessageType"), QStringLiteral("SendCustomizedEvent")},
        {QStringLiteral("Parameter1"), strEvent},
        {QStringLiteral("Parameter2"),
         QString::fromUtf8(QJsonDocument(jsonPayload).toJson(QJsonDocument::Compact))}};
    return QJsonDocument(jsonMessage).toJson(QJsonDocument::Compact);
}

QString MaterialText(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

QStringList LibraryTitles(CLibraryView& view)
{
    QStringList listTitles;
    auto* pList = view.findChild<QListWidget*>(QStringLiteral("libraries"));
    for (int i = 0; i < pList->count(); ++i)
    {
        listTitles << pList->item(i)->text();
    }
    return listTitles;
}
} // namespace

class TestViewUnits final : public QObject
{
    Q_OBJECT

private slots:
    void parseScriptLine_data();
    void parseScriptLine();
    void readLook_data();
    void readLook();
    void resolveTexturePath_data();
    void resolveTexturePath();
    void loadScaledCropsAndRefusesHugeImages();
    void modelKeepsOnlyMaterialsWithIds();
    void searchFilters_data();
    void searchFilters();
    void eventsChangeTheProject();
    void cloudLibrariesFromTheCache();
};

void TestViewUnits::parseScriptLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    const auto row = [](const char* szName, const char* szLine, bool bOk, EScriptCommand eCommand,
                        const char* szLibrary = "", const char* szMaterial = "", const char* szText = "") {
        QTest::newRow(szName) << QString::fromUtf8(szLine) << bOk << int(eCommand)
                              << QString::fromUtf8(szLibrary) << QString::fromUtf8(szMaterial)
                              << QString::fromUtf8(szText);
    };
    row("comment", "  # a comment", true, EScriptCommand::Skip);
    row("blank", "   ", true, EScriptCommand::Skip);
    row("add system, one word", "add system Oak", true, EScriptCommand::Add, "system", "Oak");
    row("add with quoted Chinese name", "add system \"橡木 Oak\"", true, EScriptCommand::Add, "system",
        "橡木 Oak");
    row("add from a cloud library", "add cloud:demo \"Cloud Slate\"", true, EScriptCommand::Add, "cloud:demo",
        "Cloud Slate");
    row("add from the project is no add", "add project Oak", false, EScriptCommand::Skip);
    row("name with blanks needs quotes", "add system Red Brick", false, EScriptCommand::Skip);
    row("unclosed quote", "add system \"Red Brick", false, EScriptCommand::Skip);
    row("favourite of a favourite is refused", "favorite favorite Oak", false, EScriptCommand::Skip);
    row("favorite project", "favorite project Oak", true, EScriptCommand::Favorite, "project", "Oak");
    row("unfavorite", "unfavorite \"Fav Brass\"", true, EScriptCommand::Unfavorite, "favorite", "Fav Brass");
    row("rename with two quoted names", "rename project \"Wall Paint\" \"Wall Paint 2\"", true,
        EScriptCommand::Rename, "project", "Wall Paint", "Wall Paint 2");
    row("rename outside the project", "rename system Oak Ash", false, EScriptCommand::Skip);
    row("delete", "delete project Oak", true, EScriptCommand::Delete, "project", "Oak");
    row("edit colour", "edit project Oak color 0.2 0.4 0.6", true, EScriptCommand::EditColor, "project",
        "Oak");
    row("edit colour out of range", "edit project Oak color 0.2 0.4 300", false, EScriptCommand::Skip);
    row("edit colour with two channels", "edit project Oak color 0.2 0.4", false, EScriptCommand::Skip);
    row("edit roughness", "edit project Oak roughness 0.25", true, EScriptCommand::EditRoughness, "project",
        "Oak");
    row("edit roughness above one", "edit project Oak roughness 1.5", false, EScriptCommand::Skip);
    row("apply defaults to apply", "apply project Oak", true, EScriptCommand::Apply, "project", "Oak",
        "apply");
    row("apply confirm", "apply project Oak confirm", true, EScriptCommand::Apply, "project", "Oak",
        "confirm");
    row("apply with another operate type", "apply project Oak Confirm", false, EScriptCommand::Skip);
    row("wait", "wait 250", true, EScriptCommand::Wait);
    row("negative wait", "wait -1", false, EScriptCommand::Skip);
    row("endless wait", "wait 99999999", false, EScriptCommand::Skip);
    row("expect", "expect project \"橡木 Oak\"", true, EScriptCommand::Expect, "project", "橡木 Oak");
    row("absent", "absent favorite X", true, EScriptCommand::Absent, "favorite", "X");
    row("expect in an unknown library", "expect attic X", false, EScriptCommand::Skip);
    row("screenshot", "screenshot \"/tmp/a b.png\"", true, EScriptCommand::Screenshot, "", "",
        "/tmp/a b.png");
    row("close", "close", true, EScriptCommand::Close);
    row("close takes nothing", "close now", false, EScriptCommand::Skip);
    row("search cleared", "search", true, EScriptCommand::Search);
    row("locate a button", "locate button addToProject", true, EScriptCommand::Locate, "button",
        "addToProject");
    row("unknown command", "explode project Oak", false, EScriptCommand::Skip);
}

void TestViewUnits::parseScriptLine()
{
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(int, command);
    QFETCH(QString, library);
    QFETCH(QString, name);
    QFETCH(QString, text);

    CScriptStep step;
    QString strError;
    QCOMPARE(ParseScriptLine(line, step, strError), ok);
    if (!ok)
    {
        QVERIFY(!strError.isEmpty());
        return;
    }
    QCOMPARE(int(step.eCommand), command);
    QCOMPARE(step.strLibrary, library);
    QCOMPARE(step.strName, name);
    if (!text.isEmpty())
    {
        QCOMPARE(step.strText, text);
    }
}

void TestViewUnits::readLook_data()
{
    QTest::addColumn<QString>("material");
    QTest::addColumn<QString>("color");
    QTest::addColumn<double>("roughness");

    QTest::newRow("float base colour") << R"({"base_color":[1,0.5,0],"roughness":0.3})"
                                       << "#ff8000" << 0.3;
    QTest::newRow("byte base colour") << R"({"base_color":[255,128,0]})"
                                      << "#ff8000" << kDefaultRoughness;
    QTest::newRow("hex colour") << R"({"color":"#102030"})"
                                << "#102030" << kDefaultRoughness;
    QTest::newRow("colour names are not read") << R"({"color":"red"})"
                                               << "" << kDefaultRoughness;
    QTest::newRow("bad base colour falls back") << R"({"base_color":[1,"x",0],"color":"#00ff00"})"
                                                << "#00ff00" << kDefaultRoughness;
    QTest::newRow("too few channels") << R"({"base_color":[1,0]})"
                                      << "" << kDefaultRoughness;
    QTest::newRow("negative channel") << R"({"base_color":[1,-1,0]})"
                                      << "" << kDefaultRoughness;
    QTest::newRow("roughness clamped") << R"({"roughness":7})"
                                       << "" << 1.0;
    QTest::newRow("roughness as text ignored") << R"({"roughness":"0.1"})"
                                               << "" << kDefaultRoughness;
}

void TestViewUnits::readLook()
{
    QFETCH(QString, material);
    QFETCH(QString, color);
    QFETCH(double, roughness);
    const CMaterialLook look = ReadMaterialLook(QJsonDocument::fromJson(material.toUtf8()).object());
    QCOMPARE(look.color.isValid() ? look.color.name() : QString(), color);
    QCOMPARE(look.dRoughness, roughness);
}

void TestViewUnits::resolveTexturePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");

    QTest::newRow("relative follows the folder") << "/lib/textures/"
                                                 << "oak.png"
                                                 << "/lib/textures/oak.png";
    QTest::newRow("absolute stands") << "/lib/textures/"
                                     << "/tmp/x.png"
                                     << "/tmp/x.png";
    QTest::newRow("already under the folder") << "/fav/"
                                              << "/fav/UserLib Textures\\a.png"
                                              << "/fav/UserLib Textures\\a.png";
    QTest::newRow("empty folder") << ""
                                  << "rel/x.png"
                                  << "rel/x.png";
    QTest::newRow("no file") << "/lib/"
                             << ""
                             << "";
}

void TestViewUnits::resolveTexturePath()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(QString, path);
    QCOMPARE(ResolveTexturePath(folder, file), path);
}

void TestViewUnits::loadScaledCropsAndRefusesHugeImages()
{
    QTemporaryDir dir;
    QImage imageWide(300, 100, QImage::Format_RGB32);
    imageWide.fill(Qt::red);
    QVERIFY(imageWide.save(dir.filePath(QStringLiteral("wide.png"))));
    const QImage imageTile = CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("wide.png")), 96);
    QCOMPARE(imageTile.size(), QSize(96, 96));
    QCOMPARE(QColor(imageTile.pixel(48, 48)), QColor(Qt::red));

    QImage imageHuge(20000, 2, QImage::Format_Mono);
    imageHuge.fill(0);
    QVERIFY(imageHuge.save(dir.filePath(QStringLiteral("huge.png"))));
    QVERIFY(CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("huge.png")), 96).isNull());
    QVERIFY(CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("missing.png")), 96).isNull());
}

void TestViewUnits::modelKeepsOnlyMaterialsWithIds()
{
    CMaterialModel model(ELibraryKind::Project, QStringLiteral("project"), nullptr);
    model.Reset(
        QJsonDocument::fromJson(R"({"instances":[{"id":"a","name":"A"},{"name":"no id"},{"id":"","name":"E"},
        {"id":7,"name":"number id"},"text",{"id":"b","name":"B"}]})")
            .object());
    QCOMPARE(model.rowCount(), 2);
    QVERIFY(model.Put(QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                  {QStringLiteral("name"), QStringLiteral("A2")}}));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.Entry(model.FindById(QStringLiteral("a"))).strName, QStringLiteral("A2"));
    QVERIFY(!model.Put(QJsonObject{{QStringLiteral("name"), QStringLiteral("none")}}));
}

void TestViewUnits::searchFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shown");

    QTest::newRow("nothing typed") << "" << 13;
    QTest::newRow("Chinese part") << "木" << 2;
    QTest::newRow("other letter case") << "oAK" << 1;
    QTest::newRow("mixed name by its Chinese") << "红砖" << 1;
    QTest::newRow("no match") << "zzz" << 0;
}

void TestViewUnits::searchFilters()
{
    QFETCH(QString, text);
    QFETCH(int, shown);
    CSampleFixture fixture;
    QVERIFY(fixture.IsValid());
    CLibraryView view(CViewSettings{});
    QVERIFY(view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration())));
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    view.SetSearchText(text);
    QCOMPARE(view.findChild<QListView*>(QStringLiteral("tiles"))->model()->rowCount(), shown);
}

void TestViewUnits::eventsChangeTheProject()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    QSignalSpy spyDelete(&view, &CLibraryView::deleteWindowReceived);
    QVERIFY(!view.HandleDialogMessage("not json"));
    QVERIFY(view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration())));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));

    const QJsonObject jsonNew{{QStringLiteral("id"), QStringLiteral("p-new")},
                              {QStringLiteral("name"), QStringLiteral("新材质")}};
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                                          {{QStringLiteral("MaterialJson"), MaterialText(jsonNew)}}));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("新材质")));
    // A nested object is not the material's text.
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                                          {{QStringLiteral("MaterialJson"), jsonNew}}));

    view.HandleDialogMessage(EventMessage(QStringLiteral("DeleteConfirmEvent"),
                                          {{QStringLiteral("MaterialId"), QStringLiteral("p-paint")},
                                           {QStringLiteral("DeleteFlag"), QStringLiteral("false")}}));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    QVERIFY(view.findChild<QStatusBar*>(QStringLiteral("status"))
                ->currentMessage()
                .contains(QStringLiteral("refused")));
    // "DeleteFlag" is a text: a boolean true is no confirmation.
    view.HandleDialogMessage(EventMessage(
        QStringLiteral("DeleteConfirmEvent"),
        {{QStringLiteral("MaterialId"), QStringLiteral("p-paint")}, {QStringLiteral("DeleteFlag"), true}}));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    view.HandleDialogMessage(EventMessage(QStringLiteral("DeleteConfirmEvent"),
                                          {{QStringLiteral("MaterialId"), QStringLiteral("p-paint")},
                                           {QStringLiteral("DeleteFlag"), QStringLiteral("true")}}));
    QVERIFY(!view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));

    // A granted name nobody asked for renames nothing.
    view.HandleDialogMessage(EventMessage(QStringLiteral("ModifyMaterialNameEvent"),
                                          {{QStringLiteral("MaterialId"), QStringLiteral("p-tile")},
                                           {QStringLiteral("MaterialName"), QStringLiteral("Hijacked")}}));
    QVERIFY(!view.HasMaterial(QStringLiteral("project"), QStringLiteral("Hijacked")));

    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigFavoriteLibraryEvent"), fixture.FavoriteConfiguration()));
    QVERIFY(view.HasMaterial(QStringLiteral("favorite"), QStringLiteral("Fav Brass")));

    QVERIFY(view.HandleDialogMessage(R"({"MessageType":"DeleteWindow"})"));
    QCOMPARE(spyDelete.count(), 1);
}

void TestViewUnits::cloudLibrariesFromTheCache()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    QSignalSpy spyChanged(&view, &CLibraryView::librariesChanged);
    // Ids that would lead out of the cache folder are not libraries; repeats count once.
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                     fixture.Configuration(true, QStringLiteral("../../etc, demo,demo,a/b,missing"))));
    QTRY_VERIFY(!view.IsLoading());
    const QStringList listTitles = LibraryTitles(view);
    QCOMPARE(listTitles.size(), 5);
    QCOMPARE(listTitles.at(1), QStringLiteral("Demo Cloud  (2)"));
    QCOMPARE(listTitles.at(2), QStringLiteral("missing  (0)"));
    QVERIFY(view.HasMaterial(QStringLiteral("cloud:demo"), QStringLiteral("樱桃木 Cherry")));
    QVERIFY(view.SelectMaterial(QStringLiteral("cloud:demo"), QStringLiteral("Cloud Slate")));
    QCOMPARE(view.SelectedId(), QStringLiteral("cl-slate"));

    // A second configuration replaces the cloud libraries.
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration(true, QString())));
    QCOMPARE(LibraryTitles(view).size(), 3);
}

QTEST_MAIN(TestViewUnits)
#include "TestViewUnits.moc"
