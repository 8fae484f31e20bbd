/*
 * Tests the library view and the parts it is built from: the script line parser, the look and text
 * readers, the preview cache, the model and the search. Table-driven tests have a _data function
 * that fills rows, which the test of the same name fetches by column name. View tests feed event
 * messages to a view with no dialog attached, then read the result from accessors and from child
 * widgets found by object name. Pictures and cloud libraries arrive later than the call that asks
 * for them, so such tests poll before they compare.
 */
#include "CLibraryView.h"
#include "CMaterialModel.h"
#include "CPreviewCache.h"
#include "CTileView.h"
#include "DisplayName.h"
#include "LibraryText.h"
#include "MaterialFields.h"
#include "MaterialLook.h"
#include "MaterialSearch.h"
#include "SampleFixture.h"
#include "ScriptLine.h"
#include "ViewAccessibility.h"
#include "ViewTexts.h"
#include "ViewTheme.h"

#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

using namespace ml::view;

namespace
{
QByteArray EventMessage(const QString& strEvent, const QJsonObject& jsonPayload)
{
    return CSampleFixture::EventMessage(strEvent, jsonPayload);
}

// Added materials travel as text in the "MaterialJson" member, so tests build the object and
// serialise it here. Passing the object itself would make a different message, one the view does
// not take as a material.
QString MaterialText(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Both configuration events of the sample, as the dialog sends them.
void Configure(CLibraryView& view, const CSampleFixture& fixture, bool bApplyButton = true)
{
    // The results are not checked here: a configuration that is not taken shows up in the caller's
    // first check. Tests that need favourites have to use this helper, because the first event
    // alone brings none.
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration(bApplyButton)));
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigFavoriteLibraryEvent"), fixture.FavoriteConfiguration()));
}

// Shown and active, so that keys and shortcuts reach it.
bool ShowActive(CLibraryView& view)
{
    // Waits until the window is active and gives false when that takes too long. Callers must
    // verify the result: focus and key presses would otherwise go nowhere and later checks fail
    // for a misleading reason.
    view.show();
    view.activateWindow();
    return QTest::qWaitForWindowActive(&view);
}

// Gives the entries in the order the list shows them; the cloud test relies on that order when it
// looks at positions 1 and 2. The texts include the count or the remark behind the name.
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

// QtTest runs each private slot as a test, in the order declared, and calls a slot ending in _data
// only to fill the table of its namesake. A helper must therefore not be declared among these
// slots. Tests share no view or fixture; what initTestCase installs is all they have in common.
class TestViewUnits final : public QObject
{
    Q_OBJECT

private slots:
    // The style and the accessibility root the program installs.
    void initTestCase()
    {
        // Has to come before the first view is built, as sizes, colours and focus marks checked
        // later depend on the style.
        InstallViewStyle();
        // Provides the application's accessible root that the embedding test walks down from.
        InstallViewAccessibility();
    }
    void parseScriptLine_data();
    void parseScriptLine();
    void readLook_data();
    void readLook();
    void resolveTexturePath_data();
    void resolveTexturePath();
    void tilePicturesFollowTheTextureFile_data();
    void tilePicturesFollowTheTextureFile();
    void loadScaledCropsAndRefusesHugeImages();
    void namesAreShownAsTheyAre_data();
    void namesAreShownAsTheyAre();
    void modelKeepsOnlyMaterialsWithIds();
    void searchFilters_data();
    void searchFilters();
    void eventsChangeTheProject();
    void searchRanksWhatItFinds_data();
    void searchRanksWhatItFinds();
    void searchShowsCloseMatches();
    void searchRanksOneMaterial_data();
    void searchRanksOneMaterial();
    void searchCountsFollowTheLibraries_data();
    void searchCountsFollowTheLibraries();
    void searchKeepsTheSelectionThatMatches_data();
    void searchKeepsTheSelectionThatMatches();
    void categoryFilterAndSort();
    void foldForSearch_data();
    void foldForSearch();
    void pluralTexts_data();
    void pluralTexts();
    void sphereShowsColourTextureAndRoughness();
    void tileStatesDifferFromLooks();
    void tileLinesFitTwoLines_data();
    void tileLinesFitTwoLines();
    void favouriteToggleAndStars();
    void deleteAsksFirst();
    void severalSelectedShowWhatTheyShare();
    void everyControlIsNamedAndShowsFocus();
    void reachableByAssistiveTechnologyWhenEmbedded();
    void clippedTextsEndInEllipsis_data();
    void clippedTextsEndInEllipsis();
    void mainActionNeverFolds_data();
    void mainActionNeverFolds();
    void renameExplainsInPlace();
    void escapeGoesInSteps();
    void statesOfTheGrid();
    void cloudLibrariesFromTheCache();
    void brokenLibrariesAreNamed_data();
    void brokenLibrariesAreNamed();
    void libraryTextReadLikeTheWholeText_data();
    void libraryTextReadLikeTheWholeText();
    void materialFieldsReadLikeTheParser_data();
    void materialFieldsReadLikeTheParser();
};

void TestViewUnits::parseScriptLine_data()
{
    // For a refused line only "ok" counts: the test then wants an error text and compares nothing
    // else, so the Skip in those rows is a filler.
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    // The texts are read as UTF-8, so Chinese names in the rows stay intact. Columns left out are
    // empty: an empty library or name is compared as empty, while an empty text is not compared at
    // all.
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
    // Commands differ in the libraries they take. From the rows: add refuses the project, favorite
    // refuses the favourites, rename and askdelete refuse the system library.
    row("add from the project is no add", "add project Oak", false, EScriptCommand::Skip);
    // Unquoted words are separate arguments, so "Red" would be the name and "Brick" one argument
    // too many. The line is refused rather than joined up.
    row("name with blanks needs quotes", "add system Red Brick", false, EScriptCommand::Skip);
    row("unclosed quote", "add system \"Red Brick", false, EScriptCommand::Skip);
    row("favourite of a favourite is refused", "favorite favorite Oak", false, EScriptCommand::Skip);
    row("favorite project", "favorite project Oak", true, EScriptCommand::Favorite, "project", "Oak");
    // The command takes a name alone; the parser fills in "favorite" as the library by itself.
    row("unfavorite", "unfavorite \"Fav Brass\"", true, EScriptCommand::Unfavorite, "favorite", "Fav Brass");
    row("rename with two quoted names", "rename project \"Wall Paint\" \"Wall Paint 2\"", true,
        EScriptCommand::Rename, "project", "Wall Paint", "Wall Paint 2");
    row("rename outside the project", "rename system Oak Ash", false, EScriptCommand::Skip);
    row("delete", "delete project Oak", true, EScriptCommand::Delete, "project", "Oak");
    row("edit colour", "edit project Oak color 0.2 0.4 0.6", true, EScriptCommand::EditColor, "project",
        "Oak");
    // One bad channel refuses the line as a whole: 0.2 and 0.4 are fine, 300 is not. Two channels
    // are refused as well, so a colour is never completed by a guess.
    row("edit colour out of range", "edit project Oak color 0.2 0.4 300", false, EScriptCommand::Skip);
    row("edit colour with two channels", "edit project Oak color 0.2 0.4", false, EScriptCommand::Skip);
    row("edit roughness", "edit project Oak roughness 0.25", true, EScriptCommand::EditRoughness, "project",
        "Oak");
    row("edit roughness above one", "edit project Oak roughness 1.5", false, EScriptCommand::Skip);
    // The last word is optional and filled in as "apply". It is compared by letter case: "confirm"
    // is taken, "Confirm" further down is refused.
    row("apply defaults to apply", "apply project Oak", true, EScriptCommand::Apply, "project", "Oak",
        "apply");
    row("apply confirm", "apply project Oak confirm", true, EScriptCommand::Apply, "project", "Oak",
        "confirm");
    row("apply with another operate type", "apply project Oak Confirm", false, EScriptCommand::Skip);
    // 250 is accepted, -1 and 99999999 are not, so a script cannot stall without end. The number
    // read is not among the columns and is not compared.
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
    // Without an argument the line is still valid, while "close now" and "retry now" show that
    // commands without arguments refuse one.
    row("search cleared", "search", true, EScriptCommand::Search);
    row("locate a button", "locate button addToProject", true, EScriptCommand::Locate, "button",
        "addToProject");
    row("select more", "selectmore system Oak", true, EScriptCommand::SelectMore, "system", "Oak");
    row("toggle favourite", "togglefavorite cloud:demo Oak", true, EScriptCommand::ToggleFavorite,
        "cloud:demo", "Oak");
    row("ask delete", "askdelete project Oak", true, EScriptCommand::AskDelete, "project", "Oak");
    row("ask delete outside the project", "askdelete system Oak", false, EScriptCommand::Skip);
    row("starred", "starred system Oak yes", true, EScriptCommand::Starred, "system", "Oak", "yes");
    row("starred takes yes or no", "starred system Oak maybe", false, EScriptCommand::Skip);
    row("notice with text", "notice \"No materials\"", true, EScriptCommand::Notice, "", "", "No materials");
    row("no notice", "notice", true, EScriptCommand::Notice);
    row("hint", "hint taken", true, EScriptCommand::Hint, "", "", "taken");
    row("title", "title system \"(3)\"", true, EScriptCommand::Title, "system", "", "(3)");
    row("retry", "retry", true, EScriptCommand::Retry);
    row("retry takes nothing", "retry now", false, EScriptCommand::Skip);
    row("settle", "settle", true, EScriptCommand::Settle);
    // The word after "locate" decides how the next is read: a library must be a known one, so
    // "attic" is refused, whereas a button's name is passed on as it stands.
    row("locate a library", "locate library project", true, EScriptCommand::Locate, "library", "project");
    row("locate an unknown library", "locate library attic", false, EScriptCommand::Skip);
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
    // The return value and the error text go together: a refused line must also say why. The step
    // is looked at only when the line was accepted.
    QCOMPARE(ParseScriptLine(line, step, strError), ok);
    if (!ok)
    {
        QVERIFY(!strError.isEmpty());
        return;
    }
    // The table holds the enumeration as int, which needs no metatype registration, so both sides
    // are compared as numbers.
    QCOMPARE(int(step.eCommand), command);
    QCOMPARE(step.strLibrary, library);
    QCOMPARE(step.strName, name);
    // An empty column means "not checked", so a row such as "search cleared" does not prove that
    // the step's text is empty.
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

    // Fractions and bytes have to give the same colour: 0.5 x 255 = 127.5, rounded to 128, is hex
    // 80, so [1,0.5,0] and [255,128,0] both become #ff8000. A member that is absent leaves the
    // default roughness.
    QTest::newRow("float base colour") << R"({"base_color":[1,0.5,0],"roughness":0.3})"
                                       << "#ff8000" << 0.3;
    QTest::newRow("byte base colour") << R"({"base_color":[255,128,0]})"
                                      << "#ff8000" << kDefaultRoughness;
    QTest::newRow("hex colour") << R"({"color":"#102030"})"
                                << "#102030" << kDefaultRoughness;
    // Only the form with # counts as a colour text. A name leaves the colour invalid, which the
    // test writes as an empty string.
    QTest::newRow("colour names are not read") << R"({"color":"red"})"
                                               << "" << kDefaultRoughness;
    // One channel that is no number spoils the whole array, and the next colour member is tried
    // instead. With no other member, as in the two rows after this, there is no colour at all.
    QTest::newRow("bad base colour falls back") << R"({"base_color":[1,"x",0],"color":"#00ff00"})"
                                                << "#00ff00" << kDefaultRoughness;
    QTest::newRow("too few channels") << R"({"base_color":[1,0]})"
                                      << "" << kDefaultRoughness;
    QTest::newRow("negative channel") << R"({"base_color":[1,-1,0]})"
                                      << "" << kDefaultRoughness;
    // A number out of range is brought to the nearest bound, 7 to 1.0, whereas a value of the
    // wrong type is ignored and gives the default.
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
    // An invalid QColor reports its name as black, so validity is asked first; otherwise "no
    // colour" and a real black would look the same.
    const CMaterialLook look = ReadMaterialLook(QJsonDocument::fromJson(material.toUtf8()).object());
    QCOMPARE(look.color.isValid() ? look.color.name() : QString(), color);
    // QCOMPARE compares doubles with a small relative tolerance, so a value such as 0.3 need not
    // match to the last bit.
    QCOMPARE(look.dRoughness, roughness);
}

