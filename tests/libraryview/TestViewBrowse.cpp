#include "CLibraryView.h"
#include "CMaterialModel.h"
#include "CSearchFilter.h"
#include "MessageText.h"
#include "SampleFixture.h"
#include "ViewPreferences.h"
#include "platform/CopyData.h"
#include "platform/QtCompat.h"

#include <QAction>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QJsonDocument>
#include <QListView>
#include <QScrollBar>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

using namespace ml::view;

namespace
{
// A window that records the copy data it is sent: through the receiver's handler, or on Windows
// as WM_COPYDATA in its own nativeEvent, as the dialog takes it.
class CRecordingWindow final : public QWidget
{
public:
    QStringList listRequests;

    bool Listen()
    {
        return ml::platform::AllowCopyData(this, [this](ml::platform::CCopyDataMessage& message) {
            Record(message);
            return true;
        });
    }

protected:
    bool nativeEvent(const QByteArray& eventType, void* pMessage, ml::NativeEventResult* pResult) override
    {
        ml::platform::CCopyDataMessage message;
        if (!ml::platform::ReadCopyDataEvent(eventType, pMessage, message))
        {
            return QWidget::nativeEvent(eventType, pMessage, pResult);
        }
        Record(message);
        return true;
    }

private:
    void Record(const ml::platform::CCopyDataMessage& message)
    {
        listRequests << QString::fromUtf8(message.vecBytes.data(), int(message.vecBytes.size()));
    }
};

QByteArray EventMessage(const QString& strEvent, const QJsonObject& jsonPayload)
{
    return CSampleFixture::EventMessage(strEvent, jsonPayload);
}

void Configure(CLibraryView& view, const CSampleFixture& fixture)
{
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"), fixture.Configuration()));
    view.HandleDialogMessage(
        EventMessage(QStringLiteral("ConfigFavoriteLibraryEvent"), fixture.FavoriteConfiguration()));
}

QStringList Shown(QListView* pTiles)
{
    QStringList listNames;
    for (int i = 0; i < pTiles->model()->rowCount(); ++i)
    {
        listNames << pTiles->model()->index(i, 0).data().toString();
    }
    return listNames;
}

// A wheel turn over the grid's viewport, as the window system delivers it.
void Wheel(QListView* pTiles, int nAngle, Qt::KeyboardModifiers eModifiers)
{
    const QPointF ptLocal(pTiles->viewport()->rect().center());
    QWheelEvent event(ptLocal, pTiles->viewport()->mapToGlobal(ptLocal.toPoint()), QPoint(),
                      QPoint(0, nAngle), Qt::NoButton, eModifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pTiles->viewport(), &event);
}
} // namespace

// Browsing a library at scale: the messages that carry it, the tiles' size and the order of
// recently used materials, kept from one session to the next.
class TestViewBrowse final : public QObject
{
    Q_OBJECT

private slots:
    void messageTextsReadAsTheParserReadsThem_data();
    void messageTextsReadAsTheParserReadsThem();
    void tileSizeBySliderAndCtrlWheel_data();
    void tileSizeBySliderAndCtrlWheel();
    void tileSizeKeptForTheNextSession();
    void recentlyUsedFirstAndKept();
    void recentlyUsedIsBounded();
    void filterFollowsTheLibrary();
    void filterOrdersWhatWasRenamedWhileHidden();
};

