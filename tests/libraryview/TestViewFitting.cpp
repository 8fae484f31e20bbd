// Texts that do not fit where the view shows them (the status line, the properties, the filters)
// are cut with "…", whole in the tool tip, and never move the window's size or its controls.

#include "CLibraryView.h"
#include "FittedLabel.h"
#include "SampleFixture.h"
#include "ViewTheme.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QStatusBar>
#include <QtTest>

using namespace ml::view;

namespace
{
// The add events carry a material as JSON text inside their own JSON, not as a nested object, so
// the object is serialised here, compact and in UTF-8, before it goes into the payload.
QString MaterialText(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

void Configure(CLibraryView& view, const CSampleFixture& fixture)
{
    view.HandleDialogMessage(CSampleFixture::EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                                          fixture.Configuration(true)));
}

// Where every button of the view is, by name.
QMap<QString, QRect> ButtonPlaces(const CLibraryView& view)
{
    // Keyed by object name, so two buttons of one name would leave only the later one. Places are
    // in the view's own coordinates through mapTo, so a button also counts as moved when a parent
    // of it moves. Hidden and unnamed buttons are left out; call it on a shown view, or the map is
    // empty and comparing two of them proves nothing.
    QMap<QString, QRect> mapPlaces;
    for (const QAbstractButton* pButton : view.findChildren<QAbstractButton*>())
    {
        if (pButton->isVisible() && !pButton->objectName().isEmpty())
        {
            mapPlaces.insert(pButton->objectName(),
                             QRect(pButton->mapTo(&view, QPoint(0, 0)), pButton->size()));
        }
    }
    return mapPlaces;
}
} // namespace

// Every row builds its own fixture and view, so nothing carries over between rows; only the style
// and the font set in initTestCase are shared. One test follows the status line from message to
// label, the other the texts of the properties panel and the filters.
class TestViewFitting final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        InstallViewStyle();
        // One size for both Qt flavours, whose offscreen platforms start from different fonts.
        QFont font = QApplication::font();
        // The "cut" columns of both tables rest on this pixel size: a larger or smaller font can
        // turn a text that fits into one that does not.
        font.setPixelSize(17);
        QApplication::setFont(font);
    }
    void longMessagesAreElided_data();
    void longMessagesAreElided();
    void shortOfRoomTextsEndInEllipsis_data();
    void shortOfRoomTextsEndInEllipsis();
};

void TestViewFitting::longMessagesAreElided_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("text"); // the reason, or the added material's name
    QTest::addColumn<bool>("cut");
    const QString strReason =
        QStringLiteral("the folder /home/someone/projects/a-rather-long-project-name/materials/textures "
                       "has no room left for the copied textures; free some space and try again");
    // One word of ninety wide letters, expected to be too long even at 1280 pixels. Without blanks
    // it offers no place to wrap, so it has to be shortened.
    const QString strName = QString(90, QLatin1Char('W'));
    const QSize sizeSmallest(535, 328);
    const QSize sizeCommon(1280, 720);
    for (const QSize& size : {sizeSmallest, sizeCommon})
    {
        const QByteArray where = size == sizeSmallest ? "smallest" : "1280x720";
        QTest::newRow(where + ": a long error") << size << "AddMaterialFailedEvent" << strReason << true;
        QTest::newRow(where + ": a long name") << size << "AddMaterialToProjectEvent" << strName << true;
        QTest::newRow(where + ": a short one") << size << "AddMaterialFailedEvent"
                                               << "no room" << false;
    }
}

