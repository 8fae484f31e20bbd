// Opens the dialog on whatever X server DISPLAY names and reports what it sees, for tests that
// need a screen of their own size and for screenshots.
//
//   --options <json>        the 8-argument form with these options (else the 7-argument form)
//   --screenshot <file>     writes the dialog's part of the screen to the file
//   --parent-screen <n>     the dialog gets a parent window on screen n (of separate X screens)
//
// Prints one JSON object: "screens" (available geometries) and "shown" (the dialog's geometry
// once shown), rectangles as [x, y, width, height].

#include "CMaterialLibApplication.h"

#include <cstdio>

#include <QApplication>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace
{
QJsonArray RectArray(const QRect& rect)
{
    return QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()};
}

bool WaitShown(QWidget* pWidget)
{
    pWidget->show();
    if (!QTest::qWaitForWindowExposed(pWidget, 10000))
    {
        return false;
    }
    // Lets the window system's configure and expose events settle.
    QTest::qWait(200);
    return true;
}
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption optOptions(QStringLiteral("options"), QString(), QStringLiteral("json"));
    const QCommandLineOption optScreenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("file"));
    const QCommandLineOption optParentScreen(QStringLiteral("parent-screen"), QString(), QStringLiteral("n"));
    parser.addOptions({optOptions, optScreenshot, optParentScreen});
    parser.process(app);

    QJsonObject result;
    QJsonArray screens;
    for (const QScreen* pScreen : QGuiApplication::screens())
    {
        screens.append(RectArray(pScreen->availableGeometry()));
    }
    result.insert(QStringLiteral("screens"), screens);

    QWidget parentWindow;
    QWidget* pParent = nullptr;
    if (parser.isSet(optParentScreen))
    {
        QScreen* pScreen = QGuiApplication::screens().value(parser.value(optParentScreen).toInt());
        if (pScreen == nullptr)
        {
            return 5;
        }
        parentWindow.winId();
        parentWindow.windowHandle()->setScreen(pScreen);
        parentWindow.setGeometry(QRect(pScreen->geometry().topLeft() + QPoint(10, 10), QSize(200, 100)));
        pParent = &parentWindow;
    }
    CMaterialLibApplication* pDialog =
        parser.isSet(optOptions)
            ? CMaterialLibApplication::GetSingletonInstance(QStringLiteral("probe"), parser.value(optOptions),
                                                            nullptr, QString(), QString(), QString(),
                                                            QString(), pParent)
            : CMaterialLibApplication::GetSingletonInstance(QStringLiteral("probe"), nullptr, QString(),
                                                            QString(), QString(), QString(), pParent);
    if (!WaitShown(pDialog))
    {
        return 3;
    }
    result.insert(QStringLiteral("shown"), RectArray(pDialog->geometry()));

    if (parser.isSet(optScreenshot))
    {
        QTest::qWait(500);
        QScreen* pScreen = pDialog->windowHandle() != nullptr ? pDialog->windowHandle()->screen()
                                                              : QGuiApplication::primaryScreen();
        const QRect rcDialog = pDialog->geometry().translated(-pScreen->geometry().topLeft());
        const QPixmap pixmap =
            pScreen->grabWindow(0, rcDialog.x(), rcDialog.y(), rcDialog.width(), rcDialog.height());
        if (!pixmap.save(parser.value(optScreenshot)))
        {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(optScreenshot)));
            return 4;
        }
    }

    std::printf("%s\n", QJsonDocument(result).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    delete pDialog;
    return 0;
}