void TestViewBrowse::messageTextsReadAsTheParserReadsThem_data()
{
    QTest::addColumn<QByteArray>("bytesMessage");
    const auto row = [](const char* szName, const char* szMessage) {
        QTest::newRow(szName) << QByteArray(szMessage);
    };
    row("plain", R"({"MessageType":"SendCustomizedEvent","Parameter1":"E","Parameter2":"{\"a\":1}"})");
    row("spaces around", " \n{ \"Parameter2\" :\t\"x\" , \"n\" : [1, {\"Parameter2\": 3}] }\r\n");
    row("every escape", R"({"Parameter2":"q\" b\\ s\/ \b\f\n\r\t end"})");
    row("unicode escapes", R"({"Parameter2":"\u00e9 \u4e2d \ud83d\ude00 \u0041"})");
    row("raw UTF-8", "{\"Parameter2\":\"cr\xc3\xa8me \xe7\xba\xa2\xe7\xa0\x96\"}");
    row("a lone high surrogate", R"({"Parameter2":"a\ud83d b"})");
    row("a lone low surrogate", R"({"Parameter2":"a\ude00"})");
    row("an escape JSON has not", R"({"Parameter2":"a\x41"})");
    row("a short unicode escape", R"({"Parameter2":"a\u00"})");
    row("a raw line break", "{\"Parameter2\":\"a\nb\"}");
    row("no string", R"({"Parameter2":{"SysJsonString":"x"},"b":true})");
    row("nested only", R"({"a":{"Parameter2":"inner"},"b":["Parameter2","x"]})");
    row("taken twice", R"({"Parameter2":"one","Parameter2":"two"})");
    row("an escaped key", R"({"Param\u0065ter2":"x"})");
    row("empty text", R"({"Parameter2":""})");
    row("escaped quotes at the end", R"({"Parameter2":"\\\"","c":"\\"})");
    row("trailing text", R"({"Parameter2":"x"} y)");
    row("unterminated", R"({"Parameter2":"x)");
    row("a comma too many", R"({"Parameter2":"x",})");
    row("an array", R"(["Parameter2","x"])");
    row("nothing", "");
}

// The fast way and the JSON parser agree on every form: what the parser refuses is refused, and
// a taken text is the parser's string in UTF-8.
void TestViewBrowse::messageTextsReadAsTheParserReadsThem()
{
    QFETCH(QByteArray, bytesMessage);
    const QLatin1String taken("Parameter2");
    const QJsonDocument document = QJsonDocument::fromJson(bytesMessage);
    QJsonObject jsonExpected = document.object();
    QHash<QString, QByteArray> hashExpected;
    if (jsonExpected.value(taken).isString())
    {
        hashExpected.insert(taken, jsonExpected.value(taken).toString().toUtf8());
        jsonExpected.remove(taken);
    }
    QJsonObject jsonRead;
    QHash<QString, QByteArray> hashRead;
    QCOMPARE(ReadObjectTakingTexts(bytesMessage, {taken}, jsonRead, hashRead), document.isObject());
    QCOMPARE(jsonRead, jsonExpected);
    QCOMPARE(hashRead, hashExpected);
}

void TestViewBrowse::tileSizeBySliderAndCtrlWheel_data()
{
    QTest::addColumn<QString>("strKeys");       // keys on the slider: "+" Right, "-" Left
    QTest::addColumn<QVector<int>>("vecWheel"); // Ctrl+wheel turns on the grid
    QTest::addColumn<bool>("bControl");
    QTest::addColumn<int>("nSize");
    QTest::newRow("slider right") << QStringLiteral("+") << QVector<int>{} << true << 112;
    QTest::newRow("slider left twice") << QStringLiteral("--") << QVector<int>{} << true << 64;
    QTest::newRow("slider past the end") << QStringLiteral("--------") << QVector<int>{} << true << 64;
    QTest::newRow("ctrl+wheel up") << QString() << QVector<int>{120} << true << 112;
    QTest::newRow("ctrl+wheel down") << QString() << QVector<int>{-120} << true << 80;
    QTest::newRow("two notches at once") << QString() << QVector<int>{240} << true << 128;
    QTest::newRow("half notches add up") << QString() << QVector<int>{60, 30, 30} << true << 112;
    QTest::newRow("short of a notch") << QString() << QVector<int>{60} << true << 96;
    QTest::newRow("far up stops at the largest") << QString() << QVector<int>{1200, 1200} << true << 192;
    QTest::newRow("wheel without ctrl scrolls") << QString() << QVector<int>{-120, -120} << false << 96;
    QTest::newRow("slider then wheel") << QStringLiteral("++") << QVector<int>{-120} << true << 112;
}