void TestViewUnits::resolveTexturePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("path");

    // The folder is put in front as it is, its closing slash included; nothing is inserted between
    // the two parts.
    QTest::newRow("relative follows the folder") << "/lib/textures/"
                                                 << "oak.png"
                                                 << "/lib/textures/oak.png";
    QTest::newRow("absolute stands") << "/lib/textures/"
                                     << "/tmp/x.png"
                                     << "/tmp/x.png";
    // A path that already begins with the folder must not get it a second time. Its backslash is
    // kept as well, since the name is not rewritten.
    QTest::newRow("already under the folder") << "/fav/"
                                              << "/fav/UserLib Textures\\a.png"
                                              << "/fav/UserLib Textures\\a.png";
    // Without a folder the relative name is passed through unchanged, not turned into an absolute
    // one.
    QTest::newRow("empty folder") << ""
                                  << "rel/x.png"
                                  << "rel/x.png";
    // No file means no path. Returning the folder here would make a material without a texture
    // look like one whose texture cannot be read.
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

void TestViewUnits::tilePicturesFollowTheTextureFile_data()
{
    // Holds raw JSON, quotes included, because the spelling itself is under test: a string already
    // decoded would make several rows identical.
    QTest::addColumn<QByteArray>("member"); // the "texture_file" member's value as the text has it
    QTest::addColumn<int>("state");

    const int nReady = int(CPreviewCache::EState::Ready);
    QTest::newRow("relative") << QByteArray(R"("wood/good.png")") << nReady;
    QTest::newRow("escaped slash") << QByteArray(R"("wood\/good.png")") << nReady;
    QTest::newRow("unicode escape") << QByteArray(R"("wood\u002fgood.png")") << nReady;
    QTest::newRow("accented") << QByteArray(u8R"("wood/chêne.png")") << nReady;
    // The %1 is replaced by the test with the texture folder, which is known only once the
    // temporary directory exists.
    QTest::newRow("absolute") << QByteArray(R"("%1wood/good.png")") << nReady;
    QTest::newRow("missing file") << QByteArray(R"("wood/none.png")") << int(CPreviewCache::EState::Missing);
}

// A tile's picture is the texture file in the library's folder, however the library's text or
// an added material writes its name.
void TestViewUnits::tilePicturesFollowTheTextureFile()
{
    QFETCH(QByteArray, member);
    QFETCH(int, state);
    QTemporaryDir dir;
    // Ends with a slash, because the folder and the relative name are joined without one being
    // added.
    const QString strFolder = dir.path() + QStringLiteral("/MaterialLocal/textures/");
    QVERIFY(QDir().mkpath(strFolder + QStringLiteral("wood")));
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(QColor(0, 200, 0));
    QVERIFY(image.save(strFolder + QStringLiteral("wood/good.png")));
    QVERIFY(image.save(strFolder + QString::fromUtf8(u8"wood/chêne.png"), "PNG"));
    // Has to happen before the texts below are put together, since they copy the member. Rows
    // without %1 are left as they are.
    member.replace("%1", strFolder.toUtf8());

    // Other materials and members around it: the name is found at its own place in the text.
    const QByteArray textMaterial =
        R"({"id":"m","name":"Mat","diffuse_texture":{"scale":[1,2],"texture_file":)" + member + "}}";
    // Another material with a texture of its own stands before the one looked for. A reader that
    // took the first texture_file in the text would look for x.png, which does not exist, and
    // report Missing.
    const QByteArray textLibrary =
        R"({"name":"L","instances":[{"id":"a","name":"A","diffuse_texture":{"texture_file":"x.png"}},)" +
        textMaterial + "]}";
    CPreviewCache cache(96);
    // The same material goes through both ways in: as part of a library's text and as a single
    // object added later. Both models use one cache, so in the second round the picture may be
    // there at once; the polling below allows for either.
    for (const bool bAdded : {false, true})
    {
        CMaterialModel model(ELibraryKind::System, QStringLiteral("system"), &cache);
        model.SetTextureFolder(strFolder);
        if (bAdded)
        {
            QVERIFY(model.Put(QJsonDocument::fromJson(textMaterial).object()));
        }
        else
        {
            model.Reset(textLibrary, QStringLiteral("%1"));
            QVERIFY2(model.ReadError().isEmpty(), qPrintable(model.ReadError()));
        }
        const QModelIndex index = model.index(model.FindById(QStringLiteral("m")), 0);
        // Loading is only a passing state, as the file is read in the background. The comparison
        // is made once the state has left it, when Ready or Missing is the outcome.
        QTRY_VERIFY(index.data(CMaterialModel::PreviewStateRole).toInt() !=
                    int(CPreviewCache::EState::Loading));
        QCOMPARE(index.data(CMaterialModel::PreviewStateRole).toInt(), state);
    }
}

void TestViewUnits::loadScaledCropsAndRefusesHugeImages()
{
    QTemporaryDir dir;
    QImage imageWide(300, 100, QImage::Format_RGB32);
    imageWide.fill(Qt::red);
    QVERIFY(imageWide.save(dir.filePath(QStringLiteral("wide.png"))));
    // A picture three times as wide as high still fills a whole square: the result is 96 x 96 and
    // not 96 x 32, and its middle has the picture's colour.
    const QImage imageTile = CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("wide.png")), 96);
    QCOMPARE(imageTile.size(), QSize(96, 96));
    QCOMPARE(QColor(imageTile.pixel(48, 48)), QColor(Qt::red));

    // One bit per pixel keeps this tiny in memory, 20000 x 2 / 8 = 5000 bytes. It is refused for
    // its side length and not for the amount of data.
    QImage imageHuge(20000, 2, QImage::Format_Mono);
    imageHuge.fill(0);
    QVERIFY(imageHuge.save(dir.filePath(QStringLiteral("huge.png"))));
    QVERIFY(CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("huge.png")), 96).isNull());
    // A null image is the answer for a refused picture and for an absent file alike; the caller
    // cannot tell the two apart by it.
    QVERIFY(CPreviewCache::LoadScaled(dir.filePath(QStringLiteral("missing.png")), 96).isNull());
}

void TestViewUnits::namesAreShownAsTheyAre_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Smoked oak") << QStringLiteral("Smoked oak");
    QTest::newRow("other scripts stay")
        << QString::fromUtf8("橡木 · Eiche · بلوط") << QString::fromUtf8("橡木 · Eiche · بلوط");
    // Characters that reorder or hide text are written out as [U+...], so that a name cannot look
    // like another. Here the override would otherwise show "gnp.exe" in reverse.
    QTest::newRow("right-to-left override")
        << QString::fromUtf8("\u202Egnp.exe") << QStringLiteral("[U+202E]gnp.exe");
    QTest::newRow("isolates and marks")
        << QString::fromUtf8("a\u2067b\u2069\u200Fc") << QStringLiteral("a[U+2067]b[U+2069][U+200F]c");
    QTest::newRow("zero-width and byte-order mark")
        << QString::fromUtf8("o\u200Bak\uFEFF") << QStringLiteral("o[U+200B]ak[U+FEFF]");
    // These look like a path separator without being one, so they are spelled out too, while the
    // ordinary dots beside them stay.
    QTest::newRow("look-alike slashes")
        << QString::fromUtf8("..\uFF0F..\u2215x.png") << QStringLiteral("..[U+FF0F]..[U+2215]x.png");
    // The code has at least four digits: a tab is U+0009 and not U+9.
    QTest::newRow("control and line separator")
        << QString::fromUtf8("a\tb\u2028c") << QStringLiteral("a[U+0009]b[U+2028]c");
    QTest::newRow("astral characters stay")
        << QString::fromUtf8("oak \U0001F333") << QString::fromUtf8("oak \U0001F333");
    // Outside the 16-bit range a character takes two UTF-16 units. It has to be shown as one code
    // point, U+E0041, not as two surrogates; the tree in the row above shows that such characters
    // are not replaced in general.
    QTest::newRow("astral format character")
        << QString::fromUtf8("x\U000E0041") << QStringLiteral("x[U+E0041]");
}

void TestViewUnits::namesAreShownAsTheyAre()
{
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QCOMPARE(DisplayName(name), shown);
    // The tile and its tooltip show it so; the material keeps its name.
    CMaterialModel model(ELibraryKind::Project, QStringLiteral("project"), nullptr);
    // The model stands without a preview cache here, as only texts are asked of it.
    QVERIFY(
        model.Put(QJsonObject{{QStringLiteral("id"), QStringLiteral("m1")}, {QStringLiteral("name"), name}}));
    QCOMPARE(model.data(model.index(0), Qt::DisplayRole).toString(), shown);
    QCOMPARE(model.data(model.index(0), Qt::ToolTipRole).toString(), shown);
    // The entry holds the name as it was given. Only the display roles replace characters, so the
    // real name is not lost through being shown.
    QCOMPARE(model.Entry(0).strName, name);
}

void TestViewUnits::modelKeepsOnlyMaterialsWithIds()
{
    CMaterialModel model(ELibraryKind::Project, QStringLiteral("project"), nullptr);
    // Of six elements two stay, "a" and "b". Dropped are an object without an id, one with an
    // empty id, one whose id is a number, and a bare text. None of them makes the reading as a
    // whole fail.
    model.Reset(
        QJsonDocument::fromJson(R"({"instances":[{"id":"a","name":"A"},{"name":"no id"},{"id":"","name":"E"},
        {"id":7,"name":"number id"},"text",{"id":"b","name":"B"}]})")
            .object());
    QCOMPARE(model.rowCount(), 2);
    // The id decides: a known one replaces its row, so the count stays at 2 and the name goes from
    // "A" to "A2".
    QVERIFY(model.Put(QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                  {QStringLiteral("name"), QStringLiteral("A2")}}));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.Entry(model.FindById(QStringLiteral("a"))).strName, QStringLiteral("A2"));
    // The same rule as for a whole library, but reported: without an id nothing is added and the
    // result is false.
    QVERIFY(!model.Put(QJsonObject{{QStringLiteral("name"), QStringLiteral("none")}}));
}

void TestViewUnits::searchFilters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("shown");

    // 13 is the number of materials in the sample's system library. Adding one to the fixture
    // changes this row and the other tests that expect 13.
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
    // A fixture that could not set up its files would otherwise show up only as odd counts further
    // down.
    QVERIFY(fixture.IsValid());
    CLibraryView view(CViewSettings{});
    QVERIFY(view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration())));
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    view.SetSearchText(text);
    // Asks the model the grid itself uses, so the count is what remains after the filter and not
    // what the library holds.
    QCOMPARE(view.findChild<QListView*>(QStringLiteral("tiles"))->model()->rowCount(), shown);
}

void TestViewUnits::eventsChangeTheProject()
{
    // One view goes through a sequence of events, and each step builds on the state left by the
    // one before: "Wall Paint" must survive two answers before the third removes it.
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    QSignalSpy spyDelete(&view, &CLibraryView::deleteWindowReceived);
    // Text that is no JSON is reported by false and leaves the view usable for the messages that
    // follow.
    QVERIFY(!view.HandleDialogMessage("not json"));
    QVERIFY(view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration())));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));

    // The id is new, so the event adds a material. With the id of an existing one it would replace
    // that one instead.
    const QJsonObject jsonNew{{QStringLiteral("id"), QStringLiteral("p-new")},
                              {QStringLiteral("name"), QStringLiteral("新材质")}};
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                                          {{QStringLiteral("MaterialJson"), MaterialText(jsonNew)}}));
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("新材质")));
    // A nested object is not the material's text.
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                                          {{QStringLiteral("MaterialJson"), jsonNew}}));

    // A flag of "false" means the dialog did not grant the deletion: the material stays and the
    // status line says so.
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
    // Only the text "true" removes the material. The event names it by id, whereas the check looks
    // for the name.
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

    // This message has no event and no payload, only its type. The view does not close by itself
    // but emits a signal, once, for its owner to act on.
    QVERIFY(view.HandleDialogMessage(R"({"MessageType":"DeleteWindow"})"));
    QCOMPARE(spyDelete.count(), 1);
}

void TestViewUnits::foldForSearch_data()
{
    QTest::addColumn<QString>("haystack");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("match");
    QTest::newRow("letter case") << "Smoked OAK"
                                 << "oak" << true;
    // Accents are dropped on both sides: a plain needle finds the accented name, and in the next
    // row an accented needle finds the plain one.
    QTest::newRow("accent in the name") << "Crème Brûlée"
                                        << "creme brulee" << true;
    QTest::newRow("accent in the needle") << "Creme"
                                          << "crème" << true;
    QTest::newRow("German umlaut") << "Öl Walnuss"
                                   << "ol" << true;
    // Unlike é or ö, this letter has no decomposition into a base letter and an accent in Unicode,
    // so removing accents alone would not turn it into "o".
    QTest::newRow("Nordic ø") << "Bjørk"
                              << "bjork" << true;
    QTest::newRow("Chinese") << "红砖 Red Brick"
                             << "红砖" << true;
    // Full-width letters are compatibility forms of the ordinary ones and have to fold to the same
    // lower-case text.
    QTest::newRow("full-width letters") << "ＯＡＫ"
                                        << "oak" << true;
    QTest::newRow("no match") << "Maple"
                              << "oak" << false;
    // An empty needle matches everything, which is what shows the whole library while nothing is
    // typed.
    QTest::newRow("empty needle") << "Maple"
                                  << "" << true;
}

