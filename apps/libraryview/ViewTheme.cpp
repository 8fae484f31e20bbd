/*
 * Turns the dialog's theme into a style sheet and widens one measure of the platform's style.
 * IsDarkTheme reads a flag from the options text, ViewStyleSheet fills one template with the
 * colours for that flag, and InstallViewStyle sets a proxy style on the application. The sheet
 * depends on the flag alone and the proxy on the widget's font, so neither needs the other. Many
 * selectors go by object name, such as libraryView or tiles: a widget that is renamed loses its
 * rules without an error.
 */
#include "ViewTheme.h"

#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProxyStyle>
#include <QWidget>

namespace ml::view
{
// Text that does not parse gives a document that is no object, and a "Theme" that is no string
// reads as empty; both mean light, as does "Dark" with a capital.
bool IsDarkTheme(const QString& strOptions)
{
    const QJsonDocument document = QJsonDocument::fromJson(strOptions.toUtf8());
    return document.isObject() &&
           document.object().value(QLatin1String("Theme")).toString() == QLatin1String("dark");
}

QString ViewStyleSheet(bool bDark)
{
    // Background and bar colours are the dialog's own (its body and its title bar).
    const QString strBack = bDark ? QStringLiteral("rgb(104,114,127)") : QStringLiteral("rgb(239,239,239)");
    const QString strBar = bDark ? QStringLiteral("rgb(52,60,68)") : QStringLiteral("rgb(218,221,229)");
    const QString strText = bDark ? QStringLiteral("rgb(255,255,255)") : QStringLiteral("rgb(30,30,30)");
    const QString strField = bDark ? QStringLiteral("rgb(72,80,90)") : QStringLiteral("rgb(255,255,255)");
    // Serves as the border of fields, buttons and menus and as the slider's groove.
    const QString strLine = bDark ? QStringLiteral("rgb(40,46,52)") : QStringLiteral("rgb(190,194,204)");
    // Selection and hover are translucent, so the background they lie on shows through: an alpha
    // of 110 is about 43 percent.
    const QString strSelect =
        bDark ? QStringLiteral("rgba(120,170,255,110)") : QStringLiteral("rgba(60,120,230,70)");
    const QString strHover =
        bDark ? QStringLiteral("rgba(255,255,255,30)") : QStringLiteral("rgba(0,0,0,18)");
    const QString strFocus = bDark ? QStringLiteral("rgb(140,190,255)") : QStringLiteral("rgb(30,100,220)");
    // Also colours the scroll bar's handle, so a change here is seen beyond disabled controls.
    const QString strDisabled =
        bDark ? QStringLiteral("rgb(150,158,168)") : QStringLiteral("rgb(150,150,150)");
    // The markers follow the order of the arguments at the end: %1 is strBack, %8 strHover's
    // successor strDisabled, and %9 is filled by the second call, being the only marker left by
    // then. Among rules of equal weight the later one wins, so a selected tile keeps its selection
    // colour under the mouse, and a focused button its ring. The ring keeps sizes: a button's 1px
    // border and 3px padding become 2px and 2px. The lists carry a transparent 2px border for the
    // same reason.
    return QStringLiteral(
               "QWidget#libraryView { background-color: %1; color: %3; }"
               "QWidget#libraryView QLabel { color: %3; background: transparent; }"
               "QFrame#topBar, QFrame#properties, QStatusBar#status { background-color: %2; color: %3; }"
               "QStatusBar#status QLabel { color: %3; }"
               "QToolBar#actions { background: transparent; border: none; spacing: 4px; }"
               "QListWidget#libraries { background-color: %2; color: %3; border: 2px solid transparent; "
               "outline: none; }"
               "QListWidget#libraries::item { padding: 6px 8px; }"
               "QListWidget#libraries::item:selected { background-color: %6; color: %3; }"
               "QListView#tiles { background-color: %1; color: %3; border: 2px solid transparent; outline: "
               "none; }"
               "QListView#tiles::item { border-radius: 4px; color: %3; }"
               "QListView#tiles::item:hover { background-color: %7; }"
               "QListView#tiles::item:selected { background-color: %6; color: %3; }"
               "QLineEdit { background-color: %4; color: %3; border: 1px solid %5; border-radius: 3px;"
               " padding: 3px 6px; selection-background-color: %6; }"
               "QToolButton, QPushButton { background-color: %4; color: %3; border: 1px solid %5;"
               " border-radius: 3px; padding: 3px 6px; }"
               "QToolButton:hover, QPushButton:hover { border-color: %3; }"
               "QToolButton:disabled, QPushButton:disabled { color: %8; border-color: %5; background: "
               "transparent; }"
               "QLineEdit:disabled, QDoubleSpinBox:disabled { color: %8; background: transparent; }"
               "QSlider::handle:horizontal:disabled { background: %8; }"
               "QSlider::groove:horizontal { height: 4px; background: %5; border-radius: 2px; }"
               "QSlider::handle:horizontal { width: 12px; margin: -5px 0; border-radius: 6px; background: "
               "%3; }"
               "QScrollBar:vertical { background: %2; width: 10px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %8; min-height: 24px; border-radius: 4px; margin: "
               "1px; }"
               "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
               "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"
               "QMenu { background-color: %4; color: %3; border: 1px solid %5; }"
               "QMenu::item:selected { background-color: %6; }"
               "QMenu::item:disabled { color: %8; }"
               // Where the keyboard is: a ring in the accent colour, its width taken from the
               // padding so that nothing moves.
               "QLineEdit:focus, QToolButton:focus, QPushButton:focus { border: 2px solid %9; padding: 2px "
               "5px; }"
               "QDoubleSpinBox:focus { border: 2px solid %9; }"
               "QListWidget#libraries:focus, QListView#tiles:focus { border: 2px solid %9; }"
               "QSlider:focus { border: 1px dashed %9; }")
        .arg(strBack, strBar, strText, strField, strLine, strSelect, strHover, strDisabled)
        .arg(strFocus);
}

namespace
{
// Constructed without a base style, the proxy wraps the platform's default; measures other than
// the extension button's width pass through unchanged.
class CViewStyle final : public QProxyStyle
{
public:
    int pixelMetric(PixelMetric eMetric, const QStyleOption* pOption, const QWidget* pWidget) const override
    {
        const int nBase = QProxyStyle::pixelMetric(eMetric, pOption, pWidget);
        // Without a widget there is no font to measure, so the base value stands.
        if (eMetric != PM_ToolBarExtensionExtent || !pWidget)
        {
            return nBase;
        }
        const QFontMetrics metrics = pWidget->fontMetrics();
        // The glyph's width plus one average character on either side, but not less than the
        // platform's value: a glyph of 8, an average of 7 and a base of 12 give max(12, 22) = 22.
        return std::max(nBase, metrics.horizontalAdvance(QChar(0x00bb)) + metrics.averageCharWidth() * 2);
    }
};
} // namespace

// The program calls this before it builds the view, so the tool bar is laid out with the wider
// button from the start.
void InstallViewStyle()
{
    // The application owns the style from here on.
    QApplication::setStyle(new CViewStyle);
}
} // namespace ml::view