// The tiles follow the slider and Ctrl+wheel on the grid, in steps and within bounds; the slider
// shows what the wheel did, and the pictures are drawn at the new size.
void TestViewBrowse::tileSizeBySliderAndCtrlWheel()
{
    QFETCH(QString, strKeys);
    QFETCH(QVector<int>, vecWheel);
    QFETCH(bool, bControl);
    QFETCH(int, nSize);
    CSampleFixture fixture;
    QTemporaryDir dir;
    CViewSettings settings;
    settings.strPreferencesFile = dir.filePath(QStringLiteral("view.ini"));
    CLibraryView view(settings);
    view.resize(900, 600);
    Configure(view, fixture);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.ShowLibrary(QStringLiteral("system")));
    auto* pSlider = view.findChild<QSlider*>(QStringLiteral("tileSize"));
    auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
    QVERIFY(pSlider && pTiles);
    QCOMPARE(pSlider->value(), CViewPreferences::kDefaultTileSize);
    QCOMPARE(pTiles->iconSize().width(), CViewPreferences::kDefaultTileSize);
    const QSize sizeGridBefore = pTiles->gridSize();
    pSlider->setFocus();
    for (const QChar ch : strKeys)
    {
        QTest::keyClick(pSlider, ch == QLatin1Char('+') ? Qt::Key_Right : Qt::Key_Left);
    }
    // A grid long enough to scroll: the wheel without Ctrl must move it.
    view.resize(900, 300);
    QCoreApplication::processEvents();
    const int nScrollBefore = pTiles->verticalScrollBar()->value();
    for (const int nAngle : vecWheel)
    {
        Wheel(pTiles, nAngle, bControl ? Qt::ControlModifier : Qt::NoModifier);
    }
    QCOMPARE(pSlider->value(), nSize);
    QCOMPARE(pTiles->iconSize(), QSize(nSize, nSize));
    QCOMPARE(pTiles->gridSize().height() - sizeGridBefore.height(),
             nSize - CViewPreferences::kDefaultTileSize);
    if (!bControl)
    {
        QVERIFY(pTiles->verticalScrollBar()->value() > nScrollBefore);
    }
    // The tile's picture is drawn for the size shown (at the screen's pixel ratio).
    const QPixmap pixmap = pTiles->model()->index(0, 0).data(Qt::DecorationRole).value<QPixmap>();
    QCOMPARE(qRound(pixmap.width() / pixmap.devicePixelRatio()), nSize);
}

// The size chosen is the next session's: a new view reading the same settings starts with it.
void TestViewBrowse::tileSizeKeptForTheNextSession()
{
    CSampleFixture fixture;
    QTemporaryDir dir;
    CViewSettings settings;
    settings.strPreferencesFile = dir.filePath(QStringLiteral("folder/view.ini"));
    {
        CLibraryView view(settings);
        Configure(view, fixture);
        view.show();
        auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
        Wheel(pTiles, 3 * 120, Qt::ControlModifier);
        QCOMPARE(pTiles->iconSize().width(), 144);
    }
    CLibraryView viewNext(settings);
    QCOMPARE(viewNext.findChild<QSlider*>(QStringLiteral("tileSize"))->value(), 144);
    QCOMPARE(viewNext.findChild<QListView*>(QStringLiteral("tiles"))->iconSize().width(), 144);
    // A size the view does not offer, written by hand, is brought into its range.
    {
        QSettings file(settings.strPreferencesFile, QSettings::IniFormat);
        file.setValue(QStringLiteral("tiles/size"), 100000);
    }
    CLibraryView viewEdited(settings);
    QCOMPARE(viewEdited.findChild<QListView*>(QStringLiteral("tiles"))->iconSize().width(),
             CViewPreferences::kMaxTileSize);
    // Without a settings file nothing is kept.
    CLibraryView viewBare{CViewSettings{}};
    QCOMPARE(viewBare.findChild<QListView*>(QStringLiteral("tiles"))->iconSize().width(),
             CViewPreferences::kDefaultTileSize);
}