void TestViewUnits::foldForSearch()
{
    QFETCH(QString, haystack);
    QFETCH(QString, needle);
    QFETCH(bool, match);
    // The name is folded by the caller, the needle by the query itself. The key's other parts and
    // the library's name are left empty, so a match can only come from the name.
    QCOMPARE(CSearchQuery(needle).Matches(CSearchKey{FoldForSearch(haystack), {}, {}}, {}), match);
}

void TestViewUnits::searchRanksWhatItFinds_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("close");
    // The order counts, not just the set: the test compares the whole list with the ranked result.
    QTest::addColumn<QStringList>("found"); // best first

    const auto row = [](const char* szName, const char* szQuery, bool bClose, QStringList listFound) {
        QTest::newRow(szName) << QString::fromUtf8(szQuery) << bClose << listFound;
    };
    row("words in any order", "paint blue", false, {"Metallic Blue Car Paint"});
    row("words apart in the name", "blue paint", false, {"Metallic Blue Car Paint"});
    // Shows three ranks in a row: two names that start with "oak", one with a word that starts so,
    // and one that only has it inside, "Soaked". The two equals keep the order of the material
    // list.
    row("name prefix, word prefix, substring", "oak", false,
        {"Oak Floor", "Oak Floor Copy", "Dark Oak", "Soaked Cloth"});
    // Each typed word may match in a different place: "wood" in the category, "oak" in the name.
    // "Oak Floor Copy" has no category and therefore drops out.
    row("a word by the category", "wood oak", false, {"Oak Floor", "Dark Oak"});
    row("every word must match", "oak metal", false, {});
    row("the library's name", "library copper", false, {"Copper"});
    row("accents and case", "CREME brulee", false, {"Crème Brûlée"});
    // Short needles are not looked for inside ids. The long hex id of "Oak Floor Copy" has an "e"
    // in it, yet the material is not found.
    row("one letter does not find hex ids", "e", false,
        {"Metallic Blue Car Paint", "Copper", "Soaked Cloth", "Crème Brûlée"});
    // Six characters are the least that count as the start of an id, so a1b2c3 finds the copy and
    // a1b2c in the next row does not. A piece from the middle never counts.
    row("an id prefix of six", "a1b2c3", false, {"Oak Floor Copy"});
    row("an id prefix of five is no id", "a1b2c", false, {});
    row("an id's inside is no match", "f60718", false, {});
    // Shorter than the copy's id but complete, so it is matched as a whole. It does not bring up
    // any other "sys-" material.
    row("a whole short id", "sys-oak", false, {"Oak Floor"});
    row("a typo finds nothing as typed", "cooper", false, {});
    // One edit is a letter replaced, missing or extra: "cooper" becomes "copper" by one
    // replacement. "cooperr" would also have to lose a letter, which makes two and finds nothing.
    row("a replaced letter at one edit", "cooper", true, {"Copper"});
    row("a missing letter at one edit", "coper", true, {"Copper"});
    row("an extra letter at one edit", "coppper", true, {"Copper"});
    row("the first letter replaced", "kopper", true, {"Copper"});
    row("the last letter replaced", "coppex", true, {"Copper"});
    row("a letter missing in the middle", "coppr", true, {"Copper"});
    row("two edits are too far", "cooperr", true, {});
    // Three letters are too few for a close match: one edit on so short a word would reach far too
    // many others.
    row("short words need the exact text", "cpp", true, {});
    // "Dark Oak" is found through its category: "flour" is one letter away from "floor". Being
    // only close, it comes after the two names that have the word itself.
    row("exact matches rank before close ones", "floor", true, {"Oak Floor", "Oak Floor Copy", "Dark Oak"});
    // Closeness is judged word by word: "librery" needs an edit to reach the library's name,
    // "copper" matches as typed.
    row("the library's name at one edit", "librery copper", true, {"Copper"});
}

void TestViewUnits::searchRanksWhatItFinds()
{
    QFETCH(QString, query);
    QFETCH(bool, close);
    QFETCH(QStringList, found);
    // The order matters, because equal ranks keep it. The last material has a long id and no
    // category; the rows about ids and categories depend on both.
    const QList<QJsonObject> listMaterials = {
        {{"id", "sys-paint"}, {"name", "Metallic Blue Car Paint"}, {"category", "Paint"}},
        {{"id", "sys-copper"}, {"name", "Copper"}, {"category", "Metal"}},
        {{"id", "sys-oak"}, {"name", "Oak Floor"}, {"category", "Wood"}},
        {{"id", "sys-dark"}, {"name", "Dark Oak"}, {"category", "Wood, flour finish"}},
        {{"id", "sys-cloth"}, {"name", "Soaked Cloth"}, {"category", "Fabric"}},
        {{"id", "sys-creme"}, {"name", "Crème Brûlée"}, {"category", "Food"}},
        {{"id", "a1b2c3d4f60718293a4b5c6d7e8f90ab"}, {"name", "Oak Floor Copy"}},
    };
    const CSearchQuery queryTyped = CSearchQuery(query);
    // Ranked as typed first, as the view does before it asks for close matches.
    for (const QJsonObject& jsonMaterial : listMaterials)
    {
        queryTyped.Rank(SearchKeyOf(jsonMaterial), FoldForSearch(QStringLiteral("Library")));
    }
    // Gives a new query and leaves the typed one as it is, so the same rows can be run with and
    // without close matches.
    const CSearchQuery queryUsed = close ? queryTyped.WithCloseMatches() : queryTyped;
    QVector<QPair<int, QString>> vecFound;
    for (const QJsonObject& jsonMaterial : listMaterials)
    {
        const ESearchRank eRank =
            queryUsed.Rank(SearchKeyOf(jsonMaterial), FoldForSearch(QStringLiteral("Library")));
        // Materials that do not match are dropped before sorting. A lower number is a better rank,
        // as the ascending sort below puts the best first.
        if (eRank != ESearchRank::None)
        {
            vecFound.push_back({int(eRank), jsonMaterial.value(QStringLiteral("name")).toString()});
        }
    }
    // Has to be a stable sort: with an ordinary one, "Oak Floor" and "Oak Floor Copy", which rank
    // alike, could change places from run to run.
    std::stable_sort(vecFound.begin(), vecFound.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList listFound;
    for (const auto& found : vecFound)
    {
        listFound << found.second;
    }
    QCOMPARE(listFound, found);
}

void TestViewUnits::searchShowsCloseMatches()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration()));
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    auto* pSearch = view.findChild<QLineEdit*>(QStringLiteral("search"));
    // Typed into the field: nothing has "conrete", so the close match shows, and says so.
    QTest::keyClicks(pSearch, QStringLiteral("conrete"));
    // Each key press filters again, and the count is read after the last. Until the typed text
    // stops matching, the results are ordinary ones.
    QCOMPARE(pTiles->model()->rowCount(), 1);
    QCOMPARE(pTiles->model()->index(0, 0).data().toString(), QStringLiteral("Concrete"));
    QVERIFY2(view.NoticeBarText().contains(QStringLiteral("Showing close matches for \"conrete\"")),
             qPrintable(view.NoticeBarText()));
    // The notice bar can also carry Retry, which has no meaning for a search. The view is never
    // shown in this test, so visibility is asked relative to it; isVisible would be false for
    // every child.
    QVERIFY(!view.findChild<QPushButton*>(QStringLiteral("button-retry"))->isVisibleTo(&view));
    // Corrected, the exact match shows without the note.
    pSearch->clear();
    QTest::keyClicks(pSearch, QStringLiteral("concrete"));
    QCOMPARE(pTiles->model()->rowCount(), 1);
    QVERIFY(view.NoticeBarText().isEmpty());
    // The best match first: the name's start before a word's start inside it.
    view.SetSearchText(QStringLiteral("paint"));
    QVERIFY(pTiles->model()->rowCount() >= 1);
    QCOMPARE(pTiles->model()->index(0, 0).data().toString(), QStringLiteral("Blue Paint"));
    // Clearing the search brings back the library's own order and not the last ranking: the first
    // tile is again the material with the id sys-oak.
    view.SetSearchText(QString());
    QCOMPARE(pTiles->model()->rowCount(), 13);
    QCOMPARE(pTiles->model()->index(0, 0).data(CMaterialModel::IdRole).toString(), QStringLiteral("sys-oak"));
}

void TestViewUnits::searchRanksOneMaterial_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("rank");

    // The expected rank is given as the enumeration and stored as an int, the same way the test
    // converts its result.
    const auto row = [](const char* szName, const char* szQuery, const char* szMaterial,
                        const char* szCategory, const char* szId, ESearchRank eRank) {
        QTest::newRow(szName) << QString::fromUtf8(szQuery) << QString::fromUtf8(szMaterial)
                              << QString::fromUtf8(szCategory) << QString::fromUtf8(szId) << int(eRank);
    };
    // The first "oak" lies inside "Soak", the second starts a word. The search must go on after
    // the first place found, or the rank would be too low.
    row("a word's start after a part of a word", "oak", "Soak Oak", "", "x", ESearchRank::WordPrefix);
    row("only inside a word", "oak", "Soak Soaked", "", "x", ESearchRank::Substring);
    // The match ends exactly where the name does, and the next row has a needle longer than the
    // name: both sit at the bounds of the text searched.
    row("the word at the very end", "oak", "Dark oak", "", "x", ESearchRank::WordPrefix);
    row("longer than the name", "oakwood", "oak", "", "x", ESearchRank::None);
    // A match in the category counts, but only as Substring here, as "ood" does not start the word
    // "Wood".
    row("in the category only", "ood", "Plank", "Wood", "x", ESearchRank::Substring);
    // Two characters are enough when they are the complete id. Against "abc" they are only its
    // start, which has to be six long to count.
    row("a short whole id", "ab", "Plank", "", "ab", ESearchRank::Substring);
    row("a short id's start", "ab", "Plank", "", "abc", ESearchRank::None);
    row("an id's start of six", "a1b2c3", "Plank", "", "a1b2c3d4", ESearchRank::Substring);
    row("an id's start of five", "a1b2c", "Plank", "", "a1b2c3d4", ESearchRank::None);
    // Nine characters against an id of eight: the start agrees, but the needle has to end within
    // the id.
    row("an id longer than its start", "a1b2c3d4e", "Plank", "", "a1b2c3d4", ESearchRank::None);
    // The sign follows another letter without a blank, so it does not start a word.
    row("a non-Latin name", "砖", "红砖", "", "x", ESearchRank::Substring);
}

void TestViewUnits::searchRanksOneMaterial()
{
    QFETCH(QString, query);
    QFETCH(QString, name);
    QFETCH(QString, category);
    QFETCH(QString, id);
    QFETCH(int, rank);
    // The library's name takes part in the search as well. "Lib" contains none of the needles in
    // the table, so it cannot lift a result.
    QCOMPARE(
        int(CSearchQuery(query).Rank(SearchKeyOf(name, category, id), FoldForSearch(QStringLiteral("Lib")))),
        rank);
}

void TestViewUnits::searchCountsFollowTheLibraries_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QJsonObject>("payload");
    QTest::addColumn<QString>("project"); // the project's entry in the list afterwards

    // The two added materials differ in category only as far as the search "wood" is concerned:
    // the first raises the project's count from 1 to 2, the second leaves it at 1. Deleting the
    // one wood the project had gives 0.
    const QJsonObject jsonWood{{QStringLiteral("id"), QStringLiteral("p-new")},
                               {QStringLiteral("name"), QStringLiteral("Walnut Veneer")},
                               {QStringLiteral("category"), QStringLiteral("Wood")}};
    const QJsonObject jsonMetal{{QStringLiteral("id"), QStringLiteral("p-new")},
                                {QStringLiteral("name"), QStringLiteral("Zinc")},
                                {QStringLiteral("category"), QStringLiteral("Metal")}};
    QTest::newRow("a match added") << "AddMaterialToProjectEvent"
                                   << QJsonObject{{QStringLiteral("MaterialJson"), MaterialText(jsonWood)}}
                                   << "Project  (2)";
    QTest::newRow("another added") << "AddMaterialToProjectEvent"
                                   << QJsonObject{{QStringLiteral("MaterialJson"), MaterialText(jsonMetal)}}
                                   << "Project  (1)";
    QTest::newRow("the match deleted") << "DeleteConfirmEvent"
                                       << QJsonObject{{QStringLiteral("MaterialId"), QStringLiteral("p-oak")},
                                                      {QStringLiteral("DeleteFlag"), QStringLiteral("true")}}
                                       << "Project  (0)";
}