void TestViewFitting::longMessagesAreElided()
{
    QFETCH(QSize, size);
    QFETCH(QString, event);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // Delivers the layout requests still queued, so that the places and the size hint taken below
    // come from a settled window and not from one about to be laid out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* pStatus = view.findChild<QStatusBar*>(QStringLiteral("status"));
    auto* pText = view.findChild<QLabel*>(QStringLiteral("statusText"));
    QVERIFY(pStatus && pText);
    // Taken before the message is sent: the same two values are read again afterwards and must be
    // equal.
    const QSize sizeHintBefore = view.minimumSizeHint();
    const QMap<QString, QRect> mapBefore = ButtonPlaces(view);

    // The two events name their text differently: a failure has it directly in "Reason", an added
    // material has it as the "name" within the text of "MaterialJson".
    const QJsonObject jsonPayload =
        event == QLatin1String("AddMaterialFailedEvent")
            ? QJsonObject{{QStringLiteral("Reason"), text}}
            : QJsonObject{{QStringLiteral("MaterialJson"),
                           MaterialText({{QStringLiteral("id"), QStringLiteral("p-status")},
                                         {QStringLiteral("name"), text}})}};
    QVERIFY(view.HandleDialogMessage(CSampleFixture::EventMessage(event, jsonPayload)));
    // The status bar keeps the uncut message while the label shows what fits. This whole text is
    // the measure for the tool tip, the accessible name and the width check below.
    const QString strWhole = pStatus->currentMessage();
    QVERIFY2(strWhole.contains(text), qPrintable(strWhole));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    // Shown within its label, cut at its end, whole in the tool tip.
    QVERIFY(pText->isVisible());
    QVERIFY2(pText->fontMetrics().horizontalAdvance(pText->text()) <= pText->contentsRect().width(),
             qPrintable(pText->text()));
    QVERIFY(pStatus->rect().contains(QRect(pText->pos(), pText->size())));
    // Checks the row's own premise with the label's font: "cut" must be true exactly when the
    // whole message is wider than the label. A font that gives other widths fails here, before the
    // ellipsis is looked at.
    QCOMPARE(pText->fontMetrics().horizontalAdvance(strWhole) > pText->contentsRect().width(), cut);
    if (cut)
    {
        QVERIFY2(pText->text().endsWith(QChar(0x2026)), qPrintable(pText->text()));
        QCOMPARE(pText->toolTip(), strWhole);
    }
    else
    {
        QCOMPARE(pText->text(), strWhole);
    }
    QCOMPARE(pText->accessibleName(), strWhole);
    // Nothing moved or grew for it.
    QCOMPARE(view.size(), size);
    // A label asking for the full width of its text would raise this hint, and the window could
    // then no longer be made as small as before.
    QCOMPARE(view.minimumSizeHint(), sizeHintBefore);
    QCOMPARE(ButtonPlaces(view), mapBefore);

    // When the message goes, so does its text.
    pStatus->clearMessage();
    QVERIFY(pText->text().isEmpty());
}

void TestViewFitting::shortOfRoomTextsEndInEllipsis_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("whole"); // what the tool tip holds when it is cut
    QTest::addColumn<bool>("cut");
    const QSize sizeSmallest(535, 328);
    const QSize sizeCommon(1280, 720);
    // The properties of a material with a long name, and the filters above the grid.
    const QString strName = QStringLiteral("Weathered Concrete with a long descriptive name_12");
    for (const QSize& size : {sizeSmallest, sizeCommon})
    {
        // One flag serves as the expectation of the whole group: each text is cut at 535 x 328 and
        // whole at 1280 x 720.
        const bool bSmall = size == sizeSmallest;
        const QByteArray where = bSmall ? "smallest: " : "1280x720: ";
        QTest::newRow(where + "title") << size << "propertiesTitle" << strName << bSmall;
        // The material sent by the test has no roughness, which is why the label is expected to
        // say "not given".
        QTest::newRow(where + "roughness") << size << "roughnessLabel"
                                           << "Roughness (not given)" << bSmall;
        QTest::newRow(where + "details") << size << "details"
                                         << "Category: Concrete and stone surfaces" << bSmall;
        QTest::newRow(where + "category filter") << size << "categoryFilter"
                                                 << "All categories" << bSmall;
        QTest::newRow(where + "sort order") << size << "sortOrder"
                                            << "Library order" << bSmall;
    }
}