// Applied, added and edited materials come first when sorted by "Recently used", the one used
// last first, the others after them in the library's order; the order and the choice of it are
// the next session's too. The requests go to a real window that takes copy data.
void TestViewBrowse::recentlyUsedFirstAndKept()
{
    CRecordingWindow dialog;
    QVERIFY(dialog.Listen());
    const QStringList& listRequests = dialog.listRequests;
    CSampleFixture fixture;
    QTemporaryDir dir;
    CViewSettings settings;
    settings.strPreferencesFile = dir.filePath(QStringLiteral("view.ini"));
    settings.hDialog = ml::platform::NativeWindowHandle(dialog.winId());
    const QStringList listProject = {QStringLiteral("橡木 Oak"), QStringLiteral("Wall Paint"),
                                     QStringLiteral("瓷砖 Floor Tile")};
    {
        CLibraryView view(settings);
        QVERIFY(view.Listen());
        Configure(view, fixture);
        view.show();
        auto* pTiles = view.findChild<QListView*>(QStringLiteral("tiles"));
        auto* pSort = view.findChild<QComboBox*>(QStringLiteral("sortOrder"));
        QVERIFY(view.ShowLibrary(QStringLiteral("project")));
        pSort->setCurrentIndex(pSort->findText(QStringLiteral("Recently used")));
        // Nothing used yet: the library's order.
        QCOMPARE(Shown(pTiles), listProject);
        // Applied, then edited: the edited one first.
        QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("瓷砖 Floor Tile")));
        view.Action(QStringLiteral("apply"))->trigger();
        QVERIFY(view.SelectMaterial(QStringLiteral("project"), QStringLiteral("Wall Paint")));
        QVERIFY(view.SetSelectedRoughness(0.25));
        QCOMPARE(Shown(pTiles), (QStringList{QStringLiteral("Wall Paint"), QStringLiteral("瓷砖 Floor Tile"),
                                             QStringLiteral("橡木 Oak")}));
        // Added from the system library: the source counts there, its copy in the project.
        QVERIFY(view.SelectMaterial(QStringLiteral("system"), QStringLiteral("Concrete")));
        view.Action(QStringLiteral("addToProject"))->trigger();
        const QJsonObject jsonCopy{{QStringLiteral("id"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                                   {QStringLiteral("name"), QStringLiteral("Concrete")}};
        view.HandleDialogMessage(
            EventMessage(QStringLiteral("AddMaterialToProjectEvent"),
                         {{QStringLiteral("MaterialJson"),
                           QString::fromUtf8(QJsonDocument(jsonCopy).toJson(QJsonDocument::Compact))}}));
        QCOMPARE(Shown(pTiles).first(), QStringLiteral("Concrete"));
        QVERIFY(view.ShowLibrary(QStringLiteral("project")));
        QCOMPARE(Shown(pTiles), (QStringList{QStringLiteral("Concrete"), QStringLiteral("Wall Paint"),
                                             QStringLiteral("瓷砖 Floor Tile"), QStringLiteral("橡木 Oak")}));
        // A search keeps its best matches first, the recently used first among equals.
        // ("a": inside each name or category, equal matches.)
        view.SetSearchText(QStringLiteral("a"));
        QCOMPARE(Shown(pTiles), (QStringList{QStringLiteral("Wall Paint"), QStringLiteral("瓷砖 Floor Tile"),
                                             QStringLiteral("橡木 Oak")}));
        view.SetSearchText(QStringLiteral("oak"));
        QCOMPARE(Shown(pTiles), QStringList{QStringLiteral("橡木 Oak")});
        view.SetSearchText(QString());
        // Every request reached the dialog's window.
        QTRY_COMPARE(listRequests.size(), 3);
        QVERIFY(listRequests.at(0).contains(QLatin1String("ApplyMaterial")));
        QVERIFY(listRequests.at(1).contains(QLatin1String("UpdateProjectMaterial")));
        QVERIFY(listRequests.at(2).contains(QLatin1String("AddMaterialToProject")));
    }
    // The next session, without a dialog: the same order, sorted the same way.
    settings.hDialog = 0;
    CLibraryView viewNext(settings);
    Configure(viewNext, fixture);
    auto* pSort = viewNext.findChild<QComboBox*>(QStringLiteral("sortOrder"));
    QCOMPARE(pSort->currentText(), QStringLiteral("Recently used"));
    QVERIFY(viewNext.ShowLibrary(QStringLiteral("project")));
    QCOMPARE(Shown(viewNext.findChild<QListView*>(QStringLiteral("tiles"))),
             (QStringList{QStringLiteral("Wall Paint"), QStringLiteral("瓷砖 Floor Tile"),
                          QStringLiteral("橡木 Oak")}));
    QVERIFY(viewNext.ShowLibrary(QStringLiteral("system")));
    QCOMPARE(Shown(viewNext.findChild<QListView*>(QStringLiteral("tiles"))).first(),
             QStringLiteral("Concrete"));
}