void TestViewUnits::searchCountsFollowTheLibraries()
{
    QFETCH(QString, event);
    QFETCH(QJsonObject, payload);
    QFETCH(QString, project);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                          fixture.Configuration(true, QStringLiteral("missing"))));
    // The system library is the one shown while the project is changed, so its count has to be
    // renewed without the grid being filled again.
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    view.SetSearchText(QStringLiteral("wood"));
    // The starting count of every row: one wood in the project. Without this check a row expecting
    // 1 could pass with a count that was never updated.
    QCOMPARE(view.LibraryTitle(QStringLiteral("project")), QStringLiteral("Project  (1)"));
    // The project changes while the search stands (the counted library is not the shown one).
    view.HandleDialogMessage(EventMessage(event, payload));
    // The row's event arrives while "wood" is still typed, so the title must show the count of
    // matches and not that of all materials.
    QCOMPARE(view.LibraryTitle(QStringLiteral("project")), project);
    // Shown with nothing of its own, it names where the others are.
    view.SetSearchText(QStringLiteral("sys-walnut"));
    QVERIFY(view.ShowLibrary(QStringLiteral("project")));
    QVERIFY2(view.GridNotice().contains(QStringLiteral("Found in: Test System Library (1)")),
             qPrintable(view.GridNotice()));
}

void TestViewUnits::searchKeepsTheSelectionThatMatches_data()
{
    QTest::addColumn<QStringList>("selected"); // in the order chosen: the last is the current
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<QString>("current");

    // The kept names are listed alphabetically, because the test sorts them; only the "current"
    // column reflects the order of choosing, as the next row with the two swapped shows.
    QTest::newRow("both match") << QStringList{"Clear Glass", "Concrete"} << "c"
                                << QStringList{"Clear Glass", "Concrete"} << "Concrete";
    QTest::newRow("the other first, both match") << QStringList{"Concrete", "Clear Glass"} << "c"
                                                 << QStringList{"Clear Glass", "Concrete"} << "Clear Glass";
    // "conc" hides the current tile but not the other selected one, so the remaining selection has
    // to provide the new current tile.
    QTest::newRow("the current goes")
        << QStringList{"Concrete", "Clear Glass"} << "conc" << QStringList{"Concrete"} << "Concrete";
    QTest::newRow("none match") << QStringList{"Concrete", "Clear Glass"} << "rubber" << QStringList{} << "";
}

void TestViewUnits::searchKeepsTheSelectionThatMatches()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, typed);
    QFETCH(QStringList, kept);
    QFETCH(QString, current);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    for (int i = 0; i < selected.size(); ++i)
    {
        // The first call replaces the selection; the later ones pass true and extend it, each
        // making its material the current one.
        QVERIFY(view.SelectMaterial(QStringLiteral("system"), selected.at(i), i > 0));
    }
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    // Typed key by key, so the filter runs after every letter: on the way to "conc" the selection
    // has to survive "c", "co" and "con" as well.
    QTest::keyClicks(view.findChild<QLineEdit*>(QStringLiteral("search")), typed);
    QStringList listKept;
    for (const QModelIndex& index : pTiles->selectionModel()->selectedIndexes())
    {
        listKept << index.data().toString();
    }
    // A selection model does not promise an order for its indexes, so they are sorted before the
    // comparison.
    listKept.sort();
    QCOMPARE(listKept, kept);
    QCOMPARE(pTiles->currentIndex().data().toString(), current);
    // The panel follows the selection that is left.
    QCOMPARE(view.Action(QStringLiteral("addToProject"))->isEnabled(), !kept.isEmpty());
}

void TestViewUnits::categoryFilterAndSort()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    QVERIFY(ShowActive(view));
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    auto* pCategory = view.findChild<QComboBox*>(QStringLiteral("categoryFilter"));
    auto* pSort = view.findChild<QComboBox*>(QStringLiteral("sortOrder"));
    QVERIFY(pCategory && pSort);
    // Reads the names row by row from the grid's model, so the result shows the filter and the
    // order at once.
    const auto shown = [pTiles]() {
        QStringList listNames;
        for (int i = 0; i < pTiles->model()->rowCount(); ++i)
        {
            listNames << pTiles->model()->index(i, 0).data().toString();
        }
        return listNames;
    };
    // The library's categories, each once, after "All categories".
    QCOMPARE(pCategory->itemText(0), QStringLiteral("All categories"));
    // "All categories" and ten categories for 13 materials, so a category shared by several is
    // listed once.
    QCOMPARE(pCategory->count(), 11);
    auto* pAdd = view.findChild<QToolButton*>(QStringLiteral("button-addToProject"));
    QVERIFY(pAdd);
    // The position is taken only after the queued layout has run; it is compared again once the
    // count beside the button has changed its text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const int nAddX = pAdd->mapTo(&view, QPoint()).x();
    // Chosen from the list with the keyboard, as a person would.
    pCategory->setFocus();
    // Looked up by its text, since the position of a category depends on which others the library
    // has.
    pCategory->setCurrentIndex(pCategory->findText(QStringLiteral("Metal")));
    QCOMPARE(shown(), (QStringList{QStringLiteral("Brushed Steel"), QStringLiteral("黄金 Gold")}));
    // The count above the grid says what the category leaves, and the buttons beside it stay.
    QCOMPARE(view.findChild<QLabel*>(QStringLiteral("count"))->text(), QStringLiteral("2 of 13"));
    // The changed text has posted a layout request. Without delivering it first, the old position
    // would be read and the comparison could not fail.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCOMPARE(pAdd->mapTo(&view, QPoint()).x(), nAddX);
    // With a search too: both must hold.
    view.SetSearchText(QStringLiteral("gold"));
    QCOMPARE(shown(), QStringList{QStringLiteral("黄金 Gold")});
    view.SetSearchText(QString());
    // Back to the first entry, which takes every category: all 13 are there again.
    pCategory->setCurrentIndex(0);
    QCOMPARE(shown().size(), 13);
    // By name; by category, then name; back to the library's order.
    pSort->setCurrentIndex(pSort->findData(int(1)));
    QCOMPARE(shown().first(), QStringLiteral("Black Rubber"));
    QCOMPARE(shown().at(1), QStringLiteral("Blue Paint"));
    // Entries are 0 for the library's order, 1 for the name and 2 for category, then name. "Blue
    // Paint" was second by name alone and is not at the front here.
    pSort->setCurrentIndex(2);
    QCOMPARE(shown().first(), QStringLiteral("Checker Tile"));
    QCOMPARE(shown().last(), QStringLiteral("胡桃木"));
    pSort->setCurrentIndex(0);
    QCOMPARE(shown().first(), QStringLiteral("橡木 Oak"));
    // Another library, its own categories, every one shown.
    QVERIFY(view.ShowLibrary(QStringLiteral("project")));
    // The chosen category belongs to a library: changing to another resets the filter, so no tiles
    // are hidden by a category the new library may not have. Four entries are "All categories" and
    // three more.
    QCOMPARE(pCategory->currentIndex(), 0);
    QCOMPARE(pCategory->count(), 4);
}

void TestViewUnits::pluralTexts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "0 materials";
    QTest::newRow("one") << 1 << "1 material";
    QTest::newRow("ten") << 10 << "10 materials";
}

void TestViewUnits::pluralTexts()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    // Without it, Qt would only put the number into the source text and give "1 material(s)".
    InstallPluralTexts();
    QCOMPARE(QCoreApplication::translate("ml::view::CLibraryView", "%n material(s)", nullptr, count), text);
    // Texts without a plural are left alone.
    QCOMPARE(QCoreApplication::translate("ml::view::CLibraryView", "Close"), QStringLiteral("Close"));
    // The age is in seconds and rounded down to the largest whole unit: 3 x 3600 + 5 is still 3
    // hours. Below 60 no number is shown, and at 60 exactly the minutes begin.
    QCOMPARE(AgeText(30), QStringLiteral("just now"));
    QCOMPARE(AgeText(60), QStringLiteral("1 minute ago"));
    QCOMPARE(AgeText(3 * 3600 + 5), QStringLiteral("3 hours ago"));
    QCOMPARE(AgeText(86400), QStringLiteral("1 day ago"));
}

void TestViewUnits::sphereShowsColourTextureAndRoughness()
{
    const int nSize = 96;
    const QImage imageRed = RenderSphere(QImage(), QColor(200, 30, 30), 0.8, nSize);
    QCOMPARE(imageRed.size(), QSize(nSize, nSize));
    // Outside the ball: transparent; on its lit side: the colour, red dominant.
    QCOMPARE(qAlpha(imageRed.pixel(1, 1)), 0);
    // 96 x 40 / 100 = 38, so the point (38, 38) lies up and left of the middle, on the side the
    // light falls on. Limits are used and not exact values, as shading changes the colour.
    const QColor colorLit = QColor(imageRed.pixel(nSize * 40 / 100, nSize * 40 / 100));
    QVERIFY2(colorLit.red() > 120 && colorLit.green() < 90 && colorLit.blue() < 90,
             qPrintable(colorLit.name()));
    // A smooth ball has a brighter, smaller highlight than a rough one of the same colour.
    const QImage imageSmooth = RenderSphere(QImage(), QColor(200, 30, 30), 0.0, nSize);
    // Measures the highlight by its green part: the ball's own green is only 30, so a high value
    // can come only from the white light on it.
    const auto brightest = [](const QImage& image) {
        int nMax = 0;
        for (int y = 0; y < image.height(); ++y)
        {
            for (int x = 0; x < image.width(); ++x)
            {
                nMax = std::max(nMax, qGreen(image.pixel(x, y)));
            }
        }
        return nMax;
    };
    // The margin of 60 keeps small differences in shading from passing as a highlight.
    QVERIFY(brightest(imageSmooth) > brightest(imageRed) + 60);
    // A texture shows through, tinted: a blue texture under a white colour gives a blue ball.
    QImage imageTexture(32, 32, QImage::Format_RGB32);
    imageTexture.fill(QColor(20, 40, 220));
    // White as the colour leaves the texture's blue as it is apart from the shading, which makes
    // this the reference for the tinted ball below.
    const QColor colorTextured =
        QColor(RenderSphere(imageTexture, Qt::white, 0.8, nSize).pixel(nSize * 40 / 100, nSize * 40 / 100));
    QVERIFY2(colorTextured.blue() > colorTextured.red() + 80, qPrintable(colorTextured.name()));
    // The colour still tints a textured ball: an edit shows on the tile.
    const QColor colorTinted = QColor(
        RenderSphere(imageTexture, QColor(255, 0, 0), 0.8, nSize).pixel(nSize * 40 / 100, nSize * 40 / 100));
    // The colour is multiplied into the texture: red with no blue part takes the blue away. Half
    // of the untinted value is a generous limit for that.
    QVERIFY(colorTinted.blue() < colorTextured.blue() / 2);
}

