// The view's status line: long messages are cut with "…" where they are shown, whole in the tool
// tip, and never move the window's size or its controls.

#include "CLibraryView.h"
#include "SampleFixture.h"
#include "ViewTheme.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QtTest>

using namespace ml::view;

namespace
{
// "MaterialJson" is a string member, so the material is turned into compact UTF-8 text before it
// is put into the event's payload.
QString MaterialText(const QJsonObject& json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// Where every button of the view is, by name.
QMap<QString, QRect> ButtonPlaces(const CLibraryView& view)
{
    // Only visible, named buttons are recorded, by their rectangle within the view. Since
    // isVisible is false until the window is shown, both calls have to come after show();
    // otherwise two empty maps would compare equal.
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

// Each row sends one message to a newly configured view and compares the window before and after
// it. The style is installed once, before the first view is built, because it affects every width
// measured here.
class TestViewStatus final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { InstallViewStyle(); }
    void longMessagesAreElided_data();
    void longMessagesAreElided();
};

void TestViewStatus::longMessagesAreElided_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("text"); // the reason, or the added material's name
    QTest::addColumn<bool>("cut");
    const QString strReason =
        QStringLiteral("the folder /home/someone/projects/a-rather-long-project-name/materials/textures "
                       "has no room left for the copied textures; free some space and try again");
    // A single word without blanks: it cannot be shortened at a word's end, only somewhere among
    // its letters.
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

void TestViewStatus::longMessagesAreElided()
{
    QFETCH(QSize, size);
    QFETCH(QString, event);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    CSampleFixture fixture;
    CLibraryView view(CViewSettings{});
    view.HandleDialogMessage(CSampleFixture::EventMessage(QStringLiteral("ConfigMaterialLibViewEvent"),
                                                          fixture.Configuration(true)));
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    auto* pStatus = view.findChild<QStatusBar*>(QStringLiteral("status"));
    auto* pText = view.findChild<QLabel*>(QStringLiteral("statusText"));
    QVERIFY(pStatus && pText);
    // The size hint and the button places are read after the first layout and before the message,
    // so that a later difference can only come from the message.
    const QSize sizeHintBefore = view.minimumSizeHint();
    const QMap<QString, QRect> mapBefore = ButtonPlaces(view);

    // The row's text travels as the reason of a failure or as the name of an added material.
    // Either way it has to turn up inside the status message, which the view words itself.
    const QJsonObject jsonPayload =
        event == QLatin1String("AddMaterialFailedEvent")
            ? QJsonObject{{QStringLiteral("Reason"), text}}
            : QJsonObject{{QStringLiteral("MaterialJson"),
                           MaterialText({{QStringLiteral("id"), QStringLiteral("p-status")},
                                         {QStringLiteral("name"), text}})}};
    QVERIFY(view.HandleDialogMessage(CSampleFixture::EventMessage(event, jsonPayload)));
    // Read from the status bar and not from the label, which may already hold the shortened form.
    const QString strWhole = pStatus->currentMessage();
    QVERIFY2(strWhole.contains(text), qPrintable(strWhole));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    // Shown within its label, cut at its end, whole in the tool tip.
    QVERIFY(pText->isVisible());
    QVERIFY2(pText->fontMetrics().horizontalAdvance(pText->text()) <= pText->contentsRect().width(),
             qPrintable(pText->text()));
    QVERIFY(pStatus->rect().contains(QRect(pText->pos(), pText->size())));
    // Whether a row is cut comes from the table alone. A cut text ends in the ellipsis character
    // and has its whole form in the tool tip; a text with room must equal the message exactly.
    if (cut)
    {
        QVERIFY2(pText->text().endsWith(QChar(0x2026)), qPrintable(pText->text()));
        QCOMPARE(pText->toolTip(), strWhole);
    }
    else
    {
        QCOMPARE(pText->text(), strWhole);
    }
    // Assistive technology gets the whole message in both cases, also when the label shows only
    // its beginning.
    QCOMPARE(pText->accessibleName(), strWhole);
    // Nothing moved or grew for it.
    QCOMPARE(view.size(), size);
    // Would grow if the label reported the width of its text as the least it needs; the user could
    // then not shrink the window again while a long message stands.
    QCOMPARE(view.minimumSizeHint(), sizeHintBefore);
    QCOMPARE(ButtonPlaces(view), mapBefore);

    // When the message goes, so does its text.
    pStatus->clearMessage();
    // The label follows the status bar's message, so clearing the bar must leave no shortened text
    // behind.
    QVERIFY(pText->text().isEmpty());
}

QTEST_MAIN(TestViewStatus)
#include "TestViewStatus.moc"