// However long it is used, and whatever the file holds, the list of recently used stays bounded.
void TestViewBrowse::recentlyUsedIsBounded()
{
    QTemporaryDir dir;
    const QString strFile = dir.filePath(QStringLiteral("view.ini"));
    {
        QSettings file(strFile, QSettings::IniFormat);
        QStringList listHuge;
        for (int i = 0; i < 20000; ++i)
        {
            listHuge << QStringLiteral("system\nmat-%1").arg(i);
        }
        listHuge << QStringLiteral("no library") << QStringLiteral("system\nmat-1");
        file.setValue(QStringLiteral("recent/materials"), listHuge);
    }
    CViewPreferences preferences(strFile);
    QCOMPARE(preferences.Recent().size(), CViewPreferences::kMaxRecent);
    QCOMPARE(preferences.RecentRank(QStringLiteral("system\nmat-0")), 0);
    for (int i = 0; i < 2 * CViewPreferences::kMaxRecent; ++i)
    {
        preferences.MarkUsed(QStringLiteral("project\nused-%1").arg(i));
    }
    // Used again: it moves to the front, it is not listed twice.
    preferences.MarkUsed(QStringLiteral("project\nused-700"));
    QCOMPARE(preferences.Recent().size(), CViewPreferences::kMaxRecent);
    QCOMPARE(preferences.RecentRank(QStringLiteral("project\nused-700")), 0);
    QCOMPARE(preferences.RecentRank(QStringLiteral("project\nused-999")), 1);
    QCOMPARE(preferences.RecentRank(QStringLiteral("system\nmat-0")), -1);
    QCOMPARE(CViewPreferences(strFile).Recent(), preferences.Recent());
}

// While a search and an order are shown, materials added, changed and removed keep the rows in
// step with the library: each row still names its own material, and the selection stays.
void TestViewBrowse::filterOrdersWhatWasRenamedWhileHidden()
{
    CMaterialModel model(ELibraryKind::Project, QStringLiteral("project"), nullptr);
    const auto material = [](const char* szId, const char* szName) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(szId)},
                           {QStringLiteral("name"), QLatin1String(szName)}};
    };
    for (const QJsonObject& json : {material("1", "Brick"), material("2", "Oak"), material("3", "Slate")})
    {
        QVERIFY(model.Put(json));
    }
    CSearchFilter filter;
    filter.setSourceModel(&model);
    filter.SetSort(CSearchFilter::ESort::Name);
    // Renamed while the search shows none of them: the next query orders by the new name.
    filter.SetQuery(CSearchQuery(QStringLiteral("zzz")));
    QCOMPARE(filter.rowCount(), 0);
    QVERIFY(model.Put(material("3", "Ash")));
    filter.SetQuery(CSearchQuery());
    QStringList listShown;
    for (int i = 0; i < filter.rowCount(); ++i)
    {
        listShown << filter.index(i, 0).data().toString();
    }
    QCOMPARE(listShown, (QStringList{QStringLiteral("Ash"), QStringLiteral("Brick"), QStringLiteral("Oak")}));
}