void TestViewUnits::tileStatesDifferFromLooks()
{
    QTemporaryDir dir;
    QImage imageGood(64, 64, QImage::Format_RGB32);
    imageGood.fill(QColor(0, 200, 0));
    QVERIFY(imageGood.save(dir.filePath(QStringLiteral("good.png"))));
    QFile fileBroken(dir.filePath(QStringLiteral("broken.png")));
    QVERIFY(fileBroken.open(QIODevice::WriteOnly));
    // Begins like a PNG but holds no picture. The file exists and can be opened, so the failure
    // comes from decoding and not from a missing file.
    fileBroken.write("\x89PNG not really");
    fileBroken.close();

    CPreviewCache cache(96);
    CMaterialLook look;
    look.color = QColor(200, 200, 200);
    // Starts as Ready on purpose: the comparison with Loading then proves that Tile has written
    // the state.
    CPreviewCache::EState eState = CPreviewCache::EState::Ready;
    // The first request starts the load and returns a placeholder at once. The image is kept, to
    // be compared with the finished tile later.
    const QImage imageLoading = cache.Tile(dir.filePath(QStringLiteral("good.png")), look, &eState).toImage();
    QCOMPARE(int(eState), int(CPreviewCache::EState::Loading));
    QSignalSpy spyReady(&cache, &CPreviewCache::previewsReady);
    cache.Tile(dir.filePath(QStringLiteral("broken.png")), look, &eState);
    // Both must hold: no load is left, and the signal that tells a view to ask again has been
    // sent. Only then do the next calls give final tiles.
    QTRY_VERIFY(cache.PendingLoads() == 0 && spyReady.count() > 0);

    const QImage imageReady = cache.Tile(dir.filePath(QStringLiteral("good.png")), look, &eState).toImage();
    QCOMPARE(int(eState), int(CPreviewCache::EState::Ready));
    const QImage imageMissing =
        cache.Tile(dir.filePath(QStringLiteral("broken.png")), look, &eState).toImage();
    QCOMPARE(int(eState), int(CPreviewCache::EState::Missing));
    // Without a texture there is nothing to load, so the tile is Ready at once. It also serves as
    // the plain ball to compare the broken texture's tile with.
    const QImage imagePlain = cache.Tile(QString(), look, &eState).toImage();
    QCOMPARE(int(eState), int(CPreviewCache::EState::Ready));

    // The loading placeholder is no ball of any colour: its centre is not filled.
    QVERIFY(qAlpha(imageLoading.pixel(48, 30)) < 40);
    // The same point, above the middle but within the ball, is opaque in the finished tile and
    // nearly clear in the placeholder.
    QVERIFY(qAlpha(imageReady.pixel(48, 30)) == 255);
    const QColor colorReady = QColor(imageReady.pixel(40, 40));
    QVERIFY2(colorReady.green() > colorReady.red() + 60, qPrintable(colorReady.name()));
    // The missing picture: the colour's ball with a mark in its lower right.
    QCOMPARE(imageMissing.pixel(40, 40), imagePlain.pixel(40, 40));
    // The mark sits near the lower right corner, so the two tiles differ at (84, 84) and agree on
    // the ball at (40, 40).
    QVERIFY(imageMissing.pixel(84, 84) != imagePlain.pixel(84, 84));

    // Rendered at the screen's pixel ratio.
    cache.SetDevicePixelRatio(2.0);
    // The size counts device pixels: 96 x 2.0 = 192. As the pixmap carries its ratio, it is still
    // painted 96 wide.
    const QPixmap pixmapSharp = cache.Tile(QString(), look);
    QCOMPARE(pixmapSharp.size(), QSize(192, 192));
    QCOMPARE(pixmapSharp.devicePixelRatio(), 2.0);
}

void TestViewUnits::tileLinesFitTwoLines_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("ending"); // what the last line ends with
    QTest::newRow("short") << "Oak" << 1 << "Oak";
    // Two materials may differ only in the number at the end, so that end has to survive when the
    // middle does not fit.
    QTest::newRow("a copy's number stays") << "Weathered Concrete 0012345678901_9" << 2 << "_9";
    // The last letter differs from all others, which proves that the end shown is the name's real
    // end; the row with only x could not tell.
    QTest::newRow("the end of a thousand characters")
        << QString(999, QLatin1Char('x')) + QLatin1Char('Z') << 2 << "Z";
    QTest::newRow("two words that wrap") << "Brushed Aluminium Sheet Metal" << 2 << "Metal";
    QTest::newRow("a thousand characters") << QString(1000, QLatin1Char('x')) << 2 << "x";
    // Line breaks and tabs in a name count as blanks, so this is the single line "Oak floor x" and
    // not three.
    QTest::newRow("line breaks") << "Oak\nfloor\tx" << 1 << "x";
    // Chinese has no blanks to wrap at, so the lines break between characters.
    QTest::newRow("Chinese without blanks") << QString(40, QChar(0x6728)) << 2 << QString(QChar(0x6728));
}

void TestViewUnits::tileLinesFitTwoLines()
{
    QFETCH(QString, name);
    QFETCH(int, lines);
    QFETCH(QString, ending);
    const QFont font;
    // Sixteen average characters of the default font, so the rows keep their meaning when the
    // system has another font.
    const int nWidth = QFontMetrics(font).averageCharWidth() * 16;
    const QStringList listLines = CTileView::TileLines(name, font, nWidth);
    QCOMPARE(listLines.size(), lines);
    QVERIFY2(listLines.last().endsWith(ending), qPrintable(listLines.last()));
    for (const QString& strLine : listLines)
    {
        // One pixel more than the width is let through.
        QVERIFY2(QFontMetrics(font).horizontalAdvance(strLine) <= nWidth + 1, qPrintable(strLine));
        QVERIFY(!strLine.contains(QLatin1Char('\n')) && !strLine.contains(QLatin1Char('\t')));
    }
}

void TestViewUnits::favouriteToggleAndStars()
{
    // Without a dialog nothing is sent, so only the marks are seen here; the requests are
    // checked on the wire in TestLibraryView.
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    view.show();
    // The favourites are already loaded at this point, so the answer comes from comparing and not
    // from an empty library.
    QVERIFY(!view.IsFavoriteMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    QCOMPARE(view.Action(QStringLiteral("addToFavorite"))->text(), QStringLiteral("Favourite"));
    auto* pToggle = view.findChild<QToolButton*>(QStringLiteral("button-addToFavorite"));
    QTRY_VERIFY(pToggle->isVisible());
    // Kept while the button reads "Favourite", to be compared after it has changed to the longer
    // "Unfavourite".
    const QRect rcToggle = pToggle->geometry();
    // A favourite of the same name that records no origin is some other material's copy.
    const QJsonObject jsonNamesake{{QStringLiteral("id"), QStringLiteral("fedcba9876543210fedcba9876543210")},
                                   {QStringLiteral("name"), QStringLiteral("Concrete")}};
    // Same name, but no source members: a name alone must not put a star on the library's
    // material.
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToFavoriteEvent"),
                                          {{QStringLiteral("MaterialJson"), MaterialText(jsonNamesake)}}));
    QVERIFY(!view.IsFavoriteMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    // The favourite's answer carries a copy of a new id that names the material it was made of.
    QJsonObject jsonCopy{{QStringLiteral("id"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                         {QStringLiteral("name"), QStringLiteral("Concrete_1")},
                         {QStringLiteral("source_lib_type"), QStringLiteral("system")},
                         {QStringLiteral("source_lib_id"), QStringLiteral("Test System Library")},
                         {QStringLiteral("source_material_id"), QStringLiteral("sys-concrete")}};
    // The copy has another id and even another name, "Concrete_1". The three source members,
    // library type, library and material id, are what tie it to the original.
    view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToFavoriteEvent"),
                                          {{QStringLiteral("MaterialJson"), MaterialText(jsonCopy)}}));
    QVERIFY(view.IsFavoriteMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    QCOMPARE(view.Action(QStringLiteral("addToFavorite"))->text(), QStringLiteral("Unfavourite"));
    // The toggle keeps its width: no button right of it moves.
    QCoreApplication::processEvents();
    // The events are processed first, so that a resize caused by the longer text would have
    // happened by now.
    QCOMPARE(pToggle->geometry(), rcToggle);
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    QVERIFY(pTiles->currentIndex().data(CMaterialModel::FavoriteRole).toBool());
    // Another material of the library is no favourite.
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Clear Glass")));
    QVERIFY(!pTiles->currentIndex().data(CMaterialModel::FavoriteRole).toBool());
    QCOMPARE(view.Action(QStringLiteral("addToFavorite"))->text(), QStringLiteral("Favourite"));
    // A mixed selection adds (the ones that are not favourites yet).
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete"), true));
    QCOMPARE(view.Action(QStringLiteral("addToFavorite"))->text(), QStringLiteral("Favourite"));
}

void TestViewUnits::severalSelectedShowWhatTheyShare()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    QVERIFY(ShowActive(view));
    auto* pTitle = view.findChild<QLabel*>(QStringLiteral("propertiesTitle"));
    auto* pDetails = view.findChild<QLabel*>(QStringLiteral("details"));
    auto* pName = view.findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    auto* pStatus = view.findChild<QStatusBar*>();
    // One selected: its large picture, as large as the panel has room for, its texture once read.
    auto* pPreview = view.findChild<QLabel*>(QStringLiteral("largePreview"));
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("橡木 Oak")));
    // The large picture shows a placeholder until the texture is read, so nothing is grabbed
    // before the queue is empty.
    QTRY_VERIFY(view.PendingPreviews() == 0);
    QVERIFY(pPreview->isVisible());
    const QImage imagePreview = pPreview->grab().toImage();
    const QPoint ptCentre = pPreview->rect().center();
    // Compared with a corner as well, because a label filled with one colour would pass the test
    // of its alpha alone.
    QVERIFY(qAlpha(imagePreview.pixel(ptCentre)) > 0 &&
            imagePreview.pixel(ptCentre) != imagePreview.pixel(2, 2));
    // Not the loading mark: the oak's ball fills the middle, brown.
    const QColor colorMiddle(imagePreview.pixel(ptCentre));
    // The oak is brown, so red clearly exceeds blue. A grey mark has both about equal and fails
    // this.
    QVERIFY2(colorMiddle.red() > colorMiddle.blue() + 30, qPrintable(colorMiddle.name()));
    // Two woods: the category they share, their roughness differs.
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("橡木 Oak")));
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("胡桃木"), true));
    QCOMPARE(pTitle->text(), QStringLiteral("2 materials selected"));
    QVERIFY(!pPreview->isVisible());
    QVERIFY2(pDetails->text().contains(QStringLiteral("Category: Wood")), qPrintable(pDetails->text()));
    // No name is shared, so the field stays empty and says "mixed" only as a placeholder; real
    // text there could be taken for a name to be applied.
    QVERIFY(pName->text().isEmpty());
    QCOMPARE(pName->placeholderText(), QStringLiteral("mixed"));
    // Looked for by its text among all labels, so the check does not depend on which label shows
    // it.
    bool bRoughnessMixed = false;
    for (const QLabel* pLabel : view.findChildren<QLabel*>())
    {
        bRoughnessMixed = bRoughnessMixed || pLabel->text() == QStringLiteral("Roughness: mixed");
    }
    QVERIFY(bRoughnessMixed);
    // A third of another category: mixed.
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete"), true));
    QCOMPARE(pTitle->text(), QStringLiteral("3 materials selected"));
    QVERIFY2(pDetails->text().contains(QStringLiteral("Category: mixed")), qPrintable(pDetails->text()));
    // Added together, the answers are counted in one message.
    view.Action(QStringLiteral("addToProject"))->trigger();
    for (int i = 0; i < 3; ++i)
    {
        const QJsonObject jsonCopy{{QStringLiteral("id"), QStringLiteral("added-%1").arg(i)},
                                   {QStringLiteral("name"), QStringLiteral("Copy %1").arg(i)}};
        view.HandleDialogMessage(EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                                              {{QStringLiteral("MaterialJson"), MaterialText(jsonCopy)}}));
    }
    // Read after the last answer; the message has to speak of all three, not of "Copy 2".
    QCOMPARE(pStatus->currentMessage(), QStringLiteral("3 materials added to the project."));
    // One answer afterwards is named on its own again.
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                     {{QStringLiteral("MaterialJson"),
                       MaterialText({{QStringLiteral("id"), QStringLiteral("added-x")},
                                     {QStringLiteral("name"), QStringLiteral("Copy x")}})}}));
    QCOMPARE(pStatus->currentMessage(), QStringLiteral("\"Copy x\" is now in the project."));
}

void TestViewUnits::deleteAsksFirst()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration()));
    QVERIFY(ShowActive(view));
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    // The Delete key works on the grid, so the focus has to be there and not in the search field.
    view.findChild<QListView*>(QStringLiteral("tiles"))->setFocus();
    auto* pBar = view.findChild<QFrame*>(QStringLiteral("confirmBar"));
    QVERIFY(pBar && !pBar->isVisible());
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    // Taken before the question appears. The bar is laid over the grid, and a layout that made
    // room for it would change this rectangle.
    const QRect rcTiles = pTiles->geometry();
    QTest::keyClick(pTiles, Qt::Key_Delete);
    QVERIFY(pBar->isVisible());
    // The question lies over the grid's foot: no tile moves, and its buttons are whole.
    QCOMPARE(pTiles->geometry(), rcTiles);
    QVERIFY(rcTiles.contains(pBar->geometry()));
    // Together with the check above: inside the grid, and resting on its lower edge.
    QVERIFY(pBar->geometry().bottom() == rcTiles.bottom());
    for (QPushButton* pButton : pBar->findChildren<QPushButton*>())
    {
        // A child's geometry is in its parent's coordinates, so the buttons are compared with the
        // bar's own rectangle, which starts at 0, 0.
        QVERIFY(pBar->rect().contains(pButton->geometry()));
    }
    QVERIFY(pBar->findChild<QLabel*>()->text().contains(QStringLiteral("\"Wall Paint\"")));
    // Cancelling has to do both: take the question away and leave the material where it is.
    view.Action(QStringLiteral("cancelDelete"))->trigger();
    QVERIFY(!pBar->isVisible());
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    // Several at once are named by their count.
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("瓷砖 Floor Tile"), true));
    // Asks again for the two now selected. The text names a count, as a list of names could
    // outgrow the bar.
    view.Action(QStringLiteral("delete"))->trigger();
    QVERIFY(pBar->findChild<QLabel*>()->text().contains(QStringLiteral("2 materials")));
    // Showing another library forgets the question.
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    QVERIFY(!pBar->isVisible());
}

