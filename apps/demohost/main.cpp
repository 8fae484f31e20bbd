// The demo host: a project with a few materials, and the material library dialog on top.

#include "CDemoHost.h"
#include "CHostWindow.h"
#include "ProgramInfo.h"

#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QRect>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

namespace
{
// The host cannot see the view's handshake; the view has its configuration and its previews
// once nothing has happened for this long after the dialog was shown.
constexpr int kScreenshotQuietMs = 2500;
// A dialog that never shows must not keep the screenshot from being written.
constexpr int kScreenshotLatestMs = 30000;
// Long enough for the sample object to be repainted with the last applied material.
constexpr int kHiddenScreenshotDelayMs = 1000;

std::mutex g_mutexApp;
bool g_bAppRunning = false;

// Lets a test or a script end the host as a user would (project saved, dialog deleted).
void QuitAtEndOfInput()
{
    std::thread([]() {
        while (std::fgetc(stdin) != EOF)
        {
        }
        std::lock_guard<std::mutex> lock(g_mutexApp);
        if (g_bAppRunning)
        {
            // exit(), not quit(): under Qt 6 quit() first closes the windows, as Qt 5 did not.
            QMetaObject::invokeMethod(
                qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        }
    }).detach();
}

// The part of the screen that the host's windows cover (the embedded view included), so that a
// picture does not depend on the size of the screen.
QRect HostArea(const QScreen& screen)
{
    QRect rcArea;
    for (const QWidget* pWidget : QApplication::topLevelWidgets())
    {
        if (pWidget->isVisible() && pWidget->windowType() != Qt::Desktop)
        {
            rcArea |= pWidget->frameGeometry();
        }
    }
    return rcArea.isEmpty() ? screen.geometry() : rcArea & screen.geometry();
}

void SaveScreenshot(const QString& strPath)
{
    QScreen* pScreen = QGuiApplication::primaryScreen();
    if (pScreen == nullptr)
    {
        std::fprintf(stderr, "materiallib-demohost: no screen for the screenshot %s\n", qPrintable(strPath));
        return;
    }
    const QRect rcArea = HostArea(*pScreen);
    if (!pScreen->grabWindow(0, rcArea.x(), rcArea.y(), rcArea.width(), rcArea.height()).save(strPath))
    {
        std::fprintf(stderr, "materiallib-demohost: cannot write the screenshot %s\n", qPrintable(strPath));
    }
}

// The screenshot of the open dialog: after the dialog was shown (when it is to be opened) and
// a quiet time without host-visible events, so that a script's burst of requests is over.
void ScreenshotWhenSettled(CDemoHost& host, const QString& strPath, bool bWaitForDialog)
{
    auto* pQuiet = new QTimer(&host);
    pQuiet->setSingleShot(true);
    pQuiet->setInterval(kScreenshotQuietMs);
    auto bShown = std::make_shared<bool>(!bWaitForDialog);
    auto bDone = std::make_shared<bool>(false);
    const auto shoot = [strPath, bDone, pQuiet] {
        if (!*bDone)
        {
            *bDone = true;
            pQuiet->stop();
            SaveScreenshot(strPath);
        }
    };
    QObject::connect(pQuiet, &QTimer::timeout, &host, [bShown, shoot] {
        if (*bShown)
        {
            shoot();
        }
    });
    QObject::connect(&host, &CDemoHost::EventLogged, pQuiet, [bShown, pQuiet](const QString& strEvent) {
        if (strEvent == QLatin1String("DialogShown"))
        {
            *bShown = true;
        }
        pQuiet->start();
    });
    pQuiet->start();
    QTimer::singleShot(kScreenshotLatestMs, &host, shoot);
}

void ScreenshotWhenHidden(CDemoHost& host, const QString& strPath)
{
    auto bDone = std::make_shared<bool>(false);
    QObject::connect(&host, &CDemoHost::EventLogged, &host, [&host, strPath, bDone](const QString& strEvent) {
        if (strEvent == QLatin1String("DialogHidden") && !*bDone)
        {
            *bDone = true;
            QTimer::singleShot(kHiddenScreenshotDelayMs, &host, [strPath] { SaveScreenshot(strPath); });
        }
    });
}
} // namespace

int main(int argc, char** argv)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A host application of the material library dialog.\n"
        "Exit status: 0 when the host is closed, 2 on a bad command line or an unreadable project."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("Open the dialog at start."));
    const QCommandLineOption project(QStringLiteral("project"), QStringLiteral("Load the project from FILE."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption saveProject(QStringLiteral("save-project"),
                                         QStringLiteral("Write the project to FILE on exit."),
                                         QStringLiteral("FILE"));
    const QCommandLineOption options(
        QStringLiteral("options"), QStringLiteral("Options text (8-argument form)."), QStringLiteral("TEXT"));
    const QCommandLineOption applyButton(QStringLiteral("apply-button"),
                                         QStringLiteral("Show the Apply button."));
    const QCommandLineOption refuseDelete(QStringLiteral("refuse-delete"),
                                          QStringLiteral("Refuse to delete this material id (repeatable)."),
                                          QStringLiteral("ID"));
    const QCommandLineOption logJson(
        QStringLiteral("log-json"),
        QStringLiteral("One JSON line on standard output per host-visible event."));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Write a screenshot of the screen to PATH once the dialog has settled."),
        QStringLiteral("PATH"));
    const QCommandLineOption screenshotHidden(
        QStringLiteral("screenshot-hidden"),
        QStringLiteral("Write a screenshot of the screen to PATH shortly after the dialog was first hidden."),
        QStringLiteral("PATH"));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"), QStringLiteral("Quit after SECONDS."),
                                       QStringLiteral("SECONDS"));
    const QCommandLineOption quitAtEof(QStringLiteral("quit-at-eof"),
                                       QStringLiteral("Quit when standard input reaches its end."));
    parser.addOptions({open, project, saveProject, options, applyButton, refuseDelete, logJson, screenshot,
                       screenshotHidden, quitAfter, quitAtEof});
    ml::apps::AnswerHelpOrVersion(argc, argv, parser, QStringLiteral("materiallib-demohost"));

    QApplication app(argc, argv);
    ml::apps::SetProgramIdentity(QStringLiteral("materiallib-demohost"));
    if (!parser.parse(QCoreApplication::arguments()))
    {
        std::fprintf(stderr, "materiallib-demohost: %s\n", qPrintable(parser.errorText()));
        return 2;
    }

    int nQuitAfterMs = -1;
    if (parser.isSet(quitAfter))
    {
        bool bOk = false;
        const double dSeconds = parser.value(quitAfter).toDouble(&bOk);
        if (!bOk || !(dSeconds >= 0.0) || dSeconds * 1000.0 > INT_MAX)
        {
            std::fprintf(stderr, "materiallib-demohost: --quit-after takes a number of seconds\n");
            return 2;
        }
        nQuitAfterMs = static_cast<int>(dSeconds * 1000.0);
    }

    CDemoHost host(parser.isSet(logJson));
    for (const QString& strId : parser.values(refuseDelete))
    {
        host.AddRefusedId(strId);
    }
    if (parser.isSet(project))
    {
        QFile file(parser.value(project));
        if (!file.open(QIODevice::ReadOnly) || !host.LoadProject(file.readAll()))
        {
            std::fprintf(stderr, "materiallib-demohost: cannot read the project %s\n",
                         qPrintable(parser.value(project)));
            return 2;
        }
    }
    else
    {
        host.LoadSampleProject();
    }

    if (parser.isSet(screenshot))
    {
        ScreenshotWhenSettled(host, parser.value(screenshot), parser.isSet(open));
    }
    if (parser.isSet(screenshotHidden))
    {
        ScreenshotWhenHidden(host, parser.value(screenshotHidden));
    }

    CHostOptions hostOptions;
    hostOptions.bHasOptions = parser.isSet(options);
    hostOptions.strOptions = parser.value(options);
    hostOptions.bApplyButton = parser.isSet(applyButton);
    auto* pWindow = new CHostWindow(host, hostOptions);
    pWindow->show();
    if (parser.isSet(open))
    {
        pWindow->OpenMaterialLibrary();
    }

    const QString strSaveProject = parser.value(saveProject);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] {
        {
            std::lock_guard<std::mutex> lock(g_mutexApp);
            g_bAppRunning = false;
        }
        // The dialog (and with it the view) goes before the host's material library.
        delete pWindow;
        if (!strSaveProject.isEmpty())
        {
            QSaveFile file(strSaveProject);
            if (!file.open(QIODevice::WriteOnly) || file.write(host.SaveProject()) < 0 || !file.commit())
            {
                std::fprintf(stderr, "materiallib-demohost: cannot write %s\n", qPrintable(strSaveProject));
            }
        }
    });
    if (nQuitAfterMs >= 0)
    {
        QTimer::singleShot(nQuitAfterMs, &app, [] { QCoreApplication::exit(0); });
    }
    if (parser.isSet(quitAtEof))
    {
        {
            std::lock_guard<std::mutex> lock(g_mutexApp);
            g_bAppRunning = true;
        }
        QuitAtEndOfInput();
    }
    return app.exec();
}