void TestViewBrowse::filterFollowsTheLibrary()
{
    CMaterialModel model(ELibraryKind::Project, QStringLiteral("project"), nullptr);
    const auto material = [](const char* szId, const char* szName) {
        return QJsonObject{{QStringLiteral("id"), QLatin1String(szId)},
                           {QStringLiteral("name"), QLatin1String(szName)}};
    };
    for (const QJsonObject& json :
         {material("1", "Red Brick"), material("2", "Oak"), material("3", "Brick Wall"),
          material("4", "Slate"), material("5", "Old Brick")})
    {
        QVERIFY(model.Put(json));
    }
    CSearchFilter filter;
    filter.setSourceModel(&model);
    QItemSelectionModel selection(&filter);
    const auto shown = [&filter]() {
        QStringList listNames;
        for (int i = 0; i < filter.rowCount(); ++i)
        {
            // Through the source row: a stale mapping shows as the wrong name.
            listNames << filter.mapToSource(filter.index(i, 0)).data().toString();
            if (filter.mapFromSource(filter.mapToSource(filter.index(i, 0))).row() != i)
            {
                listNames << QStringLiteral("(unmapped)");
            }
        }
        return listNames;
    };
    filter.SetQuery(CSearchQuery(QStringLiteral("brick")));
    QCOMPARE(shown(), (QStringList{QStringLiteral("Brick Wall"), QStringLiteral("Red Brick"),
                                   QStringLiteral("Old Brick")}));
    selection.setCurrentIndex(filter.index(1, 0), QItemSelectionModel::ClearAndSelect);
    // A new match joins at the end; a material that does not match stays out.
    QVERIFY(model.Put(material("6", "Brick Arch")));
    QVERIFY(model.Put(material("7", "Glass")));
    QCOMPARE(shown(), (QStringList{QStringLiteral("Brick Wall"), QStringLiteral("Red Brick"),
                                   QStringLiteral("Old Brick"), QStringLiteral("Brick Arch")}));
    // Removed before the selected row, and a material that is not shown.
    QVERIFY(model.Remove(QStringLiteral("3")));
    QVERIFY(model.Remove(QStringLiteral("2")));
    QCOMPARE(shown(), (QStringList{QStringLiteral("Red Brick"), QStringLiteral("Old Brick"),
                                   QStringLiteral("Brick Arch")}));
    QCOMPARE(selection.currentIndex().data().toString(), QStringLiteral("Red Brick"));
    // By name: the same rows, the selection with them.
    filter.SetSort(CSearchFilter::ESort::Name);
    QCOMPARE(shown(), (QStringList{QStringLiteral("Brick Arch"), QStringLiteral("Old Brick"),
                                   QStringLiteral("Red Brick")}));
    QCOMPARE(selection.currentIndex().data().toString(), QStringLiteral("Red Brick"));
    // Renamed: the row stays until the next query, which orders it anew.
    QVERIFY(model.Put(material("1", "Ancient Brick")));
    QCOMPARE(shown().last(), QStringLiteral("Ancient Brick"));
    filter.SetQuery(CSearchQuery(QStringLiteral("bric")));
    QCOMPARE(shown(), (QStringList{QStringLiteral("Brick Arch"), QStringLiteral("Ancient Brick"),
                                   QStringLiteral("Old Brick")}));
    // No search, by name: every material.
    filter.SetQuery(CSearchQuery());
    QCOMPARE(shown(),
             (QStringList{QStringLiteral("Ancient Brick"), QStringLiteral("Brick Arch"),
                          QStringLiteral("Glass"), QStringLiteral("Old Brick"), QStringLiteral("Slate")}));
}

QTEST_MAIN(TestViewBrowse)
#include "TestViewBrowse.moc"