void TestViewUnits::everyControlIsNamedAndShowsFocus()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    QVERIFY(ShowActive(view));
    QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    // Every control a person can reach has a name for assistive technology.
    for (QWidget* pWidget : view.findChildren<QWidget*>())
    {
        // The spin box's own line edit is named through the spin box.
        const bool bInner = pWidget->parentWidget() && pWidget->parentWidget()->inherits("QAbstractSpinBox");
        // Left out are widgets that are hidden or take no focus, scroll bars, and the inner field
        // of a spin box. All others must have an accessible name that is more than blanks; on
        // failure the object's name and class are printed.
        if (!pWidget->isVisibleTo(&view) || pWidget->focusPolicy() == Qt::NoFocus ||
            qobject_cast<QScrollBar*>(pWidget) || bInner)
        {
            continue;
        }
        QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pWidget);
        QVERIFY(pAccessible);
        QVERIFY2(!pAccessible->text(QAccessible::Name).trimmed().isEmpty(),
                 qPrintable(pWidget->objectName() + QLatin1Char(' ') + pWidget->metaObject()->className()));
    }
    // A tile says its name, its library and whether it is a favourite.
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    // The tile's text for screen readers has the library in it too, as the same name can occur in
    // several libraries. The word "favourite" appears only for a favourite, which Concrete is not.
    const QString strTile = pTiles->currentIndex().data(Qt::AccessibleTextRole).toString();
    QVERIFY2(strTile.contains(QStringLiteral("Concrete")) &&
                 strTile.contains(QStringLiteral("Test System Library")),
             qPrintable(strTile));
    QVERIFY(!strTile.contains(QStringLiteral("favourite")));
    QVERIFY(view.SelectMaterial(QStringLiteral("favorite"), QStringLiteral("Fav Brass")));
    // The category goes into the description and not into the name, so it is read after what
    // matters more.
    QCOMPARE(pTiles->currentIndex().data(Qt::AccessibleDescriptionRole).toString(), QStringLiteral("Metal"));

    // Tab moves a visible ring: a focused control paints differently from the same unfocused.
    auto* pSearch = view.findChild<QLineEdit*>(QStringLiteral("search"));
    // The focus is moved away first, so the picture taken next really shows the field without it.
    pTiles->setFocus();
    QCoreApplication::processEvents();
    const QImage imageUnfocused = pSearch->grab().toImage();
    const QSize sizeUnfocused = pSearch->size();
    // Given with the Tab reason, as the key would give it: a style may draw its ring for the
    // keyboard only.
    pSearch->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(pSearch->hasFocus());
    QVERIFY(pSearch->grab().toImage() != imageUnfocused);
    // The ring has to be drawn within the widget's size; a thicker frame that enlarged the field
    // would shift its neighbours.
    QCOMPARE(pSearch->size(), sizeUnfocused);
    // Grabbed while the search field has the focus. Wherever Shift+Tab leads, the grid is then
    // focused explicitly, so the second picture does not depend on the tab order.
    const QImage imageTilesUnfocused = pTiles->grab().toImage();
    QTest::keyClick(pSearch, Qt::Key_Tab, Qt::ShiftModifier);
    pTiles->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    QVERIFY(pTiles->grab().toImage() != imageTilesUnfocused);
}

void TestViewUnits::reachableByAssistiveTechnologyWhenEmbedded()
{
    CSampleFixture fixture;
    // Declared before the view and so destroyed after it: a window deletes its child windows, and
    // the view's window is made its child below.
    QWindow windowHost;
    windowHost.resize(800, 600);
    windowHost.show();
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    // Embedded as the program embeds itself: its window a child of another window.
    view.winId();
    // The window handle exists only since winId() made the view native, and it is given its parent
    // before show(), so the view never appears as a window of its own.
    view.windowHandle()->setParent(&windowHost);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Confirms that the view is really embedded; as a top-level window it would be listed under
    // the root without any special care.
    QVERIFY(!view.windowHandle()->isTopLevel());
    // From the application's root down to a named field, as a screen reader walks it.
    QAccessibleInterface* pRoot = QAccessible::queryAccessibleInterface(qApp);
    QVERIFY(pRoot);
    QCOMPARE(pRoot->role(), QAccessible::Application);
    QAccessibleInterface* pWindow = nullptr;
    for (int i = 0; i < pRoot->childCount(); ++i)
    {
        // Found by the object behind the interface and not by its name, so no other window can be
        // mistaken for it.
        if (pRoot->child(i) && pRoot->child(i)->object() == &view)
        {
            pWindow = pRoot->child(i);
        }
    }
    QVERIFY2(pWindow, qPrintable(QString::number(pRoot->childCount())));
    // The link has to hold both ways: a screen reader goes down by child and up by parent, and
    // would lose its place if the two disagreed.
    QCOMPARE(pWindow->parent(), pRoot);
    QCOMPARE(pRoot->indexOfChild(pWindow) >= 0, true);
    QStringList listNames;
    QVector<QAccessibleInterface*> vecPending{pWindow};
    // Walks the tree with a stack and not by recursion. The limit of 2000 names ends the loop
    // should a faulty tree lead back into itself.
    while (!vecPending.isEmpty() && listNames.size() < 2000)
    {
        QAccessibleInterface* pNode = vecPending.takeLast();
        listNames << pNode->text(QAccessible::Name);
        for (int i = 0; i < pNode->childCount(); ++i)
        {
            if (QAccessibleInterface* pChild = pNode->child(i))
            {
                vecPending << pChild;
            }
        }
    }
    QVERIFY2(listNames.contains(QStringLiteral("Search materials")),
             qPrintable(listNames.join(QLatin1Char('|'))));
    QVERIFY(listNames.contains(QStringLiteral("Materials")));
    QVERIFY(listNames.contains(QStringLiteral("Libraries")));
}

void TestViewUnits::mainActionNeverFolds_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("applyShown");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("material");

    // The main action depends on the library and on whether Apply is offered: the project applies,
    // or else adds to the favourites. The other two add to the project even when Apply is offered.
    QTest::newRow("project with Apply") << "project" << true << "button-apply"
                                        << "Wall Paint";
    QTest::newRow("project without Apply") << "project" << false << "button-addToFavorite"
                                           << "Wall Paint";
    QTest::newRow("system with Apply offered") << "system" << true << "button-addToProject"
                                               << "Concrete";
    QTest::newRow("favourites") << "favorite" << true << "button-addToProject"
                                << "Fav Brass";
}

void TestViewUnits::clippedTextsEndInEllipsis_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cut");
    // 32 digits without a blank cannot be wrapped between words, so in a narrow panel they have to
    // be shortened.
    const QString strHex = QStringLiteral("0123456789abcdef0123456789abcdef");
    QTest::newRow("a project id of 32 digits") << strHex << "Wall Paint Copy"
                                               << "details";
    QTest::newRow("a name without blanks") << "p-long" << QString(120, QLatin1Char('W')) << "propertiesTitle";
    // An empty last column means that no label has to be cut; only the general check that
    // everything fits is made.
    QTest::newRow("a short one") << "p-short"
                                 << "Tile" << QString();
}

void TestViewUnits::clippedTextsEndInEllipsis()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, cut);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                     {{QStringLiteral("MaterialJson"),
                       MaterialText({{QStringLiteral("id"), id}, {QStringLiteral("name"), name}})}}));
    // The dialog's smallest size, the panel as narrow as it goes.
    view.resize(535, 328);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), name));
    auto* pSplitter = view.findChild<QSplitter*>(QStringLiteral("splitter"));
    QVERIFY(pSplitter);
    QList<int> listSizes = pSplitter->sizes();
    listSizes.last() = 0;
    pSplitter->setSizes(listSizes);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* pPanel = view.findChild<QWidget*>(QStringLiteral("properties"));
    QVERIFY(pPanel);
    // Every word of every label shown in the panel and above the grid lies inside its label.
    const auto fits = [](const QLabel* pLabel, QString& strWhy) {
        // Labels that wrap are measured word by word, as each word can have a line to itself; the
        // others are measured by the whole line. The first part that is too wide is described in
        // strWhy.
        const int nWidth = pLabel->contentsRect().width();
        for (const QString& strLine : pLabel->text().split(QLatin1Char('\n')))
        {
            for (const QString& strPart :
                 pLabel->wordWrap() ? strLine.split(QLatin1Char(' ')) : QStringList{strLine})
            {
                if (pLabel->fontMetrics().horizontalAdvance(strPart) > nWidth)
                {
                    strWhy = QStringLiteral("%1: \"%2\" is wider than %3")
                                 .arg(pLabel->objectName(), strPart)
                                 .arg(nWidth);
                    return false;
                }
            }
        }
        return true;
    };
    // Narrower than what is to be cut.
    const QString strWhole = cut == QLatin1String("details") ? QStringLiteral("Id: ") + id : name;
    // Makes sure there is something to cut: the panel has to be narrower than the uncut text, "Id:
    // " and 32 digits in the first row. It is polled, as the splitter's new sizes take effect with
    // the layout.
    QTRY_VERIFY(cut.isEmpty() || pPanel->width() < pPanel->fontMetrics().horizontalAdvance(strWhole));
    QList<QLabel*> listLabels = pPanel->findChildren<QLabel*>();
    // The count lies above the grid and not in the panel, so it is added to the labels by hand.
    listLabels << view.findChild<QLabel*>(QStringLiteral("count"));
    for (const QLabel* pLabel : qAsConst(listLabels))
    {
        QString strWhy;
        QVERIFY(pLabel);
        // Hidden and empty labels pass without being measured: their width may never have been
        // set.
        QVERIFY2(!pLabel->isVisible() || pLabel->text().isEmpty() || fits(pLabel, strWhy),
                 qPrintable(strWhy));
    }
    if (!cut.isEmpty())
    {
        // What was cut ends in "…" and is whole in the tool tip.
        auto* pLabel = pPanel->findChild<QLabel*>(cut);
        QVERIFY(pLabel);
        // The ellipsis may stand anywhere in the text, since the details have several lines and
        // the id's need not be the last.
        QVERIFY2(pLabel->text().contains(QChar(0x2026)), qPrintable(pLabel->text()));
        // The id is looked for whole, the name by the first 60 of its 120 letters.
        QVERIFY2(pLabel->toolTip().contains(cut == QLatin1String("details") ? id : name.left(60)),
                 qPrintable(pLabel->toolTip()));
    }
}

void TestViewUnits::mainActionNeverFolds()
{
    QFETCH(QString, library);
    QFETCH(bool, applyShown);
    QFETCH(QString, button);
    QFETCH(QString, material);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    // The favourites are configured as well, as one row selects "Fav Brass". The flag decides
    // whether the project has its Apply button.
    Configure(view, fixture, applyShown);
    // The dialog's smallest size.
    view.resize(535, 298);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.SelectMaterial(library, material));
    auto* pButton = view.findChild<QToolButton*>(button);
    auto* pBar = view.findChild<QToolBar*>(QStringLiteral("actions"));
    QVERIFY(pButton && pBar);
    // Shown in the bar itself, whole, and first of its buttons.
    QTRY_VERIFY(pButton->isVisible());
    QVERIFY(pButton->isEnabled());
    // Lying wholly within the bar means that it is neither clipped at the edge nor moved into the
    // folded part.
    QVERIFY(pBar->rect().contains(pButton->geometry()));
    // Once the bar has laid out the actions the library shows.
    const auto firstOfTheBar = [pBar, pButton]() {
        // Fails on any other visible action button at the same place or further left. Only names
        // beginning with "button-" count, so Qt's own button for the folded actions is left out.
        for (QToolButton* pOther : pBar->findChildren<QToolButton*>())
        {
            if (pOther->isVisible() && pOther != pButton &&
                pOther->objectName().startsWith(QLatin1String("button-")) && pOther->x() <= pButton->x())
            {
                return false;
            }
        }
        return true;
    };
    QTRY_VERIFY(firstOfTheBar());
    // The "»" of the folded actions shows whole.
    auto* pExtension = pBar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY(pExtension);
    // At this width the project has more actions than fit, so the button for the rest must be
    // there. For the other libraries both outcomes are right.
    QVERIFY(pExtension->isVisible() || library != QLatin1String("project"));
    if (pExtension->isVisible())
    {
        // The text's width and 4 pixels more, so that the sign does not touch the button's edge.
        QVERIFY2(pExtension->width() >= pExtension->fontMetrics().horizontalAdvance(pExtension->text()) + 4,
                 qPrintable(QString::number(pExtension->width())));
    }
}

