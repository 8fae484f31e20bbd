// The demo host: a project with a few materials, and the material library dialog on top.

#include "CDemoHost.h"
#include "CHostWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QSaveFile>
#include <QScreen>
#include <QTimer>

#include <cstdio>

namespace
{
// The view has no way to tell the host that it has its configuration; this is long enough
// for the handshake and the previews of the sample library.
constexpr int kScreenshotDelayMs = 4000;

bool SaveScreenshot(const QString& strPath)
{
    QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen != nullptr && pScreen->grabWindow(0).save(strPath);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("materiallib-demohost"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A host application of the material library dialog."));
    parser.addHelpOption();
    const QCommandLineOption open(QStringLiteral("open"), QStringLiteral("Open the dialog at start."));
    const QCommandLineOption project(QStringLiteral("project"), QStringLiteral("Load the project from FILE."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption saveProject(QStringLiteral("save-project"),
                                         QStringLiteral("Write the project to FILE on exit."), QStringLiteral("FILE"));
    const QCommandLineOption options(QStringLiteral("options"), QStringLiteral("Options text (8-argument form)."),
                                     QStringLiteral("TEXT"));
    const QCommandLineOption applyButton(QStringLiteral("apply-button"), QStringLiteral("Show the Apply button."));
    const QCommandLineOption refuseDelete(QStringLiteral("refuse-delete"),
                                          QStringLiteral("Refuse to delete this material id (repeatable)."),
                                          QStringLiteral("ID"));
    const QCommandLineOption logJson(QStringLiteral("log-json"),
                                     QStringLiteral("One JSON line on standard output per host-visible event."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Write a screenshot of the screen to PATH."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"), QStringLiteral("Quit after SECONDS."),
                                       QStringLiteral("SECONDS"));
    parser.addOptions({open, project, saveProject, options, applyButton, refuseDelete, logJson, screenshot, quitAfter});
    parser.process(app);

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
    if (parser.isSet(screenshot))
    {
        const QString strPath = parser.value(screenshot);
        QTimer::singleShot(kScreenshotDelayMs, [strPath] {
            if (!SaveScreenshot(strPath))
            {
                std::fprintf(stderr, "materiallib-demohost: cannot write the screenshot %s\n", qPrintable(strPath));
            }
        });
    }
    if (parser.isSet(quitAfter))
    {
        QTimer::singleShot(static_cast<int>(parser.value(quitAfter).toDouble() * 1000), &app, &QCoreApplication::quit);
    }
    return app.exec();
}
