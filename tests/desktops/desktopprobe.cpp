// Opens the dialog with the library view that MATERIALLIB_VIEW_PROGRAM names on whatever display
// the environment gives, shows it and reports, one JSON object per line: {"opened"} with the
// window ids and the rectangles of the title and the view in the dialog, then {"hidden"} when the dialog
// hides. Leaves at the end of standard input.

#include "CMaterialLibApplication.h"

#include <cstdio>
#include <thread>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScreen>
#include <QTest>

namespace
{
// Gives x, y, width and height relative to the top-level window, in Qt's device-independent
// pixels. A null widget gives an empty array, so a reader can tell a missing widget from one of
// size 0.
QJsonArray RectOf(const QWidget* pWidget)
{
    if (pWidget == nullptr)
    {
        return QJsonArray();
    }
    const QPoint ptTopLeft = pWidget->mapTo(pWidget->window(), QPoint(0, 0));
    return QJsonArray{ptTopLeft.x(), ptTopLeft.y(), pWidget->width(), pWidget->height()};
}

void Report(const QJsonObject& object)
{
    // Compact output has no line breaks, which keeps each object on one line.
    std::printf("%s\n", QJsonDocument(object).toJson(QJsonDocument::Compact).constData());
    // Output to a pipe is buffered, so a waiting reader would see nothing without the flush. The
    // _Exit at the end of main does not flush either.
    std::fflush(stdout);
}

// pFailure must not be null; main checks that before the call. A label without a failureReason
// child gives an empty string.
QString Reason(const QLabel* pFailure)
{
    const auto* pReason = pFailure->findChild<QLabel*>(QStringLiteral("failureReason"));
    return pReason != nullptr ? pReason->text() : QString();
}

class CHideWatch final : public QObject
{
protected:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Hide)
        {
            Report({{QStringLiteral("event"), QStringLiteral("hidden")}});
        }
        // The base class returns false, so the dialog still gets the event.
        return QObject::eventFilter(pWatched, pEvent);
    }
};
} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    CMaterialLibApplication* pDialog = CMaterialLibApplication::GetSingletonInstance(
        QStringLiteral("view-arg"), QStringLiteral("{}"), nullptr, QStringLiteral("token"), QString(),
        QStringLiteral("cache"), QStringLiteral("engine"), nullptr);
    CHideWatch watch;
    // Installed before show(), so no hide after that point is missed.
    pDialog->installEventFilter(&watch);
    pDialog->show();
    if (!QTest::qWaitForWindowExposed(pDialog, 10000))
    {
        // Exit code 2 tells that the window was not exposed within 10 seconds; no opened line is
        // printed then.
        return 2;
    }
    QTest::qWait(200);

    const auto* pFailure = pDialog->findChild<QLabel*>(QStringLiteral("failureLabel"));
    // The window id is sent as text because a JSON number is a double in Qt and could lose digits
    // of a large id. The failure text is empty when the dialog has no failure label.
    Report(
        {{QStringLiteral("event"), QStringLiteral("opened")},
         {QStringLiteral("platform"), QGuiApplication::platformName()},
         {QStringLiteral("dialogWindow"), QString::number(pDialog->winId())},
         {QStringLiteral("devicePixelRatio"), pDialog->devicePixelRatioF()},
         {QStringLiteral("screenName"), pDialog->screen() != nullptr ? pDialog->screen()->name() : QString()},
         {QStringLiteral("title"), RectOf(pDialog->findChild<QLabel*>(QStringLiteral("titleLabel")))},
         {QStringLiteral("view"), RectOf(pDialog->findChild<QWidget*>(QStringLiteral("viewContainer")))},
         {QStringLiteral("failure"),
          pFailure != nullptr ? pFailure->text() + QLatin1Char('\n') + Reason(pFailure) : QString()}});

    // fgetc blocks, so the reading needs its own thread to keep the event loop running. What
    // arrives is ignored; only the end of input counts.
    std::thread([] {
        while (std::fgetc(stdin) != EOF)
        {
        }
        // Queued, so quit runs in the application's thread rather than in the reader's.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }).detach();
    const int nResult = app.exec();
    // Deleted while the application object still exists, which widgets need. The deleted line then
    // shows that the destructor came back.
    delete pDialog;
    Report({{QStringLiteral("event"), QStringLiteral("deleted")}});
    // The event loop can also end while the reader still blocks on standard input. _Exit ends the
    // process at once, without static destructors and without the destructors of app and watch.
    std::_Exit(nResult);
}