void TestViewUnits::renameExplainsInPlace()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration()));
    view.show();
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    // Each refusal returns false and leaves its reason beside the field. Three kinds are tried:
    // nothing but blanks, the name it already has, and a line break inside.
    QVERIFY(!view.RenameSelected(QStringLiteral("   ")));
    QVERIFY(view.NameHintText().contains(QStringLiteral("needs a name")));
    QVERIFY(!view.RenameSelected(QStringLiteral("Wall Paint")));
    QVERIFY(view.NameHintText().contains(QStringLiteral("already its name")));
    QVERIFY(!view.RenameSelected(QStringLiteral("Two\nLines")));
    QVERIFY(view.NameHintText().contains(QStringLiteral("line breaks")));
}

void TestViewUnits::escapeGoesInSteps()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration()));
    QVERIFY(ShowActive(view));
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    auto* pName = view.findChild<QLineEdit*>(QStringLiteral("nameEdit"));
    auto* pRoughness = view.findChild<QDoubleSpinBox*>(QStringLiteral("roughnessField"));
    auto* pSearch = view.findChild<QLineEdit*>(QStringLiteral("search"));
    auto* pStatus = view.findChild<QStatusBar*>();
    QVERIFY(pTiles && pName && pRoughness && pSearch && pStatus);
    // Without a dialog a close only says it could not be sent: that text tells that it was asked.
    const auto closeAsked = [pStatus]() {
        // Only the start is compared, as the rest of the message tells why the request could not
        // be sent.
        return pStatus->currentMessage().startsWith(QStringLiteral("Closing"));
    };

    // A search left active while a name is typed: F2, typing, Escape gives the old name back.
    QTest::keyClicks(pSearch, QStringLiteral("paint"));
    // Typing has left the focus in the search field. F2 belongs to the grid, so it gets the focus
    // and the material is selected again among the tiles left by the search.
    pTiles->setFocus();
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    QTest::keyClick(pTiles, Qt::Key_F2);
    QVERIFY(pName->hasFocus());
    QTest::keyClicks(pName, QStringLiteral("Something else"));
    QTest::keyClick(pName, Qt::Key_Escape);
    // The first Escape undoes the edit only: the old name is back, nothing asked to close, and the
    // search text checked below still stands.
    QCOMPARE(pName->text(), QStringLiteral("Wall Paint"));
    QVERIFY(view.isVisible() && !closeAsked());
    QCOMPARE(pSearch->text(), QStringLiteral("paint"));
    // The same for a roughness being typed.
    const QString strRoughness = pRoughness->text();
    pRoughness->setFocus();
    // Selected first, so the digits typed replace the old value and are not inserted into it.
    pRoughness->selectAll();
    QTest::keyClicks(pRoughness, QStringLiteral("0.9"));
    // Proves that an edit is in progress; if the typing had no effect, the Escape that follows
    // would have nothing to undo and the check after it would say nothing.
    QVERIFY(pRoughness->text() != strRoughness);
    QTest::keyClick(pRoughness, Qt::Key_Escape);
    QCOMPARE(pRoughness->text(), strRoughness);
    QVERIFY(!closeAsked());
    // No edit in progress: the search goes, wherever the focus is.
    QTest::keyClick(pRoughness, Qt::Key_Escape);
    // The second Escape in the same field: its edit is already undone, so this one goes a step
    // further and empties the search.
    QVERIFY(pSearch->text().isEmpty());
    QVERIFY(!closeAsked());
    // Nothing left to undo: the dialog is asked to close.
    QTest::keyClick(pTiles, Qt::Key_Escape);
    QVERIFY2(closeAsked(), qPrintable(pStatus->currentMessage()));
}

void TestViewUnits::statesOfTheGrid()
{
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    // Before any configuration the project is already there, empty, and the grid says so instead
    // of staying blank.
    QVERIFY(view.ShowLibrary(QStringLiteral("project")));
    QVERIFY(view.GridNotice().contains(QStringLiteral("no materials yet")));
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                          fixture.Configuration(true, QStringLiteral("missing"))));
    QVERIFY(view.GridNotice().isEmpty());
    // Search across libraries: by category and by id, with the count per library.
    view.SetSearchText(QStringLiteral("wood"));
    // The titles count matches while a search stands: "wood" is found by category in both
    // libraries, although only one of them is shown.
    QCOMPARE(view.LibraryTitle(QStringLiteral("system")), QStringLiteral("Test System Library  (2)"));
    QCOMPARE(view.LibraryTitle(QStringLiteral("project")), QStringLiteral("Project  (1)"));
    // Typed in capitals, the id sys-oak is still found, while the notice quotes the text exactly
    // as typed.
    view.SetSearchText(QStringLiteral("SYS-OAK"));
    QCOMPARE(view.LibraryTitle(QStringLiteral("system")), QStringLiteral("Test System Library  (1)"));
    QVERIFY(view.GridNotice().contains(QStringLiteral("No materials in \"Project\" match \"SYS-OAK\"")));
    QVERIFY(view.GridNotice().contains(QStringLiteral("Found in: Test System Library (1)")));
    view.SetSearchText(QString());
    QVERIFY(view.GridNotice().isEmpty());
    // A cloud library that neither the server nor the cache has: said so, with Retry.
    QVERIFY(view.ShowLibrary(QStringLiteral("cloud:missing")));
    // The library is sought on the server and in the cache before the view gives up, so the notice
    // is read only when loading has ended.
    QTRY_VERIFY(!view.IsLoading());
    QVERIFY2(view.GridNotice().contains(QStringLiteral("not available")), qPrintable(view.GridNotice()));
    // The bar gives the cause, the grid the consequence. Retry has to be enabled, and the library
    // keeps its entry in the list so that it can be chosen again.
    QVERIFY(view.NoticeBarText().contains(QStringLiteral("Offline")));
    QVERIFY(view.Action(QStringLiteral("retry"))->isEnabled());
    QVERIFY(!view.LibraryTitle(QStringLiteral("cloud:missing")).isEmpty());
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
    // Until then a title may still show a passing state and not the count or the remark compared
    // below.
    QTRY_VERIFY(!view.IsLoading());
    const QStringList listTitles = LibraryTitles(view);
    // Of the five ids given, "demo" and "missing" remain: two are paths, one is a repeat, and the
    // blank before the first "demo" is cut off. With the three libraries that always stand in the
    // list, that makes 5.
    QCOMPARE(listTitles.size(), 5);
    QCOMPARE(listTitles.at(1), QStringLiteral("Demo Cloud  (2)"));
    // Neither server nor cache has it: it says so rather than counting nothing.
    QCOMPARE(listTitles.at(2), QStringLiteral("missing  (not available)"));
    // "demo" comes from the fixture's cache folder; its materials can be found and selected like
    // those of any other library.
    QVERIFY(view.HasMaterial(QStringLiteral("cloud:demo"), QStringLiteral("樱桃木 Cherry")));
    QVERIFY(view.SelectMaterial(QStringLiteral("cloud:demo"), QStringLiteral("Cloud Slate")));
    QCOMPARE(view.SelectedId(), QStringLiteral("cl-slate"));

    // A second configuration replaces the cloud libraries.
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration(true, QString())));
    // An empty list of ids takes both cloud libraries away, as they are replaced and not merged: 5
    // - 2 = 3.
    QCOMPARE(LibraryTitles(view).size(), 3);
}

void TestViewUnits::brokenLibrariesAreNamed_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");

    // The reason column holds a part of the message only: "at offset" for text the parser gives up
    // on, "no library object" for valid JSON of the wrong shape, and the file's name for a listing
    // read from the cache.
    QTest::newRow("system cut short") << "system"
                                      << R"({"name": "S", "instances": [{"id": "a")"
                                      << "at offset";
    QTest::newRow("system is an array") << "system"
                                        << R"([{"id": "a"}])"
                                        << "no library object";
    QTest::newRow("favourites with a stray comma") << "favorite"
                                                   << R"({"instances": [{"id": "f"},]})"
                                                   << "at offset";
    QTest::newRow("cloud listing cut short") << "cloud:demo"
                                             << R"({"id": "demo", "materials": [)"
                                             << "library.json: ";
}

void TestViewUnits::brokenLibrariesAreNamed()
{
    QFETCH(QString, library);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    CSampleFixture fixture;
    // Both configurations are copies that are changed before the view sees them. Just one library
    // is broken in each row; the rest must load as usual.
    QJsonObject jsonConfig = fixture.Configuration();
    QJsonObject jsonFavorites = fixture.FavoriteConfiguration();
    if (library == QLatin1String("system"))
    {
        jsonConfig.insert(QStringLiteral("SysJsonString"), text);
    }
    else if (library == QLatin1String("favorite"))
    {
        jsonFavorites.insert(QStringLiteral("FavJsonString"), text);
    }
    else
    {
        // The cloud listing does not come with an event but from the cache folder, so the file
        // itself is overwritten. That has to be done before the view is configured, which is when
        // it is read.
        QFile file(fixture.Root() + QStringLiteral("/cache/cloud/demo/library.json"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), jsonConfig));
    view.HandleDialogMessage(EventMessage(QStringLiteral("ConfigFavoriteLibraryEvent"), jsonFavorites));
    // Needed for the cloud row, whose listing is read after the event; the other two have their
    // remark by then anyway.
    QTRY_VERIFY(!view.IsLoading());
    // Said in the list and in the grid, with the parser's reason; never an empty library.
    QVERIFY2(view.LibraryTitle(library).endsWith(QStringLiteral("(could not be read)")),
             qPrintable(view.LibraryTitle(library)));
    QVERIFY(view.ShowLibrary(library));
    QVERIFY2(view.GridNotice().contains(QStringLiteral("could not be read")) &&
                 view.GridNotice().contains(reason),
             qPrintable(view.GridNotice()));
    // "No materials" would tell the user that the library is empty, though its content is only
    // unreadable.
    QVERIFY(!view.GridNotice().contains(QStringLiteral("no materials")));
    // The other libraries stay usable.
    QVERIFY(view.HasMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
    // Left out when the system library is the broken one, as it then has nothing to select.
    if (library != QLatin1String("system"))
    {
        QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
    }
    // A good configuration afterwards clears the mark.
    Configure(view, fixture);
    // The cloud row is left out: the same events come again, but the broken file is still in the
    // cache folder.
    if (library != QLatin1String("cloud:demo"))
    {
        QVERIFY(!view.LibraryTitle(library).contains(QStringLiteral("could not be read")));
    }
}

void TestViewUnits::libraryTextReadLikeTheWholeText_data()
{
    // There is no column for the expected result: the test asks the parser of the whole text and
    // takes its answer, error included, as the measure.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("plain") << QByteArray(
        R"({"name":"S","instances":[{"id":"a"},{"id":"b","v":[1,[2]]}],"id":"L"})");
    QTest::newRow("spaced") << QByteArray(" {\n \"instances\" : [ {\"id\":\"a\"} ,\n\t{\"id\":\"b\"} ] } ");
    // Brackets, commas and escaped quotes inside a string must not end an element, or the text
    // would be split in the wrong places.
    QTest::newRow("brackets and quotes in strings")
        << QByteArray(R"({"instances":[{"id":"a]}","name":"x\"]},{"}]}]})");
    QTest::newRow("empty") << QByteArray(R"({"instances":[]})");
    QTest::newRow("no instances") << QByteArray(R"({"name":"S"})");
    QTest::newRow("scalars skipped") << QByteArray(R"({"instances":[1,"s",null,{"id":"a"},true]})");
    QTest::newRow("escaped member name") << QByteArray(R"({"\u0069nstances":[{"id":"a"}]})");
    // With a repeated member the parser keeps one value. The reader has to give the materials of
    // that same one and not those of both.
    QTest::newRow("instances twice") << QByteArray(R"({"instances":[{"id":"a"}],"instances":[{"id":"b"}]})");
    QTest::newRow("instances not an array") << QByteArray(R"({"instances":{"id":"a"}})");
    // JSON allows no comma before a closing bracket. From here on the texts are broken, each at a
    // different place, and the errors of both readers have to agree.
    QTest::newRow("comma before the array's end") << QByteArray(R"({"instances":[{"id":"a"},]})");
    QTest::newRow("comma before the object's end") << QByteArray(R"({"instances":[{"id":"a"}],})");
    QTest::newRow("no comma between elements") << QByteArray(R"({"instances":[{"id":"a"} {"id":"b"}]})");
    QTest::newRow("brackets crossed") << QByteArray(R"({"instances":[{"id":"a"]}]})");
    QTest::newRow("broken scalar") << QByteArray(R"({"instances":[tru,{"id":"a"}]})");
    QTest::newRow("broken member after") << QByteArray(R"({"instances":[{"id":"a"}],"name":})");
    QTest::newRow("cut short") << QByteArray(R"({"instances":[{"id":"a"})");
    // The library itself is complete; the error lies after it. A reader that stopped at the last
    // bracket would miss it.
    QTest::newRow("trailing text") << QByteArray(R"({"instances":[{"id":"a"}]} x)");
    QTest::newRow("array at the top") << QByteArray(R"([{"id":"a"}])");
}