void TestViewFitting::shortOfRoomTextsEndInEllipsis()
{
    QFETCH(QSize, size);
    QFETCH(QString, widget);
    QFETCH(QString, whole);
    QFETCH(bool, cut);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    Configure(view, fixture);
    const QString strName = QStringLiteral("Weathered Concrete with a long descriptive name_12");
    view.HandleDialogMessage(CSampleFixture::EventMessage(
        QStringLiteral("AddMaterialToProjectEvent"),
        {{QStringLiteral("MaterialJson"),
          MaterialText({{QStringLiteral("id"), QStringLiteral("p-long")},
                        {QStringLiteral("name"), strName},
                        {QStringLiteral("category"), QStringLiteral("Concrete and stone surfaces")}})}}));
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(view.SelectMaterial(QStringLiteral("project"), strName));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Selecting the material with the long name must not have pushed the window beyond the size it
    // was given.
    QCOMPARE(view.size(), size);

    // The "widget" column names labels and combo boxes alike. findChild also checks the type, so a
    // combo box gives null here and is handled after this block.
    if (auto* pLabel = view.findChild<CFittedLabel*>(widget))
    {
        QVERIFY(pLabel->isVisible());
        // Whether the whole text needs more lines or width than the label has, by the label's own
        // font (one line is drawn however low the label): the table's "cut" is what the suite's
        // font gives, another system's font may leave room.
        const QRect rectRoom = pLabel->contentsRect();
        // Counts the lines a height holds: the first takes the font's height, each further one a
        // line spacing. With a height of 20 and a spacing of 22, 64 pixels give 1 + 44 / 22 = 3
        // lines. The max keeps a label lower than one line at 1.
        const QFontMetrics metricsWhole = pLabel->fontMetrics();
        const auto fnLines = [&metricsWhole](int nHeight) {
            return 1 + std::max(0, nHeight - metricsWhole.height()) / metricsWhole.lineSpacing();
        };
        // A wrapping label is measured at its own width and practically unlimited height (1 <<
        // 20), then compared by lines; a label of one line is compared by width alone.
        const bool bNeedsCut = pLabel->wordWrap()
                                   ? fnLines(metricsWhole
                                                 .boundingRect(QRect(0, 0, rectRoom.width(), 1 << 20),
                                                               Qt::TextWordWrap, pLabel->text())
                                                 .height()) > fnLines(rectRoom.height())
                                   : metricsWhole.horizontalAdvance(pLabel->text()) > rectRoom.width();
        if (bNeedsCut != cut)
        {
            qInfo("%s: its font gives it %s room", qPrintable(widget), bNeedsCut ? "less" : "more");
            cut = bNeedsCut;
        }
        // Every line drawn lies inside the label, the last one cut when lines are left out; a text
        // that has room is wrapped by the label itself, word by word.
        const QStringList listLines = pLabel->ShownText().split(QLatin1Char('\n'));
        const QFontMetrics metrics = pLabel->fontMetrics();
        for (const QString& strLine : cut ? listLines : pLabel->ShownText().split(QRegularExpression("\\s")))
        {
            QVERIFY2(metrics.horizontalAdvance(strLine) <= pLabel->contentsRect().width(),
                     qPrintable(strLine));
        }
        // The height of n lines is n - 1 spacings plus one font height: three lines at 22 and 20
        // need 64 pixels. A single line is exempt, as it is drawn even in a lower label.
        QVERIFY2(listLines.size() == 1 || (listLines.size() - 1) * metrics.lineSpacing() + metrics.height() <=
                                              pLabel->contentsRect().height(),
                 qPrintable(pLabel->ShownText()));
        QCOMPARE(pLabel->ShownText().endsWith(QChar(0x2026)), cut);
        QCOMPARE(pLabel->IsElided(), cut);
        if (cut)
        {
            QVERIFY2(pLabel->toolTip().contains(whole), qPrintable(pLabel->toolTip()));
        }
        else
        {
            // Only the first word is looked for, for example "Weathered": the label may break the
            // rest over several lines.
            QVERIFY2(pLabel->ShownText().contains(whole.section(QLatin1Char(' '), 0, 0)),
                     qPrintable(pLabel->ShownText()));
        }
        return;
    }
    auto* pBox = view.findChild<CFittedComboBox*>(widget);
    QVERIFY2(pBox, qPrintable(widget));
    QCOMPARE(pBox->currentText(), whole);
    QCOMPARE(pBox->ShownText().endsWith(QChar(0x2026)), cut);
    // Strictly less than the box's whole width, since its frame and arrow take room as well.
    QVERIFY2(pBox->fontMetrics().horizontalAdvance(pBox->ShownText()) < pBox->width(),
             qPrintable(pBox->ShownText()));
    QCOMPARE(pBox->toolTip(), cut ? whole : QString());
}

QTEST_MAIN(TestViewFitting)
#include "TestViewFitting.moc"