// Read a material at a time, the text gives the same library, the same materials and an error
// exactly where the parser of the whole text finds one.
void TestViewUnits::libraryTextReadLikeTheWholeText()
{
    QFETCH(QByteArray, text);
    QString strWholeError;
    QJsonObject jsonWhole = ParseLibraryText(text, strWholeError);
    QJsonArray arrayExpected;
    // Only objects can be materials. Numbers, texts and null are dropped from the expected list,
    // as the reader passes over them too.
    for (const QJsonValue& value : jsonWhole.value(QStringLiteral("instances")).toArray())
    {
        if (value.isObject())
        {
            arrayExpected.append(value);
        }
    }
    // The reader returns the library without its materials, which it hands out one by one, so they
    // are taken out here before the two objects are compared.
    jsonWhole.remove(QStringLiteral("instances"));

    QString strError;
    QJsonArray arrayRead;
    const QJsonObject jsonLibrary = ReadLibraryText(
        text, strError,
        [&](const QByteArray& bytesText, int nBegin, int nLength, const CMaterialFields& fields) {
            // The callback gets the whole text and the material's place in it. Cutting out just
            // that range must give a complete JSON object, or the place is wrong.
            const QJsonObject jsonMaterial = QJsonDocument::fromJson(bytesText.mid(nBegin, nLength)).object();
            // A failing check leaves only this callback, not the test function, but the test is
            // marked as failed all the same.
            QVERIFY(MaterialFieldsOf(jsonMaterial) == fields);
            arrayRead.append(jsonMaterial);
        });
    QCOMPARE(strError, strWholeError);
    // In a broken text, materials before the fault may already have been handed out. They are not
    // compared: with an error set, only the error counts.
    if (strError.isEmpty())
    {
        QCOMPARE(jsonLibrary, jsonWhole);
        QCOMPARE(arrayRead, arrayExpected);
    }
}

void TestViewUnits::materialFieldsReadLikeTheParser_data()
{
    QTest::addColumn<QByteArray>("text");
    // True when the fast reader has to take the text itself. False means it hands the text on to
    // the parser, which happens for broken text and also for valid text it does not handle.
    QTest::addColumn<bool>("bDirect"); // read without the parser

    const auto row = [](const char* szName, const QByteArray& text, bool bDirect) {
        QTest::newRow(szName) << text << bDirect;
    };
    row("plain", R"({"id":"a","name":"Oak 1","category":"Wood","base_color":[0.5,0.25,1],"roughness":0.3})",
        true);
    row("accents and CJK", u8R"({"id":"b","name":"Crème 红砖","category":"Stone ü"})", true);
    row("simple escapes", R"({"id":"c","name":"a\"b\\c\/d\n\te\b\f\r"})", true);
    row("blanks around", " {\n\t\"id\" : \"d\" ,\r\n \"name\" :\"x\" } ", true);
    row("empty object", "{}", true);
    row("colour text", R"({"id":"e","color":" #ff8000 "})", true);
    // A refused colour does not end the search: the next colour member is tried, just as the
    // parser's route does it.
    row("colour name refused, next taken", R"({"id":"e","color":"red","diffuse_color":[10,20,30]})", true);
    row("colour bytes with alpha", R"({"id":"e","base_color":[255,128,0,128]})", true);
    row("colour of five numbers", R"({"id":"e","base_color":[1,1,1,1,1],"color":[0,0,1]})", true);
    row("colour of two numbers", R"({"id":"e","base_color":[1,1],"color":[0,0,1]})", true);
    row("colour with a text in it", R"({"id":"e","base_color":[1,"x",1],"color":"#00ff00"})", true);
    row("colour null and object", R"({"id":"e","base_color":null,"color":{"r":1},"diffuse_color":"#123"})",
        true);
    row("colour out of range", R"({"id":"e","base_color":[300,0,0],"color":[-1,0,0]})", true);
    // The parsed object does not keep the order of the text, so which colour counts must not
    // depend on where it stands. Here the members are written so that taking the first one found
    // would give another result.
    row("colour order by weight", R"({"diffuse_color":[0,1,0],"color":[0,0,1],"base_color":[1,0,0]})", true);
    row("negative zero", R"({"id":"f","roughness":-0})", true);
    row("exponent", R"({"id":"f","roughness":1e-1,"x":-2.5E+3})", true);
    row("roughness clamped", R"({"id":"f","roughness":2.5})", true);
    row("roughness as text", R"({"id":"f","roughness":"0.5"})", true);
    // Values of an unexpected type are no error for the reader: it still takes the text and must
    // give the same fields as for the parsed object.
    row("members of other types", R"({"id":5,"name":["x"],"category":null})", true);
    row("texture", R"({"id":"g","diffuse_texture":{"scale":[1,2],"texture_file":"wood/oak.png"}})", true);
    row("texture with blanks and accents",
        u8R"( { "diffuse_texture" : { "texture_file" : "bois/chêne.png" } })", true);
    // The slash is escaped in the text, so the file's name has to be decoded; its raw bytes are
    // not the name.
    row("texture escaped", R"({"id":"g","diffuse_texture":{"texture_file":"wood\/oak.png"}})", true);
    row("texture not an object", R"({"id":"g","diffuse_texture":"x.png"})", true);
    row("texture file not a text", R"({"id":"g","diffuse_texture":{"texture_file":3}})", true);
    row("nested members", R"({"id":"h","extra":{"a":[true,false,null,{"b":[]}],"c":""},"e":{}})", true);
    // A repeated member that is no field makes no difference. A repeated id or colour, further
    // down, does, because it must be known which one counts; those are left to the parser.
    row("other members twice", R"({"id":"h","x":1,"x":2})", true);

    // Left to the parser, valid or not.
    row("unicode escape", R"({"id":"\u0061","name":"\ud83d\ude00"})", false);
    row("escaped key", R"({"\u0069d":"x"})", false);
    // Valid JSON for the parser, which settles which of the two values stays. The fast reader does
    // not decide this by itself.
    row("id twice", R"({"id":"a","id":"b"})", false);
    row("colour twice", R"({"id":"a","color":[1,0,0],"color":[0,1,0]})", false);
    row("texture file twice", R"({"id":"a","diffuse_texture":{"texture_file":"a","texture_file":"b"}})",
        false);
    row("four-byte character", u8R"({"id":"a","name":"😀"})", false);
    row("byte order mark", "{\"id\":\"a\",\"name\":\"\xef\xbb\xbfx\"}", false);
    row("noncharacter", "{\"id\":\"a\",\"name\":\"\xef\xbf\xbe\"}", false);
    // Greater than the largest signed 64-bit integer, 9223372036854775807, so the value depends on
    // how a number is converted. The parser decides.
    row("long integer", R"({"id":"a","roughness":12345678901234567890})", false);
    row("huge number", R"({"id":"a","roughness":1e400})", false);
    // Also where the number is of no interest: outside the range of a double it may make the whole
    // text invalid, so the reader cannot simply pass over it.
    row("huge number in another member", R"({"id":"a","x":[1e400]})", false);
    row("tiny number", R"({"id":"a","roughness":1e-400})", false);
    // Forty arrays within one another are more than the reader follows, though an ordinary parser
    // has no trouble with them.
    row("deep nesting", "{\"id\":\"a\",\"x\":" + QByteArray(40, '[') + QByteArray(40, ']') + "}", false);
    // JSON's number rules are narrower than those of C: no leading zero, no plus sign, and digits
    // on both sides of the dot. A general conversion routine would accept most of these.
    row("leading zero", R"({"id":"a","roughness":01})", false);
    row("dot without digits", R"({"id":"a","roughness":1.})", false);
    row("dot first", R"({"id":"a","roughness":.5})", false);
    row("plus sign", R"({"id":"a","roughness":+1})", false);
    row("exponent without digits", R"({"id":"a","roughness":1e})", false);
    row("minus alone", R"({"id":"a","x":-})", false);
    row("control character", "{\"id\":\"a\x01\"}", false);
    row("raw tab", "{\"id\":\"a\tb\"}", false);
    // Byte sequences that are not valid UTF-8: a slash in two bytes instead of one, half of a
    // surrogate pair, a continuation byte on its own and a character that lacks its last byte.
    row("overlong form", "{\"id\":\"a\xc0\xaf\"}", false);
    row("surrogate", "{\"id\":\"a\xed\xa0\x80\"}", false);
    row("lone continuation", "{\"id\":\"a\x80\"}", false);
    row("cut character", "{\"id\":\"a\xe4\xb8\"}", false);
    row("unknown escape", R"({"id":"\x"})", false);
    row("comma before the end", R"({"id":"a",})", false);
    row("no colon", R"({"id" "a"})", false);
    row("cut short", R"({"id":"a")", false);
    row("broken literal", R"({"id":"a","x":tru})", false);
    row("number run on", R"({"id":"a","x":1x})", false);
    row("text after", R"({"id":"a"} x)", false);
    row("comma in array end", R"({"id":"a","x":[1,]})", false);
}

// The reader of plain material text never takes what the parser refuses, and gives the fields
// of the parser's object; the library read through it names the errors the parser names.
void TestViewUnits::materialFieldsReadLikeTheParser()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, bDirect);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    CMaterialFields fields;
    // False is no error here, only "not read": the fields are then not looked at. The parser has
    // run on the same text beforehand, as the judge of what was taken.
    const bool bRead = ReadMaterialFields(text.constData(), text.size(), fields);
    if (bRead)
    {
        // Goes one way only: whatever the reader takes must be a valid object, but it may decline
        // a valid one.
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(),
                 "taken, though no JSON object");
        QVERIFY(fields == MaterialFieldsOf(document.object()));
        // The place is given only when the raw bytes are the name itself. With an escape, as in
        // "wood\/oak.png", bytes and name differ, so a place given there would fail this
        // comparison.
        if (fields.nTextureAt >= 0)
        {
            QCOMPARE(QString::fromUtf8(text.mid(fields.nTextureAt, fields.nTextureLength)),
                     fields.strTextureFile);
        }
    }
    // Also fails when a text that could be read directly is handed to the parser; the result would
    // be right, but the short way would be lost unnoticed.
    QCOMPARE(bRead, bDirect);

    // The same text once more as the only element of a library, where it has to pass through the
    // reader's fallback too: rows not read directly must still give the right fields.
    const QByteArray textLibrary = "{\"instances\":[" + text + "]}";
    QString strWholeError;
    const QJsonObject jsonWhole = ParseLibraryText(textLibrary, strWholeError);
    QString strError;
    QVector<CMaterialFields> vecRead;
    ReadLibraryText(textLibrary, strError,
                    [&](const QByteArray&, int, int, const CMaterialFields& fieldsRead) {
                        vecRead.push_back(fieldsRead);
                    });
    // Compared for valid and broken rows alike. Both texts being empty is what allows the fields
    // to be compared below.
    QCOMPARE(strError, strWholeError);
    if (strError.isEmpty())
    {
        // One element went in, so exactly one must come out, whether it was read directly or by
        // the parser.
        QCOMPARE(vecRead.size(), 1);
        QVERIFY(vecRead.front() ==
                MaterialFieldsOf(jsonWhole.value(QStringLiteral("instances")).toArray().at(0).toObject()));
    }
}

QTEST_MAIN(TestViewUnits)
#include "TestViewUnits.moc"
